// The fuzz input as an LZMA entry (zip method 14), read through ZipArchiveQRT. First
// the entry states 1 MiB (or the most its bytes can give) and is read in pieces, which
// gives what the stream decodes to before it ends or fails; then an archive that states
// exactly that (its size and CRC-32) is read whole by ReadEntry, in pieces of a few
// sizes, and by ExtractAll. The readings must agree: the same bytes, or the same
// failure with a Lasterror and a message; and no crash, leak or unbounded memory
// (the header names any dictionary, up to 4 GiB).
//
// Input: one byte whose lowest bit is the entry's general purpose bit 1 (an
// end-of-stream marker follows the data), then the entry's data as it is: the framing,
// the 5 property bytes, the LZMA1 stream.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "../tests/zip_test_data.h"
#include "fuzz_host.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFirstStated = 1 << 20;  // what the first reading states at most
constexpr uint64_t kLzmaMaxRatio = 7200;    // every reader refuses a larger stated size

const fs::path& Scratch() {
  static const fs::path path =
      fs::temp_directory_path() / ("zip-lzma-fuzz-" + std::to_string(getpid()));
  return path;
}

std::optional<std::string> Text(standin::Host& h, const standin::Value& v) {
  if (v.IsNil()) return std::nullopt;
  return h.Text(v);
}

void WriteArchive(const std::string& stream, uint16_t flags, uint32_t size, uint32_t crc) {
  zip_test_data::Entry e;
  e.name = "entry.bin";
  e.method = 14;
  e.flags = flags;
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

// 7-Zip's LZMA entry of `data` at `level`, with the end-of-stream marker or without:
// the fuzz input of it (the flags byte, then the entry's stored bytes), or nothing when
// 7z is not there (or stores the data as it is).
std::string SevenZip(const std::string& data, int level, bool marker) {
  const fs::path folder =
      fs::temp_directory_path() / ("zip-lzma-seed-" + std::to_string(getpid()));
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  if (std::FILE* f = std::fopen((folder / "data").string().c_str(), "wb")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  const std::string command = "cd '" + folder.string() + "' && 7z a -tzip -bso0 -bse0 -bsp0 " +
                              "-mm=LZMA:eos" + (marker ? "" : "=off") + " -mx=" +
                              std::to_string(level) + " a.zip data";
  std::string input;
  if (std::system(command.c_str()) == 0) {
    const std::string archive = FileBytes(folder / "a.zip");
    auto get16 = [&](size_t at) {
      return static_cast<uint32_t>(static_cast<uint8_t>(archive[at])) |
             static_cast<uint32_t>(static_cast<uint8_t>(archive[at + 1])) << 8;
    };
    if (archive.size() > 30 && get16(8) == 14) {
      const size_t at = 30 + get16(26) + get16(28);
      input = std::string(1, static_cast<char>(get16(6) & 2 ? 1 : 0)) +
              archive.substr(at, get16(18) | get16(20) << 16);
    }
  }
  fs::remove_all(folder, ignored);
  return input;
}

}  // namespace

void FuzzSeeds(fuzz::Seeds& seeds) {
  // 7-Zip's streams of the samples, at two levels, with the marker and without.
  for (const std::string& sample : fuzz::SampleData()) {
    if (sample.size() > 70000) continue;
    for (int level : {1, 9}) {
      for (bool marker : {false, true}) {
        std::string input = SevenZip(sample, level, marker);
        if (!input.empty()) seeds.push_back(input);
      }
    }
  }
  // The empty stream with its marker, as CPython writes it for no data (LZMA SDK 9.4,
  // lc 3 lp 0 pb 2, a dictionary of 8 MiB), and a header naming 4 GiB before it.
  const std::string empty("\x00\x83\xff\xfb\xff\xff\xc0\x00\x00\x00", 10);
  seeds.push_back(std::string("\x01\x09\x04\x05\x00\x5d\x00\x00\x80\x00", 10) + empty);
  seeds.push_back(std::string("\x01\x09\x04\x05\x00\x5d\xff\xff\xff\xff", 10) + empty);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  standin::Host& h = fuzz::Presspack();
  std::error_code ignored;
  fs::remove_all(Scratch(), ignored);
  fs::create_directories(Scratch() / "target");
  fuzz::Input input(bytes, length);
  const uint16_t flags = (input.Take<uint8_t>() & 1) != 0 ? 2 : 0;
  const std::string stream = input.Rest();

  // What the stream gives, up to 1 MiB, or the most that its bytes can give.
  const uint64_t most = static_cast<uint64_t>(stream.size()) * kLzmaMaxRatio;
  const uint32_t firstStated = most < kFirstStated ? static_cast<uint32_t>(most) : kFirstStated;
  WriteArchive(stream, flags, firstStated, 0);
  std::string decoded;
  {
    standin::Object zip = OpenArchive(h);
    if (h.Call(zip, "OpenEntry", {0}).AsBool()) {
      while (std::optional<std::string> got = Text(h, h.Call(zip, "ReadPiece", {65536}))) {
        decoded += *got;
      }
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
  WriteArchive(stream, flags, static_cast<uint32_t>(decoded.size()), crc);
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
