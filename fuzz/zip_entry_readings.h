// One zip entry of a method of its own, read every way ZipArchiveQRT reads, for the
// fuzz targets of a method (deflate64_fuzz, zip_lzma_fuzz). First the entry states as
// much as its compressed bytes can give, at most 1 MiB, and is read in pieces, which
// gives what the stream decodes to before it ends or fails; then an archive that
// states exactly that (its size and CRC-32) is read whole by ReadEntry, in pieces of a
// few sizes, and by ExtractAll. The readings must agree: the same bytes, or the same
// failure with a Lasterror and a message; and no crash, leak or unbounded memory.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "../tests/zip_test_data.h"
#include "fuzz_host.h"

namespace zip_entry_readings {

namespace fs = std::filesystem;

constexpr uint32_t kFirstStated = 1 << 20;  // what the first reading states at most

// The method of the entry, and how a target reads it.
struct Method {
  uint16_t number;
  uint64_t maxRatio;       // the most bytes one compressed byte gives: a larger stated
                           // size is refused by every reader before it reads
  bool openEntryMayFail;   // OpenEntry may refuse the stream (else it must open it)
};

inline std::optional<std::string> Text(standin::Host& h, const standin::Value& v) {
  if (v.IsNil()) return std::nullopt;
  return h.Text(v);
}

inline std::string FileBytes(const fs::path& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.string().c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

// The archive of the one entry "entry.bin" of `stream`, stated as `size` bytes of CRC-32
// `crc`, as `scratch`/archive.zip.
inline void WriteArchive(const fs::path& scratch, const Method& m, const std::string& stream,
                         uint16_t flags, uint32_t size, uint32_t crc) {
  zip_test_data::Entry e;
  e.name = "entry.bin";
  e.method = m.number;
  e.flags = flags;
  e.stored = stream;
  e.size = size;
  e.crc = crc;
  const std::string archive = zip_test_data::Archive({e});
  std::FILE* f = std::fopen((scratch / "archive.zip").string().c_str(), "wb");
  FUZZ_CHECK(f != nullptr, "cannot write the archive file");
  std::fwrite(archive.data(), 1, archive.size(), f);
  std::fclose(f);
}

// One reading's outcome: the bytes when it succeeded, else Lasterror.
struct Reading {
  std::optional<std::string> data;
  int error = 0;
};

inline standin::Object OpenArchive(standin::Host& h, const fs::path& scratch) {
  standin::Object zip = h.NewObject("ZipArchiveQRT");
  const bool opened =
      h.Call(zip, "Open", {h.Folder((scratch / "archive.zip").string()), h.Str("r")}).AsBool();
  FUZZ_CHECK(opened, "the archive does not open: " + h.Text(h.GetProperty(zip, "ErrorMessage")));
  return zip;
}

inline int Failed(standin::Host& h, standin::Object zip, const std::string& what) {
  const int error = h.GetProperty(zip, "Lasterror").AsInt();
  FUZZ_CHECK(error != 0, what + ": failed with Lasterror 0");
  FUZZ_CHECK(!h.GetProperty(zip, "ErrorMessage").IsNil(), what + ": failed without a message");
  return error;
}

inline Reading InPieces(standin::Host& h, standin::Object zip, int piece,
                        const std::string& what) {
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

inline void ExpectSame(const Reading& a, const Reading& b, const std::string& what) {
  FUZZ_CHECK(a.data.has_value() == b.data.has_value(),
             what + ": one reading fails (" + std::to_string(a.error) + ", " +
                 std::to_string(b.error) + ") and the other does not");
  FUZZ_CHECK(a.error == b.error, what + ": failures of Lasterror " + std::to_string(a.error) +
                                     " and " + std::to_string(b.error));
  FUZZ_CHECK(!a.data || *a.data == *b.data, what + ": other bytes");
}

// The entry of `stream` (its general purpose bits `flags`) read every way, as the top
// of this file says, in the fresh folder `scratch`.
inline void ReadEveryWay(standin::Host& h, const fs::path& scratch, const Method& m,
                         const std::string& stream, uint16_t flags) {
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  fs::create_directories(scratch / "target");

  // What the stream gives, up to 1 MiB, or the most that its bytes can give.
  const uint64_t most = static_cast<uint64_t>(stream.size()) * m.maxRatio;
  const uint32_t firstStated = most < kFirstStated ? static_cast<uint32_t>(most) : kFirstStated;
  WriteArchive(scratch, m, stream, flags, firstStated, 0);
  std::string decoded;
  {
    standin::Object zip = OpenArchive(h, scratch);
    const bool opened = h.Call(zip, "OpenEntry", {0}).AsBool();
    FUZZ_CHECK(opened || m.openEntryMayFail, "OpenEntry fails");
    if (opened) {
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
  WriteArchive(scratch, m, stream, flags, static_cast<uint32_t>(decoded.size()), crc);
  standin::Object zip = OpenArchive(h, scratch);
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
  if (h.Call(zip, "ExtractAll", {h.Folder((scratch / "target").string())}).AsBool()) {
    extracted.data = FileBytes(scratch / "target" / "entry.bin");
  } else {
    extracted.error = Failed(h, zip, "ExtractAll");
    FUZZ_CHECK(!fs::exists(scratch / "target" / "entry.bin"), "a file left by a failure");
  }
  ExpectSame(whole, extracted, "ReadEntry and ExtractAll");
  FUZZ_CHECK(!whole.data || *whole.data == decoded, "the entry reads otherwise when stated");
  h.Call(zip, "Close");
  h.Destroy(zip);
}

// 7-Zip's entry of `data` with `options` (such as "-mm=Deflate64 -mx=9"), made in the
// folder `folder`: its stored bytes and general purpose bits, or nullopt when 7z is not
// there or wrote another method (it stores data that does not compress).
struct SevenZipEntry {
  std::string stored;
  uint16_t flags;
};
inline std::optional<SevenZipEntry> SevenZip(const std::string& data, const std::string& options,
                                             const Method& m, const fs::path& folder) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  if (std::FILE* f = std::fopen((folder / "data").string().c_str(), "wb")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  const std::string command = "cd '" + folder.string() + "' && 7z a -tzip -bso0 -bse0 -bsp0 " +
                              options + " a.zip data";
  std::optional<SevenZipEntry> entry;
  if (std::system(command.c_str()) == 0) {
    const std::string archive = FileBytes(folder / "a.zip");
    auto get16 = [&](size_t at) {
      return static_cast<uint32_t>(static_cast<uint8_t>(archive[at])) |
             static_cast<uint32_t>(static_cast<uint8_t>(archive[at + 1])) << 8;
    };
    if (archive.size() > 30 && get16(8) == m.number) {
      const size_t at = 30 + get16(26) + get16(28);
      entry = SevenZipEntry{archive.substr(at, get16(18) | get16(20) << 16),
                            static_cast<uint16_t>(get16(6))};
    }
  }
  fs::remove_all(folder, ignored);
  return entry;
}

}  // namespace zip_entry_readings
