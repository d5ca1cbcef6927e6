// The stand-in host: loading, the host services behind the resolver, reading the
// registration records, objects and calls into the plug-in.
#include "standin_host.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "standin_records.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace standin {

namespace fs = std::filesystem;

// The plug-in only ever receives the address of one of these, and OnPathFromFolderItem looks that
// address up in Impl::folders before it reads a field. With hasPath false the path request gives
// nil without recording a fault, which tells a pathless item from an unknown one.
struct FolderItemObject {
  std::string path;
  bool hasPath = true;
};

// The bytes stay the property of whoever called NewMemoryBlock. The host neither copies nor frees
// them, so they must outlive any use the plug-in makes of the pointer.
struct MemoryBlockObject {
  void* bytes = nullptr;
  std::size_t size = 0;
};

// A marker with all bits set, compared against and not called. It says that the property lives in
// a 32-bit field of the instance data, at the byte offset held in param.
const PluginFunction kStandardAccessor =
    reinterpret_cast<PluginFunction>(static_cast<intptr_t>(-1));

bool PropertyInfo::HasStandardGetter() const { return getter == kStandardAccessor; }
bool PropertyInfo::HasStandardSetter() const { return setter == kStandardAccessor; }

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes from 0x80 up are wherever char is signed.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Method and property names are matched without regard to case. Class names are not: FindClass
// compares them exactly.
bool SameName(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// Widening to unsigned long long keeps the argument in step with %llX on 32-bit targets too. The
// longest text, 0x with 16 digits, fits the buffer easily.
std::string Hex(uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// Quotes and backslashes are escaped along with the unprintable bytes, so the text can be read
// back without doubt: the bytes 41 0A 22 come out as "A\x0A\x22". After 24 bytes the rest is
// replaced by dots.
std::string Preview(const char* bytes, std::size_t n) {
  std::string out = "\"";
  for (std::size_t i = 0; i < n && i < 24; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  if (n > 24) out += "...";
  return out + "\"";
}

// Nil becomes an empty string, so a caller that must tell the two apart has to test the pointer
// itself, as OnRegisterClass does for property names and types.
std::string CopyText(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The count is checked before the table is touched. A negative count, or a count of 3 with a nil
// table, adds an error and yields an empty vector, so the caller's loop simply does not run. Count
// 0 with a nil table is accepted silently. The result is a copy, so the addresses of its elements
// are not those of the plug-in's records.
template <typename T>
std::vector<T> Counted(const T* table, int32_t count, const std::string& what,
                       std::vector<std::string>& errors) {
  if (count < 0) {
    errors.push_back(what + ": negative count " + std::to_string(count));
    return {};
  }
  if (count > 0 && table == nullptr) {
    errors.push_back(what + ": count " + std::to_string(count) + " with a nil table");
    return {};
  }
  return std::vector<T>(table, table + count);
}

// Kept only to say in the leak report where a string came from; no decision depends on it.
enum class Origin { Test, Built, Path };
// Decides what the plug-in may do with a string. Host marks one lent as an argument. Plugin marks
// one the plug-in must either release or return, which moves it to Released in OnUnlockString or
// to Returned in TakeResult. Those are the only two changes of state, and both start from Plugin.
enum class Ownership { Host, Plugin, Returned, Released };

// Object and buffer are separate heap allocations, so the addresses the plug-in holds survive when
// the cell is moved into the map. The cell outlives a release, which is how later misuse can be
// recognised and reported.
struct StringCell {
  std::unique_ptr<StringObject> object;
  std::unique_ptr<char[]> buffer;
  std::size_t size = 0;  // text bytes
  uint32_t encoding = kEncodingNotSet;
  Origin origin = Origin::Test;
  Ownership ownership = Ownership::Host;
  int id = 0;
};

const char* OriginName(Origin o) {
  switch (o) {
    case Origin::Test: return "the host";
    case Origin::Built: return "REALBuildString";
    case Origin::Path: return "REALpathFromFolderItem";
  }
  return "?";
}

// The memory is offset header bytes followed by size bytes of instance data: offset 8 and size 12
// give a total of 20. The class is held as an index because the classes vector may move its
// elements when it grows. After destruction the record stays with alive false, so a late use is
// reported as destroyed and not as unknown.
struct ObjectRecord {
  std::size_t classIndex = 0;
  std::unique_ptr<uint8_t[]> memory;
  std::size_t total = 0;
  int32_t offset = 0;
  int32_t size = 0;
  bool alive = true;
};

// Raw calls: every argument intptr_t-wide, which lines up with i386 cdecl
// stack slots and x86-64 SysV argument registers.
uintptr_t Invoke(PluginFunction fn, const std::vector<intptr_t>& a) {
  using I = intptr_t;
  // The function must be cast to a type with exactly as many parameters as there are words. An
  // object pointer counts as one of them, so an instance method with three parameters goes through
  // case 4 and one with eight would not fit.
  switch (a.size()) {
    case 0: return static_cast<uintptr_t>(reinterpret_cast<I (*)()>(fn)());
    case 1: return static_cast<uintptr_t>(reinterpret_cast<I (*)(I)>(fn)(a[0]));
    case 2: return static_cast<uintptr_t>(reinterpret_cast<I (*)(I, I)>(fn)(a[0], a[1]));
    case 3: return static_cast<uintptr_t>(reinterpret_cast<I (*)(I, I, I)>(fn)(a[0], a[1], a[2]));
    case 4:
      return static_cast<uintptr_t>(
          reinterpret_cast<I (*)(I, I, I, I)>(fn)(a[0], a[1], a[2], a[3]));
    case 5:
      return static_cast<uintptr_t>(
          reinterpret_cast<I (*)(I, I, I, I, I)>(fn)(a[0], a[1], a[2], a[3], a[4]));
    case 6:
      return static_cast<uintptr_t>(
          reinterpret_cast<I (*)(I, I, I, I, I, I)>(fn)(a[0], a[1], a[2], a[3], a[4], a[5]));
    case 7:
      return static_cast<uintptr_t>(reinterpret_cast<I (*)(I, I, I, I, I, I, I)>(fn)(
          a[0], a[1], a[2], a[3], a[4], a[5], a[6]));
    case 8:
      return static_cast<uintptr_t>(reinterpret_cast<I (*)(I, I, I, I, I, I, I, I)>(fn)(
          a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
  }
  // Reached before anything has been called, so the plug-in does not run with part of its
  // arguments.
  throw Error("too many arguments for a call: " + std::to_string(a.size()));
}

#if defined(_WIN32)
using Library = HMODULE;
// For example "/opt/demo.dll" becomes "Z:/opt/demo.dll", while a relative path or one with a drive
// letter passes unchanged.
std::string NativeSourcePath(const std::string& p) {
  // Under Wine, Unix paths live on Z:.
  if (!p.empty() && p[0] == '/') return "Z:" + p;
  return p;
}
unsigned long ProcessId() { return GetCurrentProcessId(); }
#else
using Library = void*;
std::string NativeSourcePath(const std::string& p) { return p; }
unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
#endif

// Each load draws a new number for the names of its temporary folder and plug-in copy, so two
// loads in one process do not share a file.
std::atomic<unsigned> loadCounter{0};

}  // namespace

// ---------------------------------------------------------------------------
// Value

Value Value::FromString(StringObject* s) {
  // A null pointer still gives kind String, not kind Nil. IsNil is true for both, but Fits accepts
  // a nil string only where a string is expected.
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

// Nil comes in two forms: the untyped kind, and a typed reference that holds a null pointer.
// Integer 0 and false are not nil.
bool Value::IsNil() const {
  switch (kind_) {
    case Kind::Nil: return true;
    case Kind::String:
    case Kind::FolderItem:
    case Kind::MemoryBlock: return ref_ == nullptr;
    default: return false;
  }
}

// Integers and booleans share int_, yet neither is converted to the other. The kind must match, so
// a test that mixes them up gets an error and not a plausible number.
int32_t Value::AsInt() const {
  if (kind_ != Kind::Integer) throw Error("value " + Describe() + " is not an integer");
  return int_;
}
bool Value::AsBool() const {
  if (kind_ != Kind::Boolean) throw Error("value " + Describe() + " is not a boolean");
  return int_ != 0;
}
// The untyped nil is accepted and gives a null pointer, so Value::Nil() can stand for a missing
// string, folder item or memory block. The two accessors below follow the same rule.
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

// References are printed or tested but not followed, so this works in an error message even when
// the pointer belongs to no known string.
std::string Value::Describe() const {
  switch (kind_) {
    case Kind::Nil: return "nil";
    case Kind::Integer: return std::to_string(int_);
    case Kind::Boolean: return int_ ? "true" : "false";
    case Kind::String: return ref_ ? "string@" + Hex(reinterpret_cast<uintptr_t>(ref_)) : "nil string";
    case Kind::FolderItem: return ref_ ? "folderitem" : "nil folderitem";
    case Kind::MemoryBlock: return ref_ ? "memoryblock" : "nil memoryblock";
  }
  return "?";
}

// The first match in record order wins. The pointer leads into this ClassInfo's own vector and is
// good only as long as that stays in place.
const PropertyInfo* ClassInfo::FindProperty(std::string_view n) const {
  for (const PropertyInfo& p : properties) {
    if (SameName(p.name, n)) return &p;
  }
  return nullptr;
}

// Joins the names without looking at the disk; Host::Load is what reports a missing file.
std::string PluginPath(std::string_view name) {
#if defined(_WIN32)
  const char* suffix = ".dll";
#else
  const char* suffix = ".so";
#endif
  return std::string(STANDIN_PLUGIN_DIR) + "/" + std::string(name) + suffix;
}

// ---------------------------------------------------------------------------
// The host

struct Host::Impl {
  using Word = records::Word;

  Options options;
  // Stays -1 until Load has claimed a slot, and Unload gives back only a slot that is held.
  int slot = -1;
  // Empty until the folder has really been created, so cleaning up after a failed load does not
  // try to remove something else.
  fs::path tempDir;
  Library library = nullptr;

  // Empty means that the plug-in has not registered a version yet. That is distinct from version
  // 0, so even a repeated 0 is noticed as a second call.
  std::optional<int32_t> interfaceVersion;
  // Counts requests by name, including those answered with nil. The lookups vector beside it keeps
  // the same requests in order, with repeats.
  std::map<std::string, int> lookupCounts;
  std::vector<std::string> lookups;
  std::vector<std::string> log;
  std::vector<std::string> errors;

  // Entries are only ever appended, which keeps the classIndex of an object right. A pointer or
  // reference to an entry, in contrast, lasts only until the next class is registered.
  std::vector<ClassInfo> classes;
  std::vector<MethodInfo> globals;

  // Keyed by the address the plug-in sees, so an arbitrary pointer can be checked without reading
  // through it. Map nodes do not move, so a StringCell reference survives the insertion of other
  // strings.
  std::map<const StringObject*, StringCell> strings;
  int nextStringId = 1;
  // Held through unique_ptr so that the addresses given to the plug-in stay fixed when the vector
  // grows. The same goes for blocks.
  std::vector<std::unique_ptr<FolderItemObject>> folders;
  std::vector<std::unique_ptr<MemoryBlockObject>> blocks;
  // Keyed by a number that counts up from 1 and is not used twice, so an old handle cannot come to
  // mean a newer object.
  std::map<std::size_t, ObjectRecord> objects;
  std::size_t nextObjectId = 1;

  bool buildStringFails = false;
  int buildStringSuccessesLeft = -1;  // -1: no limit

  ~Impl();
  void Unload();

  // A host without REALGetRBVersion, however it was asked for, reads records as
  // the oldest host does.
  double Version() const {
    if (options.missingEntryPoints.count("REALGetRBVersion") != 0) return 0.0;
    return options.version.value_or(0.0);
  }
  // Picks the form in which class method tables are read. A host that reports no version counts as
  // 0.0 and so takes the old form, as 5.5 does; 5.9 itself takes the new one.
  bool OldMethodRecords() const { return Version() < 5.9; }
  // Misuse by the plug-in is noted here and not thrown, because it is found in the middle of a
  // call from plug-in code. Mistakes by the caller of Host are thrown as Error instead.
  void Fault(std::string message) { errors.push_back(std::move(message)); }

  // Host services, as the plug-in calls them.
  void* Resolve(const char* name, void* (*entryFor)(std::string_view));
  void OnRegisterPluginVersion(int32_t version);
  double OnGetVersion();
  void OnRegisterClass(records::Class* record);
  void OnRegisterMethod(records::Method* record);
  StringObject* OnBuildString(const void* bytes, int32_t length);
  void OnSetStringEncoding(StringObject* s, uint32_t encoding);
  StringObject* OnPathFromFolderItem(FolderItemObject* item);
  void OnUnlockString(StringObject* s);
  void* OnMemoryBlockGetPtr(MemoryBlockObject* block);

  // Helpers.
  MethodInfo ReadMethod(const void* record, Word function, Word setter, const char* declaration,
                        std::optional<int32_t> flags, const std::string& where);
  StringCell& MakeString(const char* bytes, std::size_t n, Origin origin, Ownership ownership,
                         uint32_t encoding);
  StringCell* FindString(const StringObject* s);
  const StringCell& KnownString(const Value& v) const;
  Value TakeResult(uintptr_t raw, const std::string& what);
  ObjectRecord& Live(Object obj);
  // The start of the whole block, header included, is what the plug-in receives as the object. Its
  // own data begins offset bytes further on.
  void* AddressOf(const ObjectRecord& o) const { return o.memory.get(); }
  void CheckHeaders();
  intptr_t Marshal(Type type, const Value& v, const std::string& what);
  bool Fits(Type type, const Value& v) const;
  Value Result(Type type, uintptr_t raw, const std::string& what);
  const MethodInfo& Choose(const std::vector<MethodInfo>& table, std::string_view name,
                           const std::vector<Value>& args, const std::string& where);
  Value CallMethod(const MethodInfo& m, void* object, const std::vector<Value>& args,
                   const std::string& where);
};

// One set of C entry points per host slot: the resolver has no context
// argument, so each loaded host gets its own.
namespace {

// A null entry is a free slot. Load fills it and Unload clears it. The pointer stays right when a
// Host is moved, because only the unique_ptr to the Impl changes hands.
Host::Impl* hostsBySlot[kMaxHosts] = {};

// Runs one host service for the host in a slot. The result type is that of the callable, worked
// out without evaluating hostsBySlot[0], so the same code serves services that return nothing, a
// number or a pointer.
template <typename F>
auto Guarded(int slot, const char* what, F&& f) -> decltype(f(*hostsBySlot[0])) {
  using R = decltype(f(*hostsBySlot[0]));
  Host::Impl* h = hostsBySlot[slot];
  // A plug-in that calls after its host has gone gets nothing, 0.0 or nil, depending on the
  // service.
  if (h == nullptr) return R();
  // An exception must not travel through the plug-in's own frames, so it stops here, becomes a
  // fault, and the service returns its zero value.
  try {
    return f(*h);
  } catch (const std::exception& e) {
    h->Fault(std::string(what) + ": host failure: " + e.what());
  } catch (...) {
    h->Fault(std::string(what) + ": host failure");
  }
  return R();
}

// Static functions have plain addresses that a plug-in can call, but no room for a host pointer.
// The slot number is therefore built into the type, and each S has its own set of functions.
template <int S>
struct Entries {
  static void RegisterPluginVersion(int32_t v) {
    Guarded(S, "RegisterPluginVersion", [&](Host::Impl& h) { h.OnRegisterPluginVersion(v); });
  }
  static double REALGetRBVersion() {
    return Guarded(S, "REALGetRBVersion", [&](Host::Impl& h) { return h.OnGetVersion(); });
  }
  static void PluginRegisterClass(records::Class* r) {
    Guarded(S, "PluginRegisterClass", [&](Host::Impl& h) { h.OnRegisterClass(r); });
  }
  static void PluginRegisterMethod(records::Method* r) {
    Guarded(S, "PluginRegisterMethod", [&](Host::Impl& h) { h.OnRegisterMethod(r); });
  }
  static StringObject* REALBuildString(const void* bytes, int32_t length) {
    return Guarded(S, "REALBuildString",
                   [&](Host::Impl& h) { return h.OnBuildString(bytes, length); });
  }
  static void REALSetStringEncoding(StringObject* s, uint32_t encoding) {
    Guarded(S, "REALSetStringEncoding",
            [&](Host::Impl& h) { h.OnSetStringEncoding(s, encoding); });
  }
  static StringObject* REALpathFromFolderItem(FolderItemObject* item) {
    return Guarded(S, "REALpathFromFolderItem",
                   [&](Host::Impl& h) { return h.OnPathFromFolderItem(item); });
  }
  static void REALUnlockString(StringObject* s) {
    Guarded(S, "REALUnlockString", [&](Host::Impl& h) { h.OnUnlockString(s); });
  }
  static void* memoryBlockGetPtr(MemoryBlockObject* block) {
    return Guarded(S, "memoryBlockGetPtr",
                   [&](Host::Impl& h) { return h.OnMemoryBlockGetPtr(block); });
  }

  // Names are matched exactly, case included. The macro makes the text from the function's own
  // name, so adding a service takes one function above and one line here.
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

  // Hands on the EntryFor of the same S, so the addresses a plug-in obtains lead back to the host
  // it was loaded for.
  static void* Resolver(const char* name) {
    return Guarded(S, "resolver",
                   [&](Host::Impl& h) { return h.Resolve(name, &Entries<S>::EntryFor); });
  }
};

using ResolverFn = void* (*)(const char*);

// Builds the table at compile time, one resolver per index: for three slots it holds those of
// Entries<0>, Entries<1> and Entries<2>. Slot numbers only known at run time can then pick a
// function whose slot is fixed.
template <std::size_t... I>
constexpr auto MakeResolvers(std::index_sequence<I...>) {
  return std::array<ResolverFn, sizeof...(I)>{&Entries<static_cast<int>(I)>::Resolver...};
}
// Sized by kMaxHosts like hostsBySlot, so a slot number is valid for both.
constexpr auto resolvers = MakeResolvers(std::make_index_sequence<kMaxHosts>{});

}  // namespace

// The request is counted and listed before it is decided, so names the host withholds show up too.
// An unknown name returns nil without a fault, which lets a plug-in probe for optional services.
void* Host::Impl::Resolve(const char* name, void* (*entryFor)(std::string_view)) {
  std::string n = name != nullptr ? name : "<nil>";
  lookupCounts[n]++;
  lookups.push_back(n);
  if (name == nullptr) {
    Fault("resolver asked with a nil name");
    return nullptr;
  }
  if (options.missingEntryPoints.count(n) != 0) return nullptr;
  // Without a version the function itself is absent, as if it had been listed in
  // missingEntryPoints.
  if (n == "REALGetRBVersion" && !options.version.has_value()) return nullptr;
  return entryFor(n);
}

void Host::Impl::OnRegisterPluginVersion(int32_t version) {
  log.push_back("RegisterPluginVersion(" + std::to_string(version) + ")");
  // Tested before the assignment below, which would otherwise make the first call look like a
  // repeat. The later version still replaces the earlier one.
  if (interfaceVersion.has_value()) Fault("RegisterPluginVersion called a second time");
  interfaceVersion = version;
}

// Reports the same number that OldMethodRecords tests, so the host reads class method tables by
// the version it claims to have.
double Host::Impl::OnGetVersion() {
  log.push_back("REALGetRBVersion");
  return Version();
}

// Returns an entry for a malformed record as well, with parsed left empty and parseError set.
// OnRegisterClass depends on that: it uses the number of entries so far as the index of the next
// record. Choose and FindGlobal pass over entries without a parsed declaration.
MethodInfo Host::Impl::ReadMethod(const void* record, Word function, Word setter,
                                  const char* declaration, std::optional<int32_t> flags,
                                  const std::string& where) {
  MethodInfo m;
  m.record = record;
  m.function = reinterpret_cast<PluginFunction>(function);
  m.setter = reinterpret_cast<PluginFunction>(setter);
  // Empty for the old record form, which has no flags word; this keeps a missing value apart from
  // flags of 0.
  m.flags = flags;
  if (declaration == nullptr) {
    m.parseError = "nil declaration";
    Fault(where + ": method record with a nil declaration");
    return m;
  }
  // No text lives in the lowest 64 KiB on any target; a small value there is a
  // record read in the wrong form (16-byte records handed to an old host reach
  // the flags word here), and following it would bring the host down.
  if (reinterpret_cast<uintptr_t>(declaration) < 0x10000) {
    m.parseError = "declaration at an impossible address";
    Fault(where + ": method record whose declaration is at address " +
          std::to_string(reinterpret_cast<uintptr_t>(declaration)) +
          " (records in the wrong form for this host?)");
    return m;
  }
  // The text is copied only after both address checks above, since the copy reads through the
  // pointer up to its terminator.
  m.declaration = declaration;
  try {
    m.parsed = ParseDeclaration(m.declaration);
  } catch (const Error& e) {
    m.parseError = e.what();
    Fault(where + ": " + e.what());
  }
  // Noted at registration, while CallMethod throws if the method is actually called. A record with
  // a bad declaration and no function gives two faults.
  if (m.function == nullptr) Fault(where + ": method \"" + m.declaration + "\" has no function");
  return m;
}

// Copies the record into a ClassInfo, table by table, and goes on after a fault so that one pass
// reports as many problems as it can. Only a nil record ends it early.
void Host::Impl::OnRegisterClass(records::Class* record) {
  if (record == nullptr) {
    log.push_back("PluginRegisterClass(<nil>)");
    Fault("PluginRegisterClass with a nil record");
    return;
  }
  ClassInfo c;
  c.record = record;
  c.name = record->name != nullptr ? record->name : "<nil>";
  log.push_back("PluginRegisterClass(" + c.name + ")");
  const std::string where = "class " + c.name;
  if (record->name == nullptr) Fault("PluginRegisterClass: class record without a name");

  c.version = record->version;
  c.zero8 = record->zero8;
  c.instanceDataSize = record->instanceDataSize;
  c.instanceDataOffsetInRecord = record->instanceDataOffset;
  c.constructor = reinterpret_cast<PluginFunction>(record->constructor);
  c.destructor = reinterpret_cast<PluginFunction>(record->destructor);
  // The negative value is kept for inspection; NewObject treats it as 0 when it allocates.
  if (c.instanceDataSize < 0) Fault(where + ": negative instance data size");

  // The loop runs over a temporary copy, which lives until the loop ends. Faults found by Counted
  // go straight into errors, with the class name in front.
  for (const records::Property& p :
       Counted(record->properties, record->propertyCount, where + " properties", errors)) {
    PropertyInfo info;
    info.zero0 = p.zero0;
    info.name = CopyText(p.name);
    info.type = CopyText(p.type);
    info.flags = p.flags;
    info.getter = reinterpret_cast<PluginFunction>(p.getter);
    info.setter = reinterpret_cast<PluginFunction>(p.setter);
    // Has two uses: with a standard accessor it is the byte offset of the field in the instance
    // data, and with a setter function it is passed along as the second argument.
    info.param = p.param;
    info.zero28 = p.zero28;
    info.zero32 = p.zero32;
    info.zero36 = p.zero36;
    if (p.name == nullptr) Fault(where + ": property without a name");
    if (p.type == nullptr) Fault(where + ": property " + info.name + " without a type");
    c.properties.push_back(std::move(info));
  }

  // The methods pointer carries no type, so the version alone decides how it is read. The choice
  // is stored with the class so that a test can see which form was used.
  c.oldHostMethodRecords = OldMethodRecords();
  if (c.oldHostMethodRecords) {
    auto* table = static_cast<const records::OldHostMethod*>(record->methods);
    for (const records::OldHostMethod& m :
         Counted(table, record->methodCount, where + " methods", errors)) {
      // The loop variable sits in a copy, so the plug-in's own record address is computed from the
      // table. One entry is added per record, so after two entries table + 2 is the third record.
      c.methods.push_back(ReadMethod(table + c.methods.size(), m.function, m.setter,
                                     m.declaration, std::nullopt, where));
    }
  } else {
    auto* table = static_cast<const records::Method*>(record->methods);
    for (const records::Method& m :
         Counted(table, record->methodCount, where + " methods", errors)) {
      c.methods.push_back(ReadMethod(table + c.methods.size(), m.function, m.setter,
                                     m.declaration, m.flags, where));
    }
  }

  // Stored separately because an empty vector looks the same whether the plug-in gave a nil table
  // or a real table with count 0.
  c.eventTableNil = record->events == nullptr;
  for (const records::Event& e :
       Counted(record->events, record->eventCount, where + " events", errors)) {
    c.events.push_back({CopyText(e.declaration), e.zero4});
  }
  std::copy(std::begin(record->zero52), std::end(record->zero52), std::begin(c.zero52));
  c.constantTableNil = record->constants == nullptr;
  for (const records::Constant& k :
       Counted(record->constants, record->constantCount, where + " constants", errors)) {
    c.constants.push_back({CopyText(k.declaration), k.zero4, k.zero8});
  }
  c.flags = record->flags;
  c.zero84 = record->zero84;
  c.zero88 = record->zero88;

  c.sharedMethodTableNil = record->sharedMethods == nullptr;
  c.sharedMethodCount = record->sharedMethodCount;
  // The pointer alone is enough for this fault, even when the count is 0.
  if (!c.sharedMethodTableNil && Version() < 2006.04) {
    Fault(where + ": shared method table handed to a host older than 2006.04");
  }
  // For a nil table no record is read, and the count stays visible in sharedMethodCount as it was
  // found.
  if (record->sharedMethods != nullptr) {
    const records::Method* table = record->sharedMethods;
    for (const records::Method& m :
         Counted(table, record->sharedMethodCount, where + " shared methods", errors)) {
      c.sharedMethods.push_back(ReadMethod(table + c.sharedMethods.size(), m.function, m.setter,
                                           m.declaration, m.flags, where + " shared"));
    }
  }

  // Runs before the new class is added, which would otherwise match itself. A repeated class is
  // still stored, but lookups by name find the first.
  for (const ClassInfo& other : classes) {
    if (other.name == c.name) Fault(where + ": registered a second time");
  }

  // As a real host does: the plug-in finds its instance data through this.
  record->instanceDataOffset = options.instanceDataOffset;
  c.instanceDataOffset = options.instanceDataOffset;
  // Comes last because the move empties c. Growing the vector can also move the earlier entries,
  // so references to them must not be kept across a registration.
  classes.push_back(std::move(c));
}

// A global method arrives as a single record and is read in the form with a flags word whatever
// the version, unlike the tables inside a class.
void Host::Impl::OnRegisterMethod(records::Method* record) {
  if (record == nullptr) {
    log.push_back("PluginRegisterMethod(<nil>)");
    Fault("PluginRegisterMethod with a nil record");
    return;
  }
  log.push_back("PluginRegisterMethod(" + CopyText(record->declaration) + ")");
  globals.push_back(ReadMethod(record, record->function, record->setter, record->declaration,
                               record->flags, "global method"));
}

// Lays out the text as a marker byte, the bytes themselves and a zero. "Hi" has n = 2 and takes
// four bytes, with the text starting at buffer + 1 and length 2. The cell goes into the strings
// map, and the reference returned stays good until the entry is erased.
StringCell& Host::Impl::MakeString(const char* bytes, std::size_t n, Origin origin,
                                   Ownership ownership, uint32_t encoding) {
  StringCell cell;
  cell.object = std::make_unique<StringObject>();
  cell.buffer = std::make_unique<char[]>(n + 2);
  cell.buffer[0] = static_cast<char>(kStringMarkerByte);
  // memcpy may not be given a null pointer even for zero bytes, and OnBuildString allows nil bytes
  // with length 0.
  if (n > 0) std::memcpy(cell.buffer.get() + 1, bytes, n);
  cell.buffer[n + 1] = '\0';
  cell.size = n;
  cell.object->field0 = 1;
  cell.object->buffer = cell.buffer.get();
  cell.object->field8 = 0;
  cell.object->length = static_cast<int32_t>(n);
  cell.encoding = encoding;
  cell.origin = origin;
  cell.ownership = ownership;
  cell.id = nextStringId++;
  // Read out before the move, which leaves cell.object empty. The address is new to the map
  // because the strings already there still own theirs.
  const StringObject* key = cell.object.get();
  return strings.emplace(key, std::move(cell)).first->second;
}

// For pointers that come from the plug-in: an unknown one gives null, which the caller turns into
// a fault. KnownString is the throwing counterpart for values handed in through Host.
StringCell* Host::Impl::FindString(const StringObject* s) {
  auto it = strings.find(s);
  return it == strings.end() ? nullptr : &it->second;
}

// Creates a string that the plug-in owns and must release or return. The encoding starts as not
// set and changes only through REALSetStringEncoding.
StringObject* Host::Impl::OnBuildString(const void* bytes, int32_t length) {
  log.push_back("REALBuildString(" + std::to_string(length) + ")");
  if (length < 0) {
    Fault("REALBuildString with a negative length " + std::to_string(length));
    return nullptr;
  }
  if (bytes == nullptr && length > 0) {
    Fault("REALBuildString with nil bytes and length " + std::to_string(length));
    return nullptr;
  }
  // Failures asked for by a test return nil without a fault. They come after the argument checks,
  // so bad arguments are reported even while building is set to fail.
  if (buildStringFails) return nullptr;
  // After FailBuildStringAfter(2) the counter goes 2, 1, 0 over two good calls and the third call
  // returns nil. The value -1 passes both tests and so sets no limit.
  if (buildStringSuccessesLeft == 0) return nullptr;
  if (buildStringSuccessesLeft > 0) --buildStringSuccessesLeft;
  return MakeString(static_cast<const char*>(bytes), static_cast<std::size_t>(length),
                    Origin::Built, Ownership::Plugin, kEncodingNotSet)
      .object.get();
}

void Host::Impl::OnSetStringEncoding(StringObject* s, uint32_t encoding) {
  char buf[48];
  // The four-digit padding shows 0x100 as 0x0100; even an eight-digit value fits the buffer.
  std::snprintf(buf, sizeof buf, "REALSetStringEncoding(0x%04X)", static_cast<unsigned>(encoding));
  log.push_back(buf);
  StringCell* cell = FindString(s);
  if (cell == nullptr) {
    Fault(s == nullptr ? "REALSetStringEncoding on a nil string"
                       : "REALSetStringEncoding on an unknown string " +
                             Hex(reinterpret_cast<uintptr_t>(s)));
    return;
  }
  // The fault does not stop the change below, which touches only the cell, and the cell outlives
  // the release.
  if (cell->ownership == Ownership::Released) {
    Fault("REALSetStringEncoding on released string #" + std::to_string(cell->id));
  }
  cell->encoding = encoding;
}

StringObject* Host::Impl::OnPathFromFolderItem(FolderItemObject* item) {
  log.push_back("REALpathFromFolderItem");
  // The address is compared with the known items before anything is read through it, so a stray
  // pointer leads to a fault and not to a crash.
  auto known = std::find_if(folders.begin(), folders.end(),
                            [&](const auto& f) { return f.get() == item; });
  if (known == folders.end()) {
    Fault(item == nullptr ? "REALpathFromFolderItem on a nil folder item"
                          : "REALpathFromFolderItem on an unknown folder item");
    return nullptr;
  }
  if (!item->hasPath) return nullptr;
  // Each request makes a new string, marked as UTF-8, which the plug-in owns just like one it
  // built itself.
  return MakeString(item->path.data(), item->path.size(), Origin::Path, Ownership::Plugin,
                    kEncodingUTF8)
      .object.get();
}

void Host::Impl::OnUnlockString(StringObject* s) {
  log.push_back("REALUnlockString");
  if (s == nullptr) return;  // the host shrugs at nil
  StringCell* cell = FindString(s);
  if (cell == nullptr) {
    Fault("REALUnlockString on an unknown string " + Hex(reinterpret_cast<uintptr_t>(s)));
    return;
  }
  const std::string which = "string #" + std::to_string(cell->id);
  // Only a string the plug-in still owns gets past this switch. The other states are faults and
  // leave the cell as it was.
  switch (cell->ownership) {
    case Ownership::Host:
      Fault("REALUnlockString on " + which + ", which the plug-in does not own (an argument)");
      return;
    case Ownership::Returned:
      Fault("REALUnlockString on " + which + ", already handed to the host as a result");
      return;
    case Ownership::Released:
      Fault("REALUnlockString on " + which + ", released a second time");
      return;
    case Ownership::Plugin:
      break;
  }
  // The cell stays in the map, which is what lets a second release be named as such and not as an
  // unknown string.
  cell->ownership = Ownership::Released;
  // Keep the memory but spoil the text, so that a use after release shows.
  std::memset(cell->buffer.get() + 1, 0xDD, cell->size);
}

void* Host::Impl::OnMemoryBlockGetPtr(MemoryBlockObject* block) {
  log.push_back("memoryBlockGetPtr");
  // Known addresses only, as with folder items. The pointer returned is the caller's own memory,
  // so the plug-in has nothing to release.
  auto known = std::find_if(blocks.begin(), blocks.end(),
                            [&](const auto& b) { return b.get() == block; });
  if (known == blocks.end()) {
    Fault(block == nullptr ? "memoryBlockGetPtr on a nil memory block"
                           : "memoryBlockGetPtr on an unknown memory block");
    return nullptr;
  }
  return block->bytes;
}

// Null is not in the map, so a nil string throws here as well. Callers that allow nil test for it
// first.
const StringCell& Host::Impl::KnownString(const Value& v) const {
  StringObject* s = v.AsString();
  auto it = strings.find(s);
  if (it == strings.end()) throw Error("not a string of this host: " + v.Describe());
  return it->second;
}

// Takes over a string the plug-in returns. Nil is a valid result, and an unknown address becomes a
// nil string after a fault. A known string in the wrong state is reported but still passed on, so
// the test can go on; if it was released, Text then refuses to read it.
Value Host::Impl::TakeResult(uintptr_t raw, const std::string& what) {
  auto* s = reinterpret_cast<StringObject*>(raw);
  if (s == nullptr) return Value::FromString(nullptr);
  StringCell* cell = FindString(s);
  if (cell == nullptr) {
    Fault(what + " returned an unknown string " + Hex(raw));
    return Value::FromString(nullptr);
  }
  const std::string which = "string #" + std::to_string(cell->id);
  switch (cell->ownership) {
    case Ownership::Plugin: cell->ownership = Ownership::Returned; break;
    case Ownership::Host: Fault(what + " returned " + which + ", which it does not own"); break;
    case Ownership::Returned: Fault(what + " returned " + which + " a second time"); break;
    case Ownership::Released: Fault(what + " returned " + which + " after releasing it"); break;
  }
  return Value::FromString(s);
}

// Gives separate errors for a handle that is not in the map and for an object that was destroyed
// but not yet dropped.
ObjectRecord& Host::Impl::Live(Object obj) {
  auto it = objects.find(obj.id);
  if (it == objects.end()) throw Error("no such object #" + std::to_string(obj.id));
  if (!it->second.alive) throw Error("object #" + std::to_string(obj.id) + " was destroyed");
  return it->second;
}

// The header bytes start as zero, so any other value means that the plug-in wrote there. All live
// objects are examined, because a call on one may damage another. With an offset of 0 there is no
// header to check, and zeros written over zeros go unnoticed.
void Host::Impl::CheckHeaders() {
  for (auto& [id, o] : objects) {
    if (!o.alive) continue;
    for (int32_t i = 0; i < o.offset; ++i) {
      if (o.memory[i] != 0) {
        Fault("object #" + std::to_string(id) + " of class " + classes[o.classIndex].name +
              ": bytes before its instance data were written (does the plug-in use the "
              "instance-data offset?)");
        // Cleared so that later checks do not blame the same write on another call. Leaving the
        // inner loop afterwards keeps it to one fault per object and check.
        std::fill(o.memory.get(), o.memory.get() + o.offset, 0);
        break;
      }
    }
  }
}

// Kinds must match exactly: true does not fit an Integer, and a nil folder item does not fit a
// String. Only the untyped nil fits any of the three reference types.
bool Host::Impl::Fits(Type type, const Value& v) const {
  using K = Value::Kind;
  switch (type) {
    case Type::Integer: return v.kind() == K::Integer;
    case Type::Boolean: return v.kind() == K::Boolean;
    case Type::String: return v.kind() == K::String || v.kind() == K::Nil;
    case Type::FolderItem: return v.kind() == K::FolderItem || v.kind() == K::Nil;
    case Type::MemoryBlock: return v.kind() == K::MemoryBlock || v.kind() == K::Nil;
    case Type::None: return false;
  }
  return false;
}

// Turns a value into the single word that Invoke passes. Integers are sign-extended, so -1 fills
// the whole word. Strings must belong to this host and not be released. Ownership does not change,
// since the plug-in merely borrows its arguments.
intptr_t Host::Impl::Marshal(Type type, const Value& v, const std::string& what) {
  if (!Fits(type, v)) {
    throw Error(what + ": " + v.Describe() + " given for a " + TypeName(type));
  }
  switch (type) {
    case Type::Integer: return static_cast<intptr_t>(v.AsInt());
    case Type::Boolean: return v.AsBool() ? 1 : 0;
    case Type::String: {
      StringObject* s = v.AsString();
      if (s != nullptr) {
        const StringCell& cell = KnownString(v);
        if (cell.ownership == Ownership::Released) {
          throw Error(what + ": string #" + std::to_string(cell.id) + " was released");
        }
      }
      return reinterpret_cast<intptr_t>(s);
    }
    case Type::FolderItem: return reinterpret_cast<intptr_t>(v.AsFolderItem());
    case Type::MemoryBlock: return reinterpret_cast<intptr_t>(v.AsMemoryBlock());
    case Type::None: break;
  }
  throw Error(what + ": cannot pass a value of type none");
}

Value Host::Impl::Result(Type type, uintptr_t raw, const std::string& what) {
  switch (type) {
    case Type::None: return Value::Nil();
    // Only the low 32 bits count, whatever the rest of a 64-bit register holds: a raw 0xFFFFFFFF
    // is -1.
    case Type::Integer: return Value(static_cast<int32_t>(static_cast<uint32_t>(raw)));
    case Type::Boolean: {
      // A boolean result is one byte; the rest of the register is not the plug-in's promise.
      auto byte = static_cast<uint8_t>(raw & 0xFF);
      // A raw 0x1200 is false and 0x1201 is true, both without a fault. A byte of 2 is true as
      // well, but recorded.
      if (byte > 1) Fault(what + " returned boolean byte " + std::to_string(byte));
      return Value(byte != 0);
    }
    case Type::String: return TakeResult(raw, what);
    case Type::FolderItem:
    case Type::MemoryBlock: break;
  }
  // Folder item and memory block results end here, after the plug-in's function has already run.
  throw Error(what + ": results of type " + TypeName(type) + " are not supported");
}

// Picks an overload by name, number of arguments and their kinds. The first fit in registration
// order wins, which matters for an untyped nil, since it may fit several declarations.
const MethodInfo& Host::Impl::Choose(const std::vector<MethodInfo>& table, std::string_view name,
                                     const std::vector<Value>& args, const std::string& where) {
  std::string candidates;
  for (const MethodInfo& m : table) {
    if (!m.parsed || !SameName(m.parsed->name, name)) continue;
    // Collected before the number of arguments is compared, so the error lists the overloads that
    // were turned down for any reason.
    candidates += "\n  " + m.declaration;
    if (m.parsed->params.size() != args.size()) continue;
    bool fits = true;
    for (std::size_t i = 0; i < args.size() && fits; ++i) fits = Fits(m.parsed->params[i], args[i]);
    if (fits) return m;
  }
  std::string given;
  for (const Value& v : args) given += (given.empty() ? "" : ", ") + v.Describe();
  if (candidates.empty()) throw Error(where + ": no method named " + std::string(name));
  throw Error(where + ": arguments (" + given + ") fit no declaration of " + std::string(name) +
              ":" + candidates);
}

// Expects a method that came from Choose: parsed must be set, and there must be as many arguments
// as parameters. Shared and global methods pass a null object.
Value Host::Impl::CallMethod(const MethodInfo& m, void* object, const std::vector<Value>& args,
                             const std::string& where) {
  const std::string what = where + " " + m.parsed->name;
  if (m.function == nullptr) throw Error(what + ": the record has no function");
  std::vector<intptr_t> raw;
  // The object takes the first word, ahead of the declared parameters. It is not counted in the
  // argument numbers used by error messages.
  if (object != nullptr) raw.push_back(reinterpret_cast<intptr_t>(object));
  for (std::size_t i = 0; i < args.size(); ++i) {
    raw.push_back(Marshal(m.parsed->params[i], args[i],
                          what + " argument " + std::to_string(i + 1)));
  }
  uintptr_t r = Invoke(m.function, raw);
  // Done before the result is read, so a damaged header is recorded even when Result throws.
  CheckHeaders();
  return Result(m.parsed->result, r, what);
}

// The order matters. Destructors run while the library is loaded and the slot still leads to this
// host, because they may call host services. Then the library goes, then its folder, then the
// slot. Each step resets what it undid and skips what was never set up, so a half-finished load is
// cleaned up too.
void Host::Impl::Unload() {
  for (auto& [id, o] : objects) {
    if (!o.alive) continue;
    const ClassInfo& c = classes[o.classIndex];
    if (c.destructor != nullptr && library != nullptr) {
      // Faults recorded from here on go with the host; to inspect them, a test must call Destroy
      // while the Host still exists.
      Invoke(c.destructor, {reinterpret_cast<intptr_t>(AddressOf(o))});
    }
    o.alive = false;
    o.memory.reset();
  }
  if (library != nullptr) {
#if defined(_WIN32)
    FreeLibrary(library);
#elif defined(__SANITIZE_ADDRESS__)
    // Registration memory is meant to live as long as the plug-in is loaded;
    // keeping the plug-in loaded keeps it reachable, so the leak checker only
    // reports what the plug-in really lost.
#else
    dlclose(library);
#endif
    library = nullptr;
  }
  // Follows the unloading because Windows does not delete a library file that is in use. The error
  // code form keeps a failed removal from throwing out of the destructor.
  if (!tempDir.empty()) {
    std::error_code ec;
    fs::remove_all(tempDir, ec);
    tempDir.clear();
  }
  // Left until last so that code run by the unloading itself can still reach the host services.
  if (slot >= 0) {
    hostsBySlot[slot] = nullptr;
    slot = -1;
  }
}

// Unloading happens in the destructor body, while the members that the plug-in's destructors may
// reach through the services still exist.
Host::Impl::~Impl() { Unload(); }

// ---------------------------------------------------------------------------
// Host: the public face

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Host::Host(Host&&) noexcept = default;
// Assigning over a loaded Host destroys its Impl and thereby unloads its plug-in. The operations
// are defaulted in this file because unique_ptr can delete an Impl only where the type is
// complete.
Host& Host::operator=(Host&&) noexcept = default;
Host::~Host() = default;

// Claims a slot, copies the plug-in into a folder of its own, loads the copy and runs its entry
// point. Everything acquired is recorded in impl at once, so an error at any later step is undone
// by its destructor.
Host Host::Load(const std::string& pluginPath, const Options& options) {
  auto impl = std::make_unique<Impl>();
  // Must be set before the entry point runs, since lookups and registrations during that call
  // already depend on the options.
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
  const auto stamp = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  fs::path base = fs::temp_directory_path();
  // A name that is already taken makes create_directory return false, and the next attempt shifts
  // the last number by one. The limit keeps an unwritable folder from looping for ever.
  for (int attempt = 0;; ++attempt) {
    fs::path dir = base / ("standin-" + std::to_string(ProcessId()) + "-" + std::to_string(n) +
                           "-" + std::to_string((stamp + attempt) % 1000000007ULL));
    std::error_code ec;
    if (fs::create_directory(dir, ec)) {
      impl->tempDir = dir;
      break;
    }
    if (attempt > 100) throw Error("cannot make a temp folder under " + base.string());
  }
  // The third load of demo.so in a process becomes demo-3.so. A separate file gives each host its
  // own instance of the plug-in with its own global variables, where loading one file twice would
  // share them.
  const fs::path copy = impl->tempDir / (source.stem().string() + "-" + std::to_string(n) +
                                         source.extension().string());
  std::error_code ec;
  // Reported through the error code so that the message can name the path the caller gave.
  fs::copy_file(source, copy, ec);
  if (ec) throw Error("cannot copy " + pluginPath + ": " + ec.message());

  using MainFn = void (*)(ResolverFn);
  MainFn main = nullptr;
#if defined(_WIN32)
  impl->library = LoadLibraryA(copy.string().c_str());
  if (impl->library == nullptr) {
    throw Error("cannot load " + pluginPath + ": error " + std::to_string(GetLastError()));
  }
  main = reinterpret_cast<MainFn>(
      reinterpret_cast<void*>(GetProcAddress(impl->library, "REALPluginMain")));
#else
  // RTLD_NOW makes a missing symbol fail here and not in the middle of a later call. RTLD_LOCAL
  // keeps the symbols of one copy from being used by another.
  impl->library = dlopen(copy.string().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (impl->library == nullptr) {
    const char* why = dlerror();
    throw Error("cannot load " + pluginPath + ": " + (why ? why : "?"));
  }
  main = reinterpret_cast<MainFn>(dlsym(impl->library, "REALPluginMain"));
#endif
  if (main == nullptr) throw Error(pluginPath + " has no REALPluginMain");
  // The plug-in asks for its services and registers its classes inside this call. The slot had to
  // be filled before, because the resolver finds the host through it.
  main(resolvers[static_cast<std::size_t>(impl->slot)]);
  return Host(std::move(impl));
}

std::optional<int32_t> Host::InterfaceVersion() const { return impl_->interfaceVersion; }
int Host::LookupCount(std::string_view name) const {
  // Uses find because operator[] would add an entry for a name the plug-in did not ask for.
  auto it = impl_->lookupCounts.find(std::string(name));
  return it == impl_->lookupCounts.end() ? 0 : it->second;
}
const std::vector<std::string>& Host::Lookups() const { return impl_->lookups; }
const std::vector<std::string>& Host::CallLog() const { return impl_->log; }
void Host::ClearCallLog() { impl_->log.clear(); }
const std::vector<std::string>& Host::Errors() const { return impl_->errors; }
void Host::ClearErrors() { impl_->errors.clear(); }
const Options& Host::options() const { return impl_->options; }

const std::vector<ClassInfo>& Host::Classes() const { return impl_->classes; }
// Compares case exactly and returns the first registration when a name occurs twice.
const ClassInfo* Host::FindClass(std::string_view name) const {
  for (const ClassInfo& c : impl_->classes) {
    if (c.name == name) return &c;
  }
  return nullptr;
}
const ClassInfo& Host::GetClass(std::string_view name) const {
  const ClassInfo* c = FindClass(name);
  if (c == nullptr) throw Error("no class named " + std::string(name) + " was registered");
  return *c;
}
const std::vector<MethodInfo>& Host::GlobalMethods() const { return impl_->globals; }
// Goes by name alone, so among overloads it gives the first with a readable declaration.
// CallGlobal uses Choose to tell them apart.
const MethodInfo* Host::FindGlobal(std::string_view name) const {
  for (const MethodInfo& m : impl_->globals) {
    if (m.parsed && SameName(m.parsed->name, name)) return &m;
  }
  return nullptr;
}

// The bytes are copied, zeros included, and the string stays with the host. A plug-in that
// releases it or returns it as a result causes a fault.
Value Host::NewString(std::string_view bytes, uint32_t encoding) {
  return Value::FromString(
      impl_->MakeString(bytes.data(), bytes.size(), Origin::Test, Ownership::Host, encoding)
          .object.get());
}

// Reads length and buffer from the object the plug-in sees, not from the cell's own size, and
// skips the marker byte. Nil gives an empty text, while a released string throws because its bytes
// have been spoiled.
std::string Host::Text(const Value& s) const {
  if (s.IsNil()) return {};
  const StringCell& cell = impl_->KnownString(s);
  if (cell.ownership == Ownership::Released) {
    throw Error("string #" + std::to_string(cell.id) + " was released");
  }
  const StringObject* o = cell.object.get();
  return std::string(o->buffer + 1, static_cast<std::size_t>(o->length));
}

// Unlike Text, this refuses nil but still answers for a released string, whose cell keeps its
// encoding.
uint32_t Host::Encoding(const Value& s) const {
  if (s.IsNil()) throw Error("a nil string has no encoding");
  return impl_->KnownString(s).encoding;
}

// Answers without throwing: nil, other kinds and strings already dropped are all false. A string
// that was returned to the host counts as live.
bool Host::IsLiveString(const Value& s) const {
  if (s.IsNil() || s.kind() != Value::Kind::String) return false;
  auto it = impl_->strings.find(s.AsString());
  return it != impl_->strings.end() && it->second.ownership != Ownership::Released;
}

// A string still owned by the plug-in was neither released nor returned. The plug-in may yet do
// either, so the answer is meaningful once it has finished its work.
std::vector<std::string> Host::LeakedStrings() const {
  std::vector<const StringCell*> leaked;
  for (const auto& [key, cell] : impl_->strings) {
    if (cell.ownership == Ownership::Plugin) leaked.push_back(&cell);
  }
  // The map is ordered by address, which varies between runs; sorting by id restores the order of
  // creation.
  std::sort(leaked.begin(), leaked.end(), [](auto* a, auto* b) { return a->id < b->id; });
  std::vector<std::string> out;
  for (const StringCell* cell : leaked) {
    // A line reads, for example: string #3 from REALBuildString, 5 bytes "Hello".
    out.push_back("string #" + std::to_string(cell->id) + " from " + OriginName(cell->origin) +
                  ", " + std::to_string(cell->size) + " bytes " +
                  Preview(cell->buffer.get() + 1, cell->size));
  }
  return out;
}

// Strings the plug-in owns are kept, so leaks can still be reported. Everything else is freed, so
// neither the plug-in nor a test may go on using those strings. A Value for a dropped string is
// then unknown to the host, and a destroyed object's handle reads as no such object.
void Host::DropUnused() {
  std::erase_if(impl_->strings,
                [](const auto& entry) { return entry.second.ownership != Ownership::Plugin; });
  std::erase_if(impl_->objects, [](const auto& entry) { return !entry.second.alive; });
}

// Also removes any countdown, so the latest of the two settings applies. Passing false returns to
// normal building.
void Host::FailBuildString(bool fail) {
  impl_->buildStringFails = fail;
  impl_->buildStringSuccessesLeft = -1;
}
void Host::FailBuildStringAfter(int successes) {
  // The permanent failure is tested first in OnBuildString, so it has to be off for the countdown
  // to take effect.
  impl_->buildStringFails = false;
  // Negative numbers are raised to 0, which makes the very next build fail; passed on as they are,
  // -1 would mean no limit.
  impl_->buildStringSuccessesLeft = std::max(0, successes);
}

// The item is kept for as long as the host exists, as DropUnused does not touch folders, so the
// plug-in may hold on to its address.
Value Host::NewFolderItem(const std::string& nativePath) {
  auto f = std::make_unique<FolderItemObject>();
  f->path = nativePath;
  impl_->folders.push_back(std::move(f));
  return Value::FromFolderItem(impl_->folders.back().get());
}

Value Host::NewFolderItemWithoutPath() {
  auto f = std::make_unique<FolderItemObject>();
  f->hasPath = false;
  impl_->folders.push_back(std::move(f));
  return Value::FromFolderItem(impl_->folders.back().get());
}

// Only the pointer is stored, so what the plug-in writes through it appears directly in the
// caller's memory.
Value Host::NewMemoryBlock(void* bytes, std::size_t size) {
  auto b = std::make_unique<MemoryBlockObject>();
  b->bytes = bytes;
  b->size = size;
  impl_->blocks.push_back(std::move(b));
  return Value::FromMemoryBlock(impl_->blocks.back().get());
}

Object Host::NewObject(std::string_view className) {
  const ClassInfo& c = GetClass(className);
  ObjectRecord o;
  // The position is found by subtracting addresses, which works because GetClass returns a
  // reference into this same vector.
  o.classIndex = static_cast<std::size_t>(&c - impl_->classes.data());
  o.offset = c.instanceDataOffset;
  o.size = std::max(0, c.instanceDataSize);
  o.total = static_cast<std::size_t>(o.offset) + static_cast<std::size_t>(o.size);
  // At least one byte is allocated, even for a class without data or offset. CheckHeaders relies
  // on the header starting as zero.
  o.memory = std::make_unique<uint8_t[]>(std::max<std::size_t>(o.total, 1));  // zero-filled
  // Taken before the record is moved into the map. The move leaves the allocation where it is, so
  // the address holds.
  void* address = o.memory.get();
  Object handle{impl_->nextObjectId++};
  // Stored before the constructor runs, so that the header check after it includes the new object.
  impl_->objects.emplace(handle.id, std::move(o));
  if (c.constructor != nullptr) {
    Invoke(c.constructor, {reinterpret_cast<intptr_t>(address)});
    impl_->CheckHeaders();
  }
  return handle;
}

void Host::Destroy(Object obj) {
  // Throws for an object that is already destroyed, so the plug-in's destructor does not run
  // twice.
  ObjectRecord& o = impl_->Live(obj);
  const ClassInfo& c = impl_->classes[o.classIndex];
  if (c.destructor != nullptr) {
    Invoke(c.destructor, {reinterpret_cast<intptr_t>(impl_->AddressOf(o))});
    // Has to come before the object is marked dead, because dead objects are skipped and their
    // memory is gone.
    impl_->CheckHeaders();
  }
  o.alive = false;
  o.memory.reset();
}

bool Host::IsAlive(Object obj) const {
  auto it = impl_->objects.find(obj.id);
  return it != impl_->objects.end() && it->second.alive;
}

const ClassInfo& Host::ClassOf(Object obj) const {
  return impl_->classes[impl_->Live(obj).classIndex];
}

void* Host::Address(Object obj) const { return impl_->AddressOf(impl_->Live(obj)); }

// The view starts behind the header: offset 8 and size 12 give bytes 8 to 19 of the block. It
// becomes invalid when the object is destroyed.
std::span<uint8_t> Host::InstanceData(Object obj) const {
  const ObjectRecord& o = impl_->Live(obj);
  return {o.memory.get() + o.offset, static_cast<std::size_t>(o.size)};
}

int32_t Host::ReadField(Object obj, int32_t offset) const {
  auto data = InstanceData(obj);
  // The negative case is tested first because the cast would turn it into a huge number. With 12
  // bytes of data, offset 8 is the last that fits, since 9 + 4 is 13.
  if (offset < 0 || static_cast<std::size_t>(offset) + 4 > data.size()) {
    throw Error("field at " + std::to_string(offset) + " lies outside the " +
                std::to_string(data.size()) + " bytes of instance data");
  }
  int32_t v;
  // Copied byte by byte because the offset comes from the plug-in's record and need not be
  // aligned.
  std::memcpy(&v, data.data() + offset, 4);
  return v;
}

void Host::WriteField(Object obj, int32_t offset, int32_t value) {
  auto data = InstanceData(obj);
  if (offset < 0 || static_cast<std::size_t>(offset) + 4 > data.size()) {
    throw Error("field at " + std::to_string(offset) + " lies outside the " +
                std::to_string(data.size()) + " bytes of instance data");
  }
  std::memcpy(data.data() + offset, &value, 4);
}

Value Host::Call(Object obj, std::string_view method, std::initializer_list<Value> args) {
  return Call(obj, method, std::vector<Value>(args));
}
// Only the instance methods of the object's own class are searched; shared methods are reached
// through CallShared. The object's address becomes the first argument.
Value Host::Call(Object obj, std::string_view method, const std::vector<Value>& args) {
  const ClassInfo& c = ClassOf(obj);
  const MethodInfo& m = impl_->Choose(c.methods, method, args, c.name);
  return impl_->CallMethod(m, Address(obj), args, c.name);
}

// Goes by name alone, so with overloads the first readable declaration decides, even if only a
// later one has a setter.
void Host::Assign(Object obj, std::string_view method, const Value& value) {
  const ClassInfo& c = ClassOf(obj);
  for (const MethodInfo& m : c.methods) {
    if (!m.parsed || !SameName(m.parsed->name, method)) continue;
    if (m.setter == nullptr) throw Error(c.name + "." + std::string(method) + " has no setter");
    const std::string what = c.name + "." + m.parsed->name + " assignment";
    intptr_t v = 0;
    // The declared result type is the type the setter takes. When the declaration has none, an
    // integer or boolean is passed by its own kind and anything else is refused.
    if (m.parsed->result != Type::None) {
      v = impl_->Marshal(m.parsed->result, value, what);
    } else if (value.kind() == Value::Kind::Integer) {
      v = value.AsInt();
    } else if (value.kind() == Value::Kind::Boolean) {
      v = value.AsBool() ? 1 : 0;
    } else {
      throw Error(what + ": cannot pass " + value.Describe());
    }
    // A method's setter receives the object and the value, without the extra param word that a
    // property setter gets.
    Invoke(m.setter, {reinterpret_cast<intptr_t>(Address(obj)), v});
    impl_->CheckHeaders();
    return;
  }
  throw Error(c.name + ": no method named " + std::string(method));
}

Value Host::CallGlobal(std::string_view method, std::initializer_list<Value> args) {
  return CallGlobal(method, std::vector<Value>(args));
}
Value Host::CallGlobal(std::string_view method, const std::vector<Value>& args) {
  const MethodInfo& m = impl_->Choose(impl_->globals, method, args, "global");
  return impl_->CallMethod(m, nullptr, args, "global");
}

// Stricter than Assign: a global without a declared type is refused, so the value is always
// checked against one. There is no object, and the setter receives the value alone.
void Host::AssignGlobal(std::string_view method, const Value& value) {
  const MethodInfo* m = FindGlobal(method);
  if (m == nullptr) throw Error("no global method named " + std::string(method));
  if (m->setter == nullptr) throw Error("global " + std::string(method) + " has no setter");
  if (m->parsed->result == Type::None) throw Error("global " + std::string(method) + " has no type");
  intptr_t v = impl_->Marshal(m->parsed->result, value, "global " + m->parsed->name + " assignment");
  Invoke(m->setter, {v});
  impl_->CheckHeaders();
}

Value Host::CallShared(std::string_view className, std::string_view method,
                       std::initializer_list<Value> args) {
  return CallShared(className, method, std::vector<Value>(args));
}
// The class serves only to find the table. No object is passed, so the first word the function
// receives is its first declared argument.
Value Host::CallShared(std::string_view className, std::string_view method,
                       const std::vector<Value>& args) {
  const ClassInfo& c = GetClass(className);
  const MethodInfo& m = impl_->Choose(c.sharedMethods, method, args, c.name + " shared");
  return impl_->CallMethod(m, nullptr, args, c.name + " shared");
}

namespace {
// The throwing form of FindProperty, shared by the three property functions below.
const PropertyInfo& PropertyOf(const ClassInfo& c, std::string_view name) {
  const PropertyInfo* p = c.FindProperty(name);
  if (p == nullptr) throw Error(c.name + ": no property named " + std::string(name));
  return *p;
}
}  // namespace

Value Host::GetProperty(Object obj, std::string_view name) {
  const ClassInfo& c = ClassOf(obj);
  const PropertyInfo& p = PropertyOf(c, name);
  const std::string what = c.name + "." + p.name + " getter";
  // No plug-in code runs here. The field is read as a 32-bit integer and returned as an Integer,
  // whatever type the property declares.
  if (p.HasStandardGetter()) return Value(ReadField(obj, p.param));
  if (p.getter == nullptr) throw Error(what + ": the record has no getter");
  const Type type = ParseType(p.type);
  uintptr_t r = Invoke(p.getter, {reinterpret_cast<intptr_t>(Address(obj))});
  impl_->CheckHeaders();
  return impl_->Result(type, r, what);
}

void Host::SetProperty(Object obj, std::string_view name, const Value& value) {
  const ClassInfo& c = ClassOf(obj);
  const PropertyInfo& p = PropertyOf(c, name);
  const std::string what = c.name + "." + p.name + " setter";
  if (p.HasStandardSetter()) {
    // AsInt rejects any other kind, booleans included, before the field is touched.
    WriteField(obj, p.param, value.AsInt());
    return;
  }
  // A nil setter is a legitimate way to declare a read-only property, so it is not a fault at
  // registration and throws only on assignment.
  if (p.setter == nullptr) throw Error(c.name + "." + p.name + " is read-only");
  const Type type = ParseType(p.type);
  intptr_t v = impl_->Marshal(type, value, what);
  // The param word between object and value lets one setter function serve several properties.
  Invoke(p.setter, {reinterpret_cast<intptr_t>(Address(obj)), static_cast<intptr_t>(p.param), v});
  impl_->CheckHeaders();
}

// Writes the field directly, so a test can set up a value behind a property whose own setter is
// missing or is a function.
void Host::SetPropertyField(Object obj, std::string_view name, int32_t value) {
  const ClassInfo& c = ClassOf(obj);
  const PropertyInfo& p = PropertyOf(c, name);
  // One standard accessor is enough, because it shows that param is a field offset. Without one,
  // param has no such meaning and writing there could hit unrelated data.
  if (!p.HasStandardGetter() && !p.HasStandardSetter()) {
    throw Error(c.name + "." + p.name + " has no field of its own (no standard accessor)");
  }
  WriteField(obj, p.param, value);
}

}  // namespace standin
