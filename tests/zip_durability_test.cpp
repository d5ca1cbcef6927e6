// What a stop or a power cut leaves of ZipArchiveQRT's archives and extracted files,
// through the stand-in host on the built Presspack.
//
// A child process (this program again, run with --child) changes, empties or writes
// an archive, or extracts one, and is killed after many different delays from the
// moment it starts the Close or the ExtractAll: every time the archive is the old one
// or the whole new one, and each extracted file absent, as it was, or whole.
//
// A kill shows what the rename gives; a power cut also needs the new file on disk
// before it takes the old one's name, and the name on disk after. The calls that do
// that are recorded in the order the plug-in makes them: on Linux by fsync and
// rename of this program's own, which the plug-in's calls reach (the program exports
// them), on Windows by the plug-in's imports of FlushFileBuffers and MoveFileEx
// pointed at functions of this program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// after windows.h
#include <psapi.h>
#else
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "standin_host.h"
#include "test_data.h"
#include "test_support.h"
#include "zip_support.h"

// ---- the calls that make Close durable, recorded ------------------------------------

namespace durable_calls {

// A flush of a file (its path) or a rename (from, to, and on Windows the move's flags).
struct Call {
  std::string what, path, to;
  unsigned flags = 0;
};
bool recording = false;
std::vector<Call> calls;

void Record(Call call) {
  if (recording) calls.push_back(std::move(call));
}

}  // namespace durable_calls

#if !defined(_WIN32)
namespace {

std::string PathOfDescriptor(int fd) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : "?";
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// This program's own, which the plug-in's calls reach since the program exports them:
// each records the call, then makes it.
extern "C" int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  durable_calls::Record({"flush", PathOfDescriptor(fd)});
  return next(fd);
}
extern "C" int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  durable_calls::Record({"flush", PathOfDescriptor(fd)});
  return next(fd);
}
extern "C" int rename(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  durable_calls::Record({"rename", from, to});
  return next(from, to);
}
extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  durable_calls::Record(
      {"rename", PathOfDescriptor(fromFolder) + "/" + from, PathOfDescriptor(toFolder) + "/" + to});
  return next(fromFolder, from, toFolder, to);
}
#endif

namespace {

namespace fs = std::filesystem;
using standin::Host;
using test_support::ReadFile;
using test_support::ScratchFolder;
using test_support::WriteFile;
using zip_support::Zip;

using Entries = std::map<std::string, std::string>;

// ---- what the child does -----------------------------------------------------------

// The archive every change starts from.
const Entries& OldEntries() {
  static const Entries entries = {{"a.txt", test_data::EnglishText(300000, 1)},
                                  {"b.bin", test_data::RandomBytes(200000, 2)},
                                  {"c.txt", test_data::EnglishText(100000, 3)}};
  return entries;
}

// One way of writing an archive (its name one word, the child's argument): how the
// child opens the old one and what it changes before the Close that is killed, and
// the entries of the archive it then writes.
struct Writing {
  const char* name;
  const char* mode;
  std::function<bool(Zip&)> change;
  std::function<Entries()> whole;
};

const std::vector<Writing>& Writings() {
  static const std::string big = test_data::EnglishText(3 << 20, 4);
  static const std::string random = test_data::RandomBytes(1 << 20, 5);
  static const std::vector<Writing> writings = {
      {"changed", "a",
       [](Zip& z) {
         return z.Delete(z.IndexOf("b.bin")) && z.Rename(z.IndexOf("a.txt"), "renamed.txt") &&
                z.AddString("big.txt", big, 6) && z.AddString("random.bin", random, 1);
       },
       [] {
         return Entries{{"renamed.txt", OldEntries().at("a.txt")},
                        {"c.txt", OldEntries().at("c.txt")},
                        {"big.txt", big},
                        {"random.bin", random}};
       }},
      {"emptied", "a",
       [](Zip& z) {
         while (z.Count() > 0) {
           if (!z.Delete(0)) return false;
         }
         return true;
       },
       [] { return Entries{}; }},
      {"anew", "w", [](Zip& z) { return z.AddString("fresh.txt", big, 6); },
       [] {
         return Entries{{"fresh.txt", big}};
       }},
  };
  return writings;
}

// The archive that ExtractAll unpacks, and the files already in its target folder.
const Entries& ExtractedEntries() {
  static const Entries entries = {
      {"one.txt", test_data::EnglishText(3 << 20, 6)},
      {"dir/two.bin", test_data::RandomBytes(2 << 20, 7)},
      {"dir/sub/three.txt", test_data::EnglishText(1 << 20, 8)},
      {"huge.txt", test_data::EnglishText(20 << 20, 9)},  // past 16 MiB: written in pieces
      {"small.txt", "small"},
  };
  return entries;
}
const Entries& FilesBefore() {
  static const Entries files = {{"one.txt", "one as it was"}, {"dir/two.bin", "two as it was"}};
  return files;
}

// The marker the child writes just before the call that is killed.
constexpr const char* kStarted = "started";

// The child: 0 when the call succeeded, 1 when what comes before it failed, 2 when it
// failed.
int RunChild(const std::string& what, const fs::path& folder) {
  Host h = Host::Load(PRESSPACK_PLUGIN);
  Zip z(h);
  if (what == "extract") {
    if (!z.Open(folder / "x.zip", "r")) return 1;
    WriteFile(folder / kStarted, "");
    return z.ExtractAll(folder / "out") ? 0 : 2;
  }
  for (const Writing& w : Writings()) {
    if (what != w.name) continue;
    if (!z.Open(folder / "a.zip", w.mode) || !w.change(z)) return 1;
    WriteFile(folder / kStarted, "");
    z.Close();
    return z.Lasterror() == 0 ? 0 : 2;
  }
  return 1;
}

// ---- the child process -----------------------------------------------------------------

// This program run as the child for `what` in `folder`; Kill stops it at once, Wait
// gives its exit code (-1 when it was killed).
class Child {
 public:
  Child(const std::string& what, const fs::path& folder) {
#if defined(_WIN32)
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --child " +
                           std::wstring(what.begin(), what.end()) + L" \"" + folder.wstring() +
                           L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &info) != 0;
    if (started_) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
    }
#else
    const std::string folderText = folder.string();
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--child"),
                    const_cast<char*>(what.c_str()), const_cast<char*>(folderText.c_str()),
                    nullptr};
    started_ = posix_spawn(&pid_, "/proc/self/exe", nullptr, nullptr, argv, environ) == 0;
#endif
  }
  ~Child() {
    if (started_ && !waited_) {
      Kill();
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return started_; }
  void Kill() {
#if defined(_WIN32)
    TerminateProcess(process_, 9);
#else
    kill(pid_, SIGKILL);
#endif
  }
  int Wait() {
    waited_ = true;
#if defined(_WIN32)
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    return code == 9 ? -1 : static_cast<int>(code);
#else
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  }

 private:
  bool started_ = false;
  bool waited_ = false;
#if defined(_WIN32)
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = 0;
#endif
};

using Clock = std::chrono::steady_clock;

// Waits until the child has written its marker (or ended); false after 60 s.
bool AwaitStart(Child& child, const fs::path& folder) {
  for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
    if (fs::exists(folder / kStarted)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// The delays after the start at which the child is killed: `count` of them, spread
// evenly over 1.2 times the call's own time, so that the last ones come after its end.
std::vector<std::chrono::microseconds> Delays(Clock::duration whole, int count) {
  std::vector<std::chrono::microseconds> delays;
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(whole) * 6 / 5;
  for (int i = 0; i < count; ++i) delays.push_back(span * i / (count - 1));
  return delays;
}

constexpr int kKills = 30;

class ZipDurability : public ::testing::Test {
 protected:
  void TearDown() override { test_support::ExpectHostClean(h); }

  // The entries of the archive at `path` as the class reads them; nullopt when it
  // does not open or an entry does not read whole.
  std::optional<Entries> Read(const fs::path& path) {
    Zip z(h);
    if (!z.Open(path, "r")) return std::nullopt;
    Entries entries;
    for (int i = 0; i < z.Count(); ++i) {
      const std::optional<std::string> name = z.Name(i);
      std::optional<std::string> data = z.ReadEntry(i);
      if (!name || z.Lasterror() != 0) return std::nullopt;
      entries[*name] = data.value_or("");
    }
    return entries;
  }

  ScratchFolder scratch;
  Host h = Host::Load(PRESSPACK_PLUGIN);
};

// ---- kills -------------------------------------------------------------------------

// Killed at any moment of Close, an archive changed, emptied or written anew is the
// old file, byte for byte, or the whole new archive; a temporary file of libzip's
// (the archive's name and a random ending) may be left beside it, nothing else.
TEST_F(ZipDurability, AKilledCloseLeavesTheOldArchiveOrTheWholeNewOne) {
  const fs::path folder = scratch / "close";
  fs::create_directory(folder);
  std::string old;
  {
    Zip z(h);
    ASSERT_TRUE(z.Open(folder / "a.zip", "w"));
    for (const auto& [name, data] : OldEntries()) ASSERT_TRUE(z.AddString(name, data, 6));
    z.Close();
    ASSERT_EQ(z.Lasterror(), 0) << z.ErrorMessage();
    old = ReadFile(folder / "a.zip");
  }
  for (const Writing& w : Writings()) {
    SCOPED_TRACE(w.name);
    const Entries whole = w.whole();
    // What is left after a run: "old", "new", or what else was found.
    auto outcome = [&]() -> std::string {
      std::string found;
      for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name != "a.zip" && name != kStarted && name.rfind("a.zip.", 0) != 0)
          found += " " + name;
      }
      if (!found.empty()) return "other files:" + found;
      if (!fs::exists(folder / "a.zip")) return "no archive";
      if (ReadFile(folder / "a.zip") == old) return "old";
      const std::optional<Entries> got = Read(folder / "a.zip");
      return got && *got == whole ? "new" : "an archive neither old nor new";
    };
    auto reset = [&] {
      for (const auto& item : fs::directory_iterator(folder)) fs::remove(item.path());
      WriteFile(folder / "a.zip", old);
    };
    // Once whole, for the call's time.
    reset();
    Clock::duration took{};
    {
      Child child(w.name, folder);
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(AwaitStart(child, folder));
      const Clock::time_point start = Clock::now();
      ASSERT_EQ(child.Wait(), 0);
      took = Clock::now() - start;
    }
    ASSERT_EQ(outcome(), "new");
    std::map<std::string, int> seen;
    for (std::chrono::microseconds delay : Delays(took, kKills)) {
      reset();
      Child child(w.name, folder);
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(AwaitStart(child, folder));
      std::this_thread::sleep_for(delay);
      child.Kill();
      const int code = child.Wait();
      EXPECT_TRUE(code == -1 || code == 0) << code;
      const std::string left = outcome();
      EXPECT_TRUE(left == "old" || left == "new")
          << left << ", killed after " << delay.count() << " us";
      ++seen[left];
    }
    // Some kills came before the new archive took the name (an empty one takes too
    // little time to be sure of that), so the old file was seen to stay.
    if (std::string(w.name) != "emptied") EXPECT_GT(seen["old"], 0);
    std::printf(
        "%s: %d kills in %lld ms of Close: old %d, new %d\n", w.name, kKills,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
        seen["old"], seen["new"]);
  }
}

// Killed at any moment of ExtractAll, each file is absent (as it was), as it was, or
// whole; hidden temporary files (.zip-part-...) may be left, nothing else.
TEST_F(ZipDurability, AKilledExtractAllLeavesEachFileAsItWasOrWhole) {
  const fs::path folder = scratch / "extract";
  const fs::path out = folder / "out";
  fs::create_directory(folder);
  {
    Zip z(h);
    ASSERT_TRUE(z.Open(folder / "x.zip", "w"));
    for (const auto& [name, data] : ExtractedEntries()) ASSERT_TRUE(z.AddString(name, data, 1));
    z.Close();
    ASSERT_EQ(z.Lasterror(), 0) << z.ErrorMessage();
  }
  auto reset = [&] {
    fs::remove_all(out);
    fs::remove(folder / kStarted);
    fs::create_directories(out / "dir");
    for (const auto& [name, data] : FilesBefore()) WriteFile(out / name, data);
  };
  // How many entries are whole; -1 when a file is neither absent (where none was), as
  // it was, nor whole, or something else is there.
  auto wholeFiles = [&](std::string& why) {
    for (const auto& [name, data] : FilesBefore()) {
      if (!fs::exists(out / name)) {
        why = name + " is gone";
        return -1;
      }
    }
    int whole = 0;
    for (const auto& item : fs::recursive_directory_iterator(out)) {
      const std::string name = zip_support::Utf8(fs::relative(item.path(), out));
      if (item.is_directory() || item.path().filename().string().rfind(".zip-part-", 0) == 0)
        continue;
      const auto entry = ExtractedEntries().find(name);
      if (entry == ExtractedEntries().end()) {
        why = "a file of no entry: " + name;
        return -1;
      }
      const std::string data = ReadFile(item.path());
      const auto before = FilesBefore().find(name);
      if (data == entry->second) {
        ++whole;
      } else if (before == FilesBefore().end() || data != before->second) {
        why = name + " is neither as it was nor whole (" + std::to_string(data.size()) + " bytes)";
        return -1;
      }
    }
    return whole;
  };
  reset();
  Clock::duration took{};
  {
    Child child("extract", folder);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(AwaitStart(child, folder));
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(child.Wait(), 0);
    took = Clock::now() - start;
  }
  std::string why;
  ASSERT_EQ(wholeFiles(why), static_cast<int>(ExtractedEntries().size())) << why;
  int partly = 0, all = 0;
  for (std::chrono::microseconds delay : Delays(took, kKills)) {
    reset();
    Child child("extract", folder);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(AwaitStart(child, folder));
    std::this_thread::sleep_for(delay);
    child.Kill();
    child.Wait();
    const int whole = wholeFiles(why);
    EXPECT_GE(whole, 0) << why << ", killed after " << delay.count() << " us";
    if (whole == static_cast<int>(ExtractedEntries().size())) {
      ++all;
    } else if (whole > 0) {
      ++partly;
    }
  }
  // Some kills stopped it midway, so the test saw files of both kinds.
  EXPECT_GT(partly, 0);
  std::printf(
      "%d kills in %lld ms of ExtractAll: %d midway, %d after every file\n", kKills,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
      partly, all);
}

// ---- the calls' order -----------------------------------------------------------------

#if defined(_WIN32)
// The plug-in's calls of FlushFileBuffers and MoveFileEx, through its import table
// pointed at these.
BOOL(WINAPI* nextFlush)(HANDLE);
BOOL(WINAPI* nextMoveA)(LPCSTR, LPCSTR, DWORD);
BOOL(WINAPI* nextMoveW)(LPCWSTR, LPCWSTR, DWORD);

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

BOOL WINAPI RecordFlush(HANDLE file) {
  using PathOf = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
  static const auto pathOf = reinterpret_cast<PathOf>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
  wchar_t path[MAX_PATH * 2] = L"?";
  if (pathOf != nullptr) pathOf(file, path, MAX_PATH * 2, 0);
  durable_calls::Record({"flush", Narrow(path)});
  return nextFlush(file);
}
BOOL WINAPI RecordMoveA(LPCSTR from, LPCSTR to, DWORD flags) {
  durable_calls::Record({"rename", from, to, flags});
  return nextMoveA(from, to, flags);
}
BOOL WINAPI RecordMoveW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  durable_calls::Record({"rename", Narrow(from), Narrow(to), flags});
  return nextMoveW(from, to, flags);
}

// Points the import of `function` from KERNEL32 in `module` at `replacement`, keeping
// what it pointed at in `next`.
template <typename F>
bool PatchImport(HMODULE module, const char* function, F replacement, F& next) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name;
       ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "KERNEL32.dll") != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD old = 0;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
      next = reinterpret_cast<F>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      return true;
    }
  }
  return false;
}

// The loaded plug-in: the stand-in host loads a copy named Presspack-<n>.dll.
HMODULE PluginModule() {
  HMODULE modules[512];
  DWORD bytes = 0;
  if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) return nullptr;
  for (DWORD i = 0; i < bytes / sizeof(HMODULE); ++i) {
    char name[MAX_PATH];
    if (GetModuleBaseNameA(GetCurrentProcess(), modules[i], name, MAX_PATH) &&
        std::strncmp(name, "Presspack-", 10) == 0) {
      return modules[i];
    }
  }
  return nullptr;
}
#endif

// A file's name, after its folder's path (either separator).
std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Close flushes the new archive (the temporary file) before it takes the archive's
// name, and then its folder (on Windows the move is written through instead), for
// each way of writing one; extracted files are not flushed, one by one (unzip does
// not either: a kill leaves each as it was or whole, a power cut may lose the newest).
TEST_F(ZipDurability, CloseFlushesTheNewArchiveBeforeItsRenameAndTheFolderAfter) {
#if defined(_WIN32)
  HMODULE plugin = PluginModule();
  ASSERT_NE(plugin, nullptr);
  ASSERT_TRUE(PatchImport(plugin, "FlushFileBuffers", &RecordFlush, nextFlush));
  ASSERT_TRUE(PatchImport(plugin, "MoveFileExA", &RecordMoveA, nextMoveA));
  ASSERT_TRUE(PatchImport(plugin, "MoveFileExW", &RecordMoveW, nextMoveW));
#endif
  using durable_calls::Call;
  auto describe = [](const std::vector<Call>& calls) {
    std::string all;
    for (const Call& c : calls)
      all += "\n  " + c.what + " " + c.path + (c.to.empty() ? "" : " -> " + c.to);
    return all;
  };
  const fs::path folder = scratch / "flush";
  fs::create_directory(folder);
  const fs::path archive = folder / "a.zip";
  {
    Zip z(h);
    ASSERT_TRUE(z.Open(archive, "w"));
    for (const auto& [name, data] : OldEntries()) ASSERT_TRUE(z.AddString(name, data, 6));
    z.Close();
  }
  const std::string old = ReadFile(archive);
  for (const Writing& w : Writings()) {
    SCOPED_TRACE(w.name);
    WriteFile(archive, old);
    Zip z(h);
    ASSERT_TRUE(z.Open(archive, w.mode));
    ASSERT_TRUE(w.change(z));
    durable_calls::calls.clear();
    durable_calls::recording = true;
    z.Close();
    durable_calls::recording = false;
    ASSERT_EQ(z.Lasterror(), 0) << z.ErrorMessage();
    const std::vector<Call> calls = durable_calls::calls;
    // The rename of a temporary file beside the archive to its name...
    auto rename = std::find_if(calls.begin(), calls.end(), [&](const Call& c) {
      return c.what == "rename" && NameOf(c.to) == "a.zip";
    });
    ASSERT_NE(rename, calls.end()) << describe(calls);
    const std::string temporary = NameOf(rename->path);
    EXPECT_EQ(temporary.rfind("a.zip.", 0), 0u) << describe(calls);
    // ...after a flush of that file, and before one of the folder.
    EXPECT_TRUE(std::any_of(calls.begin(), rename, [&](const Call& c) {
      return c.what == "flush" && NameOf(c.path) == temporary;
    })) << describe(calls);
#if defined(_WIN32)
    EXPECT_TRUE(rename->flags & MOVEFILE_WRITE_THROUGH) << rename->flags;
#else
    EXPECT_TRUE(std::any_of(rename + 1, calls.end(), [&](const Call& c) {
      return c.what == "flush" && fs::equivalent(c.path, folder);
    })) << describe(calls);
#endif
  }
  // Extraction flushes nothing. Its files replace those of a first extraction, so that
  // each is renamed over its old one (into a free name it may be moved otherwise).
  Zip z(h);
  ASSERT_TRUE(z.Open(archive, "r"));
  fs::create_directory(folder / "out");
  ASSERT_TRUE(z.ExtractAll(folder / "out")) << z.ErrorMessage();
  durable_calls::calls.clear();
  durable_calls::recording = true;
  const bool extracted = z.ExtractAll(folder / "out");
  durable_calls::recording = false;
  ASSERT_TRUE(extracted) << z.ErrorMessage();
  const std::vector<Call> calls = durable_calls::calls;
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const Call& c) {
    return c.what == "flush";
  })) << describe(calls);
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const Call& c) {
    return c.what == "rename";
  })) << describe(calls);
}

}  // namespace

int main(int argc, char** argv) {
  // A child never runs the tests (which would start children of their own).
  if (argc > 1 && std::string(argv[1]) == "--child") {
    return argc == 4 ? RunChild(argv[2], fs::path(argv[3])) : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
