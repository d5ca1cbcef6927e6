// Zip archives made byte by byte, for the cases no tool writes on purpose: names
// that escape a folder, sizes and CRC-32s that lie, entries that overlap, central
// directories that are cut or point elsewhere, methods and encryption the class
// does not read. Plain C++ with zlib, so the fuzz targets can seed from it too.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zip_test_data {

struct Entry {
  std::string name;
  std::string data;                     // the entry's bytes, uncompressed
  uint16_t method = 8;                  // 0 stored, 8 deflate (zlib's); others need `stored`
  std::optional<std::string> stored;    // the bytes as stored, in place of compressing `data`
  uint16_t flags = 0;                   // general purpose bits (0x800: UTF-8 name)
  std::optional<uint32_t> crc;          // stated CRC-32; the data's by default
  std::optional<uint32_t> size;         // stated uncompressed size; the data's by default
  std::optional<uint32_t> compressedSize;  // stated compressed size; the stored bytes' by default
  uint16_t madeBy = 20;                 // version made by; (3 << 8) | 20 for Unix
  uint32_t externalAttributes = 0;      // Unix mode in the high 16 bits when made on Unix
  std::string extra;                    // the extra field, central (and local unless given)
  std::optional<std::string> localExtra;  // the local header's extra field, when it differs
  std::optional<uint16_t> localExtraLength;  // stated in the local header: a lie when set
  std::optional<uint32_t> localOffset;  // the central header's offset of it: a lie when set
  std::string comment;                  // the entry's comment (central header)
  uint16_t dosTime = 0x6000;            // 12:00:00
  uint16_t dosDate = 0x5021;            // 2020-01-01
};

// How the end of the archive is laid out, each field a lie when set.
struct Layout {
  std::string comment;
  std::optional<uint16_t> commentLength;  // stated in the end record
  std::optional<uint32_t> centralOffset;  // stated offset of the central directory
  std::optional<uint32_t> centralSize;
  std::optional<uint16_t> entryCount;     // stated in both counts
  // Central entry i points to the local header of entry sameLocal[i] when set:
  // overlapping entries, all decoding the same stored bytes.
  std::vector<int> sameLocal;
};

inline void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

inline uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0),
                                     reinterpret_cast<const Bytef*>(data.data()),
                                     static_cast<uInt>(data.size())));
}

// Raw deflate at level 6, as zip stores it.
inline std::string RawDeflate(const std::string& data, int level = 6) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// The archive: local headers and data, the central directory, the end record.
inline std::string Archive(const std::vector<Entry>& entries, const Layout& layout = {}) {
  std::string out;
  std::vector<uint32_t> offsets;
  std::vector<std::string> storedBytes;
  for (const Entry& e : entries) {
    std::string stored = e.stored ? *e.stored : e.method == 8 ? RawDeflate(e.data) : e.data;
    offsets.push_back(static_cast<uint32_t>(out.size()));
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, e.flags);
    Put16(out, e.method);
    Put16(out, e.dosTime);
    Put16(out, e.dosDate);
    Put32(out, e.crc ? *e.crc : Crc32(e.data));
    Put32(out, e.compressedSize ? *e.compressedSize : static_cast<uint32_t>(stored.size()));
    Put32(out, e.size ? *e.size : static_cast<uint32_t>(e.data.size()));
    const std::string& localExtra = e.localExtra ? *e.localExtra : e.extra;
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, e.localExtraLength ? *e.localExtraLength : static_cast<uint32_t>(localExtra.size()));
    out += e.name + localExtra + stored;
    storedBytes.push_back(stored);
  }
  const uint32_t central = static_cast<uint32_t>(out.size());
  const size_t count = layout.sameLocal.empty() ? entries.size() : layout.sameLocal.size();
  for (size_t i = 0; i < count; ++i) {
    const size_t local = layout.sameLocal.empty() ? i : static_cast<size_t>(layout.sameLocal[i]);
    const Entry& e = entries[local];
    const Entry& at = e;
    Put32(out, 0x02014b50);
    Put16(out, e.madeBy);
    Put16(out, 20);
    Put16(out, at.flags);
    Put16(out, at.method);
    Put16(out, at.dosTime);
    Put16(out, at.dosDate);
    Put32(out, at.crc ? *at.crc : Crc32(at.data));
    Put32(out, at.compressedSize ? *at.compressedSize
                                 : static_cast<uint32_t>(storedBytes[local].size()));
    Put32(out, at.size ? *at.size : static_cast<uint32_t>(at.data.size()));
    // Overlapping entries are told apart by their central names only.
    const std::string name = layout.sameLocal.empty() ? e.name : e.name + "#" + std::to_string(i);
    Put16(out, static_cast<uint32_t>(name.size()));
    Put16(out, static_cast<uint32_t>(at.extra.size()));
    Put16(out, static_cast<uint32_t>(at.comment.size()));
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    Put32(out, e.externalAttributes);
    Put32(out, e.localOffset ? *e.localOffset : offsets[local]);
    out += name + at.extra + at.comment;
  }
  const uint32_t centralSize = static_cast<uint32_t>(out.size()) - central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  const uint16_t n = layout.entryCount ? *layout.entryCount : static_cast<uint16_t>(count);
  Put16(out, n);
  Put16(out, n);
  Put32(out, layout.centralSize ? *layout.centralSize : centralSize);
  Put32(out, layout.centralOffset ? *layout.centralOffset : central);
  Put16(out, layout.commentLength ? *layout.commentLength
                                  : static_cast<uint32_t>(layout.comment.size()));
  out += layout.comment;
  return out;
}

// An extra field: its id, its length and its bytes.
inline std::string ExtraField(uint16_t id, const std::string& data) {
  std::string out;
  Put16(out, id);
  Put16(out, static_cast<uint32_t>(data.size()));
  return out + data;
}

// Info-ZIP's Unicode Path extra (0x7075): version 1, the CRC-32 of the stored name it
// stands for, the name in UTF-8.
inline std::string UnicodePath(const std::string& storedName, const std::string& utf8Name) {
  std::string data(1, '\x01');
  Put32(data, Crc32(storedName));
  return ExtraField(0x7075, data + utf8Name);
}

// An entry's headers as an archive holds them, read field by field (ZIP64 end records
// and offsets included), for comparing what a rewrite kept.
struct Headers {
  uint16_t madeBy = 0, flags = 0, method = 0, dosTime = 0, dosDate = 0;
  uint32_t crc = 0, externalAttributes = 0;
  uint64_t compressedSize = 0, size = 0, offset = 0;
  std::string name, extra, comment;  // the central header's
  uint16_t localFlags = 0, localMethod = 0;
  uint32_t localCrc = 0;
  std::string localName, localExtra;
};

inline uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                               static_cast<uint8_t>(s[at + 1]) << 8);
}
inline uint32_t Get32(const std::string& s, size_t at) {
  return Get16(s, at) | static_cast<uint32_t>(Get16(s, at + 2)) << 16;
}
inline uint64_t Get64(const std::string& s, size_t at) {
  return Get32(s, at) | static_cast<uint64_t>(Get32(s, at + 4)) << 32;
}

// The extra field without its fields of `id` (each field is id, length, bytes).
inline std::string WithoutExtra(const std::string& extra, uint16_t id) {
  std::string kept;
  for (size_t at = 0; at + 4 <= extra.size();) {
    const size_t length = 4 + Get16(extra, at + 2);
    if (Get16(extra, at) != id) kept += extra.substr(at, length);
    at += length;
  }
  return kept;
}

// The bytes of the first field `id` of an extra field, or nullopt.
inline std::optional<std::string> ExtraOf(const std::string& extra, uint16_t id) {
  for (size_t at = 0; at + 4 <= extra.size(); at += 4 + Get16(extra, at + 2)) {
    if (Get16(extra, at) == id) return extra.substr(at + 4, Get16(extra, at + 2));
  }
  return std::nullopt;
}

// Every entry's headers, in the central directory's order, and the archive comment;
// an empty list when the archive cannot be read so.
inline std::vector<Headers> ReadHeaders(const std::string& zip, std::string* comment = nullptr) {
  std::vector<Headers> entries;
  const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > zip.size()) return entries;
  uint64_t count = Get16(zip, end + 10);
  uint64_t at = Get32(zip, end + 16);
  if (comment != nullptr) *comment = zip.substr(end + 22, Get16(zip, end + 20));
  if (end >= 20 && Get32(zip, end - 20) == 0x07064b50) {
    const uint64_t record = Get64(zip, end - 12);
    if (record + 56 > zip.size()) return entries;
    count = Get64(zip, record + 32);
    at = Get64(zip, record + 48);
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 46 > zip.size() || Get32(zip, at) != 0x02014b50) return {};
    Headers h;
    h.madeBy = Get16(zip, at + 4);
    h.flags = Get16(zip, at + 8);
    h.method = Get16(zip, at + 10);
    h.dosTime = Get16(zip, at + 12);
    h.dosDate = Get16(zip, at + 14);
    h.crc = Get32(zip, at + 16);
    h.compressedSize = Get32(zip, at + 20);
    h.size = Get32(zip, at + 24);
    const size_t nameLength = Get16(zip, at + 28), extraLength = Get16(zip, at + 30);
    const size_t commentLength = Get16(zip, at + 32);
    h.externalAttributes = Get32(zip, at + 38);
    h.offset = Get32(zip, at + 42);
    h.name = zip.substr(at + 46, nameLength);
    h.extra = zip.substr(at + 46 + nameLength, extraLength);
    h.comment = zip.substr(at + 46 + nameLength + extraLength, commentLength);
    if (std::optional<std::string> zip64 = ExtraOf(h.extra, 1)) {
      size_t field = 0;
      for (uint64_t* value : {&h.size, &h.compressedSize, &h.offset}) {
        if (*value == 0xFFFFFFFFu && field + 8 <= zip64->size()) {
          *value = Get64(*zip64, field);
          field += 8;
        }
      }
    }
    at += 46 + nameLength + extraLength + commentLength;
    if (h.offset + 30 > zip.size() || Get32(zip, h.offset) != 0x04034b50) return {};
    h.localFlags = Get16(zip, h.offset + 6);
    h.localMethod = Get16(zip, h.offset + 8);
    h.localCrc = Get32(zip, h.offset + 14);
    const size_t localName = Get16(zip, h.offset + 26), localExtra = Get16(zip, h.offset + 28);
    h.localName = zip.substr(h.offset + 30, localName);
    h.localExtra = zip.substr(h.offset + 30 + localName, localExtra);
    entries.push_back(h);
  }
  return entries;
}

// A small archive of each common kind of entry: stored, deflated, empty, a folder,
// a name beyond ASCII with the UTF-8 flag.
inline std::string SmallArchive() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of a small text file\n";
  std::vector<Entry> entries(5);
  entries[0].name = "readme.txt";
  entries[0].data = text;
  entries[1].name = "data/stored.bin";
  entries[1].data = std::string("\x00\x01\x02\xff stored bytes", 17);
  entries[1].method = 0;
  entries[2].name = "data/empty.txt";
  entries[2].method = 0;
  entries[3].name = "data/folder/";
  entries[3].method = 0;
  entries[4].name = "caf\xc3\xa9.txt";
  entries[4].data = "caf\xc3\xa9\n";
  entries[4].flags = 0x800;
  Layout layout;
  layout.comment = "a small archive";
  return Archive(entries, layout);
}

}  // namespace zip_test_data
