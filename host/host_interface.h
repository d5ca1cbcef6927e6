// The host's plug-in interface: the values that cross between host and plug-in,
// and the function type of every host entry point.
//
// Everything here is the host's own layout. Functions cross the boundary as free
// functions in the platform's standard (C) calling convention.
#pragma once

#include <cstddef>
#include <cstdint>

// Host references. The plug-in never sees inside these, apart from the string
// fields below; nil is nullptr.
struct HostStringObject;
struct HostFolderItemObject;
struct HostMemoryBlockObject;
struct HostObjectData;
using HostString = HostStringObject*;
using HostFolderItem = HostFolderItemObject*;
using HostMemoryBlock = HostMemoryBlockObject*;
using HostObject = HostObjectData*;

// Text encodings that the plug-ins attach to the strings they make.
inline constexpr uint32_t kEncodingUnknown = 0xFFFF;   // compressed, decompressed, file data
inline constexpr uint32_t kEncodingASCII = 0x0600;     // zlib's version and gzip error texts
inline constexpr uint32_t kEncodingMacRoman = 0x0000;  // the stream classes' error text
inline constexpr uint32_t kEncodingUTF8 = 0x08000100;  // zip entry names and messages

// The two fields of a host string that the plug-ins read. The text starts one
// byte past `buffer` and is followed by a NUL byte; `length` counts its bytes.
// Other fields belong to the host.
struct HostStringLayout {
  int32_t hostField0;
  const char* buffer;
  int32_t hostField8;
  int32_t length;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(HostStringLayout, buffer) == 4, "host string text address at byte 4");
static_assert(offsetof(HostStringLayout, length) == 12, "host string length at byte 12");
#else
static_assert(offsetof(HostStringLayout, buffer) == 8);
static_assert(offsetof(HostStringLayout, length) == 20);
#endif

// The text of a host string, NUL-terminated; an empty text for nil (and for a
// string whose host gives no buffer).
inline const char* HostStringBytes(HostString s) {
  if (s == nullptr) return "";
  const HostStringLayout* layout = reinterpret_cast<const HostStringLayout*>(s);
  return layout->buffer != nullptr ? layout->buffer + 1 : "";
}

// The byte length of a host string; 0 for nil.
inline int32_t HostStringLength(HostString s) {
  if (s == nullptr) return 0;
  const HostStringLayout* layout = reinterpret_cast<const HostStringLayout*>(s);
  return layout->buffer != nullptr ? layout->length : 0;
}

struct ClassDefinition;
struct MethodDefinition;

// The resolver that the host hands to REALPluginMain: an entry point's name in,
// the host function's address (or nil) out.
using HostResolver = void* (*)(const char* entryPointName);

// Host entry points, by the host's own names.
using RegisterPluginVersionFn = void (*)(int32_t interfaceVersion);
using REALGetRBVersionFn = double (*)();
using PluginRegisterClassFn = void (*)(ClassDefinition* record);
using PluginRegisterMethodFn = void (*)(MethodDefinition* record);
using REALBuildStringFn = HostString (*)(const void* bytes, int32_t length);
using REALSetStringEncodingFn = void (*)(HostString s, uint32_t encoding);
using REALpathFromFolderItemFn = HostString (*)(HostFolderItem file);
using REALUnlockStringFn = void (*)(HostString s);
using memoryBlockGetPtrFn = void* (*)(HostMemoryBlock block);

// The plug-in interface version that REALPluginMain announces, and that every
// class definition record carries.
inline constexpr int32_t kPluginInterfaceVersion = 9;
