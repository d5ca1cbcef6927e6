// Reads a plug-in's Windows version resource through the system's own reader
// (version.dll), as Explorer's Properties does.
#include "file_version.h"

#if defined(_WIN32)
#include <windows.h>

#include <vector>
#endif

namespace standin {

#if defined(_WIN32)

// Builds a one-line description of a file from its version resource. The whole resource is loaded
// into one buffer, and each query then yields a pointer into that buffer, so it has to outlive
// them all. A missing resource or an invalid fixed block gives nullopt, while a missing string
// only leaves its place in the line empty.
std::optional<std::string> FileVersionLine(const std::string& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<char> info(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data())) return std::nullopt;

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  if (!VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
      fixedSize < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
    return std::nullopt;
  }
  // The strings of the first language and code page that the resource lists.
  struct Translation {
    WORD language, codePage;
  };
  Translation* translation = nullptr;
  UINT translationSize = 0;
  // Used when the resource lists no translation: US English (0409) with the Unicode code page
  // (04B0).
  char block[64] = "\\StringFileInfo\\040904B0\\";
  if (VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                     reinterpret_cast<void**>(&translation), &translationSize) &&
      translationSize >= sizeof(Translation)) {
    // Four hex digits each: language 0x0409 and code page 0x04E4 select the block "040904E4".
    wsprintfA(block, "\\StringFileInfo\\%04X%04X\\", translation->language, translation->codePage);
  }
  auto text = [&](const char* name) -> std::string {
    char* value = nullptr;
    UINT length = 0;
    std::string query = std::string(block) + name;
    if (!VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr || length == 0) {
      return "";
    }
    return std::string(value);
  };
  auto dotted = [](DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
           std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
  };
  return text("ProductName") + " " + text("ProductVersion") + " (file " +
         dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + "): " + text("FileDescription") +
         "; " + text("LegalCopyright");
}

#else

std::optional<std::string> FileVersionLine(const std::string&) { return std::nullopt; }

#endif

}  // namespace standin
