// Start-up and per-input checks shared by the fuzz targets.
#include "fuzz_host.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

namespace fuzz {
namespace {

std::unique_ptr<standin::Host> host;

void WriteSeeds(const char* folder) {
  Seeds seeds;
  if (FuzzSeeds != nullptr) FuzzSeeds(seeds);
  std::filesystem::create_directories(folder);
  for (size_t i = 0; i < seeds.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%04zu", i);
    std::ofstream out(std::string(folder) + name, std::ios::binary | std::ios::trunc);
    out.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
  }
}

}  // namespace

standin::Host& Presspack() { return *host; }

void Fail(const std::string& what) {
  std::fprintf(stderr, "\n==== fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Preview(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 48; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
    out += hex;
  }
  if (bytes.size() > 48) out += "...";
  return out + " (" + std::to_string(bytes.size()) + " bytes)";
}

void Settle() {
  standin::Host& h = *host;
  std::vector<std::string> leaked = h.LeakedStrings();
  if (!leaked.empty()) Fail("host string leaked: " + leaked.front());
  if (!h.Errors().empty()) Fail("plug-in misdeed: " + h.Errors().front());
  h.DropUnused();
  h.ClearCallLog();
}

std::vector<std::string> SampleData() {
  std::vector<std::string> samples = {
      "a",
      "hello, hello, hello, hello",
      "The quick brown fox jumps over the lazy dog",
      std::string(1000, '\0'),
      std::string(70000, 'x'),
  };
  std::mt19937 rng(7);
  std::string noise(3000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  samples.push_back(noise);
  std::string words;
  const char* pool[] = {"zlib ", "gzip ", "stream ", "host ", "plug-in ", "\n"};
  while (words.size() < 20000) words += pool[rng() % 6];
  samples.push_back(words);

  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (auto it = std::filesystem::recursive_directory_iterator(CORPUS_DIR, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string head(16384, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (!head.empty()) samples.push_back(head);
  }
  return samples;
}

std::string ZlibCompress(std::string_view data, int level) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  int result = compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                         reinterpret_cast<const Bytef*>(data.data()),
                         static_cast<uLong>(data.size()), level);
  Check(result == Z_OK, "compress2 failed");
  out.resize(length);
  return out;
}

}  // namespace fuzz

// Keep in step with kMaxAllocation.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("FUZZ_WRITE_SEEDS")) {
    fuzz::WriteSeeds(folder);
    std::exit(0);
  }
  fuzz::host = std::make_unique<standin::Host>(
      standin::Host::Load(standin::PluginPath("Presspack")));
  return 0;
}
