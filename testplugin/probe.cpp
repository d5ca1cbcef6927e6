// Probe: a plug-in for tests only. It registers what the deliverables lack, so
// that the tests can watch the host binding's registration paths and bindings:
//  - ProbeQRT: several methods, one with a setter, properties with standard
//    accessors (at a non-zero offset) and with functions, an event, a constant
//    and two shared methods, one with a setter;
//  - ProbePlainQRT: methods, no shared method table;
//  - ProbeEmptySharedQRT: no methods, a shared method table with a count of 0;
// then global methods that call into the host binding: the host version asked
// afresh and cached, NewHostString, and one binding each over folder items and
// memory blocks.
#include "bindings.h"
#include "registration.h"

namespace {

extern ClassDefinition probeClass;
extern ClassDefinition probePlainClass;

struct ProbeData {
  int32_t Level;    // set through the Level method's setter
  int32_t Count;    // the host's standard accessors read and write it
  int32_t Tag;      // behind the Tag property's functions
  int32_t Stamp;    // written by Stamp, for the host to find
};

constexpr int32_t kStampMark = 0x5EED1234;

ProbeData* ProbeDataOf(HostObject object) { return InstanceDataOf<ProbeData>(object, probeClass); }

void ProbeConstructor(HostObject) {}
void ProbeDestructor(HostObject) {}

int32_t ProbeLevel(HostObject object) { return ProbeDataOf(object)->Level; }
void ProbeSetLevel(HostObject object, int32_t value) { ProbeDataOf(object)->Level = value; }
int32_t ProbeAdd(HostObject, int32_t a, int32_t b) { return a + b; }
int32_t ProbeReadCount(HostObject object) { return ProbeDataOf(object)->Count; }
void ProbeBumpCount(HostObject object) { ProbeDataOf(object)->Count += 1; }
void ProbeStamp(HostObject object) { ProbeDataOf(object)->Stamp = kStampMark; }

int32_t ProbeGetTag(HostObject object) { return ProbeDataOf(object)->Tag; }
// The middle argument is the host's and means nothing here.
void ProbeSetTag(HostObject object, intptr_t, int32_t value) { ProbeDataOf(object)->Tag = value; }

// Shared methods, called without an object. Mode lives in the module, as a
// shared value would.
int32_t sharedMode = 0;
int32_t ProbeTwice(int32_t x) { return 2 * x; }
int32_t ProbeMode() { return sharedMode; }
void ProbeSetMode(int32_t value) { sharedMode = value; }

// function                        setter                        declaration                                      flags
MethodDefinition probeMethods[] = {
  {HOST_FUNCTION(ProbeLevel),      HOST_FUNCTION(ProbeSetLevel), "Level as integer",                              kMethodFlags},
  {HOST_FUNCTION(ProbeAdd),        nullptr,                      "Add(a as integer, b as integer) as integer",    kMethodFlags},
  {HOST_FUNCTION(ProbeReadCount),  nullptr,                      "ReadCount as integer",                          kMethodFlags},
  {HOST_FUNCTION(ProbeBumpCount),  nullptr,                      "BumpCount",                                     kMethodFlags},
  {HOST_FUNCTION(ProbeStamp),      nullptr,                      "Stamp",                                         kMethodFlags},
};

// function                        setter                        declaration                                      flags
MethodDefinition probeSharedMethods[] = {
  {HOST_FUNCTION(ProbeTwice),      nullptr,                      "Twice(x as integer) as integer",                kMethodFlags},
  {HOST_FUNCTION(ProbeMode),       HOST_FUNCTION(ProbeSetMode),  "Mode as integer",                               kMethodFlags},
};

// zero     name     type       flags           getter                      setter                      param                       zero fields
PropertyDefinition probeProperties[] = {
  {nullptr, "Count", "Integer", kPropertyFlags, HOST_STANDARD_ACCESSOR,     HOST_STANDARD_ACCESSOR,     offsetof(ProbeData, Count), nullptr, nullptr, nullptr},
  {nullptr, "Tag",   "Integer", kPropertyFlags, HOST_FUNCTION(ProbeGetTag), HOST_FUNCTION(ProbeSetTag), 0,                          nullptr, nullptr, nullptr},
};

// declaration                    zero
EventDefinition probeEvents[] = {
  {"Fired(code as integer)",      nullptr},
};

// declaration            zero     zero
ConstantDefinition probeConstants[] = {
  {"kProbeAnswer = 42",   nullptr, nullptr},
};

ClassDefinition probeClass = {
    .name = "ProbeQRT",
    .instanceDataSize = sizeof(ProbeData),
    .constructor = HOST_FUNCTION(ProbeConstructor),
    .destructor = HOST_FUNCTION(ProbeDestructor),
    .properties = probeProperties,
    .propertyCount = RecordCount(probeProperties),
    .methods = probeMethods,
    .methodCount = RecordCount(probeMethods),
    .events = probeEvents,
    .eventCount = RecordCount(probeEvents),
    .constants = probeConstants,
    .constantCount = RecordCount(probeConstants),
    .sharedMethods = probeSharedMethods,
    .sharedMethodCount = RecordCount(probeSharedMethods),
};

struct ProbePlainData {
  int32_t Value;
};

ProbePlainData* ProbePlainDataOf(HostObject object) {
  return InstanceDataOf<ProbePlainData>(object, probePlainClass);
}

int32_t ProbePlainValue(HostObject object) { return ProbePlainDataOf(object)->Value; }
void ProbePlainSetValue(HostObject object, int32_t value) { ProbePlainDataOf(object)->Value = value; }
bool ProbePlainIsPlain(HostObject) { return true; }

// function                          setter                             declaration              flags
MethodDefinition probePlainMethods[] = {
  {HOST_FUNCTION(ProbePlainValue),   HOST_FUNCTION(ProbePlainSetValue), "Value as integer",      kMethodFlags},
  {HOST_FUNCTION(ProbePlainIsPlain), nullptr,                           "IsPlain as boolean",    kMethodFlags},
};

ClassDefinition probePlainClass = {
    .name = "ProbePlainQRT",
    .instanceDataSize = sizeof(ProbePlainData),
    .methods = probePlainMethods,
    .methodCount = RecordCount(probePlainMethods),
};

int32_t ProbeGhost() { return -1; }

// A row that the count of 0 hides: registering it would be a fault.
// function                   setter   declaration          flags
MethodDefinition probeHiddenSharedMethods[] = {
  {HOST_FUNCTION(ProbeGhost), nullptr, "Ghost as integer",  kMethodFlags},
};

ClassDefinition probeEmptySharedClass = {
    .name = "ProbeEmptySharedQRT",
    .instanceDataSize = 4,
    .sharedMethods = probeHiddenSharedMethods,
    .sharedMethodCount = 0,  // a shared method table with nothing in it
};

// Versions cross the boundary as integers: hundredths, rounded.
int32_t VersionInHundredths(double version) {
  double scaled = version * 100.0;
  return static_cast<int32_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

int32_t ProbeHostVersion() { return VersionInHundredths(HostVersion()); }
int32_t ProbeCachedHostVersion() { return VersionInHundredths(CachedHostVersion()); }

// A nil s stands for nil bytes.
HostString ProbeMakeString(HostString s, int32_t length, int32_t encoding) {
  const void* bytes = s != nullptr ? HostStringBytes(s) : nullptr;
  return NewHostString(bytes, length, static_cast<uint32_t>(encoding));
}

// The byte length of the file's path, -1 when the host gives none. The path is
// ours and goes back at once.
int32_t ProbePathLength(HostFolderItem file) {
  HostString path = REALpathFromFolderItem(file);
  if (path == nullptr) return -1;
  int32_t length = HostStringLength(path);
  REALUnlockString(path);
  return length;
}

// The block's first byte, -1 when the host gives no address.
int32_t ProbeFirstByte(HostMemoryBlock block) {
  auto* data = static_cast<const unsigned char*>(memoryBlockGetPtr(block));
  return data != nullptr ? data[0] : -1;
}

// function                               setter   declaration                                                                  flags
MethodDefinition probeGlobalMethods[] = {
  {HOST_FUNCTION(ProbeHostVersion),       nullptr, "HostVersion as integer",                                                    kMethodFlags},
  {HOST_FUNCTION(ProbeCachedHostVersion), nullptr, "CachedHostVersion as integer",                                              kMethodFlags},
  {HOST_FUNCTION(ProbeMakeString),        nullptr, "MakeString(s as string, length as integer, encoding as integer) as string", kMethodFlags},
  {HOST_FUNCTION(ProbePathLength),        nullptr, "PathLength(file as folderitem) as integer",                                 kMethodFlags},
  {HOST_FUNCTION(ProbeFirstByte),         nullptr, "FirstByte(block as memoryblock) as integer",                                kMethodFlags},
};

}  // namespace

void ModuleStartup() {
  RegisterClassRecord(&probeClass);
  RegisterClassRecord(&probePlainClass);
  RegisterClassRecord(&probeEmptySharedClass);
  for (MethodDefinition& method : probeGlobalMethods) RegisterMethodRecord(&method);
}
