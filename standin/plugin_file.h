// Loading a plug-in file: the private copy it is loaded from, and the loaded
// library. Host::Load, the resolver and the unloading live in plugin_file.cpp.
#pragma once

#include <filesystem>

namespace standin {

struct PluginFile {
  std::filesystem::path tempDir;  // holds the copy; removed at unload
  void* library = nullptr;        // HMODULE on Windows, a dlopen handle elsewhere
};

}  // namespace standin
