// Small helpers shared by the test suites: corpus cases, files and scratch folders.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include "standin_host.h"
#include "test_data.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

namespace test_support {

// What every test's host must show at its end: no misdeed of the plug-in
// recorded, and no host string that the plug-in neither returned nor released.
inline void ExpectHostClean(const standin::Host& h) {
  for (const std::string& e : h.Errors()) ADD_FAILURE() << "plug-in misdeed: " << e;
  for (const std::string& s : h.LeakedStrings()) ADD_FAILURE() << "leaked string: " << s;
}

// The gzip buffer that GZipFileQRT gives zlib for a file it reads (gzbuffer; the
// memory figure in docs/GZipFileQRT.md). On a damaged file zlib drops what it
// decoded into its buffer since the last refill, so how much comes before the
// damage depends on it, and zlib given the same size must agree byte for byte.
#if defined(_WIN32)
constexpr unsigned kGzipReadBuffer = 16384;
#else
constexpr unsigned kGzipReadBuffer = 114688;
#endif

// Corpus cases: a test that uses the optional corpus of real files starts with
// SKIP_WITHOUT_CORPUS(), which skips it with the reason when the corpus folder is
// absent, then reads files with CorpusFile. Such tests belong to a test suite whose
// name ends in "Corpus", which the build runs as a separate entry.
#define SKIP_WITHOUT_CORPUS()                                                     \
  if (const std::string corpus_absent_ = test_data::CorpusAbsentReason();         \
      !corpus_absent_.empty())                                                    \
  GTEST_SKIP() << corpus_absent_

// A corpus file's bytes, read in binary mode; name relative to the corpus folder,
// such as "canterbury/alice29.txt". A file missing from a corpus that is there is a
// failure of the test.
inline std::string CorpusFile(const std::string& name) {
  std::optional<std::string> bytes = test_data::CorpusFile(name);
  if (!bytes) throw std::runtime_error("corpus file missing: " + name);
  return *bytes;
}

// Runs `check` on the bytes of each file of test_data::CorpusFileNames(), with the
// file's name in the failure messages.
template <typename Check>
void ForEachCorpusFile(Check check) {
  for (const std::string& name : test_data::CorpusFileNames()) {
    SCOPED_TRACE(name);
    check(CorpusFile(name));
  }
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Repeatable pseudo-random bytes.
using test_data::RandomBytes;

// zlib's own one-shot compression at `level`, with all the room it may need: the
// reference that the plug-in's output is compared with.
inline std::string ZlibCompress(const std::string& data, int level) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  int result = compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                         reinterpret_cast<const Bytef*>(data.data()),
                         static_cast<uLong>(data.size()), level);
  EXPECT_EQ(result, Z_OK) << "compress2 at level " << level;
  out.resize(length);
  return out;
}

// zlib's deflate of `data` all at once, at `level` and `strategy`, in the framing
// that `windowBits` picks as for deflateInit2 (MAX_WBITS a zlib stream, -MAX_WBITS
// raw deflate, 16 + MAX_WBITS a gzip member); a gzip member gets the fields of
// `header`, or zlib's plain header when there is none.
inline std::string ZlibDeflate(const std::string& data, int level, int windowBits = MAX_WBITS,
                               int strategy = Z_DEFAULT_STRATEGY, gz_header* header = nullptr) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, windowBits, 8, strategy), Z_OK);
  if (header != nullptr) EXPECT_EQ(deflateSetHeader(&s, header), Z_OK);
  // deflateBound, with room to spare for the header's fields.
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// A gzip file's data as zlib's gzread gives it: "<missing>" when zlib cannot
// open it, "<unreadable>" when zlib reports an error on the way.
inline std::string ZlibReadGzip(const std::filesystem::path& path) {
  gzFile f = gzopen(path.string().c_str(), "rb");
  if (f == nullptr) return "<missing>";
  std::string out;
  char chunk[4096];
  int got;
  while ((got = gzread(f, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(got));
  int code = Z_OK;
  gzerror(f, &code);
  gzclose(f);
  return got < 0 || code != Z_OK ? "<unreadable>" : out;
}

// A fresh folder for one test's files, removed when it goes.
class ScratchFolder {
 public:
  ScratchFolder() {
    static int counter = 0;
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("plugin-test-" + std::to_string(rd()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
