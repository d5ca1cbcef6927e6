// Clickwave: the class AppleRemoteQRT, the interface to the Apple Remote. On this
// platform no remote exists: the class reports none, never listens, ignores every
// assignment and never raises ButtonPressed. Only Handle holds what is assigned.
#include "bindings.h"
#include "registration.h"

namespace {

struct AppleRemoteData {
  int32_t Handle;  // the host's standard accessors read and write it
};

void AppleRemoteConstructor(HostObject) {}
void AppleRemoteDestructor(HostObject) {}

int32_t AppleRemoteRemoteId(HostObject) { return 0; }
bool AppleRemoteIsRemoteAvailable(HostObject) { return false; }
bool AppleRemoteIsListeningToRemote(HostObject) { return false; }
bool AppleRemoteIsOpenInExclusiveMode(HostObject) { return false; }
void AppleRemoteStartListening(HostObject) {}
void AppleRemoteStopListening(HostObject) {}
// Assignments change nothing: there is no remote to configure.
void AppleRemoteIgnoreAssignment(HostObject, intptr_t) {}

// function                                          setter                                       declaration                          flags
MethodDefinition appleRemoteMethods[] = {
  {HOST_FUNCTION(AppleRemoteRemoteId),               HOST_FUNCTION(AppleRemoteIgnoreAssignment),  "remoteId as integer",               kMethodFlags},
  {HOST_FUNCTION(AppleRemoteIsRemoteAvailable),      nullptr,                                     "isRemoteAvailable as boolean",      kMethodFlags},
  {HOST_FUNCTION(AppleRemoteIsListeningToRemote),    HOST_FUNCTION(AppleRemoteIgnoreAssignment),  "isListeningToRemote as boolean",    kMethodFlags},
  {HOST_FUNCTION(AppleRemoteIsOpenInExclusiveMode),  HOST_FUNCTION(AppleRemoteIgnoreAssignment),  "isOpenInExclusiveMode as boolean",  kMethodFlags},
  {HOST_FUNCTION(AppleRemoteStartListening),         nullptr,                                     "startListening",                    kMethodFlags},
  {HOST_FUNCTION(AppleRemoteStopListening),          nullptr,                                     "stopListening",                     kMethodFlags},
};

// zero     name      type       flags           getter                  setter                  param                              zero fields
PropertyDefinition appleRemoteProperties[] = {
  {nullptr, "Handle", "Integer", kPropertyFlags, HOST_STANDARD_ACCESSOR, HOST_STANDARD_ACCESSOR, offsetof(AppleRemoteData, Handle), nullptr, nullptr, nullptr},
};

// declaration                                                    zero
EventDefinition appleRemoteEvents[] = {
  {"ButtonPressed(ButtonID as integer, PressedDown as boolean)",  nullptr},
};

// declaration                       zero     zero
ConstantDefinition appleRemoteConstants[] = {
  {"kRemoteButtonVolumePlus = 0",    nullptr, nullptr},
  {"kRemoteButtonVolumeMinus = 1",   nullptr, nullptr},
  {"kRemoteButtonMenu = 2",          nullptr, nullptr},
  {"kRemoteButtonPlay = 3",          nullptr, nullptr},
  {"kRemoteButtonRight = 4",         nullptr, nullptr},
  {"kRemoteButtonLeft = 5",          nullptr, nullptr},
  {"kRemoteButtonRightHold = 6",     nullptr, nullptr},
  {"kRemoteButtonLeftHold = 7",      nullptr, nullptr},
  {"kRemoteButtonMenuHold = 8",      nullptr, nullptr},
  {"kRemoteButtonPlaySleep = 9",     nullptr, nullptr},
  {"kRemoteControlSwitched = 10",    nullptr, nullptr},
};

ClassDefinition appleRemoteClass = {
    .name = "AppleRemoteQRT",
    .instanceDataSize = sizeof(AppleRemoteData),
    .constructor = HOST_FUNCTION(AppleRemoteConstructor),
    .destructor = HOST_FUNCTION(AppleRemoteDestructor),
    .properties = appleRemoteProperties,
    .propertyCount = RecordCount(appleRemoteProperties),
    .methods = appleRemoteMethods,
    .methodCount = RecordCount(appleRemoteMethods),
    .events = appleRemoteEvents,
    .eventCount = RecordCount(appleRemoteEvents),
    .constants = appleRemoteConstants,
    .constantCount = RecordCount(appleRemoteConstants),
};

}  // namespace

void ModuleStartup() { RegisterClassRecord(&appleRemoteClass); }
