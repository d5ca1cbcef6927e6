// Reading the registration records into the stand-in's own view: class and
// method definition records as the host reads them out of the plug-in's memory
// (old-host method records for hosts below 5.9), the offset the host writes
// back, and the faults of records it cannot read.
#include "registrations.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "host_impl.h"
#include "text_helpers.h"

namespace standin {

// A marker with all bits set, compared with and not called: a property whose getter or setter
// holds it leaves that access to the host, working on the field that param locates.
const PluginFunction kStandardAccessor =
    reinterpret_cast<PluginFunction>(static_cast<intptr_t>(-1));

bool PropertyInfo::HasStandardGetter() const { return getter == kStandardAccessor; }
bool PropertyInfo::HasStandardSetter() const { return setter == kStandardAccessor; }

// Returns the first match by SameName, or null. The pointer leads into this ClassInfo's own list,
// so it lasts no longer than that object.
const PropertyInfo* ClassInfo::FindProperty(std::string_view n) const {
  for (const PropertyInfo& p : properties) {
    if (SameName(p.name, n)) return &p;
  }
  return nullptr;
}

namespace {

using Word = records::Word;

// Nil and empty text come out the same, so a caller that must tell them apart has to test the raw
// pointer, as ReadProperty does.
std::string CopyText(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Copies a plug-in table after checking its count. A count of -1, or 3 with a nil table, records a
// fault and yields an empty list, so the caller's loop simply does not run. A count of 0 with a
// nil table is valid and silent.
template <typename T>
std::vector<T> Counted(const T* table, int32_t count, const std::string& what,
                       HostServices& services) {
  if (count < 0) {
    services.Fault(what + ": negative count " + std::to_string(count));
    return {};
  }
  if (count > 0 && table == nullptr) {
    services.Fault(what + ": count " + std::to_string(count) + " with a nil table");
    return {};
  }
  return std::vector<T>(table, table + count);
}

// Returns a MethodInfo even for a record it cannot read, with parseError saying why, so the list
// keeps one entry per record and positions still match the plug-in's table.
MethodInfo ReadMethod(HostServices& services, const void* record, Word function, Word setter,
                      const char* declaration, std::optional<int32_t> flags,
                      const std::string& where) {
  MethodInfo m;
  m.record = record;
  m.function = reinterpret_cast<PluginFunction>(function);
  m.setter = reinterpret_cast<PluginFunction>(setter);
  m.flags = flags;
  if (declaration == nullptr) {
    m.parseError = "nil declaration";
    services.Fault(where + ": method record with a nil declaration");
    return m;
  }
  // No text lives in the lowest 64 KiB on any target; a small value there is a
  // record read in the wrong form (16-byte records handed to an old host reach
  // the flags word here), and following it would bring the host down.
  if (reinterpret_cast<uintptr_t>(declaration) < 0x10000) {
    m.parseError = "declaration at an impossible address";
    services.Fault(where + ": method record whose declaration is at address " +
                   std::to_string(reinterpret_cast<uintptr_t>(declaration)) +
                   " (records in the wrong form for this host?)");
    return m;
  }
  m.declaration = declaration;
  // When parsing fails, parsed stays empty while the declaration text is kept, so the method can
  // still be listed but FindGlobal passes over it. The function check below still runs, so one
  // record can cause two faults.
  try {
    m.parsed = ParseDeclaration(m.declaration);
  } catch (const Error& e) {
    m.parseError = e.what();
    services.Fault(where + ": " + e.what());
  }
  if (m.function == nullptr) {
    services.Fault(where + ": method \"" + m.declaration + "\" has no function");
  }
  return m;
}

// A property lacking a name or type is faulted but still returned, which keeps the indexes in
// properties in step with the plug-in's table.
PropertyInfo ReadProperty(HostServices& services, const records::Property& p,
                          const std::string& where) {
  PropertyInfo info;
  info.zero0 = p.zero0;
  info.name = CopyText(p.name);
  info.type = CopyText(p.type);
  info.flags = p.flags;
  info.getter = reinterpret_cast<PluginFunction>(p.getter);
  info.setter = reinterpret_cast<PluginFunction>(p.setter);
  info.param = p.param;
  info.zero28 = p.zero28;
  info.zero32 = p.zero32;
  info.zero36 = p.zero36;
  if (p.name == nullptr) services.Fault(where + ": property without a name");
  if (p.type == nullptr) services.Fault(where + ": property " + info.name + " without a type");
  return info;
}

}  // namespace

void Registrations::OnRegisterClass(records::Class* record) {
  if (record == nullptr) {
    services.log.push_back("PluginRegisterClass(<nil>)");
    services.Fault("PluginRegisterClass with a nil record");
    return;
  }
  ClassInfo c;
  c.record = record;
  // The placeholder gives later faults something to name. Two nameless classes both become
  // "<nil>", so the second is also reported as a repeat.
  c.name = record->name != nullptr ? record->name : "<nil>";
  services.log.push_back("PluginRegisterClass(" + c.name + ")");
  const std::string where = "class " + c.name;
  if (record->name == nullptr) services.Fault("PluginRegisterClass: class record without a name");

  c.version = record->version;
  c.zero8 = record->zero8;
  c.instanceDataSize = record->instanceDataSize;
  // Has to be read before the host writes its own offset into this same field further down.
  c.instanceDataOffsetInRecord = record->instanceDataOffset;
  c.constructor = reinterpret_cast<PluginFunction>(record->constructor);
  c.destructor = reinterpret_cast<PluginFunction>(record->destructor);
  if (c.instanceDataSize < 0) services.Fault(where + ": negative instance data size");

  for (const records::Property& p :
       Counted(record->properties, record->propertyCount, where + " properties", services)) {
    c.properties.push_back(ReadProperty(services, p, where));
  }

  const double version = services.Version();
  // The version decides the record layout, and with it the distance between table entries, so it
  // must be settled before the table is read. At exactly 5.9 the newer form with flags applies.
  c.oldHostMethodRecords = version < 5.9;
  if (c.oldHostMethodRecords) {
    auto* table = static_cast<const records::OldHostMethod*>(record->methods);
    for (const records::OldHostMethod& m :
         Counted(table, record->methodCount, where + " methods", services)) {
      // The loop runs over temporary copies, so the address of m would dangle afterwards. The
      // number of methods read so far is the current index, which gives the record's place in the
      // plug-in's own table.
      c.methods.push_back(ReadMethod(services, table + c.methods.size(), m.function, m.setter,
                                     m.declaration, std::nullopt, where));
    }
  } else {
    auto* table = static_cast<const records::Method*>(record->methods);
    for (const records::Method& m :
         Counted(table, record->methodCount, where + " methods", services)) {
      c.methods.push_back(ReadMethod(services, table + c.methods.size(), m.function, m.setter,
                                     m.declaration, m.flags, where));
    }
  }

  // Kept separately because a nil table and an empty one both end up as an empty list.
  c.eventTableNil = record->events == nullptr;
  for (const records::Event& e :
       Counted(record->events, record->eventCount, where + " events", services)) {
    c.events.push_back({CopyText(e.declaration), e.zero4});
  }
  std::copy(std::begin(record->zero52), std::end(record->zero52), std::begin(c.zero52));
  c.constantTableNil = record->constants == nullptr;
  for (const records::Constant& k :
       Counted(record->constants, record->constantCount, where + " constants", services)) {
    c.constants.push_back({CopyText(k.declaration), k.zero4, k.zero8});
  }
  c.flags = record->flags;
  c.zero84 = record->zero84;
  c.zero88 = record->zero88;

  c.sharedMethodTableNil = record->sharedMethods == nullptr;
  c.sharedMethodCount = record->sharedMethodCount;
  // Versions compare as plain numbers: 2006.03 is faulted, 2006.04 is not. The fault does not stop
  // the table from being read below.
  if (!c.sharedMethodTableNil && version < 2006.04) {
    services.Fault(where + ": shared method table handed to a host older than 2006.04");
  }
  if (record->sharedMethods != nullptr) {
    const records::Method* table = record->sharedMethods;
    for (const records::Method& m :
         Counted(table, record->sharedMethodCount, where + " shared methods", services)) {
      c.sharedMethods.push_back(ReadMethod(services, table + c.sharedMethods.size(), m.function,
                                           m.setter, m.declaration, m.flags, where + " shared"));
    }
  }

  // Runs before the new class is added, so it cannot match itself. Each earlier class of that name
  // adds a fault, making two for a third registration; the repeat is still stored.
  for (const ClassInfo& other : classes) {
    if (other.name == c.name) services.Fault(where + ": registered a second time");
  }

  // As a real host does: the plug-in finds its instance data through this.
  const int32_t offset =
      options.instanceDataOffset + kInstanceDataOffsetStep * static_cast<int32_t>(classes.size());
  // The size of classes is the number registered before this one: the first class gets the
  // option's offset, the third that offset plus two steps. The offset therefore depends on
  // registration order.
  record->instanceDataOffset = offset;
  c.instanceDataOffset = offset;
  // Comes last, so an exception while reading leaves classes unchanged. Growing the vector can
  // move its elements, so pointers from FindClass do not outlast a further registration.
  classes.push_back(std::move(c));
}

// Unlike class tables, each global arrives as a single record, so its own address is stored.
// Records that fail to parse are added to globals as well, carrying their parseError.
void Registrations::OnRegisterMethod(records::Method* record) {
  if (record == nullptr) {
    services.log.push_back("PluginRegisterMethod(<nil>)");
    services.Fault("PluginRegisterMethod with a nil record");
    return;
  }
  services.log.push_back("PluginRegisterMethod(" + CopyText(record->declaration) + ")");
  globals.push_back(ReadMethod(services, record, record->function, record->setter,
                               record->declaration, record->flags, "global method"));
}

// Compares names exactly, unlike the property and global lookups, which use SameName. If a name
// was registered twice, the first registration is returned.
const ClassInfo* Registrations::FindClass(std::string_view name) const {
  for (const ClassInfo& c : classes) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// For callers that cannot go on without the class: a missing name throws Error where FindClass
// returns null.
const ClassInfo& Registrations::GetClass(std::string_view name) const {
  const ClassInfo* c = FindClass(name);
  if (c == nullptr) throw Error("no class named " + std::string(name) + " was registered");
  return *c;
}

// Matches the name taken from the parsed declaration; entries without one are skipped, since they
// have no name to compare.
const MethodInfo* Registrations::FindGlobal(std::string_view name) const {
  for (const MethodInfo& m : globals) {
    if (m.parsed && SameName(m.parsed->name, name)) return &m;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Host: what was registered

const std::vector<ClassInfo>& Host::Classes() const { return impl_->registrations.classes; }
const ClassInfo* Host::FindClass(std::string_view name) const {
  return impl_->registrations.FindClass(name);
}
const ClassInfo& Host::GetClass(std::string_view name) const {
  return impl_->registrations.GetClass(name);
}
// The reference leads into the Impl, so it ends when the Host is destroyed or assigned over.
const std::vector<MethodInfo>& Host::GlobalMethods() const {
  return impl_->registrations.globals;
}
const MethodInfo* Host::FindGlobal(std::string_view name) const {
  return impl_->registrations.FindGlobal(name);
}

}  // namespace standin
