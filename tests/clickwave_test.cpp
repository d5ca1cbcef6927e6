// Clickwave through the stand-in host: the class AppleRemoteQRT as the host reads
// it at registration, the fixed answers of its methods, Handle on the host's own
// accessors, loading on old hosts and on hosts lacking entry points.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "standin_host.h"
#include "test_support.h"

namespace {

using standin::Host;
using standin::Object;
using standin::Options;
using standin::Type;
using standin::Value;

const char* const kClassName = "AppleRemoteQRT";

// Every call loads the plug-in into a new host, so no test depends on what another one did.
Host LoadClickwave(const Options& options = {}) { return Host::Load(CLICKWAVE_PLUGIN, options); }

// An empty version stands for a host that has no REALGetRBVersion at all, which differs from a
// host reporting a low number.
Options WithVersion(std::optional<double> version) {
  Options options;
  options.version = version;
  return options;
}

// The method table the host must see, row by row.
struct MethodRow {
  // Compared as exact text, so spacing and letter case count.
  const char* declaration;
  bool hasSetter;
  // The name and result that parsing the declaration must yield. They are written out separately,
  // so the parsed form is checked against something other than itself.
  const char* name;
  Type result;
};
// The order is part of the expectation, because rows are compared by index. Type::None marks a
// method that returns nothing.
const MethodRow kMethods[] = {
    {"remoteId as integer",              true,  "remoteId",              Type::Integer},
    {"isRemoteAvailable as boolean",     false, "isRemoteAvailable",     Type::Boolean},
    {"isListeningToRemote as boolean",   true,  "isListeningToRemote",   Type::Boolean},
    {"isOpenInExclusiveMode as boolean", true,  "isOpenInExclusiveMode", Type::Boolean},
    {"startListening",                   false, "startListening",        Type::None},
    {"stopListening",                    false, "stopListening",         Type::None},
};

const char* const kConstants[] = {
    "kRemoteButtonVolumePlus = 0",  "kRemoteButtonVolumeMinus = 1", "kRemoteButtonMenu = 2",
    "kRemoteButtonPlay = 3",        "kRemoteButtonRight = 4",       "kRemoteButtonLeft = 5",
    "kRemoteButtonRightHold = 6",   "kRemoteButtonLeftHold = 7",    "kRemoteButtonMenuHold = 8",
    "kRemoteButtonPlaySleep = 9",   "kRemoteControlSwitched = 10",
};

// Checks the method table against kMethods; flags only when read as 16-byte records.
void ExpectMethodTable(const standin::ClassInfo& cls, bool oldHost) {
  // The loop indexes cls.methods up to the length of kMethods, so a shorter table has to stop
  // here. A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(cls.methods.size(), std::size(kMethods));
  EXPECT_EQ(cls.oldHostMethodRecords, oldHost);
  for (size_t i = 0; i < std::size(kMethods); ++i) {
    // Rows are numbered from 1 in failure messages, while the index starts at 0.
    SCOPED_TRACE("method " + std::to_string(i + 1));
    const standin::MethodInfo& m = cls.methods[i];
    const MethodRow& row = kMethods[i];
    EXPECT_EQ(m.declaration, row.declaration);
    EXPECT_NE(m.function, nullptr);
    EXPECT_EQ(m.setter != nullptr, row.hasSetter);
    if (oldHost) {
      // Old records have no flags field, so the host must report none rather than some default
      // number.
      EXPECT_FALSE(m.flags.has_value());
    } else {
      // Fatal, because the next line dereferences the optional. The parsed declaration below is
      // guarded in the same way.
      ASSERT_TRUE(m.flags.has_value());
      EXPECT_EQ(*m.flags, 4);
    }
    ASSERT_TRUE(m.parsed.has_value()) << m.parseError;
    EXPECT_EQ(m.parsed->name, row.name);
    // Holds for rows with a setter too: the assigned value is not part of the declaration.
    EXPECT_TRUE(m.parsed->params.empty());
    EXPECT_EQ(m.parsed->result, row.result);
  }
}

// Every getter's fixed answer, whatever has happened to the object.
void ExpectFixedAnswers(Host& h, Object obj) {
  // The answers are the zero value of each type. Callers repeat this after calls and assignments
  // to show that nothing has leaked into a getter.
  EXPECT_EQ(h.Call(obj, "remoteId").AsInt(), 0);
  EXPECT_FALSE(h.Call(obj, "isRemoteAvailable").AsBool());
  EXPECT_FALSE(h.Call(obj, "isListeningToRemote").AsBool());
  EXPECT_FALSE(h.Call(obj, "isOpenInExclusiveMode").AsBool());
}

// --- registration ---

TEST(ClickwaveRegistration, RegistersOnlyAppleRemoteAndNoGlobalMethods) {
  Host h = LoadClickwave();
  EXPECT_EQ(h.InterfaceVersion(), 9);
  ASSERT_EQ(h.Classes().size(), 1u);
  EXPECT_EQ(h.Classes()[0].name, kClassName);
  EXPECT_TRUE(h.GlobalMethods().empty());
  // The exact list also fixes the order: the announcement comes first and the class last. The
  // version is asked twice, once for the cached value and once afresh at the hand-over.
  EXPECT_EQ(h.CallLog(),
            (std::vector<std::string>{"RegisterPluginVersion(9)", "REALGetRBVersion",
                                      "REALGetRBVersion", "PluginRegisterClass(AppleRemoteQRT)"}));
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

TEST(ClickwaveRegistration, ClassRecordFields) {
  Options options;
  // A chosen value, so that the offset checked below is known to come from these options and not
  // from a default.
  options.instanceDataOffset = 40;
  Host h = LoadClickwave(options);
  const standin::ClassInfo& cls = h.GetClass(kClassName);
  EXPECT_EQ(cls.version, 9);
  EXPECT_EQ(cls.zero8, 0u);
  EXPECT_EQ(cls.instanceDataSize, 4);  // AppleRemoteData: the 32-bit Handle only
  // The plug-in leaves its own offset field at 0. The 40 on the next line is the offset the host
  // settled on.
  EXPECT_EQ(cls.instanceDataOffsetInRecord, 0);
  EXPECT_EQ(cls.instanceDataOffset, 40);
  EXPECT_NE(cls.constructor, nullptr);
  EXPECT_NE(cls.destructor, nullptr);
  for (uintptr_t zero : cls.zero52) EXPECT_EQ(zero, 0u);
  EXPECT_EQ(cls.flags, 4);
  EXPECT_EQ(cls.zero84, 0u);
  EXPECT_EQ(cls.zero88, 0u);
  // A null table, a count of 0 and an empty list are checked separately, since a class can also
  // have a table that is present but has a count of 0.
  EXPECT_TRUE(cls.sharedMethodTableNil);
  EXPECT_EQ(cls.sharedMethodCount, 0);
  EXPECT_TRUE(cls.sharedMethods.empty());
}

TEST(ClickwaveRegistration, MethodTableWithThreeSetters) {
  Host h = LoadClickwave();
  ExpectMethodTable(h.GetClass(kClassName), /*oldHost=*/false);
}

TEST(ClickwaveRegistration, HandleOnTheStandardAccessors) {
  Host h = LoadClickwave();
  const standin::ClassInfo& cls = h.GetClass(kClassName);
  ASSERT_EQ(cls.properties.size(), 1u);
  const standin::PropertyInfo& p = cls.properties[0];
  EXPECT_EQ(p.zero0, 0u);
  EXPECT_EQ(p.name, "Handle");
  EXPECT_EQ(p.type, "Integer");
  EXPECT_EQ(p.flags, 6);
  // Standard accessors mean that the host reads and writes the field itself, without calling the
  // plug-in. The param of 0 below is then the field's offset in the instance data.
  EXPECT_TRUE(p.HasStandardGetter());
  EXPECT_TRUE(p.HasStandardSetter());
  EXPECT_EQ(p.param, 0);
  EXPECT_EQ(p.zero28, 0u);
  EXPECT_EQ(p.zero32, 0u);
  EXPECT_EQ(p.zero36, 0u);
}

TEST(ClickwaveRegistration, ButtonPressedEvent) {
  Host h = LoadClickwave();
  const standin::ClassInfo& cls = h.GetClass(kClassName);
  // Checked apart from the size, so that a missing table and an empty one give different failures.
  EXPECT_FALSE(cls.eventTableNil);
  ASSERT_EQ(cls.events.size(), 1u);
  EXPECT_EQ(cls.events[0].declaration, "ButtonPressed(ButtonID as integer, PressedDown as boolean)");
  EXPECT_EQ(cls.events[0].zero4, 0u);
}

TEST(ClickwaveRegistration, ElevenConstantsInOrder) {
  Host h = LoadClickwave();
  const standin::ClassInfo& cls = h.GetClass(kClassName);
  EXPECT_FALSE(cls.constantTableNil);
  // Guards the indexing in the loop, and catches a constant added to or dropped from the plug-in.
  ASSERT_EQ(cls.constants.size(), std::size(kConstants));
  for (size_t i = 0; i < std::size(kConstants); ++i) {
    SCOPED_TRACE("constant " + std::to_string(i + 1));
    const standin::ConstantInfo& c = cls.constants[i];
    EXPECT_EQ(c.declaration, kConstants[i]);
    // Independently of the table above: the values run 0 to 10.
    std::string suffix = " = " + std::to_string(i);
    // Without this guard a declaration shorter than the suffix would make the unsigned subtraction
    // below wrap, and substr would throw instead of reporting a failed check.
    ASSERT_GE(c.declaration.size(), suffix.size());
    // The suffix includes the equals sign and its spaces, so " = 0" does not match the end of
    // "kRemoteControlSwitched = 10".
    EXPECT_EQ(c.declaration.substr(c.declaration.size() - suffix.size()), suffix);
    // A reverse search limited to position 0 can match nowhere else, so this tests that the
    // declaration starts with k.
    EXPECT_EQ(c.declaration.rfind('k', 0), 0u);
    EXPECT_EQ(c.zero4, 0u);
    EXPECT_EQ(c.zero8, 0u);
  }
}

// Registration looks up only what it needs: the announcement, the version and
// the class hand-over; nothing for strings, paths, memory blocks or global methods.
TEST(ClickwaveRegistration, LooksUpOnlyWhatRegistrationNeeds) {
  Host h = LoadClickwave();
  // Lookups are compared in order and without repeats, unlike the call log, in which the version
  // query appears twice.
  EXPECT_EQ(h.Lookups(), (std::vector<std::string>{"RegisterPluginVersion", "REALGetRBVersion",
                                                   "PluginRegisterClass"}));
  EXPECT_EQ(h.LookupCount("RegisterPluginVersion"), 1);
  EXPECT_EQ(h.LookupCount("REALGetRBVersion"), 1);  // asked twice, bound once
  EXPECT_EQ(h.LookupCount("PluginRegisterClass"), 1);
  for (const char* name : {"REALBuildString", "REALSetStringEncoding", "REALUnlockString",
                           "REALpathFromFolderItem", "memoryBlockGetPtr", "PluginRegisterMethod"}) {
    EXPECT_EQ(h.LookupCount(name), 0) << name;
  }

  // Using the class asks the host for nothing more.
  Object obj = h.NewObject(kClassName);
  ExpectFixedAnswers(h, obj);
  h.Call(obj, "startListening");
  h.Assign(obj, "remoteId", 5);
  h.SetProperty(obj, "Handle", 3);
  h.Call(obj, "stopListening");
  h.Destroy(obj);
  // Still the three names from registration: creating, using and destroying the object led to no
  // further lookup.
  EXPECT_EQ(h.Lookups().size(), 3u);
}

// --- the class at run time ---

class AppleRemote : public ::testing::Test {
 protected:
  // The host is a member initializer and so is already loaded here. Google Test builds a new
  // fixture for each test, which gives each one its own host and object.
  void SetUp() override { obj = h.NewObject(kClassName); }
  // Runs after the test body, so the check sees the host as the test left it.
  void TearDown() override { test_support::ExpectHostClean(h); }
  Host h = LoadClickwave();
  Object obj;
};

TEST_F(AppleRemote, FixedAnswersBeforeAndAfterListening) {
  // Loading has already filled the log. Clearing it makes the final check cover just the calls
  // made in this test.
  h.ClearCallLog();
  ExpectFixedAnswers(h, obj);
  h.Call(obj, "stopListening");  // never listened: nothing happens
  ExpectFixedAnswers(h, obj);
  h.Call(obj, "startListening");
  ExpectFixedAnswers(h, obj);
  // A second start without a stop in between must be as harmless as the first.
  h.Call(obj, "startListening");
  ExpectFixedAnswers(h, obj);
  h.Call(obj, "stopListening");
  ExpectFixedAnswers(h, obj);
  // No host service was called: in particular nothing that would raise ButtonPressed.
  EXPECT_TRUE(h.CallLog().empty()) << h.CallLog().front();
}

// The setters exist and accept the value, but neither the getters nor the stored data may show it
// afterwards.
TEST_F(AppleRemote, AssignmentsChangeNothing) {
  h.ClearCallLog();
  struct Case {
    const char* method;
    Value value;
  };
  // The booleans are assigned true because false is already the fixed answer and would prove
  // nothing. The integers include a negative number and the upper limit.
  const Case cases[] = {
      {"remoteId", 5},
      {"remoteId", -1},
      {"remoteId", INT32_MAX},
      {"isListeningToRemote", true},
      {"isOpenInExclusiveMode", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " = " + c.value.Describe());
    h.Assign(obj, c.method, c.value);
    ExpectFixedAnswers(h, obj);
  }
  h.Call(obj, "startListening");
  // Repeated while listening, in case the setter behaved differently in that state.
  h.Assign(obj, "isListeningToRemote", true);
  ExpectFixedAnswers(h, obj);
  // Nothing was kept in the instance data either.
  EXPECT_EQ(h.ReadField(obj, 0), 0);
  EXPECT_EQ(h.GetProperty(obj, "Handle").AsInt(), 0);
  EXPECT_TRUE(h.CallLog().empty()) << h.CallLog().front();
}

TEST_F(AppleRemote, IsRemoteAvailableCannotBeAssigned) {
  // The method has no setter, so the host has to refuse the assignment rather than ignore it.
  EXPECT_THROW(h.Assign(obj, "isRemoteAvailable", true), standin::Error);
  EXPECT_FALSE(h.Call(obj, "isRemoteAvailable").AsBool());
}

TEST_F(AppleRemote, HandleHoldsWhatWasAssigned) {
  EXPECT_EQ(h.GetProperty(obj, "Handle").AsInt(), 0);
  // The limits show that all 32 bits and the sign survive. The 0 after INT32_MAX shows that an
  // earlier value is really overwritten.
  for (int32_t value : {7, -1, INT32_MIN, INT32_MAX, 0, 12345}) {
    h.SetProperty(obj, "Handle", value);
    EXPECT_EQ(h.GetProperty(obj, "Handle").AsInt(), value);
    EXPECT_EQ(h.ReadField(obj, 0), value);  // param 0: the first field of the block
  }
}

TEST_F(AppleRemote, HandleSurvivesEveryMethodAndIsPerObject) {
  Object other = h.NewObject(kClassName);
  h.SetProperty(obj, "Handle", 0x5A5A1234);
  // Different values in two live objects expose any storage shared between them.
  h.SetProperty(other, "Handle", -77);

  h.Call(obj, "startListening");
  h.Assign(obj, "remoteId", 9);
  h.Assign(obj, "isListeningToRemote", true);
  h.Assign(obj, "isOpenInExclusiveMode", true);
  ExpectFixedAnswers(h, obj);
  h.Call(obj, "stopListening");

  EXPECT_EQ(h.GetProperty(obj, "Handle").AsInt(), 0x5A5A1234);
  EXPECT_EQ(h.GetProperty(other, "Handle").AsInt(), -77);
  Object fresh = h.NewObject(kClassName);
  // Created while the other two hold non-zero handles, a new object must still start at 0.
  EXPECT_EQ(h.GetProperty(fresh, "Handle").AsInt(), 0);
  h.Destroy(other);
  // Destroying one object must leave the data of another untouched.
  EXPECT_EQ(h.GetProperty(obj, "Handle").AsInt(), 0x5A5A1234);
}

// --- old hosts and hosts lacking entry points ---

struct VersionCase {
  std::optional<double> version;
  // The expected form of the method table: true for records without flags, false for those with
  // them.
  bool oldHostRecords;
};
// Google Test finds this overload through the type's namespace and uses it to name the case in
// failure messages, instead of dumping raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
  if (c.version) *os << "version " << *c.version;
  else *os << "no REALGetRBVersion";
}

class ClickwaveHostVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ClickwaveHostVersion, MethodTableFormAndCalls) {
  Host h = LoadClickwave(WithVersion(GetParam().version));
  ASSERT_EQ(h.Classes().size(), 1u);
  const standin::ClassInfo& cls = h.GetClass(kClassName);
  // Run for both table forms against the same kMethods, so the conversion may drop the flags but
  // must keep rows, order and setters.
  ExpectMethodTable(cls, GetParam().oldHostRecords);
  // The conversion touches only the method table.
  EXPECT_EQ(cls.properties.size(), 1u);
  EXPECT_EQ(cls.events.size(), 1u);
  EXPECT_EQ(cls.constants.size(), std::size(kConstants));
  EXPECT_TRUE(cls.sharedMethodTableNil);
  EXPECT_TRUE(h.GlobalMethods().empty());

  // The host calls through the table it read.
  Object obj = h.NewObject(kClassName);
  // Calls and assignments here go through the pointers taken from the table, so a wrongly
  // converted row would show even if its declaration looked right.
  ExpectFixedAnswers(h, obj);
  h.Assign(obj, "isListeningToRemote", true);
  h.Call(obj, "startListening");
  ExpectFixedAnswers(h, obj);
  h.SetProperty(obj, "Handle", 42);
  EXPECT_EQ(h.GetProperty(obj, "Handle").AsInt(), 42);
  h.Destroy(obj);
  EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
}

// The limit lies at 5.9: 5.8999 still gets the old records and 5.9 itself the new ones. A host
// without a version is treated like an old one.
INSTANTIATE_TEST_SUITE_P(Versions, ClickwaveHostVersion,
                         ::testing::Values(VersionCase{5.5, true}, VersionCase{5.8999, true},
                                           VersionCase{1.0, true}, VersionCase{5.9, false},
                                           VersionCase{2006.04, false},
                                           VersionCase{std::nullopt, true}));

TEST(ClickwaveOldHost, NoVersionEntryPointIsAskedAgainAtEachUse) {
  Host h = LoadClickwave(WithVersion(std::nullopt));
  // Once for the cached version, once afresh at the hand-over; never bound.
  EXPECT_EQ(h.LookupCount("REALGetRBVersion"), 2);
  EXPECT_EQ(h.LookupCount("PluginRegisterClass"), 1);
  EXPECT_EQ(h.LookupCount("PluginRegisterMethod"), 0);
  // The version query is missing from the log although it was looked up twice, because there was
  // no function to call.
  EXPECT_EQ(h.CallLog(), (std::vector<std::string>{"RegisterPluginVersion(9)",
                                                   "PluginRegisterClass(AppleRemoteQRT)"}));
}

TEST(ClickwaveMissingEntryPoints, WithoutPluginRegisterClassNothingIsRegistered) {
  // One version on either side of the 5.9 limit, so the missing entry point is met with both forms
  // of the method table.
  for (std::optional<double> version : {std::optional<double>(2010.0), std::optional<double>(5.5)}) {
    SCOPED_TRACE(version ? std::to_string(*version) : "no version");
    Options options = WithVersion(version);
    options.missingEntryPoints = {"PluginRegisterClass"};
    Host h = LoadClickwave(options);
    // The announcement does not depend on the class hand-over and must still arrive.
    EXPECT_EQ(h.InterfaceVersion(), 9);
    EXPECT_TRUE(h.Classes().empty());
    // FindClass answers an unknown name with null, while NewObject below throws for it.
    EXPECT_EQ(h.FindClass(kClassName), nullptr);
    EXPECT_TRUE(h.GlobalMethods().empty());
    EXPECT_EQ(h.LookupCount("PluginRegisterClass"), 1);
    EXPECT_EQ(h.LookupCount("PluginRegisterMethod"), 0);
    EXPECT_THROW(h.NewObject(kClassName), standin::Error);
    EXPECT_TRUE(h.Errors().empty()) << h.Errors().front();
  }
}

TEST(ClickwaveMissingEntryPoints, WithoutAnnouncementTheClassIsStillRegistered) {
  Options options;
  options.missingEntryPoints = {"RegisterPluginVersion"};
  Host h = LoadClickwave(options);
  // No value at all, rather than 0, shows that the plug-in's announcement did not reach the host.
  EXPECT_FALSE(h.InterfaceVersion().has_value());
  ASSERT_EQ(h.Classes().size(), 1u);
  EXPECT_EQ(h.Classes()[0].name, kClassName);
  EXPECT_EQ(h.LookupCount("RegisterPluginVersion"), 1);
}

TEST(ClickwaveMissingEntryPoints, ResolverKnowingNothing) {
  Options options = WithVersion(std::nullopt);
  // Together with the absent version, this removes every service that registration asks for.
  // Loading must still finish normally.
  options.missingEntryPoints = {"RegisterPluginVersion", "PluginRegisterClass",
                                "PluginRegisterMethod"};
  Host h = LoadClickwave(options);
  EXPECT_FALSE(h.InterfaceVersion().has_value());
  EXPECT_TRUE(h.Classes().empty());
  EXPECT_TRUE(h.GlobalMethods().empty());
  // An empty log shows that the plug-in tested its lookups and called nothing.
  EXPECT_TRUE(h.CallLog().empty()) << h.CallLog().front();
}

}  // namespace
