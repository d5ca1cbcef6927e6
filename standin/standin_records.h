// The definition records as the host reads them out of a plug-in's memory.
// 32-bit builds: every field is a 32-bit word at its published byte offset.
// 64-bit builds: addresses, functions and the nil/zero fields are pointer-wide,
// the counts, sizes, offsets, flags and param stay 32-bit, natural alignment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace standin::records {

using Word = uintptr_t;     // an address, a function or a nil/zero field
using Text = const char*;

// One entry of a method table. Tables are walked by record size, so adding, removing or resizing a
// field shifts every entry after the first.
struct Method {
  Word function;
  Word setter;
  Text declaration;
  int32_t flags;
};

// The first three fields of Method without flags. The stride differs too: in a 32-bit build the
// second entry starts at byte 12, not 16, so reading a table with the wrong type goes astray from
// there.
struct OldHostMethod {
  Word function;
  Word setter;
  Text declaration;
};

struct Property {
  Word zero0;
  Text name;
  Text type;
  int32_t flags;
  // Kept as a Word because it may hold -1, the mark for the host's own accessor, instead of a
  // callable address.
  Word getter;
  Word setter;
  // With a standard accessor this is the field's position inside the instance data; otherwise it
  // is handed to the setter as an argument.
  int32_t param;
  // The number in such names is the 32-bit byte offset; in a 64-bit build this field sits at byte
  // 56.
  Word zero28;
  Word zero32;
  Word zero36;
};

struct Event {
  Text declaration;
  Word zero4;
};

struct Constant {
  Text declaration;
  Word zero4;
  Word zero8;
};

struct Class {
  int32_t version;
  Text name;
  Word zero8;
  int32_t instanceDataSize;
  // The host writes its chosen offset back here, so the record must stay in writable memory.
  int32_t instanceDataOffset;
  Word constructor;
  Word destructor;
  Property* properties;
  int32_t propertyCount;
  // Untyped because the host version decides the record size; cast before indexing.
  void* methods;            // Method*, or OldHostMethod* for hosts below 5.9
  int32_t methodCount;
  Event* events;
  int32_t eventCount;
  // Five words fill bytes 52 to 71 in a 32-bit build, which puts constants at 72.
  Word zero52[5];
  Constant* constants;
  int32_t constantCount;
  int32_t flags;
  Word zero84;
  Word zero88;
  Method* sharedMethods;
  int32_t sharedMethodCount;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(Method) == 16);
static_assert(offsetof(Method, function) == 0);
static_assert(offsetof(Method, setter) == 4);
static_assert(offsetof(Method, declaration) == 8);
static_assert(offsetof(Method, flags) == 12);

static_assert(sizeof(OldHostMethod) == 12);
static_assert(offsetof(OldHostMethod, setter) == 4);
static_assert(offsetof(OldHostMethod, declaration) == 8);

static_assert(sizeof(Property) == 40);
static_assert(offsetof(Property, zero0) == 0);
static_assert(offsetof(Property, name) == 4);
static_assert(offsetof(Property, type) == 8);
static_assert(offsetof(Property, flags) == 12);
static_assert(offsetof(Property, getter) == 16);
static_assert(offsetof(Property, setter) == 20);
static_assert(offsetof(Property, param) == 24);
static_assert(offsetof(Property, zero28) == 28);
static_assert(offsetof(Property, zero32) == 32);
static_assert(offsetof(Property, zero36) == 36);

static_assert(sizeof(Event) == 8);
static_assert(offsetof(Event, zero4) == 4);

static_assert(sizeof(Constant) == 12);
static_assert(offsetof(Constant, zero4) == 4);
static_assert(offsetof(Constant, zero8) == 8);

static_assert(sizeof(Class) == 100);
static_assert(offsetof(Class, version) == 0);
static_assert(offsetof(Class, name) == 4);
static_assert(offsetof(Class, zero8) == 8);
static_assert(offsetof(Class, instanceDataSize) == 12);
static_assert(offsetof(Class, instanceDataOffset) == 16);
static_assert(offsetof(Class, constructor) == 20);
static_assert(offsetof(Class, destructor) == 24);
static_assert(offsetof(Class, properties) == 28);
static_assert(offsetof(Class, propertyCount) == 32);
static_assert(offsetof(Class, methods) == 36);
static_assert(offsetof(Class, methodCount) == 40);
static_assert(offsetof(Class, events) == 44);
static_assert(offsetof(Class, eventCount) == 48);
static_assert(offsetof(Class, zero52) == 52);
static_assert(offsetof(Class, constants) == 72);
static_assert(offsetof(Class, constantCount) == 76);
static_assert(offsetof(Class, flags) == 80);
static_assert(offsetof(Class, zero84) == 84);
static_assert(offsetof(Class, zero88) == 88);
static_assert(offsetof(Class, sharedMethods) == 92);
static_assert(offsetof(Class, sharedMethodCount) == 96);
#else
// Three 8-byte words and a 4-byte flags make 28, padded to 32 for alignment.
static_assert(sizeof(Method) == 32);
static_assert(sizeof(OldHostMethod) == 24);
static_assert(sizeof(Property) == 80);
static_assert(offsetof(Property, param) == 48);
// Two 32-bit fields share one 8-byte slot here: instanceDataSize at 24, this one at 28.
static_assert(offsetof(Class, instanceDataOffset) == 28);
static_assert(offsetof(Class, sharedMethodCount) == 176);
// The last count ends at byte 180; four bytes of tail padding follow.
static_assert(sizeof(Class) == 184);
#endif

}  // namespace standin::records
