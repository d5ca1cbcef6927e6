// The plug-in's one export, and the host version queries built on the bindings.
#include "bindings.h"

#if defined(_WIN32)
#define PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

PLUGIN_EXPORT void REALPluginMain(HostResolver resolver) {
  host_binding::resolver = resolver;  // first: every binding uses it
  if (resolver != nullptr) {
    auto announce = reinterpret_cast<RegisterPluginVersionFn>(resolver("RegisterPluginVersion"));
    if (announce != nullptr) announce(kPluginInterfaceVersion);
  }
  ModuleStartup();
}

double HostVersion() { return REALGetRBVersion(); }

namespace {
double cachedVersion = 0.0;
bool versionNotYetAsked = true;
}  // namespace

double CachedHostVersion() {
  if (versionNotYetAsked) {
    cachedVersion = HostVersion();
    versionNotYetAsked = false;
  }
  return cachedVersion;
}
