// The stand-in host against its own small plug-in: loading, the host services,
// the records, objects, calls and the string bookkeeping.
#include <cstdio>
#include <cstring>
#include <string>

#include "standin_host.h"

namespace {

// Counts failed checks, plus one for an exception that reaches main. A failed CHECK only prints
// and adds to it, so the checks after it still run, and main turns the total into the exit status.
int failures = 0;

// The do/while (0) makes the macro one statement that takes a semicolon. It has a single
// parameter, so a comma inside braces must also stand inside parentheses, as the calls within
// Throws(...) do.
#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) {                                                   \
      std::printf("%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                    \
    }                                                                \
  } while (0)

// True only for standin::Error. Another type of exception passes through to main and ends the run
// there.
template <typename F>
bool Throws(F&& f) {
  try {
    f();
  } catch (const standin::Error&) {
    return true;
  }
  return false;
}

void ModernHost() {
  auto h = standin::Host::Load(STANDIN_SMOKE_PLUGIN);
  CHECK(h.InterfaceVersion() == 9);
  CHECK(h.CallLog().size() >= 4);
  CHECK(h.CallLog()[0] == "RegisterPluginVersion(9)");
  CHECK(h.CallLog()[1] == "REALGetRBVersion");
  CHECK(h.CallLog()[2] == "PluginRegisterClass(SmokeQRT)");
  CHECK(h.LookupCount("RegisterPluginVersion") == 1);

  const standin::ClassInfo& c = h.GetClass("SmokeQRT");
  CHECK(c.instanceDataSize == 8);
  CHECK(c.instanceDataOffsetInRecord == 0);
  // The offset under default options. OldHost loads the same plug-in with 16, so code that took 24
  // as fixed would miss its data there.
  CHECK(c.instanceDataOffset == 24);
  CHECK(c.methods.size() == 8);
  CHECK(c.methods[0].flags == 4);
  CHECK(!c.oldHostMethodRecords);
  CHECK(c.properties.size() == 3 && c.properties[0].HasStandardGetter());
  CHECK(c.events.size() == 1 && c.events[0].declaration == "Ping(x as integer)");
  CHECK(c.constants.size() == 1 && c.constants[0].declaration == "kOne = 1");
  CHECK(c.sharedMethods.size() == 1);
  CHECK(h.GlobalMethods().size() == 2);

  auto obj = h.NewObject("SmokeQRT");
  CHECK(h.ReadField(obj, 4) == 7);  // the constructor found its data at the offset
  // Add accumulates in Count: 0 + 5 gives 5, then 5 + 200 gives 205. The second call spells the
  // name in lower case to show that lookup ignores case.
  CHECK(h.Call(obj, "Add", {5}).AsInt() == 5);
  CHECK(h.Call(obj, "add", {200}).AsInt() == 205);
  CHECK(h.GetProperty(obj, "Count").AsInt() == 205);
  h.SetProperty(obj, "Count", -3);
  // Reading the instance data directly shows that the property write landed at byte 0 with its
  // sign kept.
  CHECK(h.ReadField(obj, 0) == -3);
  CHECK(h.Call(obj, "IsBig").AsBool() == false);
  CHECK(h.Call(obj, "Negative").AsInt() == -5);
  CHECK(h.Call(obj, "Negative", {}).AsInt() == -5);
  h.Assign(obj, "Mode", 42);
  CHECK(h.Call(obj, "Mode").AsInt() == 42);
  h.SetProperty(obj, "Mode2", 9);
  CHECK(h.GetProperty(obj, "Mode2").AsInt() == 9);

  // The explicit length of 3 keeps the zero byte and the b after it; taken as a C string, the text
  // would end after one byte.
  auto echoed = h.Call(obj, "Echo", {h.Str(std::string("a\0b", 3))});
  CHECK(h.Text(echoed) == std::string("a\0b", 3));
  CHECK(h.Encoding(echoed) == standin::kEncodingUnknown);
  auto label = h.GetProperty(obj, "Label");
  CHECK(h.Text(label) == "smoke" && h.Encoding(label) == standin::kEncodingASCII);
  CHECK(h.Call(obj, "Echo", {standin::Value::Nil()}).IsNil());

  CHECK(h.Call(obj, "PathLength", {h.Folder("/tmp/abc")}).AsInt() == 8);
  CHECK(h.Call(obj, "PathLength", {h.NewFolderItemWithoutPath()}).AsInt() == -1);
  unsigned char bytes[4] = {1, 2, 3, 250};
  // 250 in the last byte tells an unsigned read from a signed one, which would give -6.
  CHECK(h.Call(obj, "Peek", {h.NewMemoryBlock(bytes, 4), 3}).AsInt() == 250);
  CHECK(h.CallShared("SmokeQRT", "Twice", {21}).AsInt() == 42);
  // Each argument lands in its own decimal place, 1 + 20 + 300 + 4000 + 50000 + 600000, so a
  // swapped or lost one shows in the digits.
  CHECK(h.CallGlobal("SmokeSum", {1, 2, 3, 4, 5, 6}).AsInt() == 654321);
  CHECK(h.CallGlobal("SmokeSum", {-1, 0, 0, 0, 0, 0}).AsInt() == -1);

  // Must come before Leak: it shows that the calls so far left no string behind, and the count of
  // 1 afterwards is then Leak's alone.
  CHECK(h.LeakedStrings().empty());
  h.Call(obj, "Leak");
  CHECK(h.LeakedStrings().size() == 1);

  h.FailBuildString(true);
  CHECK(h.Call(obj, "Echo", {h.Str("x")}).IsNil());
  h.FailBuildString(false);
  // One more string may be built and the next fails, so the same call succeeds once and then gives
  // nil.
  h.FailBuildStringAfter(1);
  CHECK(!h.Call(obj, "Echo", {h.Str("x")}).IsNil());
  CHECK(h.Call(obj, "Echo", {h.Str("x")}).IsNil());

  CHECK(Throws([&] { h.Call(obj, "Add", {h.Str("x")}); }));
  CHECK(Throws([&] { h.Call(obj, "Add"); }));
  CHECK(Throws([&] { h.Call(obj, "Nope"); }));
  // Reading Label gave a string above, yet setting it to one is refused.
  CHECK(Throws([&] { h.SetProperty(obj, "Label", h.Str("x")); }));
  CHECK(Throws([&] { h.NewObject("Nope"); }));
  h.Destroy(obj);
  CHECK(!h.IsAlive(obj));
  CHECK(Throws([&] { h.Call(obj, "Add", {1}); }));
  // Printed before the check so that a failure shows its text. The list must be empty even after
  // the refused calls above: those surface as exceptions, not as entries here.
  for (const std::string& e : h.Errors()) std::printf("host error: %s\n", e.c_str());
  CHECK(h.Errors().empty());
}

// Doubles in every place a call has one: arguments among integers and strings,
// results, an assignable method, properties on the host's accessors and on the
// plug-in's, a global method. The weights in Mix and Seven make an argument taken
// from the wrong register or stack slot show.
void Doubles(const standin::Options& options) {
  using standin::Type;
  using standin::Value;
  auto h = standin::Host::Load(STANDIN_SMOKE_PLUGIN, options);
  const standin::ClassInfo& c = h.GetClass("SmokeDoubleQRT");
  CHECK(c.methods.size() == 6 && c.methods[0].parsed);
  CHECK(c.methods[0].parsed->params.size() == 1 && c.methods[0].parsed->params[0] == Type::Double);
  CHECK(c.methods[0].parsed->result == Type::Double);
  CHECK(c.methods[1].parsed && c.methods[1].parsed->params[3] == Type::Double);  // "as Double"
  CHECK(standin::ParseType("DOUBLE") == Type::Double);
  CHECK(std::string(standin::TypeName(Type::Double)) == "double");

  auto obj = h.NewObject("SmokeDoubleQRT");
  CHECK(h.Call(obj, "Half", {Value(5.0)}).AsDouble() == 2.5);
  CHECK(h.Call(obj, "Half", {-1e300}).kind() == Value::Kind::Double);
  CHECK(h.Call(obj, "Half", {Value(-1e300)}).AsDouble() == -5e299);
  CHECK(h.Call(obj, "Half", {7}).AsDouble() == 3.5);  // an integer converted, as the host does
  // 6442450944 is 1.5 times 2^32, and its half is still above the largest signed 32-bit integer,
  // so a detour through int32 would show.
  CHECK(h.Call(obj, "Half", {Value(6442450944.0)}).AsDouble() == 3221225472.0);
  // The first three arguments weigh 1000, 100 and 10, so swapping any two of them changes the
  // total.
  CHECK(h.Call(obj, "Mix", {1, Value(2.0), 3, Value(0.5), h.Str("12345678")}).AsDouble() ==
        1000 + 200 + 30 + 0.5 + 1);
  // The weights are powers of two, 1 to 64, which add up to 127. Seven equal arguments cannot
  // reveal a swap, so the next two calls set only the seventh (64) and only the fifth (16).
  CHECK(h.Call(obj, "Seven", {Value(1.0), Value(1.0), Value(1.0), Value(1.0), Value(1.0),
                              Value(1.0), Value(1.0)}).AsDouble() == 127);
  CHECK(h.Call(obj, "Seven", {Value(0.0), Value(0.0), Value(0.0), Value(0.0), Value(0.0),
                              Value(0.0), Value(1.0)}).AsDouble() == 64);
  CHECK(h.Call(obj, "Seven", {Value(0.0), Value(0.0), Value(0.0), Value(0.0), Value(1.0),
                              Value(0.0), Value(0.0)}).AsDouble() == 16);
  // Truncation goes toward zero; rounding down would give -8.
  CHECK(h.Call(obj, "Truncate", {Value(-7.9)}).AsInt() == -7);
  CHECK(h.Call(obj, "Positive", {Value(0.25)}).AsBool());
  CHECK(!h.Call(obj, "Positive", {Value(-0.25)}).AsBool());

  h.Assign(obj, "Value", Value(1.25));
  CHECK(h.Call(obj, "Value").AsDouble() == 1.25);
  // 2^32 + 0.5 fits neither a 32-bit integer nor a float exactly, so a narrowed copy on the way
  // fails the comparison.
  h.SetProperty(obj, "Level", Value(4294967296.5));
  CHECK(h.GetProperty(obj, "Level").AsDouble() == 4294967296.5);
  double field;
  // Level occupies the first eight bytes of the instance data; memcpy reads them without relying
  // on alignment.
  std::memcpy(&field, h.InstanceData(obj).data(), sizeof field);
  CHECK(field == 4294967296.5);
  // With zeros and a nil string, what remains is Level, now read by the plug-in's own code.
  CHECK(h.Call(obj, "Mix", {0, Value(0.0), 0, Value(0.0), standin::Value::Nil()}).AsDouble() ==
        4294967296.5);
  h.SetProperty(obj, "Scaled", Value(10.0));  // setter(object, param 3, value)
  // The 10 shows as 8 in Value and comes back as 16 from Scaled, so a host that merely stored the
  // 10 would fail.
  CHECK(h.Call(obj, "Value").AsDouble() == 8);
  CHECK(h.GetProperty(obj, "Scaled").AsDouble() == 16);
  CHECK(h.CallGlobal("SmokeScale", {Value(1.5), 4, Value(0.25)}).AsDouble() == 6.25);

  CHECK(Throws([&] { h.Call(obj, "Half", {h.Str("1")}); }));
  CHECK(Throws([&] { h.Call(obj, "Half", {true}); }));
  // The call itself is valid; the error comes from AsInt, which does not convert a double result.
  CHECK(Throws([&] { h.Call(obj, "Half", {Value(1.0)}).AsInt(); }));
  CHECK(Value(2.5).Describe() == "2.5 (double)");
  for (const std::string& e : h.Errors()) std::printf("host error: %s\n", e.c_str());
  CHECK(h.Errors().empty());
}

void OldHost() {
  standin::Options options;
  options.version = 5.5;
  options.instanceDataOffset = 16;
  auto h = standin::Host::Load(STANDIN_SMOKE_PLUGIN, options);
  const standin::ClassInfo& c = h.GetClass("SmokeQRT");
  CHECK(c.oldHostMethodRecords);
  // Old records carry no flags, where ModernHost reads 4 from the same method.
  CHECK(c.methods.size() == 8 && !c.methods[0].flags.has_value());
  CHECK(c.methods[3].declaration == "Mode as integer" && c.methods[3].setter != nullptr);
  CHECK(c.sharedMethodTableNil);
  auto obj = h.NewObject("SmokeQRT");
  CHECK(h.Call(obj, "Add", {3}).AsInt() == 3);
  CHECK(h.Errors().empty());
}

void NoVersionAndMissingEntries() {
  standin::Options options;
  // No version at all, which the plug-in must treat like an old host: the class below has old
  // method records.
  options.version.reset();
  options.missingEntryPoints = {"PluginRegisterMethod", "RegisterPluginVersion"};
  auto h = standin::Host::Load(STANDIN_SMOKE_PLUGIN, options);
  CHECK(!h.InterfaceVersion().has_value());
  CHECK(h.LookupCount("REALGetRBVersion") == 1);
  // Without PluginRegisterMethod the global methods are left out, but the class still registers.
  CHECK(h.GlobalMethods().empty());
  CHECK(h.GetClass("SmokeQRT").oldHostMethodRecords);
  // Two hosts side by side keep their own plug-in state.
  auto second = standin::Host::Load(STANDIN_SMOKE_PLUGIN);
  CHECK(second.GlobalMethods().size() == 2);
  CHECK(h.GlobalMethods().empty());
  CHECK(!second.GetClass("SmokeQRT").oldHostMethodRecords);
}

}  // namespace

int main() {
  try {
    ModernHost();
    OldHost();
    Doubles({});
    standin::Options old;
    // Only the version changes here; the instance data offset keeps its default, unlike in
    // OldHost.
    old.version = 5.5;
    Doubles(old);
    NoVersionAndMissingEntries();
    CHECK(Throws([] { standin::Host::Load("/nonexistent/plugin.so"); }));
  } catch (const std::exception& e) {
    std::printf("unexpected exception: %s\n", e.what());
    ++failures;
  }
  std::printf("%s\n", failures == 0 ? "standin smoke: ok" : "standin smoke: FAILED");
  return failures == 0 ? 0 : 1;
}
