// Host-call bindings: one call per host entry point, named after it, that binds
// the entry point by name at first use and keeps its address. A host that lacks
// an entry point gets the fallback: the zero of the result type (nil, 0.0), or
// no call at all for entry points without a result.
//
// Every binding comes from the one list below. A binding that a module never
// calls is never instantiated, so each deliverable carries only the slots it uses.
#pragma once

#include "host_interface.h"

namespace host_binding {

// The host's resolver, kept by REALPluginMain before anything else runs.
inline HostResolver resolver = nullptr;

// The entry point's address, looked up now if the slot is still empty. An empty
// slot is either not looked up yet or missing from the host: a missing entry
// point is asked of the resolver again at its next use.
template <typename Entry>
typename Entry::Fn Bind() {
  static typename Entry::Fn slot;  // one slot per entry point, empty at load
  if (slot == nullptr && resolver != nullptr) {
    slot = reinterpret_cast<typename Entry::Fn>(resolver(Entry::name));
  }
  return slot;
}

template <typename Entry, typename... Args>
auto Call(Args... args) {
  typename Entry::Fn fn = Bind<Entry>();
  using Result = decltype(fn(args...));
  if (fn == nullptr) return Result();
  return fn(args...);
}

}  // namespace host_binding

//   result      entry point             parameters                            arguments
#define HOST_ENTRY_POINTS(X)                                                                      \
  X(void,        PluginRegisterClass,    (ClassDefinition * record),           (record))          \
  X(void,        PluginRegisterMethod,   (MethodDefinition * record),          (record))          \
  X(double,      REALGetRBVersion,       (),                                   ())                \
  X(HostString,  REALBuildString,        (const void* bytes, int32_t length),  (bytes, length))   \
  X(void,        REALSetStringEncoding,  (HostString s, uint32_t encoding),    (s, encoding))     \
  X(void,        REALUnlockString,       (HostString s),                       (s))               \
  X(HostString,  REALpathFromFolderItem, (HostFolderItem file),                (file))            \
  X(void*,       memoryBlockGetPtr,      (HostMemoryBlock block),              (block))

#define HOST_DECLARE_BINDING(RESULT, NAME, PARAMS, ARGS)                \
  struct NAME##Entry {                                                  \
    using Fn = NAME##Fn;                                                \
    static constexpr char name[] = #NAME;                               \
  };                                                                    \
  inline RESULT NAME PARAMS { return host_binding::Call<NAME##Entry> ARGS; }

HOST_ENTRY_POINTS(HOST_DECLARE_BINDING)

#undef HOST_DECLARE_BINDING

// The host's version, asked of the host on every call; 0.0 when it cannot tell.
double HostVersion();

// The host's version, asked of the host once per load.
double CachedHostVersion();

// A new host string holding a copy of `length` bytes at `bytes`, with the given
// text encoding. Nil, without asking the host, for nil bytes or a length of 0
// (or less); nil when the host cannot make the string. The caller owns the
// result; returning it to the host hands it over.
HostString NewHostString(const void* bytes, int32_t length, uint32_t encoding);

// Each module's start-up, called once by REALPluginMain after the announcement.
void ModuleStartup();
