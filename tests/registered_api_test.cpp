// What Presspack registers, against what host programs already rely on: the
// records of release 1.0 (classes, methods, properties and global methods, with
// their declarations and in their order) stay as they were on every host
// version, the old-host method tables included, with 1.1's members after them
// and 1.2's after those; and the named values each class declares are zlib's
// numbers, one spelling across the classes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "standin_host.h"
#include "standin_records.h"
#include "test_support.h"

namespace {

using standin::Host;
using standin::Object;
namespace records = standin::records;

// --- release 1.0, as it registered ---------------------------------------------

struct Property10 {
  const char* name;
  const char* type;
  bool standard;  // the host's own accessors
  // True when the live record has a setter, whichever kind it is. TotalInput is true/true, with
  // the host's accessors both ways, while GZipFileQRT's Position is false/true: a getter and a
  // setter of its own.
  bool writable;
};

// One class's expected tables. The vectors are compared whole or index by index with what the host
// holds, so the position of an element is part of the expectation and not just its presence.
struct Class10 {
  const char* name;
  std::vector<std::string> methods;
  std::vector<Property10> properties;
};

// Shared by the compressor and, through DecompressorMethods10, by the decompressor, which replaces
// the element at index 3. An entry inserted before InitZip would move that index and spoil the
// decompressor's list too.
const std::vector<std::string> kStreamMethods10 = {
    "Close",
    "ProcessZip",
    "EndZip",
    "InitZip(level as integer)",
    "SetInput(data as string) as boolean",
    "GetOutput as string",
    "InputAvail as integer",
    "OutputSize as integer",
    "Adler32(start as integer, data as string) as integer",
    "CRC32(start as integer, data as string) as integer"};

// Copies the shared list and swaps one declaration, so both stream classes are held to the same
// ten positions.
std::vector<std::string> DecompressorMethods10() {
  std::vector<std::string> methods = kStreamMethods10;
  // Index 3 is "InitZip(level as integer)"; the decompressor's form takes no argument. The shared
  // list itself stays unchanged, since this is a copy.
  methods[3] = "InitZip";
  return methods;
}

// Built on the first call and kept, so references into it stay valid for the whole run. The order
// of the three classes matters: the tests match index k here with index k of the host's class
// list.
const std::vector<Class10>& Classes10() {
  static const std::vector<Class10> classes = {
      {"ZLibCompressQRT",
       kStreamMethods10,
       {{"TotalInput", "Integer", true, true},
        {"TotalOutput", "Integer", true, true},
        {"Error", "Integer", true, true},
        {"Version", "String", false, false},
        {"ErrorMessage", "String", false, false},
        {"CRC", "Integer", false, false}}},
      {"GZipFileQRT",
       {"Open(file as folderitem, mode as string) as boolean", "Close", "Write(data as string)",
        "Read(data as integer) as string", "WriteByte(data as integer)", "ReadByte as integer",
        "SetParameter(level as integer, strategy as integer)", "Flush(flush as integer)", "Rewind",
        "Adler32(start as integer, data as string) as integer",
        "CRC32(start as integer, data as string) as integer"},
       {{"Handle", "Integer", true, true},
        {"Lasterror", "Integer", true, true},
        {"Version", "String", false, false},
        {"EOF", "Boolean", false, false},
        {"ErrorMessage", "String", false, false},
        {"ErrorCode", "Integer", false, false},
        {"Position", "Integer", false, true}}},
      {"ZLibDecompressQRT",
       DecompressorMethods10(),
       {{"TotalInput", "Integer", true, true},
        {"TotalOutput", "Integer", true, true},
        {"Error", "Integer", true, true},
        {"ErrorMessage", "String", false, false},
        {"Version", "String", false, false}}},
  };
  return classes;
}

// Compared as exact text, so the missing space after the comma in the first two declarations
// counts. The last two are each split over two adjacent literals, which the compiler joins: the
// list has six elements, not eight.
const std::vector<std::string> kGlobals10 = {
    "CompressZLibQRT(buf as string,level as integer) as string",
    "DecompressZLibQRT(buf as string,size as integer) as string",
    "CRC32StringQRT(crc as integer, buf as string) as integer",
    "Adler32StringQRT(adler as integer, buf as string) as integer",
    "CRC32MemoryQRT(crc as integer, buf as memoryblock, offset as integer, length as integer) as "
    "integer",
    "Adler32MemoryQRT(adler as integer, buf as memoryblock, offset as integer, length as integer) "
    "as integer",
};

// What 1.1 adds, after 1.0's members of each table.
const std::map<std::string, std::vector<std::string>> kMethodsAdded11 = {
    {"ZLibCompressQRT", {"FlushZip(mode as integer)"}},
    {"GZipFileQRT", {}},
    {"ZLibDecompressQRT", {}},
};
// What 1.2 adds, after 1.1's members of each table.
const std::map<std::string, std::vector<std::string>> kMethodsAdded12 = {
    {"ZLibCompressQRT",
     {"InitZip2(level as integer, windowBits as integer, memLevel as integer, strategy as "
      "integer)",
      "SetDictionary(dict as string) as boolean"}},
    {"GZipFileQRT", {}},
    {"ZLibDecompressQRT",
     {"InitZip2(windowBits as integer)", "SetDictionary(dict as string) as boolean"}},
};
// Classes that gain nothing still need an entry, because the tests look names up with at(), which
// throws on a missing key. With DictionaryID the decompressor goes from five properties to six.
const std::map<std::string, std::vector<Property10>> kPropertiesAdded12 = {
    {"ZLibCompressQRT", {}},
    {"GZipFileQRT", {}},
    {"ZLibDecompressQRT", {{"DictionaryID", "Integer", false, false}}},
};
// The full expected list of globals is kGlobals10 followed by these two, eight in all; a global
// registered beyond them fails the comparison.
const std::vector<std::string> kGlobalsAdded11 = {
    "CompressGZipQRT(buf as string, level as integer) as string",
    "DecompressGZipQRT(buf as string) as string",
};

// What 1.2.0 adds: a class after 1.0's three, its members in this order (with
// IsLink, added in 1.3.0, after IsEncrypted).
struct Class12 {
  const char* name;
  std::vector<std::string> methods;
  std::vector<Property10> properties;
  // Whole declarations, name and number together as "kMethodDeflate = 8", so a changed value fails
  // just as a changed name does.
  std::vector<std::string> constants;
};
// Its classes are expected directly after those of Classes10(), so entry k here is matched with
// the host's class at index 3 + k.
const std::vector<Class12>& ClassesAdded12() {
  static const std::vector<Class12> classes = {
      {"ZipArchiveQRT",
       {"Open(file as folderitem, mode as string) as boolean", "Close", "Discard",
        "Name(index as integer) as string", "Size(index as integer) as double",
        "CompressedSize(index as integer) as double", "CRC(index as integer) as integer",
        "Method(index as integer) as integer", "ModificationTime(index as integer) as double",
        "IsFolder(index as integer) as boolean", "IsEncrypted(index as integer) as boolean",
        "IsLink(index as integer) as boolean",
        "IndexOf(name as string) as integer", "ReadEntry(index as integer) as string",
        "OpenEntry(index as integer) as boolean", "ReadPiece(count as integer) as string",
        "CloseEntry", "ExtractEntry(index as integer, file as folderitem) as boolean",
        "ExtractAll(folder as folderitem) as boolean",
        "AddString(name as string, data as string, level as integer) as boolean",
        "AddFile(name as string, file as folderitem, level as integer) as boolean",
        "AddFolder(name as string) as boolean", "Delete(index as integer) as boolean",
        "Rename(index as integer, newName as string) as boolean",
        "Adler32(start as integer, data as string) as integer",
        "CRC32(start as integer, data as string) as integer"},
       {{"Lasterror", "Integer", true, true},
        {"Version", "String", false, false},
        {"Count", "Integer", false, false},
        {"ErrorMessage", "String", false, false},
        {"ExtractLimit", "Double", false, true},
        {"EntryEOF", "Boolean", false, false}},
       {"kMethodStored = 0", "kMethodDeflate = 8", "kNoCompression = 0", "kBestSpeed = 1",
        "kBestCompression = 9", "kDefaultCompression = -1"}},
  };
  return classes;
}

// What 1.3 adds to 1.2's class, after its members.
const std::map<std::string, std::vector<std::string>> kMethodsAdded13 = {
    {"ZipArchiveQRT",
     {"SetModificationTime(index as integer, seconds as double) as boolean",
      "SetPassword(password as string) as boolean",
      "SetEntryPassword(index as integer, password as string) as boolean",
      "AddString(name as string, data as string, level as integer, method as integer) as "
      "boolean",
      "AddFile(name as string, file as folderitem, level as integer, method as integer) as "
      "boolean"}},
};
// Both are expected with accessors of their own rather than the host's, and with a setter.
const std::map<std::string, std::vector<Property10>> kPropertiesAdded13 = {
    {"ZipArchiveQRT", {{"Encryption", "Integer", false, true}, {"Threads", "Integer", false, true}}},
};
const std::map<std::string, std::vector<std::string>> kConstantsAdded13 = {
    {"ZipArchiveQRT",
     {"kMethodDeflate64 = 9", "kMethodBZip2 = 12", "kMethodLZMA = 14", "kMethodXZ = 95",
      "kEncryptionNone = 0", "kEncryptionTraditional = 1", "kEncryptionAES128 = 257",
      "kEncryptionAES192 = 258", "kEncryptionAES256 = 259"}},
};

// Builds an expected table from the older members and those added later. The first list is taken
// by value, so the constants passed in are left alone; calls nest to add one release after
// another.
template <typename T>
std::vector<T> Joined(std::vector<T> a, const std::vector<T>& b) {
  // Appending, rather than merging or sorting, is what states the rule under test: new members
  // stand behind all the older ones.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One host version to run the whole fixture against, with the method record form expected for it.
struct HostCase {
  // Becomes the last part of the test's name. GoogleTest accepts just letters, digits and
  // underscores there and wants each name unique, hence v5_5 rather than 5.5.
  const char* label;
  // Empty in the "none" case, which is expected to get the same old records as version 5.5.
  std::optional<double> version;
  bool oldMethodRecords;  // below 5.9: 12-byte method records
};
const HostCase kHosts[] = {
    {"none", std::nullopt, true}, {"v5_5", 5.5, true},          {"v5_9", 5.9, false},
    {"v2006_03", 2006.03, false}, {"v2006_04", 2006.04, false}, {"v2010", 2010.0, false},
};

// Loads the plugin into a fresh host for each test and each case, since GoogleTest constructs a
// new fixture object every time. Nothing a test does to its host carries over to the next.
class Records10 : public ::testing::TestWithParam<HostCase> {
 protected:
  // Static because it runs while the fixture is still being constructed, as the initializer of h;
  // it may not rely on other members.
  static Host LoadFor(const HostCase& c) {
    standin::Options options;
    options.version = c.version;
    return Host::Load(PRESSPACK_PLUGIN, options);
  }
  // GetParam() is already valid during construction of a parameterized fixture, so the host can be
  // loaded here rather than in SetUp().
  Host h = LoadFor(GetParam());
  // Runs after the test body even when an ASSERT has ended it early, and while h is still alive.
  // Objects a test creates should therefore be destroyed in its body.
  void TearDown() override { test_support::ExpectHostClean(h); }
};

// The declarations of a method table as the record now holds it, read in the
// form the host expects of its version.
std::vector<std::string> LiveDeclarations(const records::Class& record, bool oldForm) {
  std::vector<std::string> out;
  // The count comes from the record, so an extra or a lost entry shows up as a list of another
  // length in the caller's comparison.
  for (int32_t i = 0; i < record.methodCount; ++i) {
    // The table pointer is cast before it is indexed, because the two record types differ in
    // layout and the type sets the step from one entry to the next. With the wrong form, entries
    // after the first would be read from the wrong place.
    const char* declaration =
        oldForm ? static_cast<const records::OldHostMethod*>(record.methods)[i].declaration
                : static_cast<const records::Method*>(record.methods)[i].declaration;
    // Constructing a std::string from a null pointer is undefined behaviour. The marker turns a
    // null declaration into an ordinary mismatch with the expected list.
    out.push_back(declaration != nullptr ? declaration : "<nil>");
  }
  return out;
}

// Checks each 1.0 class twice over: through what the host read at registration and through the
// record itself. Position k in the host's list must be position k in Classes10().
TEST_P(Records10, ClassesMethodsAndPropertiesKeepTheirPlaces) {
  const HostCase& c = GetParam();
  // Three classes of 1.0 and one of 1.2 make four. This is an ASSERT because the loop below
  // indexes the host's list and must not run past its end.
  ASSERT_EQ(h.Classes().size(), Classes10().size() + ClassesAdded12().size());
  for (size_t k = 0; k < Classes10().size(); ++k) {
    const Class10& old = Classes10()[k];
    const standin::ClassInfo& now = h.Classes()[k];
    SCOPED_TRACE(old.name);
    EXPECT_EQ(now.name, old.name);
    EXPECT_EQ(now.oldHostMethodRecords, c.oldMethodRecords);

    // The methods, as the host read them and as the live record holds them.
    std::vector<std::string> expected =
        Joined(Joined(old.methods, kMethodsAdded11.at(old.name)), kMethodsAdded12.at(old.name));
    std::vector<std::string> read;
    for (const standin::MethodInfo& m : now.methods) {
      read.push_back(m.declaration);
      // Flags are expected just where the new record form is used: on 5.5 each method must come
      // without them, on 5.9 with them.
      EXPECT_EQ(m.flags.has_value(), !c.oldMethodRecords) << m.declaration;
      EXPECT_NE(m.function, nullptr) << m.declaration;
      EXPECT_EQ(m.setter, nullptr) << m.declaration;
    }
    EXPECT_EQ(read, expected);
    // Reads the table again from the live record, in the form for this host, so that the record
    // and the host's own reading of it must both agree with the expected list.
    EXPECT_EQ(LiveDeclarations(*static_cast<const records::Class*>(now.record), c.oldMethodRecords),
              expected);

    // The properties: 1.1 adds none, 1.2 some after them.
    const std::vector<Property10> properties =
        Joined(old.properties, kPropertiesAdded12.at(old.name));
    // Stops the test on a different count, since the loop indexes both lists with the same i.
    ASSERT_EQ(now.properties.size(), properties.size());
    for (size_t i = 0; i < properties.size(); ++i) {
      const standin::PropertyInfo& p = now.properties[i];
      EXPECT_EQ(p.name, properties[i].name);
      EXPECT_EQ(p.type, properties[i].type) << p.name;
      EXPECT_EQ(p.HasStandardGetter(), properties[i].standard) << p.name;
      // Checks only whether a setter exists, so read-only properties must have none. For Version,
      // false/false means its own getter and no setter.
      EXPECT_EQ(p.setter != nullptr, properties[i].writable) << p.name;
    }
    // Neither events nor shared methods, on any host.
    EXPECT_TRUE(now.eventTableNil);
    EXPECT_TRUE(now.sharedMethodTableNil);
  }
}

// Two checks on the same load: the text and order of the global methods, then the order of the
// registration calls themselves in the host's log.
TEST_P(Records10, GlobalMethodsKeepTheirPlacesAndRegistrationItsOrder) {
  std::vector<std::string> globals;
  for (const standin::MethodInfo& m : h.GlobalMethods()) {
    globals.push_back(m.declaration);
    // Compared as an optional, so missing flags fail as well as a different number. The
    // expectation is the same on old hosts, unlike that for class methods.
    EXPECT_EQ(m.flags, std::optional<int32_t>(4)) << m.declaration;  // never converted
  }
  EXPECT_EQ(globals, Joined(kGlobals10, kGlobalsAdded11));

  std::vector<std::string> registrations;
  for (const std::string& entry : h.CallLog()) {
    // With a start position of 0, rfind can match only at the beginning, which makes it a prefix
    // test. The prefix covers classes and methods alike, and any other call beginning so would
    // also enter the list and fail the comparison.
    if (entry.rfind("PluginRegister", 0) == 0) registrations.push_back(entry);
  }
  // The order expected is classes first, oldest release first, then the globals: 3 + 1 + 8 = 12
  // entries.
  std::vector<std::string> expected;
  for (const Class10& c : Classes10())
    expected.push_back("PluginRegisterClass(" + std::string(c.name) + ")");
  for (const Class12& c : ClassesAdded12())
    expected.push_back("PluginRegisterClass(" + std::string(c.name) + ")");
  for (const std::string& g : Joined(kGlobals10, kGlobalsAdded11)) {
    expected.push_back("PluginRegisterMethod(" + g + ")");
  }
  EXPECT_EQ(registrations, expected);
}

// 1.2.0's class comes after 1.0's, on every host, its methods (and those 1.3.0 adds
// after them) converted for old hosts as theirs are.
TEST_P(Records10, ClassesAddedIn12FollowInTheirOrder) {
  const HostCase& c = GetParam();
  ASSERT_EQ(h.Classes().size(), Classes10().size() + ClassesAdded12().size());
  for (size_t k = 0; k < ClassesAdded12().size(); ++k) {
    const Class12& added = ClassesAdded12()[k];
    // Skips 1.0's classes: with k = 0 this is index 3, the fourth class the host holds.
    const standin::ClassInfo& now = h.Classes()[Classes10().size() + k];
    SCOPED_TRACE(added.name);
    EXPECT_EQ(now.name, added.name);
    EXPECT_EQ(now.oldHostMethodRecords, c.oldMethodRecords);
    std::vector<std::string> read;
    for (const standin::MethodInfo& m : now.methods) {
      read.push_back(m.declaration);
      // The host must be able to parse each declaration, not just store its text; the parse error
      // is printed if it can't.
      EXPECT_TRUE(m.parsed.has_value()) << m.parseError;
      EXPECT_NE(m.function, nullptr) << m.declaration;
    }
    // 26 methods and 5 later ones make 31. AddString and AddFile appear twice, and the forms with
    // a method argument stand at the end, at indexes 29 and 30, not beside the shorter ones.
    const std::vector<std::string> methods = Joined(added.methods, kMethodsAdded13.at(added.name));
    EXPECT_EQ(read, methods);
    EXPECT_EQ(LiveDeclarations(*static_cast<const records::Class*>(now.record), c.oldMethodRecords),
              methods);
    const std::vector<Property10> properties =
        Joined(added.properties, kPropertiesAdded13.at(added.name));
    ASSERT_EQ(now.properties.size(), properties.size());
    for (size_t i = 0; i < properties.size(); ++i) {
      const standin::PropertyInfo& p = now.properties[i];
      EXPECT_EQ(p.name, properties[i].name);
      EXPECT_EQ(p.type, properties[i].type) << p.name;
      EXPECT_EQ(p.HasStandardGetter(), properties[i].standard) << p.name;
      EXPECT_EQ(p.setter != nullptr, properties[i].writable) << p.name;
    }
    std::vector<std::string> constants;
    // This k is the constant, hiding the class index k for the length of this one statement.
    for (const standin::ConstantInfo& k : now.constants) constants.push_back(k.declaration);
    // Six constants followed by nine. Equal numbers under different names, such as
    // kBestCompression = 9 and kMethodDeflate64 = 9, are separate entries.
    EXPECT_EQ(constants, Joined(added.constants, kConstantsAdded13.at(added.name)));
    EXPECT_TRUE(now.eventTableNil);
    EXPECT_TRUE(now.sharedMethodTableNil);
  }
}

// 1.0's members answer through the converted tables as through the others, and
// so do the new ones.
TEST_P(Records10, MembersOldAndNewAnswerOnThisHost) {
  const std::string text = "Presspack, Presspack, Presspack!";
  standin::Value packed = h.CallGlobal("CompressZLibQRT", {h.Str(text), 6});
  // Byte for byte the same as the reference compression at level 6, so the level must have arrived
  // as passed.
  EXPECT_EQ(h.Text(packed), test_support::ZlibCompress(text, 6));
  // A size of 0 must still give back the whole text of 32 characters.
  EXPECT_EQ(h.Text(h.CallGlobal("DecompressZLibQRT", {packed, 0})), text);
  standin::Value gz = h.CallGlobal("CompressGZipQRT", {h.Str(text), 6});
  // The gzip pair is checked by the round trip alone, with no comparison of the packed bytes.
  EXPECT_EQ(h.Text(h.CallGlobal("DecompressGZipQRT", {gz})), text);

  Object c = h.NewObject("ZLibCompressQRT");
  h.Call(c, "InitZip", {6});
  h.Call(c, "SetInput", {h.Str(text)});
  // Called straight after SetInput with no ProcessZip between, so the flush itself has to deal
  // with the waiting input.
  h.Call(c, "FlushZip", {Z_SYNC_FLUSH});
  EXPECT_EQ(h.GetProperty(c, "Error").AsInt(), Z_OK);
  std::string flushed = h.Text(h.Call(c, "GetOutput"));
  h.Call(c, "EndZip");
  EXPECT_EQ(h.GetProperty(c, "Error").AsInt(), Z_OK);
  // The output is fetched once after the flush and once after EndZip. The joined pieces unpack to
  // the text only if the second fetch carries on where the first stopped, without repeating or
  // losing bytes.
  std::string stream = flushed + h.Text(h.Call(c, "GetOutput"));
  EXPECT_EQ(h.Text(h.CallGlobal("DecompressZLibQRT", {h.Str(stream), 0})), text);
  h.Destroy(c);
}

// Runs every TEST_P of the fixture once for each host. GoogleTest pairs the two when it registers
// the tests, so the one defined further down is included as well.
INSTANTIATE_TEST_SUITE_P(Hosts, Records10, ::testing::ValuesIn(kHosts),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                           return std::string(info.param.label);
                         });

// --- the named values ----------------------------------------------------------

// Every name with zlib's own number for it.
const std::map<std::string, int> kZlibValues = {
    {"kNoCompression", Z_NO_COMPRESSION},
    {"kBestSpeed", Z_BEST_SPEED},
    {"kBestCompression", Z_BEST_COMPRESSION},
    {"kDefaultCompression", Z_DEFAULT_COMPRESSION},
    {"kFiltered", Z_FILTERED},
    {"kHuffmanOnly", Z_HUFFMAN_ONLY},
    {"kRLE", Z_RLE},
    {"kFixed", Z_FIXED},
    {"kDefaultStrategy", Z_DEFAULT_STRATEGY},
    {"kNoFlush", Z_NO_FLUSH},
    {"kSyncFlush", Z_SYNC_FLUSH},
    {"kFullFlush", Z_FULL_FLUSH},
    {"kFinish", Z_FINISH},
    {"kOK", Z_OK},
    {"kStreamEnd", Z_STREAM_END},
    {"kNeedDict", Z_NEED_DICT},
    {"kErrNo", Z_ERRNO},
    {"kStreamError", Z_STREAM_ERROR},
    {"kDataError", Z_DATA_ERROR},
    {"kMemError", Z_MEM_ERROR},
    {"kBufError", Z_BUF_ERROR},
    {"kFormatZlib", MAX_WBITS},
    {"kFormatRaw", -MAX_WBITS},
    {"kFormatGzip", 16 + MAX_WBITS},
    {"kFormatAuto", 32 + MAX_WBITS},
    {"kDefaultMemLevel", 8},
    {"kMaxMemLevel", MAX_MEM_LEVEL},
};

// The values each class's members take or answer, in the order declared:
// levels, strategies, flush values, result codes.
const std::map<std::string, std::vector<std::string>> kConstantsOf = {
    {"GZipFileQRT",
     {"kNoCompression", "kBestSpeed", "kBestCompression", "kDefaultCompression", "kFiltered",
      "kHuffmanOnly", "kRLE", "kFixed", "kDefaultStrategy", "kNoFlush", "kSyncFlush", "kFullFlush",
      "kFinish", "kOK", "kErrNo", "kStreamError", "kDataError", "kMemError", "kBufError"}},
    {"ZLibCompressQRT",
     {"kNoCompression", "kBestSpeed", "kBestCompression", "kDefaultCompression", "kSyncFlush",
      "kFullFlush", "kOK", "kStreamError", "kMemError", "kBufError",
      // 1.2: InitZip2's window bits, memory levels and strategies
      "kFormatZlib", "kFormatRaw", "kFormatGzip", "kDefaultMemLevel", "kMaxMemLevel", "kFiltered",
      "kHuffmanOnly", "kRLE", "kFixed", "kDefaultStrategy"}},
    {"ZLibDecompressQRT",
     {"kOK", "kStreamEnd", "kNeedDict", "kStreamError", "kDataError", "kMemError", "kBufError",
      // 1.2: InitZip2's window bits
      "kFormatZlib", "kFormatRaw", "kFormatGzip", "kFormatAuto"}},
};

// On every host version, old ones included: constant tables go to the host as
// they are.
TEST_P(Records10, EachClassDeclaresZlibsValuesForItsMembers) {
  for (const auto& [cls, names] : kConstantsOf) {
    SCOPED_TRACE(cls);
    // Looked up by name, because the map iterates in alphabetical order and not in the order of
    // registration.
    const standin::ClassInfo& c = h.GetClass(cls);
    EXPECT_FALSE(c.constantTableNil);
    std::vector<std::string> expected;
    for (const std::string& name : names) {
      // Builds the declaration from zlib's number: kFormatRaw, with MAX_WBITS at 15, becomes
      // "kFormatRaw = -15" and kFormatGzip "kFormatGzip = 31". A name without an entry in
      // kZlibValues makes at() throw and fails the test.
      expected.push_back(name + " = " + std::to_string(kZlibValues.at(name)));
    }
    std::vector<std::string> declared;
    for (const standin::ConstantInfo& k : c.constants) {
      declared.push_back(k.declaration);
      EXPECT_EQ(k.zero4, 0u) << k.declaration;
      EXPECT_EQ(k.zero8, 0u) << k.declaration;
    }
    // Order and count are compared too, so a constant added to a class needs its place in
    // kConstantsOf.
    EXPECT_EQ(declared, expected);
  }
}

// The values do what their names say on the members that take them.
TEST(NamedValues, TheMembersTakeAndAnswerThem) {
  // A plain TEST has no fixture, so this one loads its own host, with default options, and makes
  // the closing host check itself.
  Host h = Host::Load(PRESSPACK_PLUGIN);
  const std::string text = test_data::EnglishText(20000);
  Object c = h.NewObject("ZLibCompressQRT");
  h.Call(c, "InitZip", {kZlibValues.at("kBestCompression")});
  EXPECT_EQ(h.GetProperty(c, "Error").AsInt(), kZlibValues.at("kOK"));
  h.Call(c, "SetInput", {h.Str(text)});
  h.Call(c, "ProcessZip");
  h.Call(c, "EndZip");
  // Matching the reference at level 9 shows that kBestCompression reached the compressor as that
  // level.
  EXPECT_EQ(h.Text(h.Call(c, "GetOutput")), test_support::ZlibCompress(text, Z_BEST_COMPRESSION));
  // The stream has already been ended, so a second EndZip must report kStreamError; this reaches a
  // failure code without damaged input.
  h.Call(c, "EndZip");
  EXPECT_EQ(h.GetProperty(c, "Error").AsInt(), kZlibValues.at("kStreamError"));
  h.Destroy(c);

  Object d = h.NewObject("ZLibDecompressQRT");
  h.Call(d, "InitZip");
  h.Call(d, "SetInput", {h.Str(test_support::ZlibCompress(text, 6))});
  h.Call(d, "ProcessZip");
  // The input is a complete zlib stream, so a single ProcessZip gets to its end and must answer
  // kStreamEnd rather than kOK.
  EXPECT_EQ(h.GetProperty(d, "Error").AsInt(), kZlibValues.at("kStreamEnd"));
  h.Destroy(d);
  // Comes last, after both objects are destroyed, as the fixture's TearDown does for the other
  // tests.
  test_support::ExpectHostClean(h);
}

}  // namespace
