// The host binding as the Probe plug-in exposes it: the entry point, the lazy
// bindings with their fallbacks, the host version (asked and cached), host
// strings, class registration across host versions, and instance data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "standin_host.h"
#include "standin_records.h"

namespace {

using standin::Host;
using standin::MethodInfo;
using standin::Object;
using standin::Options;
using standin::Value;
namespace records = standin::records;

// Every host entry point that the host binding knows.
const std::set<std::string> kAllEntryPoints = {
    "RegisterPluginVersion", "REALGetRBVersion",      "PluginRegisterClass",
    "PluginRegisterMethod",  "REALBuildString",       "REALSetStringEncoding",
    "REALUnlockString",      "REALpathFromFolderItem", "memoryBlockGetPtr"};

// The Probe's classes, in the order it registers them.
const std::vector<std::string> kProbeClasses = {"ProbeQRT", "ProbePlainQRT", "ProbeEmptySharedQRT"};

// The lists here are compared as whole vectors, so the order, the spelling and the number of
// entries all matter. Reordering the Probe's method table without reordering this list fails the
// registration tests.
const std::vector<std::string> kProbeMethods = {
    "Level as integer", "Add(a as integer, b as integer) as integer", "ReadCount as integer",
    "BumpCount", "Stamp"};
// The position matters as well as the text: SharedMethodsAsTheHostKnowsThem takes the setter from
// index 1 and expects it to be Mode's.
const std::vector<std::string> kProbeSharedMethods = {"Twice(x as integer) as integer",
                                                      "Mode as integer"};
const std::vector<std::string> kPlainMethods = {"Value as integer", "IsPlain as boolean"};
// These five are registered after the classes. SkipsWhatTheHostLacks repeats their number as a
// literal 5, so a new entry here has to be counted there too.
const std::vector<std::string> kModuleGlobals = {
    "HostVersion as integer", "CachedHostVersion as integer",
    "MakeString(s as string, length as integer, encoding as integer) as string",
    "PathLength(file as folderitem) as integer", "FirstByte(block as memoryblock) as integer"};

// The Probe's instance data layout (ProbeData): byte offsets of its fields.
constexpr int32_t kLevelField = 0;
// This offset is checked twice: as the param of the Count property, and as the place where the
// host finds the value after the plug-in has changed it.
constexpr int32_t kCountField = 4;
constexpr int32_t kTagField = 8;
constexpr int32_t kStampField = 12;
// The value that Stamp leaves at kStampField. It is non-zero, so a stamped object can be told from
// one whose field still reads 0.
constexpr int32_t kStampMark = 0x5EED1234;

Host LoadProbe(std::optional<double> version = 2010.0, std::set<std::string> missing = {},
               int32_t instanceDataOffset = 24) {
  Options options;
  options.version = version;
  options.missingEntryPoints = std::move(missing);
  options.instanceDataOffset = instanceDataOffset;
  return Host::Load(PROBE_PLUGIN, options);
}

// Counts entries equal to the whole string, not those that begin with it. An entry logged with its
// argument has to be asked for that way, as in "RegisterPluginVersion(9)", while REALGetRBVersion
// is logged bare.
int CountOf(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

// Keeps the table's order, so comparing the result with an expected list checks order and count
// along with the text.
std::vector<std::string> Declarations(const std::vector<MethodInfo>& methods) {
  std::vector<std::string> out;
  for (const MethodInfo& m : methods) out.push_back(m.declaration);
  return out;
}

std::vector<std::string> ClassNames(const Host& h) {
  std::vector<std::string> out;
  for (const auto& c : h.Classes()) out.push_back(c.name);
  return out;
}

// Gives the record itself rather than the host's parsed summary of it. Tests use it to see what
// the record holds after loading, such as a converted method table or the offset that the host
// wrote. The cast relies on records::Class matching the record's layout.
const records::Class& LiveRecord(const Host& h, const std::string& className) {
  return *static_cast<const records::Class*>(h.GetClass(className).record);
}

std::string VersionLabel(std::optional<double> version) {
  return version ? std::to_string(*version) : std::string("absent");
}

// ---------------------------------------------------------------------------
// REALPluginMain

TEST(PluginEntry, AnnouncesNineThenRunsTheStartUp) {
  Host h = LoadProbe();
  // Stops the test when the list is empty, because calling front() on an empty vector is
  // undefined.
  ASSERT_FALSE(h.Lookups().empty());
  EXPECT_EQ(h.Lookups().front(), "RegisterPluginVersion");
  EXPECT_EQ(h.LookupCount("RegisterPluginVersion"), 1);
  ASSERT_FALSE(h.CallLog().empty());
  EXPECT_EQ(h.CallLog().front(), "RegisterPluginVersion(9)");
  EXPECT_EQ(h.InterfaceVersion(), 9);
  // The start-up reached the host through the bindings, so the resolver was kept.
  EXPECT_EQ(ClassNames(h), kProbeClasses);
  EXPECT_EQ(Declarations(h.GlobalMethods()), kModuleGlobals);
  // The message after << is evaluated only when the check fails, which means there is an error to
  // show. That is why front() may be used here without a check of its own.
  EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

TEST(PluginEntry, HostWithoutRegisterPluginVersionStillStartsUp) {
  Host h = LoadProbe(2010.0, {"RegisterPluginVersion"});
  EXPECT_FALSE(h.InterfaceVersion().has_value());
  // The entry point is asked for once even though it is missing, because the start-up uses it
  // once. A missing name costs one look-up per use.
  EXPECT_EQ(h.LookupCount("RegisterPluginVersion"), 1);
  EXPECT_EQ(CountOf(h.CallLog(), "RegisterPluginVersion(9)"), 0);
  EXPECT_EQ(ClassNames(h), kProbeClasses);
  EXPECT_EQ(Declarations(h.GlobalMethods()), kModuleGlobals);
  EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

TEST(PluginEntry, ResolverThatKnowsNoNamesRegistersNothing) {
  // With no entry point to be found, each binding takes its fallback: no version is announced, and
  // no class or method reaches the host. The empty call log shows that nothing was called, and the
  // empty error list that the host saw no misuse.
  Host h = LoadProbe(std::nullopt, kAllEntryPoints);
  EXPECT_FALSE(h.InterfaceVersion().has_value());
  EXPECT_TRUE(h.Classes().empty());
  EXPECT_TRUE(h.GlobalMethods().empty());
  EXPECT_TRUE(h.CallLog().empty());
  EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
  // Every class still tried to reach the host.
  EXPECT_EQ(h.LookupCount("PluginRegisterClass"), 3);
}

// ---------------------------------------------------------------------------
// Bindings: an entry point the host has is looked up once per load; one that
// it lacks is asked again at each use and gives its fallback.

TEST(Bindings, EntryPointsTheHostHasAreLookedUpOnce) {
  Host h = LoadProbe();
  // The first byte is above 127 on purpose. Read as unsigned it gives 195, while a sign-extended
  // read would give -61 and fail the comparison below.
  unsigned char bytes[] = {0xC3, 0x01};
  Value block = h.NewMemoryBlock(bytes, sizeof bytes);
  const std::string path = "/probe/folder/file.txt";
  Value file = h.Folder(path);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(h.CallGlobal("FirstByte", {block}).AsInt(), 0xC3);
    EXPECT_EQ(h.CallGlobal("PathLength", {file}).AsInt(), static_cast<int32_t>(path.size()));
    EXPECT_FALSE(h.CallGlobal("MakeString", {h.Str("abc"), 3, 0x0600}).IsNil());
  }
  for (const char* entry : {"memoryBlockGetPtr", "REALpathFromFolderItem", "REALUnlockString",
                            "REALBuildString", "REALSetStringEncoding"}) {
    // The count runs from the start of the load, so one look-up covers the start-up and all three
    // rounds of calls above.
    EXPECT_EQ(h.LookupCount(entry), 1) << entry;
  }
  EXPECT_EQ(CountOf(h.CallLog(), "memoryBlockGetPtr"), 3);
  EXPECT_EQ(CountOf(h.CallLog(), "REALpathFromFolderItem"), 3);
  // PathLength gives its path string back after measuring it, so three calls make three releases.
  // The check for leaked strings below confirms that none stayed behind.
  EXPECT_EQ(CountOf(h.CallLog(), "REALUnlockString"), 3);
  EXPECT_TRUE(h.LeakedStrings().empty()) << h.LeakedStrings().front();
  EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

struct MissingEntryCase {
  const char* entry;
  // One use of the entry point, checking the fallback's effect on the result.
  std::function<void(Host&)> use;
  // Entry points that the fallback path never reaches.
  std::vector<const char*> neverAsked;
  // How many host strings one call of use leaves unreleased. The test calls use twice, so it
  // expects double this number: 2 for REALUnlockString, and 0 for the other cases.
  std::size_t leakedPerUse;
};

class MissingEntryPoint : public ::testing::TestWithParam<MissingEntryCase> {};

TEST_P(MissingEntryPoint, IsAskedAtEachUseAndFallsBack) {
  const MissingEntryCase& c = GetParam();
  Host h = LoadProbe(2010.0, {c.entry});
  // Taken after loading, so that look-ups made by the start-up are left out. Two uses must then
  // add exactly two, since a failed look-up is not remembered.
  const int before = h.LookupCount(c.entry);
  c.use(h);
  c.use(h);
  EXPECT_EQ(h.LookupCount(c.entry), before + 2);
  EXPECT_EQ(CountOf(h.CallLog(), c.entry), 0);
  for (const char* other : c.neverAsked) {
    // This count is not relative to the load, so an entry point may be listed in neverAsked only
    // if the start-up does not ask for it either.
    EXPECT_EQ(h.LookupCount(other), 0) << other;
    EXPECT_EQ(CountOf(h.CallLog(), other), 0) << other;
  }
  EXPECT_EQ(h.LeakedStrings().size(), 2 * c.leakedPerUse);
  EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

const std::string kPath = "/probe/some/path.gz";

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, MissingEntryPoint,
    ::testing::Values(
        // nil address: the Probe answers -1
        MissingEntryCase{"memoryBlockGetPtr",
                         [](Host& h) {
                           // Static storage keeps the byte's address valid after the lambda
                           // returns. Its value, 7, cannot be mistaken for the fallback answer, as
                           // no unsigned byte gives -1.
                           static unsigned char byte = 7;
                           EXPECT_EQ(h.CallGlobal("FirstByte", {h.NewMemoryBlock(&byte, 1)}).AsInt(), -1);
                         },
                         {},
                         0},
        // nil path: nothing to release
        MissingEntryCase{"REALpathFromFolderItem",
                         [](Host& h) {
                           EXPECT_EQ(h.CallGlobal("PathLength", {h.Folder(kPath)}).AsInt(), -1);
                         },
                         {"REALUnlockString"},
                         0},
        // the release is skipped: the path stays with the plug-in
        MissingEntryCase{"REALUnlockString",
                         [](Host& h) {
                           // The length is still right without the release: kPath has 19
                           // characters and PathLength answers 19. Only the string's release is
                           // lost, so the two uses leave two strings behind.
                           EXPECT_EQ(h.CallGlobal("PathLength", {h.Folder(kPath)}).AsInt(),
                                     static_cast<int32_t>(kPath.size()));
                         },
                         {},
                         1},
        // nil string, and no encoding is set on nothing
        MissingEntryCase{"REALBuildString",
                         [](Host& h) {
                           EXPECT_TRUE(h.CallGlobal("MakeString", {h.Str("hello"), 5, 0x0600}).IsNil());
                         },
                         {"REALSetStringEncoding"},
                         0},
        // the string is made; its encoding stays unset
        MissingEntryCase{"REALSetStringEncoding",
                         [](Host& h) {
                           Value s = h.CallGlobal("MakeString", {h.Str("hello"), 5, 0x0600});
                           // A failed ASSERT returns from this lambda and not from the test, so
                           // the counts in the test body are still checked afterwards. It also
                           // keeps Text and Encoding from being called on a nil string.
                           ASSERT_FALSE(s.IsNil());
                           EXPECT_EQ(h.Text(s), "hello");
                           EXPECT_EQ(h.Encoding(s), standin::kEncodingNotSet);
                         },
                         {},
                         0}),
    [](const ::testing::TestParamInfo<MissingEntryCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and wants each to
      // be unique. The entry point names meet both rules, so they can be used directly.
      return std::string(info.param.entry);
    });

// ---------------------------------------------------------------------------
// The host version: asked afresh by HostVersion, once per load by
// CachedHostVersion. The Probe answers it in hundredths.

struct VersionCase {
  std::optional<double> version;
  // The version as the Probe reports it, multiplied by 100: 5.5 gives 550 and 2006.04 gives
  // 200604. A host that cannot be asked gives 0.
  int32_t hundredths;
};

class HostVersionQueries : public ::testing::TestWithParam<VersionCase> {};

TEST_P(HostVersionQueries, HostVersionAsksEveryTimeCachedOnlyOnce) {
  const VersionCase& c = GetParam();
  Host h = LoadProbe(c.version);
  // Start-up: one cached question, then one per class handed over.
  EXPECT_EQ(CountOf(h.CallLog(), "REALGetRBVersion"), c.version ? 1 + 3 : 0);
  const int lookupsAtLoad = h.LookupCount("REALGetRBVersion");
  // Once found, the entry point serves all four questions of the start-up with one look-up. When
  // it is missing, each question looks it up again: one for the cached version and three for the
  // classes, so 4.
  EXPECT_EQ(lookupsAtLoad, c.version ? 1 : 1 + 3);

  // Clears the calls but not the look-up counts, which is why the checks below compare look-ups
  // with lookupsAtLoad instead of with 0.
  h.ClearCallLog();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.CallGlobal("CachedHostVersion").AsInt(), c.hundredths);
  EXPECT_EQ(CountOf(h.CallLog(), "REALGetRBVersion"), 0);
  // A missing REALGetRBVersion is not asked again: its 0.0 is cached too.
  EXPECT_EQ(h.LookupCount("REALGetRBVersion"), lookupsAtLoad);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.CallGlobal("HostVersion").AsInt(), c.hundredths);
  EXPECT_EQ(CountOf(h.CallLog(), "REALGetRBVersion"), c.version ? 3 : 0);
  // With the entry point missing, each fresh question adds a look-up, so the count goes from 4 to
  // 7. With it present the count stays at 1 while the call log grows by three.
  EXPECT_EQ(h.LookupCount("REALGetRBVersion"), lookupsAtLoad + (c.version ? 0 : 3));
}

INSTANTIATE_TEST_SUITE_P(Versions, HostVersionQueries,
                         ::testing::Values(VersionCase{std::nullopt, 0}, VersionCase{5.5, 550},
                                           VersionCase{2006.04, 200604},
                                           VersionCase{2010.0, 201000}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                           // The hundredths serve as the name because a version such as 5.5
                           // contains a dot, which GoogleTest does not allow in a test name.
                           return info.param.version ? std::to_string(info.param.hundredths)
                                                     : std::string("absent");
                         });

// Two loads at once share no state: each binds its own host's entry points and
// caches its own host's version.
TEST(HostVersionQueries, EachLoadCachesItsOwnHost) {
  // Both hosts are loaded before either is checked. If the two loads shared their bindings or the
  // cached version, the second load would spoil the answers of the first.
  Host older = LoadProbe(5.5);
  Host newer = LoadProbe(2010.0);
  for (const Host* h : {&older, &newer}) {
    EXPECT_EQ(ClassNames(*h), kProbeClasses);
    EXPECT_EQ(h->LookupCount("PluginRegisterClass"), 1);
  }
  // The shared method appears as a global method only below 2006.04. Finding it in one host and
  // not in the other shows that each registration followed its own host's version.
  EXPECT_NE(older.FindGlobal("ProbeQRT_Twice"), nullptr);
  EXPECT_EQ(newer.FindGlobal("ProbeQRT_Twice"), nullptr);
  EXPECT_EQ(older.CallGlobal("CachedHostVersion").AsInt(), 550);
  EXPECT_EQ(newer.CallGlobal("CachedHostVersion").AsInt(), 201000);
}

// ---------------------------------------------------------------------------
// NewHostString

TEST(NewHostString, NoBytesGiveNilWithoutAskingTheHost) {
  Host h = LoadProbe();
  struct Case {
    const char* label;
    Value bytes;
    int32_t length;
  };
  // The nil and the length conditions are tried separately and together. Either one alone must
  // give nil, so real bytes with length 0 or -1 are refused just like nil bytes with length 5.
  const Case cases[] = {
      {"nil bytes", Value::Nil(), 5},
      {"nil bytes, length 0", Value::Nil(), 0},
      {"length 0", h.Str("hello"), 0},
      {"negative length", h.Str("hello"), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Cleared after the strings for the cases were made, and again for each case, so that an entry
    // in the log can only come from this call of MakeString.
    h.ClearCallLog();
    EXPECT_TRUE(h.CallGlobal("MakeString", {c.bytes, c.length, 0x0600}).IsNil());
    EXPECT_TRUE(h.CallLog().empty()) << h.CallLog().front();
  }
  // The look-up counts go back to the load, so these lines also show that the start-up builds no
  // host strings.
  EXPECT_EQ(h.LookupCount("REALBuildString"), 0);
  EXPECT_EQ(h.LookupCount("REALSetStringEncoding"), 0);
}

TEST(NewHostString, BuildsTheBytesThenSetsTheEncoding) {
  Host h = LoadProbe();
  struct Case {
    std::string bytes;
    int32_t length;
    uint32_t encoding;
    const char* encodingLog;
  };
  // The length decides how much is copied: "hello world" with 5 gives "hello". The second case
  // holds a zero byte and 0xFF and must keep all four bytes, which fails if the text is treated as
  // ending at the zero. Its explicit size keeps std::string from stopping there too.
  const Case cases[] = {
      {"hello world", 5, standin::kEncodingASCII, "REALSetStringEncoding(0x0600)"},
      {std::string("a\0b\xff", 4), 4, standin::kEncodingUnknown, "REALSetStringEncoding(0xFFFF)"},
      // Encoding 0 is a real encoding, set like any other.
      {"x", 1, standin::kEncodingMacRoman, "REALSetStringEncoding(0x0000)"},
      {"utf", 3, standin::kEncodingUTF8, "REALSetStringEncoding(0x8000100)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encodingLog);
    h.ClearCallLog();
    Value s = h.CallGlobal("MakeString", {h.Str(c.bytes), c.length,
                                          static_cast<int32_t>(c.encoding)});
    ASSERT_FALSE(s.IsNil());
    EXPECT_EQ(h.Text(s), c.bytes.substr(0, static_cast<std::size_t>(c.length)));
    EXPECT_EQ(h.Encoding(s), c.encoding);
    // The whole log is compared, so the string must be built first, its encoding set second, and
    // nothing else called. For the first case that is REALBuildString(5) and then
    // REALSetStringEncoding(0x0600).
    const std::vector<std::string> expected = {
        "REALBuildString(" + std::to_string(c.length) + ")", c.encodingLog};
    EXPECT_EQ(h.CallLog(), expected);
  }
  EXPECT_TRUE(h.LeakedStrings().empty()) << h.LeakedStrings().front();
  EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

TEST(NewHostString, HostThatCannotBuildGivesNilAndSetsNoEncoding) {
  Host h = LoadProbe();
  // Here the entry point exists and is called but yields no string, unlike the MissingEntryPoint
  // case, where there is nothing to call. Both paths must end in nil without setting an encoding.
  h.FailBuildString(true);
  h.ClearCallLog();
  EXPECT_TRUE(h.CallGlobal("MakeString", {h.Str("hello"), 5, 0x0600}).IsNil());
  EXPECT_EQ(h.CallLog(), std::vector<std::string>{"REALBuildString(5)"});
}

// ---------------------------------------------------------------------------
// Registration across host versions: method tables in the old 12-byte form
// below 5.9; shared methods as "<class>_<method>" global methods below 2006.04.

struct HostVersionCase {
  const char* label;
  std::optional<double> version;
  bool oldMethodRecords;   // below 5.9
  bool sharedAsGlobals;    // below 2006.04
};

// The versions sit on both sides of each limit. 5.9 and 2006.04 are the first with the newer
// behaviour, and 2006.03 is just below the second limit. A missing version counts as 0, so it
// takes both older paths.
const HostVersionCase kHostVersions[] = {
    {"absent", std::nullopt, true, true},  {"v5_5", 5.5, true, true},
    {"v5_9", 5.9, false, true},            {"v2006_03", 2006.03, false, true},
    {"v2006_04", 2006.04, false, false},   {"v2010", 2010.0, false, false},
};

class RegistrationAcrossVersions : public ::testing::TestWithParam<HostVersionCase> {
 protected:
  // Each test loads the plug-in anew, because registration changes the class records in place. The
  // optional lets the host be built here, where the parameter is known, and not together with the
  // fixture.
  void SetUp() override { host_.emplace(LoadProbe(GetParam().version)); }
  Host& h() { return *host_; }
  std::optional<Host> host_;
};

// The method table as the record now holds it, read in the form the host
// expects: 12-byte records below 5.9, 16-byte records with flags otherwise.
void ExpectLiveMethodTable(const records::Class& record, const std::vector<std::string>& expected,
                           bool oldForm) {
  // The loop indexes the table by the expected size, so a wrong count has to stop the helper
  // before it reads past the end. The ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(record.methodCount, static_cast<int32_t>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    if (oldForm) {
      // The form decides where each row starts: row 1 is at byte 12 in the old form and at byte 16
      // in the newer one. Reading a table in the wrong form would take its pointers from the
      // middle of a row.
      const auto* table = static_cast<const records::OldHostMethod*>(record.methods);
      ASSERT_NE(table[i].declaration, nullptr);
      EXPECT_EQ(std::string(table[i].declaration), expected[i]);
      EXPECT_NE(table[i].function, 0u);
    } else {
      const auto* table = static_cast<const records::Method*>(record.methods);
      ASSERT_NE(table[i].declaration, nullptr);
      EXPECT_EQ(std::string(table[i].declaration), expected[i]);
      EXPECT_NE(table[i].function, 0u);
      EXPECT_EQ(table[i].flags, 4);
    }
  }
}

TEST_P(RegistrationAcrossVersions, MethodTablesInTheFormTheHostReads) {
  const HostVersionCase& c = GetParam();
  EXPECT_EQ(ClassNames(h()), kProbeClasses);

  const auto& probe = h().GetClass("ProbeQRT");
  EXPECT_EQ(Declarations(probe.methods), kProbeMethods);
  for (const MethodInfo& m : probe.methods) {
    // The old rows have no room for flags, so the host reports none, which is different from
    // reporting 0.
    EXPECT_EQ(m.flags, c.oldMethodRecords ? std::nullopt : std::optional<int32_t>(4))
        << m.declaration;
  }
  // The checks above use what the host read at registration. These look at the records themselves,
  // so that a table which was right when handed over but changed later is noticed as well.
  ExpectLiveMethodTable(LiveRecord(h(), "ProbeQRT"), kProbeMethods, c.oldMethodRecords);
  ExpectLiveMethodTable(LiveRecord(h(), "ProbePlainQRT"), kPlainMethods, c.oldMethodRecords);
  EXPECT_EQ(Declarations(h().GetClass("ProbePlainQRT").methods), kPlainMethods);
  // A class without methods is still registered.
  EXPECT_TRUE(h().GetClass("ProbeEmptySharedQRT").methods.empty());

  // The setters survive the conversion: assignment reaches them.
  Object probeObject = h().NewObject("ProbeQRT");
  h().Assign(probeObject, "Level", 77);
  EXPECT_EQ(h().Call(probeObject, "Level").AsInt(), 77);
  EXPECT_EQ(h().Call(probeObject, "Add", {40, 2}).AsInt(), 42);
  Object plainObject = h().NewObject("ProbePlainQRT");
  h().Assign(plainObject, "Value", -5);
  EXPECT_EQ(h().Call(plainObject, "Value").AsInt(), -5);
  EXPECT_TRUE(h().Call(plainObject, "IsPlain").AsBool());
  EXPECT_TRUE(h().Errors().empty()) << h().Errors().front();
}

TEST_P(RegistrationAcrossVersions, OtherTablesGoToTheHostAsTheyAre) {
  const auto& probe = h().GetClass("ProbeQRT");
  EXPECT_EQ(probe.version, 9);
  EXPECT_EQ(probe.flags, 4);
  ASSERT_EQ(probe.properties.size(), 2u);
  const standin::PropertyInfo* count = probe.FindProperty("Count");
  ASSERT_NE(count, nullptr);
  EXPECT_TRUE(count->HasStandardGetter());
  EXPECT_TRUE(count->HasStandardSetter());
  // Count uses the host's standard accessors, so its param tells the host which byte offset in the
  // instance data to read and write. Tag has functions of its own and carries 0 here.
  EXPECT_EQ(count->param, kCountField);
  const standin::PropertyInfo* tag = probe.FindProperty("Tag");
  ASSERT_NE(tag, nullptr);
  EXPECT_FALSE(tag->HasStandardGetter());
  EXPECT_FALSE(tag->HasStandardSetter());
  EXPECT_EQ(tag->param, 0);
  ASSERT_EQ(probe.events.size(), 1u);
  EXPECT_EQ(probe.events[0].declaration, "Fired(code as integer)");
  ASSERT_EQ(probe.constants.size(), 1u);
  EXPECT_EQ(probe.constants[0].declaration, "kProbeAnswer = 42");
}

TEST_P(RegistrationAcrossVersions, SharedMethodsAsTheHostKnowsThem) {
  const HostVersionCase& c = GetParam();
  const auto& probe = h().GetClass("ProbeQRT");
  const records::Class& record = LiveRecord(h(), "ProbeQRT");
  const MethodInfo* twice = h().FindGlobal("ProbeQRT_Twice");
  const MethodInfo* mode = h().FindGlobal("ProbeQRT_Mode");
  if (c.sharedAsGlobals) {
    // Both the pointer and the count have to be cleared, in the host's view and in the record, so
    // that a host below 2006.04 finds no shared methods in the class.
    EXPECT_TRUE(probe.sharedMethodTableNil);
    EXPECT_EQ(probe.sharedMethodCount, 0);
    EXPECT_EQ(record.sharedMethods, nullptr);
    EXPECT_EQ(record.sharedMethodCount, 0);

    ASSERT_NE(twice, nullptr);
    ASSERT_NE(mode, nullptr);
    // The new name is put in front of the whole declaration, parameters and return type included:
    // "Twice(x as integer) as integer" becomes "ProbeQRT_Twice(x as integer) as integer".
    EXPECT_EQ(twice->declaration, "ProbeQRT_Twice(x as integer) as integer");
    EXPECT_EQ(mode->declaration, "ProbeQRT_Mode as integer");
    // Global methods keep the 16-byte form, flags included, and lose setters.
    for (const MethodInfo* m : {twice, mode}) {
      const auto* live = static_cast<const records::Method*>(m->record);
      EXPECT_EQ(live->flags, 4) << m->declaration;
      EXPECT_EQ(live->setter, 0u) << m->declaration;
      EXPECT_EQ(std::string(live->declaration), m->declaration);
    }
    EXPECT_THROW(h().AssignGlobal("ProbeQRT_Mode", 3), standin::Error);
    EXPECT_EQ(h().CallGlobal("ProbeQRT_Twice", {21}).AsInt(), 42);
    // Still 0 after the refused assignment of 3, so the attempt did not reach the Probe's setter.
    EXPECT_EQ(h().CallGlobal("ProbeQRT_Mode").AsInt(), 0);

    std::vector<std::string> expected = {"ProbeQRT_Twice(x as integer) as integer",
                                         "ProbeQRT_Mode as integer"};
    // The module's own methods come last because they are registered after the classes, while a
    // class's shared methods are registered along with it.
    expected.insert(expected.end(), kModuleGlobals.begin(), kModuleGlobals.end());
    EXPECT_EQ(Declarations(h().GlobalMethods()), expected);
  } else {
    EXPECT_FALSE(probe.sharedMethodTableNil);
    EXPECT_EQ(probe.sharedMethodCount, 2);
    EXPECT_EQ(Declarations(probe.sharedMethods), kProbeSharedMethods);
    for (const MethodInfo& m : probe.sharedMethods) EXPECT_EQ(m.flags, 4) << m.declaration;
    EXPECT_EQ(twice, nullptr);
    EXPECT_EQ(mode, nullptr);
    EXPECT_EQ(h().CallShared("ProbeQRT", "Twice", {21}).AsInt(), 42);
    // The shared setter is kept; the host calls it with the new value.
    ASSERT_NE(probe.sharedMethods[1].setter, nullptr);
    // A shared method belongs to no object, so its setter takes just the new value. The cast must
    // match the Probe's function exactly, since calling through another signature is undefined.
    reinterpret_cast<void (*)(int32_t)>(probe.sharedMethods[1].setter)(31);
    EXPECT_EQ(h().CallShared("ProbeQRT", "Mode").AsInt(), 31);
    EXPECT_EQ(Declarations(h().GlobalMethods()), kModuleGlobals);
  }

  // Without a shared method table: untouched, whatever the version.
  const auto& plain = h().GetClass("ProbePlainQRT");
  EXPECT_TRUE(plain.sharedMethodTableNil);
  EXPECT_EQ(plain.sharedMethodCount, 0);

  // A table with a count of 0: cleared below 2006.04, kept as it is above,
  // and its hidden row never registered.
  const auto& empty = h().GetClass("ProbeEmptySharedQRT");
  EXPECT_EQ(empty.sharedMethodTableNil, c.sharedAsGlobals);
  EXPECT_EQ(empty.sharedMethodCount, 0);
  EXPECT_TRUE(empty.sharedMethods.empty());
  for (const MethodInfo& g : h().GlobalMethods()) {
    // Searches the whole declaration, so the row would also be found under a
    // "ProbeEmptySharedQRT_" prefix.
    EXPECT_EQ(g.declaration.find("Ghost"), std::string::npos) << g.declaration;
  }
  EXPECT_TRUE(h().Errors().empty()) << h().Errors().front();
}

TEST_P(RegistrationAcrossVersions, CallOrder) {
  const HostVersionCase& c = GetParam();
  // The cached question comes once, the fresh one once per class handed over.
  const std::string asked = "REALGetRBVersion";
  std::vector<std::string> expected = {"RegisterPluginVersion(9)"};
  // Two questions come before the first class: the one that fills the cache and the fresh one for
  // ProbeQRT. With one more before each of the other two classes, the log holds four. A host
  // without the entry point logs none.
  if (c.version) expected.insert(expected.end(), {asked, asked});
  expected.push_back("PluginRegisterClass(ProbeQRT)");
  if (c.sharedAsGlobals) {
    expected.push_back("PluginRegisterMethod(ProbeQRT_Twice(x as integer) as integer)");
    expected.push_back("PluginRegisterMethod(ProbeQRT_Mode as integer)");
  }
  if (c.version) expected.push_back(asked);
  expected.push_back("PluginRegisterClass(ProbePlainQRT)");
  if (c.version) expected.push_back(asked);
  expected.push_back("PluginRegisterClass(ProbeEmptySharedQRT)");
  for (const std::string& g : kModuleGlobals) expected.push_back("PluginRegisterMethod(" + g + ")");
  EXPECT_EQ(h().CallLog(), expected);
}

INSTANTIATE_TEST_SUITE_P(Hosts, RegistrationAcrossVersions, ::testing::ValuesIn(kHostVersions),
                         [](const ::testing::TestParamInfo<HostVersionCase>& info) {
                           return std::string(info.param.label);
                         });

// Without REALGetRBVersion every question is a look-up, so the look-ups show
// that each class binds PluginRegisterClass before it asks the version.
TEST(RegistrationOrder, PluginRegisterClassIsBoundBeforeTheVersionIsAsked) {
  // A name that is found appears in this list once, at its first use, and one that is missing
  // appears at every use. PluginRegisterMethod is therefore listed once although seven methods go
  // through it, two shared and five global.
  Host h = LoadProbe(std::nullopt);
  const std::vector<std::string> expected = {
      "RegisterPluginVersion",
      "REALGetRBVersion",      // the cached version
      "PluginRegisterClass",   // ProbeQRT: bound first...
      "REALGetRBVersion",      // ...then asked
      "PluginRegisterMethod",  // its shared methods, as global methods
      "REALGetRBVersion",      // ProbePlainQRT
      "REALGetRBVersion",      // ProbeEmptySharedQRT
  };
  EXPECT_EQ(h.Lookups(), expected);
}

TEST(RegistrationOrder, MissingPluginRegisterClassIsAskedForEachClassBeforeTheVersion) {
  // With PluginRegisterClass missing, its look-up returns for each class, which shows the order
  // for all three. ProbeQRT's shared methods are still registered as global methods, though the
  // class itself cannot be.
  Host h = LoadProbe(std::nullopt, {"PluginRegisterClass"});
  const std::vector<std::string> expected = {
      "RegisterPluginVersion", "REALGetRBVersion",
      "PluginRegisterClass",   "REALGetRBVersion", "PluginRegisterMethod",  // ProbeQRT
      "PluginRegisterClass",   "REALGetRBVersion",                          // ProbePlainQRT
      "PluginRegisterClass",   "REALGetRBVersion",                          // ProbeEmptySharedQRT
  };
  EXPECT_EQ(h.Lookups(), expected);
}

// A host without the registration entry points: what it lacks is skipped, the
// rest still registers, nothing breaks.
TEST(RegistrationWithoutEntryPoints, SkipsWhatTheHostLacks) {
  struct Case {
    std::optional<double> version;
    std::set<std::string> missing;
  };
  const Case cases[] = {
      {2010.0, {"PluginRegisterClass"}},
      {2006.03, {"PluginRegisterClass"}},
      {5.5, {"PluginRegisterClass"}},
      {2010.0, {"PluginRegisterMethod"}},
      {2006.03, {"PluginRegisterMethod"}},
      {5.5, {"PluginRegisterClass", "PluginRegisterMethod"}},
  };
  for (const Case& c : cases) {
    const bool noClasses = c.missing.count("PluginRegisterClass") != 0;
    const bool noMethods = c.missing.count("PluginRegisterMethod") != 0;
    // Reads the version without checking that there is one, so every case in the table above must
    // give a version.
    const bool sharedAsGlobals = *c.version < 2006.04;
    SCOPED_TRACE(VersionLabel(c.version) + (noClasses ? " without classes" : "") +
                 (noMethods ? " without methods" : ""));
    Host h = LoadProbe(c.version, c.missing);
    EXPECT_EQ(ClassNames(h), noClasses ? std::vector<std::string>{} : kProbeClasses);
    std::vector<std::string> globals;
    if (!noMethods) {
      if (sharedAsGlobals) {
        globals = {"ProbeQRT_Twice(x as integer) as integer", "ProbeQRT_Mode as integer"};
      }
      globals.insert(globals.end(), kModuleGlobals.begin(), kModuleGlobals.end());
    }
    EXPECT_EQ(Declarations(h.GlobalMethods()), globals);
    EXPECT_EQ(h.LookupCount("PluginRegisterClass"), noClasses ? 3 : 1);
    // Each registration looks up a missing entry point again, so the look-ups count the attempts:
    // 2 + 5 = 7 below 2006.04 and 5 from there on. When the entry point is found, one look-up
    // serves them all.
    const int methodRegistrations = (sharedAsGlobals ? 2 : 0) + 5;
    EXPECT_EQ(h.LookupCount("PluginRegisterMethod"), noMethods ? methodRegistrations : 1);
    if (!noClasses && sharedAsGlobals) {
      // The class still went over without its shared methods.
      EXPECT_TRUE(h.GetClass("ProbeQRT").sharedMethodTableNil);
    }
    EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
  }
}

// ---------------------------------------------------------------------------
// InstanceData: the object's address plus the offset that the host wrote.

class InstanceDataAtHostOffset : public ::testing::TestWithParam<int32_t> {};

TEST_P(InstanceDataAtHostOffset, FunctionsAndTheHostMeetInTheSameFields) {
  const int32_t offset = GetParam();
  Host h = LoadProbe(2010.0, {}, offset);
  // The record held 0 when it was handed over, and the host wrote the offset into it afterwards.
  // The plug-in therefore has to read the offset from the record when it is needed, not keep a
  // copy from before registration.
  EXPECT_EQ(h.GetClass("ProbeQRT").instanceDataOffsetInRecord, 0);
  EXPECT_EQ(LiveRecord(h, "ProbeQRT").instanceDataOffset, offset);

  Object a = h.NewObject("ProbeQRT");
  // The second object shows that the functions work on the object they are given: what is stamped,
  // counted or tagged in one must not turn up in the other.
  Object b = h.NewObject("ProbeQRT");
  h.Call(a, "Stamp");
  EXPECT_EQ(h.ReadField(a, kStampField), kStampMark);
  EXPECT_EQ(h.ReadField(b, kStampField), 0);

  // Standard accessors: the host writes, the function reads, and back.
  h.SetProperty(a, "Count", 41);
  h.SetProperty(b, "Count", 7);
  EXPECT_EQ(h.Call(a, "ReadCount").AsInt(), 41);
  h.Call(a, "BumpCount");
  EXPECT_EQ(h.GetProperty(a, "Count").AsInt(), 42);
  EXPECT_EQ(h.ReadField(a, kCountField), 42);
  EXPECT_EQ(h.Call(b, "ReadCount").AsInt(), 7);

  // Function accessors and a method setter keep their values in the block.
  h.SetProperty(a, "Tag", 1234);
  EXPECT_EQ(h.GetProperty(a, "Tag").AsInt(), 1234);
  EXPECT_EQ(h.ReadField(a, kTagField), 1234);
  // The opposite direction: the host writes the raw field, and the Probe's getter must find -9
  // there. This fails if the getter uses another offset or another object's data.
  h.WriteField(b, kTagField, -9);
  EXPECT_EQ(h.GetProperty(b, "Tag").AsInt(), -9);
  h.Assign(a, "Level", 5);
  EXPECT_EQ(h.ReadField(a, kLevelField), 5);

  Object plain = h.NewObject("ProbePlainQRT");
  h.Assign(plain, "Value", 99);
  // Value is the first field of this class's data, so it is read at 0. The host adds the instance
  // data offset itself.
  EXPECT_EQ(h.ReadField(plain, 0), 99);
  EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

// 24 is LoadProbe's default. The values on both sides of it make sure that code with a fixed
// offset cannot pass all three.
INSTANTIATE_TEST_SUITE_P(Offsets, InstanceDataAtHostOffset, ::testing::Values(8, 24, 100));

}  // namespace
