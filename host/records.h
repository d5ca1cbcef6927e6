// The definition records through which a plug-in describes its classes, methods,
// properties, events and constants. The host reads them byte for byte: on 32-bit
// builds every size and offset below is the published one; on 64-bit builds the
// fields keep their order with pointer-width addresses and natural alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_interface.h"

// A registered function of any signature; the host calls it with the arguments
// its declaration implies.
using HostFunction = void (*)();

// Records name functions of many signatures through one field type.
#define HOST_FUNCTION(f) reinterpret_cast<HostFunction>(f)
// Getter or setter -1: the host's own accessor reads or writes the 32-bit
// instance data field at the property's param offset.
#define HOST_STANDARD_ACCESSOR reinterpret_cast<HostFunction>(static_cast<intptr_t>(-1))

inline constexpr int32_t kClassFlags = 4;
inline constexpr int32_t kMethodFlags = 4;
inline constexpr int32_t kPropertyFlags = 6;

struct MethodDefinition {
  HostFunction function;     // what the host calls
  HostFunction setter;       // called on assignment, or nil
  const char* declaration;   // host-language declaration
  int32_t flags;             // kMethodFlags
};

// The method record as hosts older than 5.9 read it: no flags word.
struct OldHostMethodDefinition {
  HostFunction function;
  HostFunction setter;
  const char* declaration;
};

struct PropertyDefinition {
  const void* reserved0;     // zero
  const char* name;
  const char* type;          // "Integer", "String", "Boolean" or "Double"
  int32_t flags;             // kPropertyFlags
  HostFunction getter;       // a function, or HOST_STANDARD_ACCESSOR
  HostFunction setter;       // a function, nil (read-only), or HOST_STANDARD_ACCESSOR
  int32_t param;             // instance data offset for standard accessors, else 0
  const void* reserved28;    // zero
  const void* reserved32;    // zero
  const void* reserved36;    // zero
};

struct EventDefinition {
  const char* declaration;
  const void* reserved4;     // zero
};

struct ConstantDefinition {
  const char* declaration;   // "kName = value"
  const void* reserved4;     // zero
  const void* reserved8;     // zero
};

// Every class record carries the same version and flags, and zeros in the fields
// the host reserves; a record names only its own fields, as designated initialisers.
struct ClassDefinition {
  int32_t version = kPluginInterfaceVersion;
  const char* name = nullptr;
  const void* reserved8 = nullptr;              // nil
  int32_t instanceDataSize = 0;
  int32_t instanceDataOffset = 0;               // the host fills it in at registration
  HostFunction constructor = nullptr;
  HostFunction destructor = nullptr;
  PropertyDefinition* properties = nullptr;
  int32_t propertyCount = 0;
  MethodDefinition* methods = nullptr;          // OldHostMethodDefinition* once converted for an old host
  int32_t methodCount = 0;
  EventDefinition* events = nullptr;
  int32_t eventCount = 0;
  const void* reserved52[5] = {};               // zero
  ConstantDefinition* constants = nullptr;
  int32_t constantCount = 0;
  int32_t flags = kClassFlags;
  const void* reserved84 = nullptr;             // zero
  const void* reserved88 = nullptr;             // zero
  MethodDefinition* sharedMethods = nullptr;    // called without an object, or nil
  int32_t sharedMethodCount = 0;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(MethodDefinition) == 16);
static_assert(offsetof(MethodDefinition, setter) == 4);
static_assert(offsetof(MethodDefinition, declaration) == 8);
static_assert(offsetof(MethodDefinition, flags) == 12);

static_assert(sizeof(OldHostMethodDefinition) == 12);
static_assert(offsetof(OldHostMethodDefinition, setter) == 4);
static_assert(offsetof(OldHostMethodDefinition, declaration) == 8);

static_assert(sizeof(PropertyDefinition) == 40);
static_assert(offsetof(PropertyDefinition, name) == 4);
static_assert(offsetof(PropertyDefinition, type) == 8);
static_assert(offsetof(PropertyDefinition, flags) == 12);
static_assert(offsetof(PropertyDefinition, getter) == 16);
static_assert(offsetof(PropertyDefinition, setter) == 20);
static_assert(offsetof(PropertyDefinition, param) == 24);
static_assert(offsetof(PropertyDefinition, reserved28) == 28);
static_assert(offsetof(PropertyDefinition, reserved36) == 36);

static_assert(sizeof(EventDefinition) == 8);
static_assert(offsetof(EventDefinition, reserved4) == 4);

static_assert(sizeof(ConstantDefinition) == 12);
static_assert(offsetof(ConstantDefinition, reserved4) == 4);
static_assert(offsetof(ConstantDefinition, reserved8) == 8);

static_assert(sizeof(ClassDefinition) == 100);
static_assert(offsetof(ClassDefinition, name) == 4);
static_assert(offsetof(ClassDefinition, reserved8) == 8);
static_assert(offsetof(ClassDefinition, instanceDataSize) == 12);
static_assert(offsetof(ClassDefinition, instanceDataOffset) == 16);
static_assert(offsetof(ClassDefinition, constructor) == 20);
static_assert(offsetof(ClassDefinition, destructor) == 24);
static_assert(offsetof(ClassDefinition, properties) == 28);
static_assert(offsetof(ClassDefinition, propertyCount) == 32);
static_assert(offsetof(ClassDefinition, methods) == 36);
static_assert(offsetof(ClassDefinition, methodCount) == 40);
static_assert(offsetof(ClassDefinition, events) == 44);
static_assert(offsetof(ClassDefinition, eventCount) == 48);
static_assert(offsetof(ClassDefinition, reserved52) == 52);
static_assert(offsetof(ClassDefinition, constants) == 72);
static_assert(offsetof(ClassDefinition, constantCount) == 76);
static_assert(offsetof(ClassDefinition, flags) == 80);
static_assert(offsetof(ClassDefinition, reserved84) == 84);
static_assert(offsetof(ClassDefinition, reserved88) == 88);
static_assert(offsetof(ClassDefinition, sharedMethods) == 92);
static_assert(offsetof(ClassDefinition, sharedMethodCount) == 96);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// Both 64-bit targets, LP64 (Linux) and LLP64 (Windows) alike: the records hold
// no `long`, so addresses are 8 bytes and everything else keeps its 32 bits.
static_assert(sizeof(MethodDefinition) == 32);
static_assert(offsetof(MethodDefinition, setter) == 8);
static_assert(offsetof(MethodDefinition, declaration) == 16);
static_assert(offsetof(MethodDefinition, flags) == 24);

static_assert(sizeof(OldHostMethodDefinition) == 24);
static_assert(offsetof(OldHostMethodDefinition, setter) == 8);
static_assert(offsetof(OldHostMethodDefinition, declaration) == 16);

static_assert(sizeof(PropertyDefinition) == 80);
static_assert(offsetof(PropertyDefinition, name) == 8);
static_assert(offsetof(PropertyDefinition, type) == 16);
static_assert(offsetof(PropertyDefinition, flags) == 24);
static_assert(offsetof(PropertyDefinition, getter) == 32);
static_assert(offsetof(PropertyDefinition, setter) == 40);
static_assert(offsetof(PropertyDefinition, param) == 48);
static_assert(offsetof(PropertyDefinition, reserved28) == 56);
static_assert(offsetof(PropertyDefinition, reserved36) == 72);

static_assert(sizeof(EventDefinition) == 16);
static_assert(offsetof(EventDefinition, reserved4) == 8);

static_assert(sizeof(ConstantDefinition) == 24);
static_assert(offsetof(ConstantDefinition, reserved4) == 8);
static_assert(offsetof(ConstantDefinition, reserved8) == 16);

static_assert(sizeof(ClassDefinition) == 184);
static_assert(offsetof(ClassDefinition, name) == 8);
static_assert(offsetof(ClassDefinition, reserved8) == 16);
static_assert(offsetof(ClassDefinition, instanceDataSize) == 24);
static_assert(offsetof(ClassDefinition, instanceDataOffset) == 28);
static_assert(offsetof(ClassDefinition, constructor) == 32);
static_assert(offsetof(ClassDefinition, destructor) == 40);
static_assert(offsetof(ClassDefinition, properties) == 48);
static_assert(offsetof(ClassDefinition, propertyCount) == 56);
static_assert(offsetof(ClassDefinition, methods) == 64);
static_assert(offsetof(ClassDefinition, methodCount) == 72);
static_assert(offsetof(ClassDefinition, events) == 80);
static_assert(offsetof(ClassDefinition, eventCount) == 88);
static_assert(offsetof(ClassDefinition, reserved52) == 96);
static_assert(offsetof(ClassDefinition, constants) == 136);
static_assert(offsetof(ClassDefinition, constantCount) == 144);
static_assert(offsetof(ClassDefinition, flags) == 148);
static_assert(offsetof(ClassDefinition, reserved84) == 152);
static_assert(offsetof(ClassDefinition, reserved88) == 160);
static_assert(offsetof(ClassDefinition, sharedMethods) == 168);
static_assert(offsetof(ClassDefinition, sharedMethodCount) == 176);
#else
#error "records are laid out for 32- and 64-bit addresses only"
#endif

// Element count of a static record table, for the count fields.
template <typename T, size_t N>
constexpr int32_t RecordCount(const T (&)[N]) {
  return static_cast<int32_t>(N);
}
