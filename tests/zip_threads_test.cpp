// ZipArchiveQRT at many threads: Close compressing added entries in worker threads
// and ExtractAll decoding and writing in them give what one thread gives, the same
// bytes and the same files; ExtractAll stops at the first failure in the entries'
// order; the memory held stays bounded; and a stress of both runs under the
// sanitizer builds (address and thread) with no finding.
//
// Each target writes its archive of one input at 1 and at 16 threads into
// ZIP_SAME_BYTES_DIR/<target>, where tests/zip_same_bytes.py (the linux64 entry
// zip_same_bytes) compares the targets' archives and has the tools test them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

#include "libdeflate_reference.h"
#include "standin_host.h"
#include "test_data.h"
#include "test_support.h"
#include "zip_support.h"
#include "zip_test_data.h"

namespace {

using standin::Host;
using test_support::ReadFile;
using test_support::ScratchFolder;
using test_support::WriteFile;
using zip_support::TreeOf;
using zip_support::Zip;
namespace fs = std::filesystem;

constexpr int kMostThreads = 16;  // what Threads takes at most
constexpr int kErCrc = 7;
constexpr int kErRename = 2;
constexpr int kErIncons = 21;
constexpr int kErOpen = 11;

// 2021-03-04 05:06:08 as the host's Date.TotalSeconds: every entry's time, so that
// the archive's bytes depend on nothing but the input.
const double kTime = zip_support::TotalSeconds(2021, 3, 4, 5, 6, 8);

class ZipThreads : public ::testing::Test {
 protected:
  Host h = Host::Load(PRESSPACK_PLUGIN);
  ScratchFolder scratch;
  void TearDown() override { test_support::ExpectHostClean(h); }

  void SetThreads(Zip& zip, int threads) {
    h.SetProperty(zip.o, "Threads", threads);
    ASSERT_EQ(h.GetProperty(zip.o, "Threads").AsInt(), threads);
  }
  bool SetTime(Zip& zip, int index) {
    return h.Call(zip.o, "SetModificationTime", {index, kTime}).AsBool();
  }
};

// The processors this process may run on, as the system's affinity says.
int Processors() {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
  int count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
#else
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  return CPU_COUNT(&set);
#endif
}

TEST_F(ZipThreads, ThreadsIsTheProcessorsUpTo16UntilAssigned) {
  Zip zip(h);
  EXPECT_EQ(h.GetProperty(zip.o, "Threads").AsInt(), std::min(Processors(), kMostThreads));
  SetThreads(zip, 3);
  ASSERT_TRUE(zip.Open(scratch / "a.zip", "w"));
  zip.Close();
  EXPECT_EQ(h.GetProperty(zip.o, "Threads").AsInt(), 3) << "it outlives an archive";
}

// ---- Close ---------------------------------------------------------------------------

// One input of every kind that Close treats apart: files and strings at each level
// (stored, deflated whole, a file past the 16 MiB compressed whole, which libzip
// deflates with zlib), the smallest data (stored in a block by libdeflate), no data,
// folders, an entry replaced by a later AddString of its name (so that the jobs are
// not in the order they were added), and three dozen small files in a row.
struct Input {
  fs::path folder;  // the files
  std::map<std::string, std::string> entries;
};

Input MakeInput(const fs::path& at) {
  Input in;
  in.folder = at;
  fs::create_directories(at / "many");
  auto file = [&](const std::string& name, const std::string& data) {
    WriteFile(at / name, data);
    fs::permissions(at / name, fs::perms(0644));
    in.entries[name] = data;
  };
  file("text.txt", test_data::EnglishText(300000, 1));
  file("records.bin", test_data::BinaryRecords(200000, 2));
  file("random.bin", test_data::RandomBytes(70000, 3));
  file("sparse.bin", test_data::SparseRuns(90000, 4));
  file("tiny.txt", "hi");
  file("empty.txt", "");
  file("large.txt", test_data::EnglishText((17 << 20) + 3, 5));
  for (int i = 0; i < 36; ++i) {
    file("many/" + std::to_string(i) + ".txt", test_data::EnglishText(100 + 997 * i, 10 + i));
  }
  return in;
}

// The archive of `in` written at `threads`, every entry dated kTime.
std::string WriteArchive(Host& h, const Input& in, const fs::path& archive, int threads) {
  Zip zip(h);
  h.SetProperty(zip.o, "Threads", threads);
  EXPECT_TRUE(zip.Open(archive, "w")) << zip.ErrorMessage();
  const int levels[] = {-1, 1, 6, 9, 0};  // by the files' order
  int n = 0;
  EXPECT_TRUE(zip.AddString("replaced.txt", "the first data, replaced below", 6));
  EXPECT_TRUE(zip.AddFolder("folder"));
  for (const auto& [name, data] : in.entries) {
    EXPECT_TRUE(zip.AddFile(name, in.folder / name, levels[n++ % 5])) << name << zip.ErrorMessage();
  }
  for (int level : levels) {
    EXPECT_TRUE(zip.AddString("string" + std::to_string(level) + ".txt",
                              test_data::EnglishText(5000 + 100 * level, 20), level));
  }
  EXPECT_TRUE(zip.AddString("string-tiny.txt", "x", 6));
  EXPECT_TRUE(zip.AddString("replaced.txt", test_data::EnglishText(40000, 21), 6));
  for (int i = 0; i < zip.Count(); ++i) {
    EXPECT_TRUE(h.Call(zip.o, "SetModificationTime", {i, kTime}).AsBool()) << i;
  }
  zip.Close();
  EXPECT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
  return ReadFile(archive);
}

// At 1, 2 and 16 threads, the same bytes; each entry reads back as its input, the one
// past 16 MiB as zlib's deflate of it (libzip's way), the others as libdeflate's. The
// archives at 1 and 16 threads are kept for the comparison of the targets.
TEST_F(ZipThreads, CloseWritesTheSameBytesAtEveryThreadCount) {
  const Input in = MakeInput(scratch / "input");
  const std::string one = WriteArchive(h, in, scratch / "1.zip", 1);
  for (int threads : {2, kMostThreads}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(WriteArchive(h, in, scratch / "n.zip", threads) == one);
  }
  Zip back(h);
  ASSERT_TRUE(back.Open(scratch / "1.zip", "r"));
  for (const auto& [name, data] : in.entries) {
    SCOPED_TRACE(name);
    const int i = back.IndexOf(name);
    ASSERT_GE(i, 0);
    EXPECT_TRUE(back.ReadEntry(i).value_or("") == data);
    if (back.Method(i) != 8) continue;
    const int levels[] = {6, 1, 6, 9, 0};  // as WriteArchive gives them, -1 as 6
    const int level = levels[std::distance(in.entries.begin(), in.entries.find(name)) % 5];
    const std::string expected = data.size() > (16u << 20)
                                     ? zip_test_data::RawDeflate(data, level)
                                     : libdeflate_reference::RawDeflate(data, level);
    EXPECT_EQ(back.CompressedSize(i), static_cast<double>(expected.size()));
  }
  EXPECT_EQ(back.Count(), static_cast<int>(in.entries.size()) + 8);
  back.Close();

  const fs::path kept = fs::path(ZIP_SAME_BYTES_DIR) / PLUGIN_TARGET_NAME;
  fs::create_directories(kept);
  WriteFile(kept / "threads-1.zip", one);
  WriteFile(kept / "threads-16.zip", ReadFile(scratch / "n.zip"));
}

#if !defined(_WIN32)
int Shell(const std::string& command) { return std::system(command.c_str()); }

// unzip -t, 7z t and CPython's zipfile -t pass the archive, and each extracts every
// entry byte for byte; its deflated data together is no more than zip -6 makes of the
// same files.
TEST_F(ZipThreads, ToolsReadTheArchiveAndZip6MakesNoLessOfIt) {
  const Input in = MakeInput(scratch / "input");
  const fs::path archive = scratch / "a.zip";
  {
    Zip zip(h);
    SetThreads(zip, kMostThreads);
    ASSERT_TRUE(zip.Open(archive, "w"));
    for (const auto& [name, data] : in.entries) ASSERT_TRUE(zip.AddFile(name, in.folder / name, -1));
    zip.Close();
    ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
  }
  const std::string a = "'" + archive.string() + "'";
  EXPECT_EQ(Shell("unzip -tqq " + a), 0);
  EXPECT_EQ(Shell("7z t -bso0 -bsp0 " + a), 0);
  EXPECT_EQ(Shell("/usr/bin/python3 -m zipfile -t " + a + " >/dev/null"), 0);
  const std::string commands[] = {"unzip -qq -o " + a + " -d ", "7z x -bso0 -bsp0 -y " + a + " -o",
                                  "/usr/bin/python3 -m zipfile -e " + a + " "};
  int tool = 0;
  for (const std::string& command : commands) {
    const fs::path out = scratch / ("out" + std::to_string(tool++));
    ASSERT_EQ(Shell(command + "'" + out.string() + "'"), 0) << command;
    for (const auto& [name, data] : in.entries) {
      EXPECT_TRUE(ReadFile(out / name) == data) << command << ": " << name;
    }
  }
  // The same files by zip -6 (without the one past 16 MiB, which both deflate by
  // zlib), their compressed sizes summed as CPython reads them.
  const fs::path zip6 = scratch / "zip6.zip";
  fs::remove(in.folder / "large.txt");
  ASSERT_EQ(Shell("cd '" + in.folder.string() + "' && zip -q -6 -r '" + zip6.string() + "' ."), 0);
  auto deflated = [&](const fs::path& path) {
    const fs::path sum = scratch / "sum.txt";
    Shell("/usr/bin/python3 -c \"import zipfile,sys; print(sum(i.compress_size for i in "
        "zipfile.ZipFile(sys.argv[1]).infolist() if i.filename != 'large.txt'))\" '" +
        path.string() + "' > '" + sum.string() + "'");
    return std::stoll(ReadFile(sum));
  };
  EXPECT_LE(deflated(archive), deflated(zip6));
}
#endif

// A file that changed between AddFile and Close is read as libzip's source of it
// reads it: grown, up to the size it had when added; cut shorter, what is left; gone,
// Close fails as ever and the old archive stays. The same at 1 and 16 threads.
TEST_F(ZipThreads, AFileChangedBeforeCloseIsWrittenAsItIsThen) {
  std::string bytes[2];
  int codes[2];
  for (int pass = 0; pass < 2; ++pass) {
    const int threads = pass == 0 ? 1 : kMostThreads;
    SCOPED_TRACE(threads);
    WriteFile(scratch / "grows.txt", test_data::EnglishText(5000, 1));
    WriteFile(scratch / "shrinks.txt", test_data::EnglishText(5000, 2));
    WriteFile(scratch / "goes.txt", "soon gone");
    Zip zip(h);
    SetThreads(zip, threads);
    ASSERT_TRUE(zip.Open(scratch / "a.zip", "w"));
    ASSERT_TRUE(zip.AddFile("grows.txt", scratch / "grows.txt", 6));
    ASSERT_TRUE(zip.AddFile("shrinks.txt", scratch / "shrinks.txt", 6));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(SetTime(zip, i));
    WriteFile(scratch / "grows.txt", test_data::EnglishText(9000, 3));
    WriteFile(scratch / "shrinks.txt", test_data::EnglishText(3000, 4));
    zip.Close();
    ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
    bytes[pass] = ReadFile(scratch / "a.zip");
    ASSERT_TRUE(zip.Open(scratch / "a.zip", "r"));
    EXPECT_TRUE(zip.ReadEntry(0).value_or("") == test_data::EnglishText(9000, 3).substr(0, 5000));
    EXPECT_TRUE(zip.ReadEntry(1).value_or("") == test_data::EnglishText(3000, 4));
    zip.Close();

    ASSERT_TRUE(zip.Open(scratch / "a.zip", "a"));
    ASSERT_TRUE(zip.AddFile("goes.txt", scratch / "goes.txt", 6));
    fs::remove(scratch / "goes.txt");
    zip.Close();
    codes[pass] = zip.Lasterror();
    EXPECT_NE(codes[pass], 0);
    EXPECT_TRUE(ReadFile(scratch / "a.zip") == bytes[pass]) << "the old archive stays";
  }
  EXPECT_TRUE(bytes[0] == bytes[1]);
  EXPECT_EQ(codes[0], codes[1]);
}

// ---- ExtractAll -----------------------------------------------------------------------

// A stream that zlib takes and libdeflate as built here refuses (its one
// literal/length code, end of block, read through the unused half of its pattern):
// "A" after a fixed block, which the class must leave to zlib.
std::string LoneCodeStream() {
  static const char kHex[] =
      "72041484274b9224cbb22c0b00000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000808800";
  std::string out;
  for (size_t i = 0; kHex[i] != 0; i += 2) {
    out += static_cast<char>(std::stoi(std::string(kHex + i, 2), nullptr, 16));
  }
  return out;
}

using zip_test_data::Entry;

// An archive of every kind that ExtractAll treats apart: folder entries, runs of files
// of one folder, a folder met again later, stored and deflated files, empty files, one
// past 16 MiB (decoded in pieces in the calling thread), a stream only zlib takes.
std::vector<Entry> MixedEntries() {
  std::vector<Entry> entries;
  entries.push_back({.name = "top/", .method = 0});
  for (int d = 0; d < 6; ++d) {
    const std::string folder = "top/d" + std::to_string(d) + "/";
    entries.push_back({.name = folder, .method = 0});
    for (int f = 0; f < 9 + d; ++f) {
      const std::string data = test_data::EnglishText(50 + 1500 * f * (d + 1), 100 * d + f);
      entries.push_back({.name = folder + "f" + std::to_string(f) + ".txt", .data = data,
                         .method = static_cast<uint16_t>(f % 3 == 0 ? 0 : 8)});
    }
  }
  entries.push_back({.name = "top/d0/back again.txt", .data = "met again"});
  entries.push_back({.name = "empty.txt", .data = "", .method = 0});
  entries.push_back({.name = "empty-deflated.txt", .data = ""});
  entries.push_back({.name = "large.bin", .data = std::string((17 << 20) + 1, 'L')});
  entries.push_back({.name = "only zlib.txt", .data = "A", .stored = LoneCodeStream()});
  entries.push_back({.name = "last.txt", .data = test_data::BinaryRecords(3000, 9)});
  return entries;
}

std::map<std::string, std::string> ExpectedTree(const std::vector<Entry>& entries) {
  std::map<std::string, std::string> tree;
  for (const Entry& e : entries) {
    std::string name = e.name;
    if (name.back() == '/') {
      tree[name.substr(0, name.size() - 1)] = "<folder>";
      continue;
    }
    tree[name] = e.data;
    for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
      tree[name.substr(0, at)] = "<folder>";
    }
  }
  return tree;
}

TEST_F(ZipThreads, ExtractAllWritesTheSameFilesAtEveryThreadCount) {
  const std::vector<Entry> entries = MixedEntries();
  WriteFile(scratch / "a.zip", zip_test_data::Archive(entries));
  const std::map<std::string, std::string> expected = ExpectedTree(entries);
  for (int threads : {1, 2, 5, kMostThreads}) {
    SCOPED_TRACE(threads);
    const fs::path out = scratch / ("out" + std::to_string(threads));
    fs::create_directories(out);
    Zip zip(h);
    SetThreads(zip, threads);
    ASSERT_TRUE(zip.Open(scratch / "a.zip", "r"));
    ASSERT_TRUE(zip.ExtractAll(out)) << zip.ErrorMessage();
    EXPECT_EQ(zip.Lasterror(), 0);
    EXPECT_TRUE(TreeOf(out) == expected);
    // Each file and each folder entry's folder with the entry's time.
    const auto time = fs::last_write_time(out / "top" / "d3" / "f4.txt");
    EXPECT_EQ(fs::last_write_time(out / "top" / "d5"), time);
    EXPECT_EQ(fs::last_write_time(out / "large.bin"), time);
    // Again over what is there: every file replaced.
    ASSERT_TRUE(zip.ExtractAll(out)) << zip.ErrorMessage();
    EXPECT_TRUE(TreeOf(out) == expected);
  }
}

// The first failure in the entries' order is the one reported, whichever thread met
// it and whatever came after it: the files before it are written, none from it on,
// and no temporary file is left. Each case at 1 and at 16 threads.
TEST_F(ZipThreads, ExtractAllStopsAtTheFirstFailureInEntryOrder) {
  auto files = [](int from, int to) {
    std::vector<Entry> out;
    for (int i = from; i < to; ++i) {
      out.push_back({.name = "d" + std::to_string(i / 7) + "/f" + std::to_string(i) + ".txt",
                     .data = test_data::EnglishText(200 + 311 * i, i)});
    }
    return out;
  };
  auto join = [](std::vector<std::vector<Entry>> parts) {
    std::vector<Entry> out;
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  const std::string big((17 << 20) + 5, 'b');
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string failing;  // the entry named
    int code;
    const char* message;
    const char* folderInTheWay = nullptr;  // a folder made in the target beforehand
    const char* fileInTheWay = nullptr;    // a file made there
  };
  const Case cases[] = {
      {"a CRC-32 that does not match, and another after it",
       join({files(0, 12), {{.name = "bad.txt", .data = "data", .crc = 1}}, files(12, 20),
             {{.name = "bad too.txt", .data = "more", .crc = 2}}, files(20, 40)}),
       "bad.txt", kErCrc, "CRC error: the data is not what was stored"},
      {"a stated size shorter than the data",
       join({files(0, 9), {{.name = "long.txt", .data = test_data::EnglishText(3000, 1), .size = 2000}},
             files(9, 30)}),
       "long.txt", kErIncons, "the data is longer than the entry's stated size"},
      {"a stated size longer than the data",
       join({files(0, 9), {{.name = "short.txt", .data = test_data::EnglishText(3000, 1), .size = 4000}},
             files(9, 30)}),
       "short.txt", kErIncons, "the data is shorter than the entry's stated size"},
      {"an entry decoded in the calling thread fails before one decoded by a worker",
       join({files(0, 5), {{.name = "big.bin", .data = big, .crc = 3}}, files(5, 10),
             {{.name = "bad.txt", .data = "data", .crc = 1}}, files(10, 30)}),
       "big.bin", kErCrc, "CRC error"},
      {"a worker's failure before one in the calling thread",
       join({files(0, 5), {{.name = "bad.txt", .data = "data", .crc = 1}}, files(5, 10),
             {{.name = "big.bin", .data = big, .crc = 3}}, files(10, 30)}),
       "bad.txt", kErCrc, "CRC error: the data is not what was stored"},
      {"a folder where a file is to take its name",
       join({files(0, 15), {{.name = "d2/taken.txt", .data = "x"}}, files(15, 30)}),
       "d2/taken.txt", kErRename, "the file could not be put in its place", "d2/taken.txt/inside"},
      {"a file where a folder is to be made",
       join({files(0, 15), {{.name = "blocked/x.txt", .data = "x"}}, files(15, 30)}),
       "blocked/x.txt", kErOpen, "its folder could not be made (or a symbolic link is in the way)",
       nullptr, "blocked"},
  };
  for (const Case& c : cases) {
    WriteFile(scratch / "a.zip", zip_test_data::Archive(c.entries));
    for (int threads : {1, kMostThreads}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      const fs::path out = scratch / "out";
      fs::remove_all(out);
      fs::create_directories(out);
      if (c.folderInTheWay != nullptr) fs::create_directories(out / c.folderInTheWay);
      if (c.fileInTheWay != nullptr) WriteFile(out / c.fileInTheWay, "a file");
      Zip zip(h);
      SetThreads(zip, threads);
      ASSERT_TRUE(zip.Open(scratch / "a.zip", "r"));
      EXPECT_FALSE(zip.ExtractAll(out));
      EXPECT_EQ(zip.Lasterror(), c.code);
      EXPECT_EQ(zip.ErrorMessage(), "entry \"" + c.failing + "\": " + c.message);
      bool before = true;
      for (const Entry& e : c.entries) {
        if (e.name == c.failing) {
          before = false;
          if (c.folderInTheWay != nullptr || c.fileInTheWay != nullptr) continue;
        }
        if (before) {
          EXPECT_TRUE(ReadFile(out / e.name) == e.data) << e.name;
        } else {
          EXPECT_FALSE(fs::exists(out / e.name)) << e.name;
        }
      }
      for (const auto& item : fs::recursive_directory_iterator(out)) {
        EXPECT_EQ(item.path().filename().string().rfind(".zip-part-", 0), std::string::npos)
            << item.path();
      }
    }
  }
}

// ---- memory and stress -----------------------------------------------------------------

// Close and ExtractAll of entries that together pass what the workers may hold (64
// MiB of data and compressed data), at 16 threads: the process's peak memory grows by
// little more than that. The entries, 6 MiB of random bytes each (their compressed
// data as large), would take 16 times 12 MiB at once if each thread took one. Its own
// CTest entry, zip_threads_memory: a process's peak is its whole run's.
TEST_F(ZipThreads, MemoryStaysBoundedWhateverTheEntriesAddUpTo) {
  constexpr int kEntries = 24;
  constexpr size_t kSize = 6 << 20;
  for (int i = 0; i < kEntries; ++i) {
    WriteFile(scratch / ("f" + std::to_string(i)), test_data::RandomBytes(kSize, i));
  }
  const uint64_t before = zip_support::PeakMemory();
  {
    Zip zip(h);
    SetThreads(zip, kMostThreads);
    ASSERT_TRUE(zip.Open(scratch / "a.zip", "w"));
    for (int i = 0; i < kEntries; ++i) {
      ASSERT_TRUE(zip.AddFile("f" + std::to_string(i), scratch / ("f" + std::to_string(i)), 1));
    }
    zip.Close();
    ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
  }
  const uint64_t written = zip_support::PeakMemory();
  {
    Zip zip(h);
    SetThreads(zip, kMostThreads);
    ASSERT_TRUE(zip.Open(scratch / "a.zip", "r"));
    fs::create_directories(scratch / "out");
    ASSERT_TRUE(zip.ExtractAll(scratch / "out")) << zip.ErrorMessage();
  }
  const uint64_t extracted = zip_support::PeakMemory();
  const uint64_t bound = (64u + 24u) << 20;  // the workers' 64 MiB, the rest of the process
  EXPECT_LT(written - before, bound) << "Close: " << ((written - before) >> 20) << " MiB more";
  EXPECT_LT(extracted - before, bound) << "ExtractAll: " << ((extracted - before) >> 20)
                                       << " MiB more";
  for (int i = 0; i < kEntries; i += 7) {
    EXPECT_TRUE(ReadFile(scratch / "out" / ("f" + std::to_string(i))) ==
                test_data::RandomBytes(kSize, i));
  }
}

// Round after round of Close and ExtractAll with many threads and small entries, and
// entries that together pass what the workers may hold: under the sanitizers, the
// threads' every meeting (the jobs, the memory, the naming) is watched.
TEST_F(ZipThreads, CloseAndExtractAllRoundAfterRound) {
  const std::vector<Entry> mixed = MixedEntries();
  for (int round = 0; round < 8; ++round) {
    const int threads = round % 2 == 0 ? kMostThreads : 2 + round;
    SCOPED_TRACE(round);
    std::map<std::string, std::string> expected;
    {
      Zip zip(h);
      SetThreads(zip, threads);
      ASSERT_TRUE(zip.Open(scratch / "a.zip", "w"));
      for (int i = 0; i < 150; ++i) {
        const std::string name = "s" + std::to_string(i % 11) + "/" + std::to_string(i);
        const std::string data = test_data::EnglishText(10 + 37 * i * (round + 1), i + round);
        if (i % 5 == 0) {
          WriteFile(scratch / (std::to_string(i) + ".in"), data);
          ASSERT_TRUE(zip.AddFile(name, scratch / (std::to_string(i) + ".in"), i % 10));
        } else {
          ASSERT_TRUE(zip.AddString(name, data, i % 10));
        }
        expected[name] = data;
      }
      if (round == 3) {  // past the workers' 64 MiB
        for (int i = 0; i < 6; ++i) {
          const std::string data(15 << 20, static_cast<char>('a' + i));
          ASSERT_TRUE(zip.AddString("big/" + std::to_string(i), data, 1));
          expected["big/" + std::to_string(i)] = data;
        }
      }
      zip.Close();
      ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
    }
    const fs::path out = scratch / ("out" + std::to_string(round));
    fs::create_directories(out);
    Zip zip(h);
    SetThreads(zip, threads);
    ASSERT_TRUE(zip.Open(scratch / "a.zip", "r"));
    ASSERT_TRUE(zip.ExtractAll(out)) << zip.ErrorMessage();
    for (const auto& [name, data] : expected) {
      EXPECT_TRUE(ReadFile(out / name) == data) << name;
    }
    fs::remove_all(out);
  }
}

}  // namespace
