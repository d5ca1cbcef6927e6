// Objects and calls: the objects the host makes for registered classes, with
// guard bytes around each one's instance data, and the calls into the
// plug-in's functions with values marshalled by their declared types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host_services.h"
#include "registrations.h"
#include "standin_host.h"

namespace standin {

// An object's memory: the class's instance-data offset of zero bytes, the
// instance data, then guard bytes; the plug-in gets the first byte's address.
struct ObjectRecord {
  std::size_t classIndex = 0;
  std::unique_ptr<uint8_t[]> memory;
  std::size_t total = 0;
  int32_t offset = 0;
  int32_t size = 0;
  bool alive = true;
};

// One argument of a raw call: an integer or reference (intptr_t-wide), or a C double.
struct RawArgument {
  bool isDouble = false;
  intptr_t i = 0;
  double d = 0.0;
};
// A raw call's result: the integer register, or the double the convention returns.
struct RawResult {
  uintptr_t i = 0;
  double d = 0.0;
};

struct ObjectsAndCalls {
  ObjectsAndCalls(HostServices& hostServices, const Registrations& registered)
      : services(hostServices), registrations(registered) {}

  HostServices& services;  // strings crossing in calls, faults
  const Registrations& registrations;

  std::map<std::size_t, ObjectRecord> objects;
  std::size_t nextObjectId = 1;

  ObjectRecord& Live(Object obj);  // throws Error unless alive
  const ClassInfo& ClassOf(const ObjectRecord& o) const;
  static void* AddressOf(const ObjectRecord& o) { return o.memory.get(); }
  // Records a fault for every live object whose bytes outside its instance data
  // were written, and clears them again.
  void CheckGuards();
  // Frees the objects still alive, running their destructors first while the
  // plug-in is still loaded.
  void DestroyAll(bool pluginLoaded);

  // exactly: as given, without the host's conversion of an integer to a double.
  bool Fits(Type type, const Value& v, bool exactly = false) const;
  RawArgument Marshal(Type type, const Value& v, const std::string& what);
  Value Result(Type type, const RawResult& result, const std::string& what);
  const MethodInfo& Choose(const std::vector<MethodInfo>& table, std::string_view name,
                           const std::vector<Value>& args, const std::string& where);
  Value CallMethod(const MethodInfo& m, void* object, const std::vector<Value>& args,
                   const std::string& where);
};

}  // namespace standin
