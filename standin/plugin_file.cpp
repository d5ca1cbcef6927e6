// Loading a plug-in file: a private copy in a fresh temp folder, loaded and
// started through its REALPluginMain with a resolver of this load's own, and
// unloaded again. The resolver answers each entry point's name with a function
// that hands the call to the service or record reader behind it.
#include "plugin_file.h"

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "host_impl.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace standin {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
// A path such as /tmp/a.dll becomes Z:/tmp/a.dll. An empty path is left alone, so the regular-file
// check in Load is what rejects it.
std::string NativeSourcePath(const std::string& p) {
  // Under Wine, Unix paths live on Z:.
  if (!p.empty() && p[0] == '/') return "Z:" + p;
  return p;
}
unsigned long ProcessId() { return GetCurrentProcessId(); }
#else
std::string NativeSourcePath(const std::string& p) { return p; }
unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
#endif

// Numbers the loads in this process, starting at 1. The number goes into the temp folder's name
// and the copy's file name, so loading one plug-in twice gives the system loader two different
// paths and thus two separate libraries.
std::atomic<unsigned> loadCounter{0};

// One set of C entry points per host slot: the resolver has no context
// argument, so each loaded host gets its own.
Host::Impl* hostsBySlot[kMaxHosts] = {};

// A call into the host that fails inside the stand-in is the host's fault, not
// the plug-in's: it is recorded, and the plug-in gets an empty answer.
template <typename F>
auto Guarded(int slot, const char* what, F&& f) -> decltype(f(*hostsBySlot[0])) {
  using R = decltype(f(*hostsBySlot[0]));
  // An empty slot gives the caller R(): a null pointer, 0.0 or nothing, depending on the entry
  // point.
  Host::Impl* h = hostsBySlot[slot];
  if (h == nullptr) return R();
  // Held until Guarded returns, so faults from the catch blocks are recorded in the same turn. The
  // mutex is not recursive: nothing f runs may come back into an entry point of this host on the
  // same thread.
  std::lock_guard<std::mutex> held(h->services.turn);
  try {
    return f(*h);
  } catch (const std::exception& e) {
    h->services.Fault(std::string(what) + ": host failure: " + e.what());
  } catch (...) {
    h->services.Fault(std::string(what) + ": host failure");
  }
  return R();
}

// Counts and lists the lookup before deciding on an answer, so refused and unknown names show up
// in the records too. A nil name is filed as "<nil>".
void* Resolve(Host::Impl& h, const char* name, void* (*entryFor)(std::string_view)) {
  std::string n = name != nullptr ? name : "<nil>";
  h.services.lookupCounts[n]++;
  h.services.lookups.push_back(n);
  if (name == nullptr) {
    h.services.Fault("resolver asked with a nil name");
    return nullptr;
  }
  if (h.options.missingEntryPoints.count(n) != 0) return nullptr;
  // A host without a version hides the function itself, so the plug-in sees a null entry point and
  // not a function with an odd answer.
  if (n == "REALGetRBVersion" && !h.options.version.has_value()) return nullptr;
  return entryFor(n);
}

// The resolver hands out bare function addresses, so the slot has to be part of the function.
// Entries<2>::REALBuildString, for instance, reaches hostsBySlot[2] without an extra argument.
template <int S>
struct Entries {
  static void RegisterPluginVersion(int32_t v) {
    Guarded(S, "RegisterPluginVersion",
            [&](Host::Impl& h) { h.services.OnRegisterPluginVersion(v); });
  }
  static double REALGetRBVersion() {
    return Guarded(S, "REALGetRBVersion", [&](Host::Impl& h) { return h.services.OnGetVersion(); });
  }
  static void PluginRegisterClass(records::Class* r) {
    Guarded(S, "PluginRegisterClass", [&](Host::Impl& h) { h.registrations.OnRegisterClass(r); });
  }
  static void PluginRegisterMethod(records::Method* r) {
    Guarded(S, "PluginRegisterMethod",
            [&](Host::Impl& h) { h.registrations.OnRegisterMethod(r); });
  }
  static StringObject* REALBuildString(const void* bytes, int32_t length) {
    return Guarded(S, "REALBuildString",
                   [&](Host::Impl& h) { return h.services.OnBuildString(bytes, length); });
  }
  static void REALSetStringEncoding(StringObject* s, uint32_t encoding) {
    Guarded(S, "REALSetStringEncoding",
            [&](Host::Impl& h) { h.services.OnSetStringEncoding(s, encoding); });
  }
  static StringObject* REALpathFromFolderItem(FolderItemObject* item) {
    return Guarded(S, "REALpathFromFolderItem",
                   [&](Host::Impl& h) { return h.services.OnPathFromFolderItem(item); });
  }
  static void REALUnlockString(StringObject* s) {
    Guarded(S, "REALUnlockString", [&](Host::Impl& h) { h.services.OnUnlockString(s); });
  }
  static void* memoryBlockGetPtr(MemoryBlockObject* block) {
    return Guarded(S, "memoryBlockGetPtr",
                   [&](Host::Impl& h) { return h.services.OnMemoryBlockGetPtr(block); });
  }

  // Names must match exactly, including case; others get null. The address loses its signature
  // here, so a plug-in has to cast it back to the matching one.
  static void* EntryFor(std::string_view name) {
#define STANDIN_ENTRY(n) \
  if (name == #n) return reinterpret_cast<void*>(&Entries<S>::n);
    STANDIN_ENTRY(RegisterPluginVersion)
    STANDIN_ENTRY(REALGetRBVersion)
    STANDIN_ENTRY(PluginRegisterClass)
    STANDIN_ENTRY(PluginRegisterMethod)
    STANDIN_ENTRY(REALBuildString)
    STANDIN_ENTRY(REALSetStringEncoding)
    STANDIN_ENTRY(REALpathFromFolderItem)
    STANDIN_ENTRY(REALUnlockString)
    STANDIN_ENTRY(memoryBlockGetPtr)
#undef STANDIN_ENTRY
    return nullptr;
  }

  // Lookups go through Guarded as well, so a failure while recording one becomes a fault and a
  // null answer, and no exception reaches the plug-in.
  static void* Resolver(const char* name) {
    return Guarded(S, "resolver",
                   [&](Host::Impl& h) { return Resolve(h, name, &Entries<S>::EntryFor); });
  }
};

using ResolverFn = void* (*)(const char*);

// Expands to one resolver per slot in slot order, so element i is Entries<i>::Resolver and Load
// can index the array with the slot it claimed.
template <std::size_t... I>
constexpr auto MakeResolvers(std::index_sequence<I...>) {
  return std::array<ResolverFn, sizeof...(I)>{&Entries<static_cast<int>(I)>::Resolver...};
}
constexpr auto resolvers = MakeResolvers(std::make_index_sequence<kMaxHosts>{});

// A fresh folder of this process's own under the system's temp folder.
fs::path MakeTempFolder(unsigned n) {
  const auto stamp = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0;; ++attempt) {
    fs::path dir = base / ("standin-" + std::to_string(ProcessId()) + "-" + std::to_string(n) +
                           "-" + std::to_string((stamp + attempt) % 1000000007ULL));
    std::error_code ec;
    // create_directory returns false both for an existing folder and for an error; either way the
    // next attempt shifts the number in the name by one. After attempts 0 to 101 have failed, the
    // loop throws.
    if (fs::create_directory(dir, ec)) return dir;
    if (attempt > 100) throw Error("cannot make a temp folder under " + base.string());
  }
}

void UnloadLibrary(void* library) {
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(library));
#elif defined(__SANITIZE_ADDRESS__)
  // Registration memory is meant to live as long as the plug-in is loaded;
  // keeping the plug-in loaded keeps it reachable, so the leak checker only
  // reports what the plug-in really lost.
  (void)library;
#else
  dlclose(library);
#endif
}

}  // namespace

std::string PluginPath(std::string_view name) {
#if defined(_WIN32)
  const char* suffix = ".dll";
#else
  const char* suffix = ".so";
#endif
  return std::string(STANDIN_PLUGIN_DIR) + "/" + std::string(name) + suffix;
}

// The order matters. Object destructors are plug-in code and need the library loaded, and Windows
// will not delete the file of a loaded DLL. The slot is given up last, so calls the plug-in makes
// while being torn down still find this host. The checks let a half-built Impl from a failed Load
// pass through here too.
Host::Impl::~Impl() {
  calls.DestroyAll(file.library != nullptr);
  if (file.library != nullptr) {
    UnloadLibrary(file.library);
    file.library = nullptr;
  }
  if (!file.tempDir.empty()) {
    // The error_code form keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(file.tempDir, ec);
    file.tempDir.clear();
  }
  if (slot >= 0) {
    hostsBySlot[slot] = nullptr;
    slot = -1;
  }
}

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Moving a Host hands over the pointer while the Impl stays at its address, so the entry in
// hostsBySlot remains valid.
Host::Host(Host&&) noexcept = default;
// Assigning over a Host destroys the Impl it held, which unloads that plug-in.
Host& Host::operator=(Host&&) noexcept = default;
Host::~Host() = default;

const Options& Host::options() const { return impl_->options; }

// From here on impl owns what has been acquired, so a throw at a later step releases the slot,
// folder and library through ~Impl.
Host Host::Load(const std::string& pluginPath, const Options& options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  for (int i = 0; i < kMaxHosts; ++i) {
    if (hostsBySlot[i] == nullptr) {
      impl->slot = i;
      hostsBySlot[i] = impl.get();
      break;
    }
  }
  if (impl->slot < 0) throw Error("too many hosts loaded at once");

  const fs::path source(NativeSourcePath(pluginPath));
  if (!fs::is_regular_file(source)) throw Error("no plug-in file at " + pluginPath);
  const unsigned n = ++loadCounter;
  impl->file.tempDir = MakeTempFolder(n);
  // On the third load, thing.so is copied as thing-3.so.
  const fs::path copy = impl->file.tempDir / (source.stem().string() + "-" + std::to_string(n) +
                                              source.extension().string());
  std::error_code ec;
  fs::copy_file(source, copy, ec);
  if (ec) throw Error("cannot copy " + pluginPath + ": " + ec.message());

  using MainFn = void (*)(ResolverFn);
  MainFn main = nullptr;
#if defined(_WIN32)
  HMODULE library = LoadLibraryA(copy.string().c_str());
  if (library == nullptr) {
    throw Error("cannot load " + pluginPath + ": error " + std::to_string(GetLastError()));
  }
  impl->file.library = library;
  main = reinterpret_cast<MainFn>(reinterpret_cast<void*>(GetProcAddress(library, "REALPluginMain")));
#else
  // RTLD_NOW makes unresolved functions fail here, where dlerror can explain them, and not at a
  // later call. RTLD_LOCAL keeps one plug-in's symbols from serving libraries loaded afterwards.
  impl->file.library = dlopen(copy.string().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (impl->file.library == nullptr) {
    const char* why = dlerror();
    throw Error("cannot load " + pluginPath + ": " + (why ? why : "?"));
  }
  main = reinterpret_cast<MainFn>(dlsym(impl->file.library, "REALPluginMain"));
#endif
  if (main == nullptr) throw Error(pluginPath + " has no REALPluginMain");
  // The plug-in calls the resolver and entry points during this call, so the slot must already
  // point at impl. The turn lock must not be held here, since those calls take it themselves.
  main(resolvers[static_cast<std::size_t>(impl->slot)]);
  return Host(std::move(impl));
}

}  // namespace standin
