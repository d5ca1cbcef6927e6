// ZipArchiveQRT through the stand-in host, for the zip suites: one archive object
// and its members in C++ terms, and the checks that close a case.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "standin_host.h"
#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#endif

namespace zip_support {

namespace fs = std::filesystem;
using standin::Host;
using standin::Object;
using standin::Value;

// A path from UTF-8 text, and back, the same on every target (a narrow string is
// the ANSI code page's on Windows).
inline fs::path Utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}
inline std::string Utf8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// One ZipArchiveQRT object.
struct Zip {
  Host& h;
  Object o;

  explicit Zip(Host& host) : h(host), o(host.NewObject("ZipArchiveQRT")) {}
  ~Zip() {
    if (h.IsAlive(o)) h.Destroy(o);
  }
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;

  bool Open(const fs::path& path, const std::string& mode) {
    return h.Call(o, "Open", {h.Folder(Utf8(path)), h.Str(mode)}).AsBool();
  }
  void Close() { h.Call(o, "Close"); }
  void Discard() { h.Call(o, "Discard"); }
  int Count() { return h.GetProperty(o, "Count").AsInt(); }
  int Lasterror() { return h.GetProperty(o, "Lasterror").AsInt(); }
  std::string ErrorMessage() { return h.Text(h.GetProperty(o, "ErrorMessage")); }
  std::optional<std::string> Name(int i) { return Text(h.Call(o, "Name", {i})); }
  double Size(int i) { return h.Call(o, "Size", {i}).AsDouble(); }
  double CompressedSize(int i) { return h.Call(o, "CompressedSize", {i}).AsDouble(); }
  int32_t Crc(int i) { return h.Call(o, "CRC", {i}).AsInt(); }
  int Method(int i) { return h.Call(o, "Method", {i}).AsInt(); }
  double ModificationTime(int i) { return h.Call(o, "ModificationTime", {i}).AsDouble(); }
  bool IsFolder(int i) { return h.Call(o, "IsFolder", {i}).AsBool(); }
  bool IsEncrypted(int i) { return h.Call(o, "IsEncrypted", {i}).AsBool(); }
  bool IsLink(int i) { return h.Call(o, "IsLink", {i}).AsBool(); }
  int IndexOf(const std::string& name) { return h.Call(o, "IndexOf", {h.Str(name)}).AsInt(); }
  // nil reads as nullopt.
  std::optional<std::string> ReadEntry(int i) { return Text(h.Call(o, "ReadEntry", {i})); }
  bool OpenEntry(int i) { return h.Call(o, "OpenEntry", {i}).AsBool(); }
  std::optional<std::string> ReadPiece(int count) {
    return Text(h.Call(o, "ReadPiece", {count}));
  }
  void CloseEntry() { h.Call(o, "CloseEntry"); }
  bool EntryEOF() { return h.GetProperty(o, "EntryEOF").AsBool(); }
  // The entry through OpenEntry and ReadPiece in pieces of `piece` bytes; nullopt
  // unless every piece came and Lasterror is 0 after the last (nil) one. `code`, when
  // given, gets Lasterror as OpenEntry or the last ReadPiece left it.
  std::optional<std::string> ReadInPieces(int i, int piece, int* code = nullptr) {
    const bool opened = OpenEntry(i);
    if (code != nullptr) *code = Lasterror();
    if (!opened) return std::nullopt;
    std::string out;
    while (std::optional<std::string> got = ReadPiece(piece)) {
      if (static_cast<int>(got->size()) > piece) ADD_FAILURE() << "a piece longer than asked";
      out += *got;
    }
    const bool whole = Lasterror() == 0;
    if (code != nullptr) *code = Lasterror();
    CloseEntry();
    return whole ? std::optional<std::string>(out) : std::nullopt;
  }
  bool ExtractEntry(int i, const fs::path& file) {
    return h.Call(o, "ExtractEntry", {i, h.Folder(Utf8(file))}).AsBool();
  }
  bool ExtractAll(const fs::path& folder) {
    return h.Call(o, "ExtractAll", {h.Folder(Utf8(folder))}).AsBool();
  }
  void SetExtractLimit(double bytes) { h.SetProperty(o, "ExtractLimit", Value(bytes)); }
  bool SetPassword(const std::string& password) {
    return h.Call(o, "SetPassword", {h.Str(password)}).AsBool();
  }
  bool SetEntryPassword(int i, const std::string& password) {
    return h.Call(o, "SetEntryPassword", {i, h.Str(password)}).AsBool();
  }
  int Encryption() { return h.GetProperty(o, "Encryption").AsInt(); }
  void SetEncryption(int encryption) { h.SetProperty(o, "Encryption", Value(encryption)); }
  bool AddStringWith(const std::string& name, const std::string& data, int level, int method) {
    return h.Call(o, "AddString", {h.Str(name), h.Str(data), level, method}).AsBool();
  }
  bool AddFileWith(const std::string& name, const fs::path& file, int level, int method) {
    return h.Call(o, "AddFile", {h.Str(name), h.Folder(Utf8(file)), level, method}).AsBool();
  }
  bool AddString(const std::string& name, const std::string& data, int level = -1) {
    return h.Call(o, "AddString", {h.Str(name), h.Str(data), level}).AsBool();
  }
  bool AddFile(const std::string& name, const fs::path& file, int level = -1) {
    return h.Call(o, "AddFile", {h.Str(name), h.Folder(Utf8(file)), level}).AsBool();
  }
  bool AddFolder(const std::string& name) {
    return h.Call(o, "AddFolder", {h.Str(name)}).AsBool();
  }
  bool Delete(int i) { return h.Call(o, "Delete", {i}).AsBool(); }
  bool Rename(int i, const std::string& name) {
    return h.Call(o, "Rename", {i, h.Str(name)}).AsBool();
  }

 private:
  std::optional<std::string> Text(const Value& v) {
    if (v.IsNil()) return std::nullopt;
    return h.Text(v);
  }
};

// REALbasic's Date.TotalSeconds of a wall-clock time: seconds since 1904-01-01 00:00:00.
inline double TotalSeconds(int year, int month, int day, int hour, int minute, int second) {
  auto days = [](int y, int m, int d) {  // days since 1970-01-01, proleptic Gregorian
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
  };
  return (static_cast<double>(days(year, month, day)) - days(1904, 1, 1)) * 86400.0 +
         hour * 3600.0 + minute * 60.0 + second;
}

// Every file and folder under `root`, by its path relative to it ('/' separators),
// with a file's bytes; a folder maps to "<folder>".
inline std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string relative = Utf8(fs::relative(item.path(), root));
    if (item.is_directory()) {
      tree[relative] = "<folder>";
    } else {
      tree[relative] = test_support::ReadFile(item.path());
    }
  }
  return tree;
}

// The process's peak memory so far, in bytes: what a case that the archive asks to
// allocate without end would drive up.
inline uint64_t PeakMemory() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
#else
  const std::string status = test_support::ReadFile("/proc/self/status");
  const size_t at = status.find("VmHWM:");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + 6)) * 1024;
#endif
}

// The most memory the process has taken so far, whether it touched it or not, in
// bytes: the peak of its address space on Linux, of its committed memory on Windows.
// A block made for a size the archive claims shows here even before it is filled.
inline uint64_t PeakMemoryTaken() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakPagefileUsage;
#else
  const std::string status = test_support::ReadFile("/proc/self/status");
  const size_t at = status.find("VmPeak:");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + 7)) * 1024;
#endif
}

}  // namespace zip_support
