// Objects and calls: values crossing the boundary, the objects the host makes
// and destroys, and every call into the plug-in (methods, setters, global and
// shared methods, property accessors), each followed by a look at the guard
// bytes of every live object.
#include "objects_and_calls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host_impl.h"
#include "text_helpers.h"

namespace standin {

namespace {

// Zero bytes after each object's instance data, watched like those before it.
constexpr std::size_t kGuardBytes = 64;

// The most arguments a call passes, the object included.
constexpr std::size_t kMaxArguments = 8;

// Raw calls through a function type built from the arguments' kinds, so that the
// compiler places each one as the platform's C convention does: integers and
// references intptr_t-wide (i386 cdecl stack slots; the integer registers and
// stack slots of x86-64 SysV and Microsoft x64), doubles as C doubles (8 bytes
// on the i386 stack; the XMM registers of x86-64, counted apart from the integer
// ones on SysV and by position on Microsoft x64). A double result comes from
// where the convention returns it (ST0 on i386, XMM0 on x86-64).
template <typename R, typename... Done>
R Dispatch(PluginFunction fn, const RawArgument* a, std::size_t left, Done... done) {
  // Each step moves one argument from the array into done with its own C type, so at left == 0 the
  // pack spells out the signature. An object and a double with R = intptr_t end in a call through
  // intptr_t (*)(intptr_t, double).
  if (left == 0) return reinterpret_cast<R (*)(Done...)>(fn)(done...);
  // Both calls below instantiate Dispatch with one more type, so this compile-time limit is what
  // ends the recursion; a plain if would instantiate without end.
  if constexpr (sizeof...(Done) < kMaxArguments) {
    if (a->isDouble) return Dispatch<R>(fn, a + 1, left - 1, done..., a->d);
    return Dispatch<R>(fn, a + 1, left - 1, done..., a->i);
  } else {
    throw Error("too many arguments for a call");
  }
}

// Fills r.d or r.i according to doubleResult, so the reader of the result must go by the same
// type: CallMethod and GetProperty derive the flag from the declared type they then hand to
// Result. Constructors, destructors and setters go through here too, and their r.i is ignored.
RawResult Invoke(PluginFunction fn, const std::vector<RawArgument>& a, bool doubleResult = false) {
  if (a.size() > kMaxArguments) {
    throw Error("too many arguments for a call: " + std::to_string(a.size()));
  }
  RawResult r;
  if (doubleResult) {
    r.d = Dispatch<double>(fn, a.data(), a.size());
  } else {
    r.i = static_cast<uintptr_t>(Dispatch<intptr_t>(fn, a.data(), a.size()));
  }
  return r;
}

RawArgument Pointer(void* p) { return RawArgument{false, reinterpret_cast<intptr_t>(p), 0.0}; }
RawArgument Integer(intptr_t i) { return RawArgument{false, i, 0.0}; }

bool IsDoubleType(const std::string& written) { return SameName(written, "double"); }

// The `size` bytes of a field of the instance data; throws if they do not fit.
uint8_t* FieldBytes(std::span<uint8_t> data, int32_t offset, std::size_t size) {
  // The sign is tested first because the cast wraps: offset -4 with size 8 would come to 4 as a
  // std::size_t and pass for any data of 4 bytes or more.
  if (offset < 0 || static_cast<std::size_t>(offset) + size > data.size()) {
    throw Error("field at " + std::to_string(offset) + " lies outside the " +
                std::to_string(data.size()) + " bytes of instance data");
  }
  return data.data() + offset;
}

const PropertyInfo& PropertyOf(const ClassInfo& c, std::string_view name) {
  const PropertyInfo* p = c.FindProperty(name);
  if (p == nullptr) throw Error(c.name + ": no property named " + std::string(name));
  return *p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Value

Value Value::FromString(StringObject* s) {
  // A null s keeps its kind: the value is then a nil string, which Fits accepts for string
  // parameters alone, while plain nil fits every reference type.
  Value v;
  v.kind_ = Kind::String;
  v.ref_ = s;
  return v;
}
Value Value::FromFolderItem(FolderItemObject* f) {
  Value v;
  v.kind_ = Kind::FolderItem;
  v.ref_ = f;
  return v;
}
Value Value::FromMemoryBlock(MemoryBlockObject* m) {
  Value v;
  v.kind_ = Kind::MemoryBlock;
  v.ref_ = m;
  return v;
}

bool Value::IsNil() const {
  switch (kind_) {
    case Kind::Nil: return true;
    case Kind::String:
    case Kind::FolderItem:
    case Kind::MemoryBlock: return ref_ == nullptr;
    default: return false;
  }
}

// The accessors do not convert between number kinds. An integer is refused here, so callers that
// allow one for a double, such as Marshal and SetProperty, test the kind first.
double Value::AsDouble() const {
  if (kind_ != Kind::Double) throw Error("value " + Describe() + " is not a double");
  return double_;
}
int32_t Value::AsInt() const {
  if (kind_ != Kind::Integer) throw Error("value " + Describe() + " is not an integer");
  return int_;
}
bool Value::AsBool() const {
  if (kind_ != Kind::Boolean) throw Error("value " + Describe() + " is not a boolean");
  return int_ != 0;
}
// Plain nil counts as a null reference of whichever type is asked for. The cast relies on kind_
// and ref_ having been set together.
StringObject* Value::AsString() const {
  if (kind_ == Kind::Nil) return nullptr;
  if (kind_ != Kind::String) throw Error("value " + Describe() + " is not a string");
  return static_cast<StringObject*>(ref_);
}
FolderItemObject* Value::AsFolderItem() const {
  if (kind_ == Kind::Nil) return nullptr;
  if (kind_ != Kind::FolderItem) throw Error("value " + Describe() + " is not a folder item");
  return static_cast<FolderItemObject*>(ref_);
}
MemoryBlockObject* Value::AsMemoryBlock() const {
  if (kind_ == Kind::Nil) return nullptr;
  if (kind_ != Kind::MemoryBlock) throw Error("value " + Describe() + " is not a memory block");
  return static_cast<MemoryBlockObject*>(ref_);
}

std::string Value::Describe() const {
  switch (kind_) {
    case Kind::Nil: return "nil";
    case Kind::Integer: return std::to_string(int_);
    case Kind::Boolean: return int_ ? "true" : "false";
    case Kind::Double: {
      char text[40];
      // Seventeen significant digits tell any two doubles apart; the suffix keeps the double 2,
      // shown as "2 (double)", distinct from the integer 2 in error messages.
      std::snprintf(text, sizeof text, "%.17g", double_);
      return std::string(text) + " (double)";
    }
    case Kind::String: return ref_ ? "string@" + Hex(reinterpret_cast<uintptr_t>(ref_)) : "nil string";
    case Kind::FolderItem: return ref_ ? "folderitem" : "nil folderitem";
    case Kind::MemoryBlock: return ref_ ? "memoryblock" : "nil memoryblock";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// Objects

ObjectRecord& ObjectsAndCalls::Live(Object obj) {
  // Destroyed objects keep their record, with alive false and no memory, so a stale handle gets a
  // message of its own instead of passing for an id that was never given out.
  auto it = objects.find(obj.id);
  if (it == objects.end()) throw Error("no such object #" + std::to_string(obj.id));
  if (!it->second.alive) throw Error("object #" + std::to_string(obj.id) + " was destroyed");
  return it->second;
}

const ClassInfo& ObjectsAndCalls::ClassOf(const ObjectRecord& o) const {
  return registrations.classes[o.classIndex];
}

// An object's block has three parts: offset bytes before the instance data, size bytes of data,
// then the guard bytes up to total. The outer two start as zeros and must stay so; a write that
// stores zeros there goes unnoticed. The plug-in's code must have returned before this runs, since
// it reads and resets those bytes.
void ObjectsAndCalls::CheckGuards() {
  for (auto& [id, o] : objects) {
    if (!o.alive) continue;
    const std::string which = "object #" + std::to_string(id) + " of class " + ClassOf(o).name;
    uint8_t* const data = o.memory.get() + o.offset;
    uint8_t* const end = o.memory.get() + o.total;
    if (std::any_of(o.memory.get(), data, [](uint8_t b) { return b != 0; })) {
      services.Fault(which + ": bytes before its instance data were written (does the plug-in "
                             "use its own class's instance-data offset?)");
      // Zeroed again so that one stray write is reported once, not after every later call.
      std::fill(o.memory.get(), data, 0);
    }
    if (std::any_of(data + o.size, end, [](uint8_t b) { return b != 0; })) {
      services.Fault(which + ": bytes after its instance data were written (is the instance "
                             "data size right, and the offset its own class's?)");
      std::fill(data + o.size, end, 0);
    }
  }
}

// With pluginLoaded false the destructors are skipped, as their addresses would lead into code
// that is no longer there; the memory is freed either way. Objects destroyed earlier are passed
// over, so no destructor runs twice.
void ObjectsAndCalls::DestroyAll(bool pluginLoaded) {
  for (auto& [id, o] : objects) {
    if (!o.alive) continue;
    const ClassInfo& c = ClassOf(o);
    if (c.destructor != nullptr && pluginLoaded) {
      Invoke(c.destructor, {Pointer(AddressOf(o))});
    }
    o.alive = false;
    o.memory.reset();
  }
}

// ---------------------------------------------------------------------------
// Calls

bool ObjectsAndCalls::Fits(Type type, const Value& v, bool exactly) const {
  using K = Value::Kind;
  // With exactly set, an integer does not fit a double; that is the only difference the flag
  // makes. Plain nil fits the three reference types in both modes, and nothing fits Type::None, so
  // a parameter without a type can never be matched.
  switch (type) {
    case Type::Double: return v.kind() == K::Double || (!exactly && v.kind() == K::Integer);
    case Type::Integer: return v.kind() == K::Integer;
    case Type::Boolean: return v.kind() == K::Boolean;
    case Type::String: return v.kind() == K::String || v.kind() == K::Nil;
    case Type::FolderItem: return v.kind() == K::FolderItem || v.kind() == K::Nil;
    case Type::MemoryBlock: return v.kind() == K::MemoryBlock || v.kind() == K::Nil;
    case Type::None: return false;
  }
  return false;
}

RawArgument ObjectsAndCalls::Marshal(Type type, const Value& v, const std::string& what) {
  if (!Fits(type, v)) {
    throw Error(what + ": " + v.Describe() + " given for a " + TypeName(type));
  }
  switch (type) {
    case Type::Double: {
      // AsDouble throws for an integer, so the conversion the host allows has to be made here.
      const double d = v.kind() == Value::Kind::Integer ? v.AsInt() : v.AsDouble();
      return RawArgument{true, 0, d};
    }
    case Type::Integer: return Integer(v.AsInt());
    case Type::Boolean: return Integer(v.AsBool() ? 1 : 0);
    case Type::String: {
      StringObject* s = v.AsString();
      // A null string goes through as a null pointer. Any other must be in the services' table,
      // where KnownString throws for strangers, and must not have been released, or the plug-in
      // would be handed a dead string.
      if (s != nullptr) {
        const StringCell& cell = services.KnownString(v);
        if (cell.ownership == Ownership::Released) {
          throw Error(what + ": string #" + std::to_string(cell.id) + " was released");
        }
      }
      return Pointer(s);
    }
    case Type::FolderItem: return Pointer(v.AsFolderItem());
    case Type::MemoryBlock: return Pointer(v.AsMemoryBlock());
    case Type::None: break;
  }
  throw Error(what + ": cannot pass a value of type none");
}

Value ObjectsAndCalls::Result(Type type, const RawResult& result, const std::string& what) {
  const uintptr_t raw = result.i;
  switch (type) {
    case Type::None: return Value::Nil();
    case Type::Double: return Value(result.d);
    // Keeps the low 32 bits, whatever the upper half of a 64-bit register holds:
    // 0x00000000FFFFFFFF comes out as -1.
    case Type::Integer: return Value(static_cast<int32_t>(static_cast<uint32_t>(raw)));
    case Type::Boolean: {
      // A boolean result is one byte; the rest of the register is not the plug-in's promise.
      auto byte = static_cast<uint8_t>(raw & 0xFF);
      // A byte such as 2 is logged as a fault but does not stop the call; the result is still
      // true.
      if (byte > 1) services.Fault(what + " returned boolean byte " + std::to_string(byte));
      return Value(byte != 0);
    }
    case Type::String: return services.TakeResult(raw, what);
    case Type::FolderItem:
    case Type::MemoryBlock: break;
  }
  throw Error(what + ": results of type " + TypeName(type) + " are not supported");
}

// Returns a reference into table, so the table must outlive its use. Given f(x as double) and f(x
// as integer), the integer 3 picks the second in the exact pass; with the double version alone,
// the second pass picks that. Among equal fits the first in table order wins, which also settles
// plain nil between two reference types.
const MethodInfo& ObjectsAndCalls::Choose(const std::vector<MethodInfo>& table,
                                          std::string_view name, const std::vector<Value>& args,
                                          const std::string& where) {
  std::string candidates;
  // A declaration the arguments fit exactly comes before one they fit by the
  // host's conversion (an integer for a double), as the host language chooses.
  for (bool exactly : {true, false}) {
    for (const MethodInfo& m : table) {
      if (!m.parsed || !SameName(m.parsed->name, name)) continue;
      // Collected in the first pass only, or the error message would list each declaration twice.
      if (exactly) candidates += "\n  " + m.declaration;
      if (m.parsed->params.size() != args.size()) continue;
      bool fits = true;
      for (std::size_t i = 0; i < args.size() && fits; ++i) {
        fits = Fits(m.parsed->params[i], args[i], exactly);
      }
      if (fits) return m;
    }
  }
  std::string given;
  for (const Value& v : args) given += (given.empty() ? "" : ", ") + v.Describe();
  if (candidates.empty()) throw Error(where + ": no method named " + std::string(name));
  throw Error(where + ": arguments (" + given + ") fit no declaration of " + std::string(name) +
              ":" + candidates);
}

// Expects a method from Choose: m.parsed must be set, and args must match its parameters in
// number, because the loop indexes params by argument. A null object means a global or shared
// method, which gets no object argument; with an object, seven arguments are the most that Invoke
// accepts.
Value ObjectsAndCalls::CallMethod(const MethodInfo& m, void* object,
                                  const std::vector<Value>& args, const std::string& where) {
  const std::string what = where + " " + m.parsed->name;
  if (m.function == nullptr) throw Error(what + ": the record has no function");
  // Marshalling looks into the string table, so it needs the turn. The lock is dropped before
  // Invoke because the plug-in may call back into services that take the same mutex, and
  // std::mutex cannot be locked twice by one thread.
  std::unique_lock<std::mutex> held(services.turn);
  std::vector<RawArgument> raw;
  if (object != nullptr) raw.push_back(Pointer(object));
  for (std::size_t i = 0; i < args.size(); ++i) {
    raw.push_back(Marshal(m.parsed->params[i], args[i],
                          what + " argument " + std::to_string(i + 1)));
  }
  held.unlock();
  const RawResult r = Invoke(m.function, raw, m.parsed->result == Type::Double);
  held.lock();
  // Done before Result, which can throw; stray writes are then recorded even when the result
  // cannot be used.
  CheckGuards();
  return Result(m.parsed->result, r, what);
}

// ---------------------------------------------------------------------------
// Host: objects

Object Host::NewObject(std::string_view className) {
  ObjectsAndCalls& calls = impl_->calls;
  const ClassInfo& c = GetClass(className);
  ObjectRecord o;
  // The index comes from pointer arithmetic, so GetClass must return an element of the very vector
  // that Classes() returns, not a copy.
  o.classIndex = static_cast<std::size_t>(&c - Classes().data());
  o.offset = c.instanceDataOffset;
  o.size = std::max(0, c.instanceDataSize);
  // With an offset of 16 and a size of 12 the block is 16 + 12 + 64 = 92 bytes, and the guard
  // starts at byte 28.
  o.total = static_cast<std::size_t>(o.offset) + static_cast<std::size_t>(o.size) + kGuardBytes;
  o.memory = std::make_unique<uint8_t[]>(o.total);  // zero-filled
  // Taken before o is moved into the map, which leaves o.memory empty. The move hands over the
  // heap block without relocating it, so the address stays valid.
  void* address = o.memory.get();
  Object handle{calls.nextObjectId++};
  // The record goes in before the constructor runs, so that the guard check after it covers the
  // new object as well.
  calls.objects.emplace(handle.id, std::move(o));
  if (c.constructor != nullptr) {
    Invoke(c.constructor, {Pointer(address)});
    calls.CheckGuards();
  }
  return handle;
}

void Host::Destroy(Object obj) {
  ObjectsAndCalls& calls = impl_->calls;
  ObjectRecord& o = calls.Live(obj);
  const ClassInfo& c = calls.ClassOf(o);
  if (c.destructor != nullptr) {
    Invoke(c.destructor, {Pointer(calls.AddressOf(o))});
    // Has to come while alive is still true and the memory exists: CheckGuards skips destroyed
    // objects, and the destructor's own stray writes would be missed.
    calls.CheckGuards();
  }
  o.alive = false;
  o.memory.reset();
}

bool Host::IsAlive(Object obj) const {
  auto it = impl_->calls.objects.find(obj.id);
  return it != impl_->calls.objects.end() && it->second.alive;
}

const ClassInfo& Host::ClassOf(Object obj) const {
  return impl_->calls.ClassOf(impl_->calls.Live(obj));
}

void* Host::Address(Object obj) const { return impl_->calls.AddressOf(impl_->calls.Live(obj)); }

// Covers the instance data alone, without the bytes before it or the guard after it. Field offsets
// therefore count from the start of the class's own data, not from the object's address.
std::span<uint8_t> Host::InstanceData(Object obj) const {
  const ObjectRecord& o = impl_->calls.Live(obj);
  return {o.memory.get() + o.offset, static_cast<std::size_t>(o.size)};
}

int32_t Host::ReadField(Object obj, int32_t offset) const {
  // Copied with memcpy because a field's offset need not be aligned for an int32_t.
  int32_t v;
  std::memcpy(&v, FieldBytes(InstanceData(obj), offset, 4), 4);
  return v;
}

void Host::WriteField(Object obj, int32_t offset, int32_t value) {
  std::memcpy(FieldBytes(InstanceData(obj), offset, 4), &value, 4);
}

// ---------------------------------------------------------------------------
// Host: calls

Value Host::Call(Object obj, std::string_view method, std::initializer_list<Value> args) {
  return Call(obj, method, std::vector<Value>(args));
}
Value Host::Call(Object obj, std::string_view method, const std::vector<Value>& args) {
  const ClassInfo& c = ClassOf(obj);
  const MethodInfo& m = impl_->calls.Choose(c.methods, method, args, c.name);
  return impl_->calls.CallMethod(m, Address(obj), args, c.name);
}

// The first parsed method of that name decides; overloads are not weighed as in Choose. The
// declared result type is the type of the assigned value, so the setter of a method declared "as
// double" takes an integer too. Without a result type, the value's own kind picks how it is
// passed, and strings and other references are refused.
void Host::Assign(Object obj, std::string_view method, const Value& value) {
  const ClassInfo& c = ClassOf(obj);
  for (const MethodInfo& m : c.methods) {
    if (!m.parsed || !SameName(m.parsed->name, method)) continue;
    if (m.setter == nullptr) throw Error(c.name + "." + std::string(method) + " has no setter");
    const std::string what = c.name + "." + m.parsed->name + " assignment";
    RawArgument v;
    if (m.parsed->result != Type::None) {
      v = impl_->calls.Marshal(m.parsed->result, value, what);
    } else if (value.kind() == Value::Kind::Integer) {
      v = Integer(value.AsInt());
    } else if (value.kind() == Value::Kind::Boolean) {
      v = Integer(value.AsBool() ? 1 : 0);
    } else if (value.kind() == Value::Kind::Double) {
      v = RawArgument{true, 0, value.AsDouble()};
    } else {
      throw Error(what + ": cannot pass " + value.Describe());
    }
    Invoke(m.setter, {Pointer(Address(obj)), v});
    impl_->calls.CheckGuards();
    return;
  }
  throw Error(c.name + ": no method named " + std::string(method));
}

Value Host::CallGlobal(std::string_view method, std::initializer_list<Value> args) {
  return CallGlobal(method, std::vector<Value>(args));
}
Value Host::CallGlobal(std::string_view method, const std::vector<Value>& args) {
  const MethodInfo& m = impl_->calls.Choose(GlobalMethods(), method, args, "global");
  // The null object tells CallMethod to pass the arguments alone.
  return impl_->calls.CallMethod(m, nullptr, args, "global");
}

void Host::AssignGlobal(std::string_view method, const Value& value) {
  const MethodInfo* m = FindGlobal(method);
  if (m == nullptr) throw Error("no global method named " + std::string(method));
  if (m->setter == nullptr) throw Error("global " + std::string(method) + " has no setter");
  // Stricter than Assign, which falls back on the value's kind when the method declares no result.
  if (m->parsed->result == Type::None) throw Error("global " + std::string(method) + " has no type");
  RawArgument v =
      impl_->calls.Marshal(m->parsed->result, value, "global " + m->parsed->name + " assignment");
  Invoke(m->setter, {v});
  impl_->calls.CheckGuards();
}

Value Host::CallShared(std::string_view className, std::string_view method,
                       std::initializer_list<Value> args) {
  return CallShared(className, method, std::vector<Value>(args));
}
Value Host::CallShared(std::string_view className, std::string_view method,
                       const std::vector<Value>& args) {
  const ClassInfo& c = GetClass(className);
  const MethodInfo& m = impl_->calls.Choose(c.sharedMethods, method, args, c.name + " shared");
  return impl_->calls.CallMethod(m, nullptr, args, c.name + " shared");
}

// ---------------------------------------------------------------------------
// Host: properties

Value Host::GetProperty(Object obj, std::string_view name) {
  const ClassInfo& c = ClassOf(obj);
  const PropertyInfo& p = PropertyOf(c, name);
  const std::string what = c.name + "." + p.name + " getter";
  // A standard getter involves no plug-in code: param is the field's offset in the instance data,
  // and the value is read from there. A double takes 8 bytes; every other type is read as 4 bytes
  // and comes back as an integer value, a boolean property included.
  if (p.HasStandardGetter()) {
    if (!IsDoubleType(p.type)) return Value(ReadField(obj, p.param));
    double d;
    std::memcpy(&d, FieldBytes(InstanceData(obj), p.param, sizeof d), sizeof d);
    return Value(d);
  }
  if (p.getter == nullptr) throw Error(what + ": the record has no getter");
  const Type type = ParseType(p.type);
  const RawResult r = Invoke(p.getter, {Pointer(Address(obj))}, type == Type::Double);
  impl_->calls.CheckGuards();
  return impl_->calls.Result(type, r, what);
}

void Host::SetProperty(Object obj, std::string_view name, const Value& value) {
  const ClassInfo& c = ClassOf(obj);
  const PropertyInfo& p = PropertyOf(c, name);
  const std::string what = c.name + "." + p.name + " setter";
  // The counterpart of the standard getter, writing the field directly. Types other than double go
  // through AsInt, so the value must be of integer kind even for a boolean property; a double
  // property also takes an integer.
  if (p.HasStandardSetter()) {
    if (!IsDoubleType(p.type)) {
      WriteField(obj, p.param, value.AsInt());
      return;
    }
    const double d = value.kind() == Value::Kind::Integer ? value.AsInt() : value.AsDouble();
    std::memcpy(FieldBytes(InstanceData(obj), p.param, sizeof d), &d, sizeof d);
    return;
  }
  if (p.setter == nullptr) throw Error(c.name + "." + p.name + " is read-only");
  const Type type = ParseType(p.type);
  RawArgument v = impl_->calls.Marshal(type, value, what);
  // The setter receives the record's param between the object and the value, so one function can
  // serve several properties.
  Invoke(p.setter, {Pointer(Address(obj)), Integer(p.param), v});
  impl_->calls.CheckGuards();
}

// Writes the field without going through a setter, so it can also fill a property that host
// programs may only read.
void Host::SetPropertyField(Object obj, std::string_view name, int32_t value) {
  const ClassInfo& c = ClassOf(obj);
  const PropertyInfo& p = PropertyOf(c, name);
  // One standard accessor is enough to show that param is a field offset; without either, it may
  // be any number the plug-in chose for its own accessors.
  if (!p.HasStandardGetter() && !p.HasStandardSetter()) {
    throw Error(c.name + "." + p.name + " has no field of its own (no standard accessor)");
  }
  WriteField(obj, p.param, value);
}

}  // namespace standin
