// ZipArchiveQRT on arbitrary bytes as an archive file: Open, then every entry
// listed and read, whole and in pieces, then all of it extracted. Whatever the
// bytes, a whole read that succeeds gives as many bytes as Size states with the
// CRC-32 that CRC states, the two readings agree when both succeed, a failure
// comes with a Lasterror and an ErrorMessage, every name reads as valid UTF-8,
// and ExtractAll writes nothing outside its folder and no more than ExtractLimit.
//
// Input: the archive's bytes, as they are.
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "../tests/zip_test_data.h"
#include "fuzz_host.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxEntries = 64;            // entries read per input
constexpr double kExtractLimit = 4 << 20;  // ExtractAll's most bytes per input
constexpr int kPiece = 777;

const fs::path& Scratch() {
  static const fs::path path =
      fs::temp_directory_path() / ("zip-archive-fuzz-" + std::to_string(getpid()));
  return path;
}

std::optional<std::string> Text(standin::Host& h, const standin::Value& v) {
  if (v.IsNil()) return std::nullopt;
  return h.Text(v);
}

uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                     static_cast<uInt>(data.size())));
}

// Valid UTF-8: each code point in its shortest form, none a surrogate, none past
// U+10FFFF.
bool ValidUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0x80 && lead < 0xC0) return false;
    const size_t more = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    if (at + more >= text.size()) return false;
    uint32_t code = more == 0 ? lead : lead & (0x3F >> more);
    for (size_t i = 1; i <= more; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (code < kLeast[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    at += more + 1;
  }
  return true;
}

void ExpectFailureExplained(standin::Host& h, standin::Object zip, const std::string& what) {
  FUZZ_CHECK(h.GetProperty(zip, "Lasterror").AsInt() != 0, what + ": failed with Lasterror 0");
  FUZZ_CHECK(!h.GetProperty(zip, "ErrorMessage").IsNil(), what + ": failed without a message");
}

// Everything in the scratch folder but the archive and the target folder's contents.
bool OnlyArchiveAndTarget() {
  for (const auto& item : fs::directory_iterator(Scratch())) {
    const std::string name = item.path().filename().string();
    if (name != "archive.zip" && name != "target") return false;
  }
  return true;
}

uint64_t BytesUnder(const fs::path& root) {
  uint64_t total = 0;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file() && !item.is_symlink()) total += item.file_size();
  }
  return total;
}

}  // namespace

void FuzzSeeds(fuzz::Seeds& seeds) {
  using zip_test_data::Archive;
  using zip_test_data::Entry;
  seeds.push_back(zip_test_data::SmallArchive());
  Entry text;
  text.name = "text.txt";
  text.data = fuzz::SampleData().front().substr(0, 3000);
  Entry stored = text;
  stored.name = "dir/stored.txt";
  stored.method = 0;
  Entry folder;
  folder.name = "dir/";
  folder.method = 0;
  seeds.push_back(Archive({text, stored, folder}));
  Entry escape = text;
  escape.name = "../escape.txt";
  seeds.push_back(Archive({text, escape}));
  Entry link = stored;
  link.name = "link";
  link.data = "..";
  link.madeBy = (3 << 8) | 20;
  link.externalAttributes = 0120777u << 16;
  seeds.push_back(Archive({link, stored}));
  Entry secret = text;
  secret.flags = 1;
  seeds.push_back(Archive({secret}));
  // Names the rule reads on their bytes: flagged UTF-8 that is not, a zero byte, a
  // folder by '\' made on Windows, two entries written to one place.
  Entry damaged = stored;
  damaged.name = "bad\xE6\x97/x.txt";
  damaged.flags = 0x800;
  Entry zero = stored;
  zero.name = std::string("a\0b.txt", 7);
  Entry backslash = folder;
  backslash.name = "win\\";
  Entry twice = stored;
  twice.name = "DIR/./stored.txt";
  seeds.push_back(Archive({damaged, zero, backslash, stored, twice}));
  zip_test_data::Layout overlap;
  overlap.sameLocal = {0, 0, 0, 0};
  seeds.push_back(Archive({text}, overlap));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  standin::Host& h = fuzz::Presspack();
  std::error_code ignored;
  fs::remove_all(Scratch(), ignored);
  fs::create_directories(Scratch() / "target");
  const fs::path archive = Scratch() / "archive.zip";
  {
    std::FILE* f = std::fopen(archive.string().c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "cannot write the archive file");
    std::fwrite(bytes, 1, length, f);
    std::fclose(f);
  }

  standin::Object zip = h.NewObject("ZipArchiveQRT");
  h.SetProperty(zip, "ExtractLimit", standin::Value(kExtractLimit));
  const bool opened =
      h.Call(zip, "Open", {h.Folder(archive.string()), h.Str("r")}).AsBool();
  FUZZ_TRACE(std::string("Open: ") + (opened ? "true" : "false"));
  if (!opened) {
    ExpectFailureExplained(h, zip, "Open");
    FUZZ_CHECK(h.GetProperty(zip, "Count").AsInt() == 0, "entries listed after a failed Open");
  } else {
    const int count = h.GetProperty(zip, "Count").AsInt();
    FUZZ_CHECK(count >= 0, "a negative Count");
    for (int i = 0; i < count && i < kMaxEntries; ++i) {
      const std::string what = "entry " + std::to_string(i);
      // An empty name reads as nil, as the host's empty strings do; with Lasterror 0.
      std::optional<std::string> name = Text(h, h.Call(zip, "Name", {i}));
      FUZZ_CHECK(h.GetProperty(zip, "Lasterror").AsInt() == 0,
                 what + ": Name failed: " + h.Text(h.GetProperty(zip, "ErrorMessage")));
      const double size = h.Call(zip, "Size", {i}).AsDouble();
      const double packed = h.Call(zip, "CompressedSize", {i}).AsDouble();
      FUZZ_CHECK(size >= 0 && packed >= 0, what + ": a negative size");
      const auto crc = static_cast<uint32_t>(h.Call(zip, "CRC", {i}).AsInt());
      h.Call(zip, "Method", {i});
      h.Call(zip, "ModificationTime", {i});
      h.Call(zip, "IsEncrypted", {i});
      h.Call(zip, "IsLink", {i});
      const bool folder = h.Call(zip, "IsFolder", {i}).AsBool();
      FUZZ_CHECK(ValidUtf8(name.value_or("")), what + ": Name is not valid UTF-8");
      if (name) {
        const int found = h.Call(zip, "IndexOf", {h.Str(*name)}).AsInt();
        FUZZ_CHECK(found >= 0 && found <= i, what + ": IndexOf does not find " + *name);
      }
      FUZZ_TRACE(what + " " + fuzz::Preview(name.value_or("")) + " size " + std::to_string(size));

      std::optional<std::string> whole = Text(h, h.Call(zip, "ReadEntry", {i}));
      const int wholeError = h.GetProperty(zip, "Lasterror").AsInt();
      if (whole) {
        FUZZ_CHECK(!folder, what + ": data read from a folder");
        FUZZ_CHECK(static_cast<double>(whole->size()) == size,
                   what + ": " + std::to_string(whole->size()) + " bytes read, " +
                       std::to_string(size) + " stated");
        FUZZ_CHECK(Crc(*whole) == crc, what + ": the data read has another CRC-32");
      } else if (wholeError != 0) {
        ExpectFailureExplained(h, zip, what + " ReadEntry");
      } else {
        FUZZ_CHECK(size == 0, what + ": nil without an error for a stated size of " +
                                  std::to_string(size));
      }

      if (h.Call(zip, "OpenEntry", {i}).AsBool()) {
        std::string pieces;
        bool tooMuch = false;
        while (std::optional<std::string> piece = Text(h, h.Call(zip, "ReadPiece", {kPiece}))) {
          FUZZ_CHECK(piece->size() <= static_cast<size_t>(kPiece), what + ": a piece too long");
          pieces += *piece;
          if (pieces.size() > fuzz::kMaxAllocation) {
            tooMuch = true;
            break;
          }
        }
        const int error = h.GetProperty(zip, "Lasterror").AsInt();
        h.Call(zip, "CloseEntry");
        if (!tooMuch && error == 0) {
          FUZZ_CHECK(static_cast<double>(pieces.size()) == size,
                     what + ": pieces of " + std::to_string(pieces.size()) + " bytes, " +
                         std::to_string(size) + " stated");
          FUZZ_CHECK(Crc(pieces) == crc, what + ": the pieces have another CRC-32");
          if (whole) FUZZ_CHECK(pieces == *whole, what + ": the pieces differ from ReadEntry's");
        }
      }
      h.DropUnused();
    }

    const bool extracted =
        h.Call(zip, "ExtractAll", {h.Folder((Scratch() / "target").string())}).AsBool();
    if (!extracted) ExpectFailureExplained(h, zip, "ExtractAll");
    FUZZ_CHECK(OnlyArchiveAndTarget(), "ExtractAll wrote outside its folder");
    FUZZ_CHECK(BytesUnder(Scratch() / "target") <= static_cast<uint64_t>(kExtractLimit),
               "ExtractAll wrote more than ExtractLimit");
    h.Call(zip, "Close");
  }
  h.Destroy(zip);
  fuzz::Settle();
  return 0;
}
