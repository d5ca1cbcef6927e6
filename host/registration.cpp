// Class and method registration, with the adaptations for older hosts.
#include "registration.h"

#include <cstring>

#include "bindings.h"
#include "global_memory.h"

namespace {

constexpr double kFlagsWordHostVersion = 5.9;      // below: method records lack flags
constexpr double kSharedMethodHostVersion = 2006.04;  // below: no shared methods

// Rewrites the class's method table as old-host records. False when the new
// table cannot be had.
bool ConvertMethodTableForOldHost(ClassDefinition* record) {
  if (record->methodCount <= 0 || record->methods == nullptr) return true;
  size_t count = static_cast<size_t>(record->methodCount);
  auto* converted = static_cast<OldHostMethodDefinition*>(
      GlobalAlloc(GPTR, count * sizeof(OldHostMethodDefinition)));
  if (converted == nullptr) return false;
  for (size_t i = 0; i < count; ++i) {
    converted[i].function = record->methods[i].function;
    converted[i].setter = record->methods[i].setter;
    converted[i].declaration = record->methods[i].declaration;
  }
  // The host keeps reading the table for as long as the module is loaded.
  record->methods = reinterpret_cast<MethodDefinition*>(converted);
  return true;
}

// "<className>_<declaration>", in memory that is never freed.
const char* PrefixedDeclaration(const char* className, size_t nameLength, const char* declaration) {
  size_t declarationLength = std::strlen(declaration);
  auto* text = static_cast<char*>(GlobalAlloc(GPTR, nameLength + declarationLength + 4));
  if (text == nullptr) return nullptr;
  std::memcpy(text, className, nameLength);
  text[nameLength] = '_';
  std::memcpy(text + nameLength + 1, declaration, declarationLength);
  text[nameLength + 1 + declarationLength] = '\0';
  return text;
}

}  // namespace

void SubmitClassRecord(ClassDefinition* record) {
  // Bound before the version is asked, so the host sees the look-up first.
  PluginRegisterClassFn registerClass = host_binding::Bind<PluginRegisterClassEntry>();
  if (HostVersion() < kFlagsWordHostVersion && !ConvertMethodTableForOldHost(record)) return;
  if (registerClass != nullptr) registerClass(record);
}

void RegisterMethodRecord(MethodDefinition* record) { PluginRegisterMethod(record); }

void RegisterClassRecord(ClassDefinition* record) {
  if (CachedHostVersion() >= kSharedMethodHostVersion || record->sharedMethods == nullptr) {
    SubmitClassRecord(record);
    return;
  }
  size_t nameLength = record->name != nullptr ? std::strlen(record->name) : 0;
  MethodDefinition* shared = record->sharedMethods;
  int32_t sharedCount = record->sharedMethodCount;
  record->sharedMethods = nullptr;
  record->sharedMethodCount = 0;
  SubmitClassRecord(record);

  for (int32_t i = 0; i < sharedCount; ++i) {
    MethodDefinition* method = &shared[i];
    method->setter = nullptr;
    const char* declaration = method->declaration != nullptr ? method->declaration : "";
    const char* prefixed =
        PrefixedDeclaration(record->name != nullptr ? record->name : "", nameLength, declaration);
    if (prefixed == nullptr) continue;  // this shared method stays unregistered
    method->declaration = prefixed;
    RegisterMethodRecord(method);
  }
}
