// Start-up and per-input checks shared by the fuzz targets.
#include "fuzz_host.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "test_data.h"

namespace fuzz {
namespace {

// Start-up fills this host once, and the targets then reach it through Presspack() for each input
// and close that input with Settle(). The remaining helpers serve seeds and messages: SampleData()
// gathers raw data, the two zlib wrappers pack it, and Preview() shortens bytes for a failure
// text. Until LLVMFuzzerInitialize has run, the pointer is null, so Presspack() must not be called
// earlier.
std::unique_ptr<standin::Host> host;

void WriteSeeds(const char* folder) {
  Seeds seeds;
  // The symbol is weak, so its address is null in a target that defines no seeds.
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

bool Tracing() {
  static const bool tracing = std::getenv("FUZZ_TRACE") != nullptr;
  return tracing;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "\n==== fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Preview(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 48; ++i) {
    char hex[4];
    // Without the cast a negative char would be sign-extended and print as ff... instead of its
    // two digits; "hi" gives "6869 (2 bytes)".
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
    out += hex;
  }
  if (bytes.size() > 48) out += "...";
  return out + " (" + std::to_string(bytes.size()) + " bytes)";
}

void Settle() {
  standin::Host& h = *host;
  // Leaks are read before DropUnused() and ClearCallLog() tidy the host for the next input.
  std::vector<std::string> leaked = h.LeakedStrings();
  if (!leaked.empty()) Fail("host string leaked: " + leaked.front());
  if (!h.Errors().empty()) Fail("plug-in misdeed: " + h.Errors().front());
  h.DropUnused();
  h.ClearCallLog();
}

std::vector<std::string> SampleData() {
  std::vector<std::string> samples;
  for (size_t n : {size_t{40}, size_t{3000}, size_t{20000}}) {
    // The size doubles as the generator's seed.
    for (test_data::Sample& sample : test_data::SamplesOfEachKind(n, static_cast<uint32_t>(n))) {
      samples.push_back(std::move(sample.bytes));
    }
  }
  samples.push_back(std::string(70000, 'x'));
  samples.push_back(std::string(1000, '\0'));
  if (test_data::CorpusAbsentReason().empty()) {
    for (const std::string& name : test_data::CorpusFileNames()) {
      std::optional<std::string> file = test_data::CorpusFile(name);
      if (file && !file->empty()) samples.push_back(file->substr(0, 16384));
    }
  }
  return samples;
}

std::string ZlibCompress(std::string_view data, int level) {
  // compressBound gives the worst case, so the output fits; compress2 then replaces length with
  // the size used.
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  int result = compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                         reinterpret_cast<const Bytef*>(data.data()),
                         static_cast<uLong>(data.size()), level);
  FUZZ_CHECK(result == Z_OK, "compress2 failed");
  out.resize(length);
  return out;
}

std::string ZlibDeflate(std::string_view data, int level, int windowBits, int strategy,
                        gz_header* header) {
  z_stream z{};
  FUZZ_CHECK(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy) == Z_OK,
             "deflateInit2 failed");
  // zlib takes a header only for gzip framing, and only between deflateInit2 and the first
  // deflate.
  if (header != nullptr) FUZZ_CHECK(deflateSetHeader(&z, header) == Z_OK, "deflateSetHeader failed");
  // deflateBound, with room to spare for the header's fields.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // One call must finish the stream; Z_OK here would mean that the output ran out of room.
  FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END, "deflate did not finish");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace fuzz

// Keep in step with kMaxAllocation.
extern "C" const char* __asan_default_options() {
  // An allocation above 64 MiB returns null instead of ending the process, so the caller's own
  // failure path runs.
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Seeds are written before the plug-in loads, so FuzzSeeds cannot use the host.
  if (const char* folder = std::getenv("FUZZ_WRITE_SEEDS")) {
    fuzz::WriteSeeds(folder);
    std::exit(0);
  }
  fuzz::host =
      std::make_unique<standin::Host>(standin::Host::Load(standin::PluginPath("Presspack")));
  return 0;
}
