// The fuzz input as the compressed data of a Deflate64 entry (zip method 9), read
// through ZipArchiveQRT. First the entry states 1 MiB and is read in pieces, which
// gives what the stream decodes to before it ends or fails; then an archive that
// states exactly that (its size and CRC-32) is read whole by ReadEntry, in pieces of
// a few sizes, and by ExtractAll. The readings must agree: the same bytes, or the same
// failure with a Lasterror and a message; and no crash, leak or unbounded memory.
//
// Input: the entry's compressed data, as it is.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "../tests/deflate64_streams.h"
#include "../tests/zip_test_data.h"
#include "fuzz_host.h"

namespace {

namespace fs = std::filesystem;
namespace d64 = deflate64_streams;

constexpr uint32_t kFirstStated = 1 << 20;  // what the first reading states

const fs::path& Scratch() {
  static const fs::path path =
      fs::temp_directory_path() / ("deflate64-fuzz-" + std::to_string(getpid()));
  return path;
}

std::optional<std::string> Text(standin::Host& h, const standin::Value& v) {
  if (v.IsNil()) return std::nullopt;
  return h.Text(v);
}

void WriteArchive(const std::string& stream, uint32_t size, uint32_t crc) {
  zip_test_data::Entry e;
  e.name = "entry.bin";
  e.method = 9;
  e.stored = stream;
  e.size = size;
  e.crc = crc;
  const std::string archive = zip_test_data::Archive({e});
  std::FILE* f = std::fopen((Scratch() / "archive.zip").string().c_str(), "wb");
  FUZZ_CHECK(f != nullptr, "cannot write the archive file");
  std::fwrite(archive.data(), 1, archive.size(), f);
  std::fclose(f);
}

// One reading's outcome: the bytes when it succeeded, else Lasterror.
struct Reading {
  std::optional<std::string> data;
  int error = 0;
};

standin::Object OpenArchive(standin::Host& h) {
  standin::Object zip = h.NewObject("ZipArchiveQRT");
  const bool opened =
      h.Call(zip, "Open", {h.Folder((Scratch() / "archive.zip").string()), h.Str("r")}).AsBool();
  FUZZ_CHECK(opened, "the archive does not open: " + h.Text(h.GetProperty(zip, "ErrorMessage")));
  return zip;
}

int Failed(standin::Host& h, standin::Object zip, const std::string& what) {
  const int error = h.GetProperty(zip, "Lasterror").AsInt();
  FUZZ_CHECK(error != 0, what + ": failed with Lasterror 0");
  FUZZ_CHECK(!h.GetProperty(zip, "ErrorMessage").IsNil(), what + ": failed without a message");
  return error;
}

Reading InPieces(standin::Host& h, standin::Object zip, int piece, const std::string& what) {
  Reading r;
  if (!h.Call(zip, "OpenEntry", {0}).AsBool()) {
    r.error = Failed(h, zip, what + " OpenEntry");
    return r;
  }
  std::string out;
  while (std::optional<std::string> got = Text(h, h.Call(zip, "ReadPiece", {piece}))) {
    FUZZ_CHECK(got->size() <= static_cast<size_t>(piece), what + ": a piece too long");
    out += *got;
  }
  const int error = h.GetProperty(zip, "Lasterror").AsInt();
  if (error == 0) {
    FUZZ_CHECK(h.GetProperty(zip, "EntryEOF").AsBool(), what + ": nil before the end");
    r.data = out;
  } else {
    r.error = Failed(h, zip, what);
  }
  h.Call(zip, "CloseEntry");
  return r;
}

void ExpectSame(const Reading& a, const Reading& b, const std::string& what) {
  FUZZ_CHECK(a.data.has_value() == b.data.has_value(),
             what + ": one reading fails (" + std::to_string(a.error) + ", " +
                 std::to_string(b.error) + ") and the other does not");
  FUZZ_CHECK(a.error == b.error, what + ": failures of Lasterror " + std::to_string(a.error) +
                                     " and " + std::to_string(b.error));
  FUZZ_CHECK(!a.data || *a.data == *b.data, what + ": other bytes");
}

std::string FileBytes(const fs::path& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.string().c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

// 7-Zip's Deflate64 of `data` at `level`: the entry's stored bytes, or nothing when
// 7z is not there (or stores the data as it is).
std::string SevenZip(const std::string& data, int level) {
  const fs::path folder =
      fs::temp_directory_path() / ("deflate64-seed-" + std::to_string(getpid()));
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  if (std::FILE* f = std::fopen((folder / "data").string().c_str(), "wb")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  const std::string command = "cd '" + folder.string() + "' && 7z a -tzip -bso0 -bse0 -bsp0 " +
                              "-mm=Deflate64 -mx=" + std::to_string(level) + " a.zip data";
  std::string stored;
  if (std::system(command.c_str()) == 0) {
    const std::string archive = FileBytes(folder / "a.zip");
    auto get16 = [&](size_t at) {
      return static_cast<uint32_t>(static_cast<uint8_t>(archive[at])) |
             static_cast<uint32_t>(static_cast<uint8_t>(archive[at + 1])) << 8;
    };
    if (archive.size() > 30 && get16(8) == 9) {
      const size_t at = 30 + get16(26) + get16(28);
      stored = archive.substr(at, get16(18) | get16(20) << 16);
    }
  }
  fs::remove_all(folder, ignored);
  return stored;
}

}  // namespace

void FuzzSeeds(fuzz::Seeds& seeds) {
  // 7-Zip's streams of the samples, at two levels.
  for (const std::string& sample : fuzz::SampleData()) {
    if (sample.size() > 70000) continue;
    for (int level : {1, 9}) {
      std::string stream = SevenZip(sample, level);
      if (!stream.empty()) seeds.push_back(stream);
    }
  }
  // What 7-Zip never writes: long matches (code 285), distances up to 65536, a one-bit
  // distance code, stored and fixed blocks.
  {
    d64::Bits b;
    std::vector<d64::Symbol> s = d64::Literals("ab");
    s.push_back(d64::Match(65538, 2));
    s.push_back(d64::Match(3, 1, true));
    d64::Fixed(b, s, false);
    d64::DynamicBlock(b, s, true);
    seeds.push_back(b.Finish());
  }
  {
    d64::Bits b;
    std::string block(65535, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
    d64::Stored(b, block, false);
    d64::DynamicBlock(b, {d64::Match(300, 65535), d64::Match(40, 40000), d64::Literal('z')},
                      true);
    seeds.push_back(b.Finish());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  standin::Host& h = fuzz::Presspack();
  std::error_code ignored;
  fs::remove_all(Scratch(), ignored);
  fs::create_directories(Scratch() / "target");
  const std::string stream(reinterpret_cast<const char*>(bytes), length);

  // What the stream gives, up to 1 MiB and one byte more, or the most that many bytes
  // of Deflate64 can give (65538 bytes in 18 bits): every reader refuses a stated size
  // beyond that before reading.
  const uint64_t most = static_cast<uint64_t>(length) * 29128;
  const uint32_t firstStated = most < kFirstStated ? static_cast<uint32_t>(most) : kFirstStated;
  WriteArchive(stream, firstStated, 0);
  std::string decoded;
  {
    standin::Object zip = OpenArchive(h);
    FUZZ_CHECK(h.Call(zip, "OpenEntry", {0}).AsBool(), "OpenEntry fails");
    while (std::optional<std::string> got = Text(h, h.Call(zip, "ReadPiece", {65536}))) {
      decoded += *got;
    }
    // A stream that gives just the stated size reads whole; any other fails, with a message.
    if (h.GetProperty(zip, "Lasterror").AsInt() != 0 || decoded.size() != firstStated) {
      Failed(h, zip, "the first reading");
    }
    FUZZ_CHECK(decoded.size() <= firstStated, "more than the stated size given");
    h.Destroy(zip);
    h.DropUnused();
  }
  FUZZ_TRACE("decoded " + std::to_string(decoded.size()) + " bytes");

  // That much, stated exactly, read three ways.
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(decoded.data()), static_cast<uInt>(decoded.size())));
  WriteArchive(stream, static_cast<uint32_t>(decoded.size()), crc);
  standin::Object zip = OpenArchive(h);
  Reading whole;
  whole.data = Text(h, h.Call(zip, "ReadEntry", {0}));
  if (!whole.data) {
    whole.error = h.GetProperty(zip, "Lasterror").AsInt();
    if (whole.error == 0) {
      FUZZ_CHECK(decoded.empty(), "ReadEntry gives nil without an error");
      whole.data = "";
    } else {
      Failed(h, zip, "ReadEntry");
    }
  }
  for (int piece : {1, 777, 65536}) {
    if (piece == 1 && decoded.size() > 4096) continue;
    ExpectSame(whole, InPieces(h, zip, piece, "pieces of " + std::to_string(piece)),
               "ReadEntry and pieces of " + std::to_string(piece));
  }
  Reading extracted;
  if (h.Call(zip, "ExtractAll", {h.Folder((Scratch() / "target").string())}).AsBool()) {
    extracted.data = FileBytes(Scratch() / "target" / "entry.bin");
  } else {
    extracted.error = Failed(h, zip, "ExtractAll");
    FUZZ_CHECK(!fs::exists(Scratch() / "target" / "entry.bin"), "a file left by a failure");
  }
  ExpectSame(whole, extracted, "ReadEntry and ExtractAll");
  FUZZ_CHECK(!whole.data || *whole.data == decoded, "the entry reads otherwise when stated");
  h.Call(zip, "Close");
  h.Destroy(zip);
  fuzz::Settle();
  return 0;
}
