// zlib as this build compiles it (zlib_static, the library Presspack links, with
// the flags of cmake/zlib.cmake) against the zlib that Debian ships for the same
// target, loaded from its shared library: compress2 at levels 1, 6 and 9 and
// uncompress on every corpus file (or generated data of the corpus's kinds when
// it is absent), the two taking turns within each round, the first of the two
// swapped every round. zlib_static leaves crc32 and adler32 to the program it is
// linked into (the plug-in gives them libdeflate's speed); here both sides use
// Debian's, so that the figures compare the compression code and its flags alone.
//
// Prints, per file and work, both sides' MB/s (median of the rounds) and the
// median of the rounds' ratios (Debian's time over ours: above 1, ours is
// faster), then the smallest ratio of each work over the files.
//
// Options:
//   --rounds=N      rounds per case (default 15)
//   --turn=S        seconds each side's turn lasts at least (default 0.02)
//   --only=ours|debian  each case once on that side alone, nothing timed: for
//                   valgrind --tool=callgrind --toggle-collect='*Work*', whose
//                   instruction counts do not depend on what else the machine runs
//   --filter=TEXT   only the files whose name contains TEXT
//   --work=NAME     only that work: "level 1", "level 6", "level 9" or "inflate"
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "test_data.h"

namespace {

// Debian's zlib, the functions this program calls.
struct System {
  int (*compress2)(Bytef*, uLongf*, const Bytef*, uLong, int);
  int (*uncompress)(Bytef*, uLongf*, const Bytef*, uLong);
  uLong (*crc32)(uLong, const Bytef*, uInt);
  uLong (*adler32)(uLong, const Bytef*, uInt);
  const char* (*zlibVersion)();
};
System debian;

template <typename Fn>
void Find(void* library, const char* name, Fn& fn) {
#if defined(_WIN32)
  fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name)));
#else
  fn = reinterpret_cast<Fn>(dlsym(library, name));
#endif
  if (fn == nullptr) {
    std::fprintf(stderr, "%s has no %s\n", SYSTEM_ZLIB, name);
    std::exit(1);
  }
}

void LoadDebian() {
#if defined(_WIN32)
  void* library = LoadLibraryA(SYSTEM_ZLIB);
#else
  // Its own symbols first, so that its deflate and inflate call its own checksums
  // and never this program's zlib.
  void* library = dlopen(SYSTEM_ZLIB, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
#endif
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", SYSTEM_ZLIB);
    std::exit(1);
  }
  Find(library, "compress2", debian.compress2);
  Find(library, "uncompress", debian.uncompress);
  Find(library, "crc32", debian.crc32);
  Find(library, "adler32", debian.adler32);
  Find(library, "zlibVersion", debian.zlibVersion);
}

}  // namespace

// What zlib_static's deflate, inflate and gzip code call for their checksums.
extern "C" uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  return debian.crc32(crc, buf, len);
}
extern "C" uLong adler32(uLong adler, const Bytef* buf, uInt len) {
  return debian.adler32(adler, buf, len);
}

namespace {

struct File {
  std::string name;
  std::string bytes;
};

std::vector<File> Files(const std::string& filter) {
  std::vector<File> files;
  if (test_data::CorpusAbsentReason().empty()) {
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(test_data::kCorpusDir)) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() && name[0] != '.' && name != "README.md" && name != "SHA256SUMS") {
        paths.push_back(e.path());
      }
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      const std::string name = std::filesystem::relative(p, test_data::kCorpusDir).generic_string();
      if (auto bytes = test_data::CorpusFile(name)) files.push_back({name, *bytes});
    }
  } else {
    std::fprintf(stderr, "%s: generated data instead\n", test_data::CorpusAbsentReason().c_str());
    files = {{"text-generated", test_data::EnglishText(600000, 1)},
             {"binary-generated", test_data::BinaryRecords(1000000, 2)},
             {"sparse-generated", test_data::SparseRuns(500000, 3)},
             {"random-generated", test_data::RandomBytes(100000, 4)}};
  }
  std::erase_if(files, [&](const File& f) {
    return f.bytes.empty() || f.name.find(filter) == std::string::npos;
  });
  return files;
}

// One side's work on a file: its answer (the bytes it made) and nothing else.
struct Side {
  decltype(&compress2) compress;
  decltype(&uncompress) decompress;
};

std::string Run(const Side& side, const File& file, const std::string& packed, int level) {
  const auto* in = reinterpret_cast<const Bytef*>(level >= 0 ? file.bytes.data() : packed.data());
  const uLong n = static_cast<uLong>(level >= 0 ? file.bytes.size() : packed.size());
  uLongf length = level >= 0 ? compressBound(n) : static_cast<uLongf>(file.bytes.size());
  std::string out(length, '\0');
  auto* to = reinterpret_cast<Bytef*>(out.data());
  const int result = level >= 0 ? side.compress(to, &length, in, n, level)
                                : side.decompress(to, &length, in, n);
  if (result != Z_OK) return {};
  out.resize(length);
  return out;
}

// The --only calls, by a name of their own for callgrind's --toggle-collect.
[[gnu::noinline]] std::string OnlyWork(const Side& side, const File& file,
                                       const std::string& packed, int level) {
  return Run(side, file, packed, level);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  const size_t half = v.size() / 2;
  return v.size() % 2 ? v[half] : (v[half - 1] + v[half]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  double turn = 0.02;
  std::string only, filter, onlyWork;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) {
      rounds = std::atoi(arg.c_str() + 9);
    } else if (arg.rfind("--turn=", 0) == 0) {
      turn = std::atof(arg.c_str() + 7);
    } else if (arg.rfind("--only=", 0) == 0) {
      only = arg.substr(7);
    } else if (arg.rfind("--filter=", 0) == 0) {
      filter = arg.substr(9);
    } else if (arg.rfind("--work=", 0) == 0) {
      onlyWork = arg.substr(7);
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  LoadDebian();
  const Side ours = {compress2, uncompress};
  const Side theirs = {debian.compress2, debian.uncompress};
  std::printf("ours: zlib %s as built here; Debian's: %s, zlib %s\n", zlibVersion(), SYSTEM_ZLIB,
              debian.zlibVersion());
  std::printf("%-26s %-8s %10s %10s %6s\n", "file", "work", "ours MB/s", "Debian's", "ratio");
  struct Work {
    const char* name;
    int level;  // -1: uncompress
  };
  const Work works[] = {{"level 1", 1}, {"level 6", 6}, {"level 9", 9}, {"inflate", -1}};
  double smallest[4] = {1e9, 1e9, 1e9, 1e9};
  std::string smallestFile[4];
  bool differ = false;
  using Clock = std::chrono::steady_clock;
  for (const File& file : Files(filter)) {
    const Side& one = only == "ours" ? ours : theirs;
    const std::string packed = Run(only.empty() ? ours : one, file, {}, 6);
    for (int w = 0; w < 4; ++w) {
      const Work& work = works[w];
      if (!onlyWork.empty() && onlyWork != work.name) continue;
      if (!only.empty()) {
        std::printf("%-26s %-8s %zu\n", file.name.c_str(), work.name,
                    OnlyWork(one, file, packed, work.level).size());
        continue;
      }
      if (Run(ours, file, packed, work.level) != Run(theirs, file, packed, work.level)) {
        std::fprintf(stderr, "%s %s: the two zlibs' answers differ\n", file.name.c_str(),
                     work.name);
        differ = true;
        continue;
      }
      // Calls per turn: as many of Debian's as take `turn` seconds, at least one.
      int calls = 0;
      const Clock::time_point start = Clock::now();
      do {
        Run(theirs, file, packed, work.level);
        ++calls;
      } while (std::chrono::duration<double>(Clock::now() - start).count() < turn);
      std::vector<double> ratios, ourRates, theirRates;
      const double bytes = static_cast<double>(file.bytes.size()) * calls;
      for (int r = 0; r < rounds; ++r) {
        double seconds[2];
        for (int t = 0; t < 2; ++t) {
          const int side = (r + t) % 2;
          const Clock::time_point begin = Clock::now();
          for (int c = 0; c < calls; ++c) Run(side == 0 ? ours : theirs, file, packed, work.level);
          seconds[side] = std::chrono::duration<double>(Clock::now() - begin).count();
        }
        ratios.push_back(seconds[1] / seconds[0]);
        ourRates.push_back(bytes / seconds[0] / 1e6);
        theirRates.push_back(bytes / seconds[1] / 1e6);
      }
      const double ratio = Median(ratios);
      std::printf("%-26s %-8s %10.1f %10.1f %6.3f\n", file.name.c_str(), work.name,
                  Median(ourRates), Median(theirRates), ratio);
      std::fflush(stdout);
      if (ratio < smallest[w]) {
        smallest[w] = ratio;
        smallestFile[w] = file.name;
      }
    }
  }
  if (only.empty()) {
    std::printf("\nsmallest ratio of each work:\n");
    for (int w = 0; w < 4; ++w) {
      if (smallestFile[w].empty()) continue;
      std::printf("  %-8s %6.3f  %s\n", works[w].name, smallest[w], smallestFile[w].c_str());
    }
  }
  return differ ? 1 : 0;
}
