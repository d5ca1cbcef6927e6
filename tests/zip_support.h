// ZipArchiveQRT through the stand-in host, for the zip suites: one archive object
// and its members in C++ terms, and the checks that close a case.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "standin_host.h"
#include "test_support.h"
#include "zip_test_data.h"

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

// The entry through OpenEntry and ReadPiece: pieces of `piece` bytes until `prefix`
// bytes came, then of 65536; nullopt unless every piece came and the end was checked,
// with Lasterror in `*code` (CloseEntry clears it).
inline std::optional<std::string> ReadPieces(Zip& zip, int i, int piece, size_t prefix = SIZE_MAX,
                                             int* code = nullptr) {
  if (!zip.OpenEntry(i)) {
    if (code != nullptr) *code = zip.Lasterror();
    return std::nullopt;
  }
  std::string out;
  for (;;) {
    const int size = out.size() < prefix ? piece : 65536;
    std::optional<std::string> got = zip.ReadPiece(size);
    if (!got) break;
    EXPECT_LE(got->size(), static_cast<size_t>(size));
    out += *got;
  }
  const bool whole = zip.Lasterror() == 0 && zip.EntryEOF();
  if (code != nullptr) *code = zip.Lasterror();
  zip.CloseEntry();
  return whole ? std::optional<std::string>(out) : std::nullopt;
}

// An archive of a stored entry "plain.txt" and the entry "entry.bin" (index 1) of
// `method`, `stream` its data as stored, stated as holding `data`, its general purpose
// bits `flags`; `lie` may change what it states.
inline std::string ArchiveBesidePlain(uint16_t method, const std::string& stream,
                                      const std::string& data, uint16_t flags,
                                      const std::function<void(zip_test_data::Entry&)>& lie) {
  zip_test_data::Entry plain;
  plain.name = "plain.txt";
  plain.data = "a stored entry beside it\n";
  plain.method = 0;
  zip_test_data::Entry e;
  e.name = "entry.bin";
  e.data = data;
  e.method = method;
  e.flags = flags;
  e.stored = stream;
  if (lie) lie(e);
  return zip_test_data::Archive({plain, e});
}

// An entry's data as stored, and its general purpose bits, from the local headers of
// an archive that has no data descriptors (7-Zip's and CPython's written to a file).
struct Stored {
  std::string bytes;
  uint16_t flags = 0;
};
inline Stored StoredEntry(const std::string& archive, const std::string& name) {
  auto get16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(archive[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(archive[at + 1])) << 8;
  };
  for (size_t at = 0;
       at + 30 <= archive.size() && get16(at) == 0x4b50 && get16(at + 2) == 0x0403;) {
    const size_t data = at + 30 + get16(at + 26) + get16(at + 28);
    const uint32_t size = get16(at + 18) | get16(at + 20) << 16;
    if (archive.compare(at + 30, get16(at + 26), name) == 0) {
      return {archive.substr(data, size), static_cast<uint16_t>(get16(at + 6))};
    }
    at = data + size;
  }
  ADD_FAILURE() << name << " not found";
  return {};
}

// `7z t` of an archive: its verdict, or nullopt where 7z cannot run (under Wine).
inline std::optional<bool> SevenZipTests(const fs::path& archive) {
#if defined(_WIN32)
  (void)archive;
  return std::nullopt;
#else
  if (std::system("command -v 7z >/dev/null 2>&1") != 0) return std::nullopt;
  const std::string command = "7z t -bso0 -bse0 -bsp0 '" + archive.string() + "'";
  return std::system(command.c_str()) == 0;
#endif
}

// The lines of a text file that are not empty.
inline std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// One manifest line of zip_peer_archives.py: index, name (hex), ..., "file:<path>".
struct Listed {
  std::string name;
  int method = 0;
  bool folder = false;
  std::string path;  // under the peers' folder; empty for a folder
};
// The manifest of the peers' archive `archive` in the folder `peers`.
inline std::vector<Listed> Manifest(const fs::path& peers, const std::string& archive) {
  std::vector<Listed> entries;
  for (const std::string& line : Lines(peers / (archive + ".manifest"))) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) {
      fields.push_back(line.substr(at, tab - at));
    }
    fields.push_back(line.substr(at));
    Listed e;
    for (size_t i = 0; i + 1 < fields[1].size(); i += 2) {
      e.name += static_cast<char>(std::stoi(fields[1].substr(i, 2), nullptr, 16));
    }
    e.method = std::stoi(fields[4]);
    e.folder = fields[5] == "1";
    if (fields[7].rfind("file:", 0) == 0) e.path = fields[7].substr(5);
    entries.push_back(e);
  }
  return entries;
}

// A peer's archive (its files under `peers`) copied to `archive` and changed with "a":
// `renamed` moved into a folder "renamed/", `deleted` deleted, "added.txt" added. What
// libzip copies as it is must read back byte for byte; gives how many entries read back
// with `method`, and closes with `7z t` where 7z runs.
inline int ChangedPeerArchiveReadsBack(Host& host, const fs::path& peers,
                                       const std::string& original, const fs::path& archive,
                                       const std::string& renamed, const std::string& deleted,
                                       int method) {
  fs::remove(archive);
  fs::copy_file(peers / original, archive);
  std::map<std::string, std::string> entries;
  for (const Listed& e : Manifest(peers, original)) {
    entries[e.name] = test_support::ReadFile(peers / Utf8Path(e.path));
  }
  const std::string added = "added beside entries of method " + std::to_string(method) + "\n";
  {
    Zip zip(host);
    EXPECT_TRUE(zip.Open(archive, "a")) << zip.ErrorMessage();
    EXPECT_TRUE(zip.Rename(zip.IndexOf(renamed), "renamed/" + renamed)) << zip.ErrorMessage();
    EXPECT_TRUE(zip.Delete(zip.IndexOf(deleted))) << zip.ErrorMessage();
    EXPECT_TRUE(zip.AddString("added.txt", added, 6));
    zip.Close();
    EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
  }
  entries["renamed/" + renamed] = entries[renamed];
  entries.erase(renamed);
  entries.erase(deleted);
  entries["added.txt"] = added;

  int ofMethod = 0;
  {
    Zip back(host);
    EXPECT_TRUE(back.Open(archive, "r")) << back.ErrorMessage();
    EXPECT_EQ(back.Count(), static_cast<int>(entries.size()));
    for (const auto& [name, data] : entries) {
      const int i = back.IndexOf(name);
      EXPECT_GE(i, 0) << name;
      if (i < 0) continue;
      ofMethod += back.Method(i) == method;
      EXPECT_TRUE(back.ReadEntry(i).value_or("") == data) << name;
      EXPECT_EQ(back.Lasterror(), 0) << name << ": " << back.ErrorMessage();
    }
    back.Close();
  }
  EXPECT_NE(SevenZipTests(archive), std::optional<bool>(false));
  return ofMethod;
}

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
