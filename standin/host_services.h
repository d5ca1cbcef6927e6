// The host's services behind the resolver: strings, folder items, memory
// blocks, the version, and the call log with the plug-in's misdeeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin_host.h"

namespace standin {

struct FolderItemObject {
  std::string path;
  bool hasPath = true;
};

struct MemoryBlockObject {
  void* bytes = nullptr;
  std::size_t size = 0;
};

// Who made a string, and who owns it now.
enum class Origin { Test, Built, Path };
enum class Ownership { Host, Plugin, Returned, Released };

struct StringCell {
  std::unique_ptr<StringObject> object;
  std::unique_ptr<char[]> buffer;
  std::size_t size = 0;  // text bytes
  uint32_t encoding = kEncodingNotSet;
  Origin origin = Origin::Test;
  Ownership ownership = Ownership::Host;
  int id = 0;
};

struct HostServices {
  explicit HostServices(const Options& loadOptions) : options(loadOptions) {}

  const Options& options;

  // Held by the services and by a call's bookkeeping, not while the plug-in's
  // code runs: calls from several threads take turns only here.
  std::mutex turn;

  // The call log and the plug-in's misdeeds.
  std::optional<int32_t> interfaceVersion;
  std::map<std::string, int> lookupCounts;
  std::vector<std::string> lookups;
  std::vector<std::string> log;
  std::vector<std::string> errors;
  void Fault(std::string message) { errors.push_back(std::move(message)); }

  // A host without REALGetRBVersion, however it was asked for, reads records as
  // the oldest host does.
  double Version() const;

  // Strings, by the address the plug-in sees.
  std::map<const StringObject*, StringCell> strings;
  int nextStringId = 1;
  bool buildStringFails = false;
  int buildStringSuccessesLeft = -1;  // -1: no limit
  StringCell& MakeString(const char* bytes, std::size_t n, Origin origin, Ownership ownership,
                         uint32_t encoding);
  StringCell* FindString(const StringObject* s);
  const StringCell& KnownString(const Value& v) const;  // throws Error for others
  // A string the plug-in returned as a call's result: the host owns it now.
  Value TakeResult(uintptr_t raw, const std::string& what);

  std::vector<std::unique_ptr<FolderItemObject>> folders;
  std::vector<std::unique_ptr<MemoryBlockObject>> blocks;

  // The entry points, as the plug-in calls them.
  void OnRegisterPluginVersion(int32_t version);
  double OnGetVersion();
  StringObject* OnBuildString(const void* bytes, int32_t length);
  void OnSetStringEncoding(StringObject* s, uint32_t encoding);
  StringObject* OnPathFromFolderItem(FolderItemObject* item);
  void OnUnlockString(StringObject* s);
  void* OnMemoryBlockGetPtr(MemoryBlockObject* block);
};

}  // namespace standin
