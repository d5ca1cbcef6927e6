// A throwaway plug-in for the stand-in host's own smoke test. It registers the
// class SmokeQRT (one of every kind of member) and one global method, using the
// host's services the way a real plug-in does; then the class SmokeDoubleQRT and
// a second global method, whose members take and give doubles among integers and
// strings, so that each argument's place in the calling convention shows.
#include <cstdint>
#include <cstring>

#include "standin_records.h"

#if defined(_WIN32)
// C linkage keeps the exported name unmangled, so the entry point can be found by the plain string
// REALPluginMain.
#define SMOKE_EXPORT extern "C" __declspec(dllexport)
#else
#define SMOKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using namespace standin::records;
using Resolver = void* (*)(const char*);
struct Str;  // the host's string; only its two fields are read
// The layout has to match the host's string record field for field. The text starts at buffer + 1,
// not at buffer, and length counts its bytes, so text may contain zero bytes.
struct StrFields {
  int32_t f0;
  const char* buffer;
  int32_t f8;
  int32_t length;
};

// REALPluginMain sets this before anything else. Host calls through it, so no service can be
// reached earlier.
Resolver resolver;
Class smokeClass;

template <typename F>
F Host(const char* name) {
  // The name is looked up afresh at every use and nothing is cached. An unknown name yields a null
  // pointer, which callers of optional services test first. The cast is unchecked, so F must match
  // the service's real signature.
  return reinterpret_cast<F>(resolver(name));
}

// Returns null when the build service is missing or itself gives null. A missing encoding service
// is tolerated: the string is then returned without the encoding set.
Str* Build(const char* bytes, int32_t n, uint32_t encoding) {
  auto build = Host<Str* (*)(const void*, int32_t)>("REALBuildString");
  auto setEncoding = Host<void (*)(Str*, uint32_t)>("REALSetStringEncoding");
  if (build == nullptr) return nullptr;
  Str* s = build(bytes, n);
  if (s != nullptr && setEncoding != nullptr) setEncoding(s, encoding);
  return s;
}

// Two 32-bit fields make 8 bytes, with count at 0 and mode at 4. The Count row in properties
// passes 0 as its param, so count must stay first.
struct SmokeData {
  int32_t count;  // property Count, standard accessors
  int32_t mode;
};

SmokeData* Data(void* object) {
  // The offset is read from the class record on every call because it is not set here. With an
  // offset of 24, count lies at object + 24 and mode at object + 28.
  return reinterpret_cast<SmokeData*>(static_cast<char*>(object) + smokeClass.instanceDataOffset);
}

void Construct(void* o) { Data(o)->mode = 7; }
void Destruct(void* o) { Data(o)->mode = 0; }
int32_t Add(void* o, int32_t n) { return Data(o)->count += n; }
Str* Echo(void*, Str* s) {
  auto* f = reinterpret_cast<StrFields*>(s);
  if (f == nullptr) return nullptr;
  return Build(f->buffer + 1, f->length, 0xFFFF);
}
bool IsBig(void* o) { return Data(o)->count > 100; }
int32_t GetMode(void* o) { return Data(o)->mode; }
void SetMode(void* o, int32_t v) { Data(o)->mode = v; }
void SetModeProperty(void* o, int32_t, int32_t v) { Data(o)->mode = v; }
int32_t PathLength(void*, void* folder) {
  auto path = Host<Str* (*)(void*)>("REALpathFromFolderItem")(folder);
  if (path == nullptr) return -1;
  int32_t n = static_cast<int32_t>(std::strlen(reinterpret_cast<StrFields*>(path)->buffer + 1));
  Host<void (*)(Str*)>("REALUnlockString")(path);
  return n;
}
int32_t Peek(void*, void* block, int32_t i) {
  auto* p = static_cast<unsigned char*>(Host<void* (*)(void*)>("memoryBlockGetPtr")(block));
  return p == nullptr ? -1 : p[i];
}
void Leak(void*) { Build("lost", 4, 0xFFFF); }
int32_t Negative(void*) { return -5; }
Str* Label(void*) { return Build("smoke", 5, 0x0600); }
int32_t Twice(int32_t n) { return 2 * n; }
int32_t Sum6(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f;
}

// SmokeDoubleQRT: a double field of its own (standard accessors) and one read
// and written through functions.
struct DoubleData {
  double level;   // property Level, standard accessors, field at 0
  double scaled;  // property Scaled, through ScaledGet/ScaledSet, and method Value
};
Class doubleClass;

DoubleData* Doubles(void* object) {
  return reinterpret_cast<DoubleData*>(static_cast<char*>(object) +
                                       doubleClass.instanceDataOffset);
}

double Half(void*, double x) { return x / 2; }
// Every argument counts, each with its own weight, so an argument taken from the
// wrong register or slot shows in the result.
double Mix(void* o, int32_t a, double x, int32_t b, double y, Str* s) {
  auto* f = reinterpret_cast<StrFields*>(s);
  return Doubles(o)->level + a * 1000.0 + x * 100.0 + b * 10.0 + y +
         (f != nullptr ? f->length / 8.0 : 0.0);
}
double Seven(void*, double a, double b, double c, double d, double e, double f, double g) {
  return a + 2 * b + 4 * c + 8 * d + 16 * e + 32 * f + 64 * g;
}
int32_t Truncate(void*, double x) { return static_cast<int32_t>(x); }
bool Positive(void*, double x) { return x > 0; }
double GetValue(void* o) { return Doubles(o)->scaled; }
void SetValue(void* o, double v) { Doubles(o)->scaled = v; }
double ScaledGet(void* o) { return Doubles(o)->scaled * 2; }
void ScaledSet(void* o, int32_t param, double v) { Doubles(o)->scaled = v / 2 + param; }
double Scale(double x, int32_t n, double y) { return x * n + y; }

#define FN(f) reinterpret_cast<Word>(f)
const Word kStandard = static_cast<Word>(-1);

//  function          setter         declaration                                       flags
Method methods[] = {
  {FN(Add),           0,             "Add(n as integer) as integer",                   4},
  {FN(Echo),          0,             "Echo(s as String) as string",                    4},
  {FN(IsBig),         0,             "IsBig as boolean",                               4},
  {FN(GetMode),       FN(SetMode),   "Mode as integer",                                4},
  {FN(PathLength),    0,             "PathLength(f as folderitem) as integer",         4},
  {FN(Peek),          0,             "Peek(m as memoryblock,i as integer) as integer", 4},
  {FN(Leak),          0,             "Leak",                                           4},
  {FN(Negative),      0,             "Negative as integer",                            4},
};
OldHostMethod oldMethods[sizeof methods / sizeof methods[0]];

//  zero name     type       flags getter      setter              param  zeros
Property properties[] = {
  {0, "Count",   "Integer", 6,    kStandard,  kStandard,          0,     0, 0, 0},
  {0, "Label",   "String",  6,    FN(Label),  0,                  0,     0, 0, 0},
  {0, "Mode2",   "Integer", 6,    FN(GetMode), FN(SetModeProperty), 0,   0, 0, 0},
};
Event events[] = {{"Ping(x as integer)", 0}};
Constant constants[] = {{"kOne = 1", 0, 0}};
Method shared[] = {{FN(Twice), 0, "Twice(n as integer) as integer", 4}};
Method global = {FN(Sum6), 0,
                 "SmokeSum(a as integer, b as integer, c as integer, d as integer, "
                 "e as integer, f as integer) as integer",
                 4};

Method doubleMethods[] = {
  {FN(Half),          0,             "Half(x as double) as double",                    4},
  {FN(Mix),           0,             "Mix(a as integer, x as double, b as integer, y as Double, "
                                     "s as string) as double",                         4},
  {FN(Seven),         0,             "Seven(a as double, b as double, c as double, d as double, "
                                     "e as double, f as double, g as double) as double", 4},
  {FN(Truncate),      0,             "Truncate(x as double) as integer",               4},
  {FN(Positive),      0,             "Positive(x as double) as boolean",               4},
  {FN(GetValue),      FN(SetValue),  "Value as double",                                4},
};
OldHostMethod oldDoubleMethods[sizeof doubleMethods / sizeof doubleMethods[0]];
Property doubleProperties[] = {
  {0, "Level",   "Double",  6,    kStandard,  kStandard,          0,     0, 0, 0},
  {0, "Scaled",  "Double",  6,    FN(ScaledGet), FN(ScaledSet),   3,     0, 0, 0},
};
Method doubleGlobal = {FN(Scale), 0, "SmokeScale(x as double, n as integer, y as double) as double",
                       4};

}  // namespace

SMOKE_EXPORT void REALPluginMain(Resolver r) {
  resolver = r;
  if (auto announce = Host<void (*)(int32_t)>("RegisterPluginVersion")) announce(9);
  auto getVersion = Host<double (*)()>("REALGetRBVersion");
  double version = getVersion != nullptr ? getVersion() : 0.0;

  smokeClass.version = 9;
  smokeClass.name = "SmokeQRT";
  smokeClass.instanceDataSize = sizeof(SmokeData);
  smokeClass.constructor = FN(Construct);
  smokeClass.destructor = FN(Destruct);
  smokeClass.properties = properties;
  smokeClass.propertyCount = 3;
  smokeClass.methods = methods;
  smokeClass.methodCount = sizeof methods / sizeof methods[0];
  if (version < 5.9) {
    for (int i = 0; i < smokeClass.methodCount; ++i) {
      oldMethods[i] = {methods[i].function, methods[i].setter, methods[i].declaration};
    }
    smokeClass.methods = oldMethods;
  }
  smokeClass.events = events;
  smokeClass.eventCount = 1;
  smokeClass.constants = constants;
  smokeClass.constantCount = 1;
  smokeClass.flags = 4;
  if (version >= 2006.04) {
    smokeClass.sharedMethods = shared;
    smokeClass.sharedMethodCount = 1;
  }
  if (auto reg = Host<void (*)(Class*)>("PluginRegisterClass")) reg(&smokeClass);
  if (auto reg = Host<void (*)(Method*)>("PluginRegisterMethod")) reg(&global);

  doubleClass.version = 9;
  doubleClass.name = "SmokeDoubleQRT";
  doubleClass.instanceDataSize = sizeof(DoubleData);
  doubleClass.properties = doubleProperties;
  doubleClass.propertyCount = sizeof doubleProperties / sizeof doubleProperties[0];
  doubleClass.methods = doubleMethods;
  doubleClass.methodCount = sizeof doubleMethods / sizeof doubleMethods[0];
  if (version < 5.9) {
    for (int i = 0; i < doubleClass.methodCount; ++i) {
      oldDoubleMethods[i] = {doubleMethods[i].function, doubleMethods[i].setter,
                             doubleMethods[i].declaration};
    }
    doubleClass.methods = oldDoubleMethods;
  }
  doubleClass.flags = 4;
  if (auto reg = Host<void (*)(Class*)>("PluginRegisterClass")) reg(&doubleClass);
  if (auto reg = Host<void (*)(Method*)>("PluginRegisterMethod")) reg(&doubleGlobal);
}
