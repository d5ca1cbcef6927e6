// The stand-in host: loads a built plug-in, offers it the host's services by
// name, reads the classes and global methods that it registers, and calls them.
//
// A Host is one load of one plug-in file. Everything a scenario needs goes
// through it:
//
//   standin::Options options;
//   options.version = 5.5;                       // or std::nullopt: no REALGetRBVersion
//   auto h = standin::Host::Load(standin::PluginPath("Presspack"), options);
//   auto obj = h.NewObject("GZipFileQRT");
//   auto ok = h.Call(obj, "Open", {h.Folder(path), h.Str("wb")});
//   h.GetProperty(obj, "Lasterror").AsInt();
//   auto packed = h.CallGlobal("CompressZLibQRT", {h.Str(bytes), 6});
//   h.Text(packed); h.Encoding(packed); h.LeakedStrings(); h.Errors();
//
// Two kinds of failure:
//  - a misuse by the caller (unknown class, method or property, arguments that
//    do not fit the declaration, an object already destroyed, a file that does
//    not load) throws standin::Error at once;
//  - a misdeed of the plug-in (releasing a string it does not own, releasing
//    twice, handing the host an unknown reference, a malformed record, writing
//    outside its instance data) is recorded in Errors() and the host carries on
//    as a real one would. Strings it neither returned nor released show in
//    LeakedStrings().
//
// Every host service that the plug-in calls is written to CallLog(), in order,
// one entry per call:
//   RegisterPluginVersion(9)          the announced interface version, decimal
//   REALGetRBVersion
//   PluginRegisterClass(GZipFileQRT)  the class name from the record ("<nil>" if none)
//   PluginRegisterMethod(<declaration text>)
//   REALBuildString(n)                n = the byte count asked for, decimal
//   REALSetStringEncoding(0xFFFF)     the encoding, hex, upper case, at least 4 digits
//   REALUnlockString
//   REALpathFromFolderItem
//   memoryBlockGetPtr
// Look-ups through the resolver are counted per name (unknown names included)
// and listed in order in Lookups(); they are not part of CallLog().
//
// Up to kMaxHosts hosts may be loaded at the same time; each has its own
// resolver and host functions.
//
// Call, CallGlobal and CallShared may come from several threads at once, as from
// a host that calls a plug-in from several threads: the plug-in's code runs side
// by side, the host's services and its bookkeeping of each call take turns.
// Everything else is for one thread at a time.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// Thrown for every misuse of the stand-in host by its caller, and when a
// plug-in cannot be loaded.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text encodings.
inline constexpr uint32_t kEncodingUnknown = 0xFFFF;
inline constexpr uint32_t kEncodingASCII = 0x0600;
inline constexpr uint32_t kEncodingMacRoman = 0x0000;
inline constexpr uint32_t kEncodingUTF8 = 0x08000100;     // strings made by Str(), and paths
inline constexpr uint32_t kEncodingNotSet = 0xFFFFFFFFu;  // a built string never given one

inline constexpr int kMaxHosts = 8;

// The host string as the plug-in reads it. The text starts one byte past
// `buffer` (that byte is kStringMarkerByte) and is followed by a NUL;
// `length` counts the text's bytes.
struct StringObject {
  int32_t field0;   // 1
  char* buffer;
  int32_t field8;   // 0
  int32_t length;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(StringObject) == 16);
static_assert(offsetof(StringObject, buffer) == 4, "text address at byte 4");
static_assert(offsetof(StringObject, length) == 12, "length at byte 12");
#else
static_assert(offsetof(StringObject, buffer) == 8);
static_assert(offsetof(StringObject, length) == 20);
#endif
inline constexpr unsigned char kStringMarkerByte = 0xA5;

struct FolderItemObject;
struct MemoryBlockObject;

// A function as a record names it.
using PluginFunction = void (*)();

// Parameter and result types of host-language declarations.
enum class Type { None, Integer, String, Boolean, FolderItem, MemoryBlock, Double };
const char* TypeName(Type t);

// A value crossing the boundary. Nil fits every reference type (string, folder
// item, memory block). A string result of a call has kind String, with a null
// reference when the plug-in gave nil (IsNil() is then true). An Integer fits a
// double parameter too (the host converts it, as the host language does); a
// double result is always kind Double.
class Value {
 public:
  enum class Kind { Nil, Integer, Boolean, String, FolderItem, MemoryBlock, Double };

  Value() = default;
  Value(bool b) : kind_(Kind::Boolean), int_(b ? 1 : 0) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T i) : kind_(Kind::Integer), int_(static_cast<int32_t>(i)) {}
  Value(double d) : kind_(Kind::Double), double_(d) {}
  // No silent pointer-to-boolean: use Str() for text.
  template <typename T>
  Value(T*) = delete;
  static Value Nil() { return Value(); }
  static Value FromString(StringObject* s);
  static Value FromFolderItem(FolderItemObject* f);
  static Value FromMemoryBlock(MemoryBlockObject* m);

  Kind kind() const { return kind_; }
  bool IsNil() const;  // Nil, or a reference kind holding null
  int32_t AsInt() const;      // throws unless Integer
  bool AsBool() const;        // throws unless Boolean
  double AsDouble() const;    // throws unless Double
  StringObject* AsString() const;  // throws unless String or Nil (null then)
  FolderItemObject* AsFolderItem() const;
  MemoryBlockObject* AsMemoryBlock() const;
  std::string Describe() const;  // for messages: 5, true, nil, "string#3"

 private:
  Kind kind_ = Kind::Nil;
  int32_t int_ = 0;
  double double_ = 0.0;
  void* ref_ = nullptr;
};

// A parsed declaration such as "Open(file as folderitem, mode as string) as boolean".
struct Declaration {
  std::string name;
  std::vector<std::string> paramNames;
  std::vector<Type> params;
  Type result = Type::None;
};
// Throws Error on text it cannot read.
Declaration ParseDeclaration(std::string_view text);
// "integer", "String", ... (case-insensitive); throws Error for others.
Type ParseType(std::string_view name);

// What the host saw in a method definition record at registration.
struct MethodInfo {
  PluginFunction function = nullptr;
  PluginFunction setter = nullptr;
  std::string declaration;
  std::optional<int32_t> flags;          // absent when read as an old-host record
  std::optional<Declaration> parsed;     // absent if the text did not parse
  std::string parseError;
  const void* record = nullptr;          // the live record
};

struct PropertyInfo {
  uintptr_t zero0 = 0;
  std::string name;
  std::string type;                      // as written: "Integer", "String", "Double", ...
  int32_t flags = 0;
  PluginFunction getter = nullptr;       // kStandardAccessor: the host's own
  PluginFunction setter = nullptr;       // nil: read-only
  int32_t param = 0;
  uintptr_t zero28 = 0, zero32 = 0, zero36 = 0;
  bool HasStandardGetter() const;
  bool HasStandardSetter() const;
};
extern const PluginFunction kStandardAccessor;  // the -1 of the records

struct EventInfo {
  std::string declaration;
  uintptr_t zero4 = 0;
};

struct ConstantInfo {
  std::string declaration;
  uintptr_t zero4 = 0, zero8 = 0;
};

struct ClassInfo {
  int32_t version = 0;
  std::string name;
  uintptr_t zero8 = 0;
  int32_t instanceDataSize = 0;
  int32_t instanceDataOffsetInRecord = 0;  // as the plug-in handed it over
  int32_t instanceDataOffset = 0;          // as the host wrote it
  PluginFunction constructor = nullptr;
  PluginFunction destructor = nullptr;
  std::vector<PropertyInfo> properties;
  std::vector<MethodInfo> methods;
  bool oldHostMethodRecords = false;       // methods read as 12-byte records
  std::vector<EventInfo> events;
  bool eventTableNil = true;
  uintptr_t zero52[5] = {};
  std::vector<ConstantInfo> constants;
  bool constantTableNil = true;
  int32_t flags = 0;
  uintptr_t zero84 = 0, zero88 = 0;
  std::vector<MethodInfo> sharedMethods;
  bool sharedMethodTableNil = true;
  int32_t sharedMethodCount = 0;           // the raw count field
  void* record = nullptr;                  // the live class definition record

  const PropertyInfo* FindProperty(std::string_view name) const;  // case-insensitive
};

// Loading options; set before Host::Load.
struct Options {
  // The version REALGetRBVersion answers; nullopt: the host has no REALGetRBVersion.
  // Below 5.9 the host reads method tables as old-host records.
  std::optional<double> version = 2010.0;
  // Entry points the resolver answers nil for (exact names).
  std::set<std::string> missingEntryPoints;
  // The instance-data offset the host writes into the first class record it
  // registers. Each later class gets its own, kInstanceDataOffsetStep past the
  // one before, as a host that places every class's data differently: a class
  // that finds its data through another class's record misses its block.
  int32_t instanceDataOffset = 24;
  // Whether the services that calls use (strings, paths, memory blocks) are
  // written to CallLog(); a benchmark or fuzzer that calls millions of times
  // turns this off.
  bool logServiceCalls = true;
};
// Keeps every class's offset as aligned as the first one is.
inline constexpr int32_t kInstanceDataOffsetStep = 16;

// An object the host made; a handle, copied freely.
struct Object {
  std::size_t id = 0;
  explicit operator bool() const { return id != 0; }
};

// "<dir>/<name>.dll" or ".so", dir being the dist folder of this build's target
// (compiled in). For Presspack and Clickwave.
std::string PluginPath(std::string_view name);

class Host {
 public:
  // Copies the file to a fresh temp folder, loads the copy, calls its
  // REALPluginMain with this host's resolver. Throws Error if the file cannot be
  // copied or loaded or has no REALPluginMain. Under Wine a path starting with
  // '/' is taken as Z:.
  static Host Load(const std::string& pluginPath, const Options& options = {});

  Host(Host&&) noexcept;
  Host& operator=(Host&&) noexcept;
  // Destroys the objects still alive (their destructors run), unloads the
  // plug-in and deletes the copy.
  ~Host();

  // --- what happened at load and since ---
  std::optional<int32_t> InterfaceVersion() const;  // from RegisterPluginVersion
  int LookupCount(std::string_view name) const;     // resolver look-ups of the name
  const std::vector<std::string>& Lookups() const;  // every look-up, in order
  const std::vector<std::string>& CallLog() const;
  void ClearCallLog();
  const std::vector<std::string>& Errors() const;   // plug-in misdeeds
  void ClearErrors();
  const Options& options() const;

  // --- registered classes and global methods ---
  const std::vector<ClassInfo>& Classes() const;    // in registration order
  const ClassInfo* FindClass(std::string_view name) const;  // exact name; nullptr if none
  const ClassInfo& GetClass(std::string_view name) const;   // throws if none
  const std::vector<MethodInfo>& GlobalMethods() const;     // in registration order
  const MethodInfo* FindGlobal(std::string_view name) const;  // by declared name, case-insensitive

  // --- strings ---
  // A string the host owns (an argument for calls): a copy of the bytes, which
  // may hold NULs; "" gives an empty string that is not nil.
  Value NewString(std::string_view bytes, uint32_t encoding = kEncodingUTF8);
  Value Str(std::string_view bytes) { return NewString(bytes); }
  std::string Text(const Value& s) const;   // its bytes, by its length field; "" for nil
  uint32_t Encoding(const Value& s) const;  // kEncodingNotSet if never set
  bool IsLiveString(const Value& s) const;  // known and not released
  // The host program lets go of a string for good, as when its last reference
  // goes: a string it made, or one a call returned (for a call made through the
  // registered function itself, the raw result as Value::FromString). Its memory
  // is freed and the host no longer knows it. Nil does nothing.
  void FreeString(const Value& s);
  // Drops the records of destroyed objects and of strings the plug-in released,
  // which the host otherwise keeps to report misuse; a program that makes
  // objects by the million calls this so that the host's own lookups stay
  // quick. The strings the host program holds stay.
  void DropFinished();
  // Descriptions of the strings the plug-in built or was given to own and has
  // neither returned nor released.
  std::vector<std::string> LeakedStrings() const;
  // Frees what a long run no longer needs, as a host frees what its program
  // dropped: every string the host owns (made with NewString, or a result handed
  // back), every released string, and the records of destroyed objects. Values
  // that refer to them must not be used again. Strings the plug-in still owns
  // stay, so LeakedStrings() keeps reporting them.
  void DropUnused();
  // Make REALBuildString give nil: always (true) or never (false)...
  void FailBuildString(bool fail);
  // ...or after n more successful calls.
  void FailBuildStringAfter(int successes);

  // --- folder items and memory blocks ---
  Value NewFolderItem(const std::string& nativePath);
  Value Folder(const std::string& nativePath) { return NewFolderItem(nativePath); }
  Value NewFolderItemWithoutPath();   // REALpathFromFolderItem gives nil for it
  // memoryBlockGetPtr gives `bytes` (nullptr for a block without an address).
  Value NewMemoryBlock(void* bytes, std::size_t size);

  // --- objects ---
  // Allocates the class's offset + size zero bytes, and guard bytes after them,
  // runs the constructor.
  Object NewObject(std::string_view className);
  // Runs the destructor and frees the object.
  void Destroy(Object obj);
  bool IsAlive(Object obj) const;
  const ClassInfo& ClassOf(Object obj) const;
  void* Address(Object obj) const;                    // what the plug-in receives
  std::span<uint8_t> InstanceData(Object obj) const;  // the block at the offset
  int32_t ReadField(Object obj, int32_t offset) const;   // 32-bit field of the block
  void WriteField(Object obj, int32_t offset, int32_t value);

  // --- calls ---
  // A class method by name (case-insensitive; overloads chosen by argument
  // types): fn(object, args...).
  Value Call(Object obj, std::string_view method, std::initializer_list<Value> args = {});
  Value Call(Object obj, std::string_view method, const std::vector<Value>& args);
  // Assign to a method that has a setter: setter(object, value).
  void Assign(Object obj, std::string_view method, const Value& value);
  // A global method: fn(args...).
  Value CallGlobal(std::string_view method, std::initializer_list<Value> args = {});
  Value CallGlobal(std::string_view method, const std::vector<Value>& args);
  void AssignGlobal(std::string_view method, const Value& value);  // setter(value)
  // A shared method of a class (as registered with the class): fn(args...).
  Value CallShared(std::string_view className, std::string_view method,
                   std::initializer_list<Value> args = {});
  Value CallShared(std::string_view className, std::string_view method,
                   const std::vector<Value>& args);
  // Properties: standard accessors read/write the field at offset + param (8
  // bytes for a Double, 4 for the others); others call getter(object) /
  // setter(object, param, value).
  Value GetProperty(Object obj, std::string_view name);
  void SetProperty(Object obj, std::string_view name, const Value& value);
  // Writes a standard-accessor property's field directly, without any call.
  void SetPropertyField(Object obj, std::string_view name, int32_t value);

  struct Impl;

 private:
  explicit Host(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin
