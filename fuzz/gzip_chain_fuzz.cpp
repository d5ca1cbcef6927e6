// GZipFileQRT under an arbitrary chain of calls on one object: an arbitrary mode
// text, then Write, WriteByte, Read, ReadByte, Position get and set, Flush,
// SetParameter, Rewind, Close, Open, the state getters and a host write of
// Lasterror, in any order. A model of the calls predicts every result and
// Lasterror; a file that was written and closed with Lasterror 0 must hold what
// the model says (zeros in every gap), read back by zlib directly, and a file
// read through the class must give what zlib's own gzread gives.
//
// Input: a mode length byte and the mode text, then operations, each an
// operation byte and its arguments. Counts and positions are kept below a few
// hundred KiB, since a gap of 2 GiB is correct but takes seconds to write.
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "fuzz_host.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxContent = size_t{2} << 20;  // no gap is written past this
constexpr int32_t kMaxRead = 1 << 17;
constexpr int kMaxOperations = 400;

enum Op : uint8_t {
  kWrite,
  kWriteByte,
  kRead,
  kReadByte,
  kPositionGet,
  kPositionSet,
  kFlush,
  kSetParameter,
  kRewind,
  kClose,
  kOpen,
  kGetters,
  kResetLasterror,
  kDamage,
  kReadLoop,
  kOpCount
};

struct Paths {
  fs::path folder;
  fs::path file[2];
  standin::Value item[2];
  standin::Value noPath;
};

Paths& Scratch() {
  static Paths* paths = [] {
    auto* p = new Paths;
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    p->folder = base / ("gzip-chain-" + std::to_string(getpid()));
    fs::create_directories(p->folder);
    standin::Host& h = fuzz::Presspack();
    for (int i = 0; i < 2; ++i) {
      p->file[i] = p->folder / ("f" + std::to_string(i) + ".gz");
      p->item[i] = h.Folder(p->file[i].string());
    }
    p->noPath = h.NewFolderItemWithoutPath();
    std::atexit([] { fs::remove_all(Scratch().folder); });
    return p;
  }();
  return *paths;
}

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a file holds for a reader, worked out with inflate itself: gzip members
// one after another up to the end or to zero padding that lasts to the end, or
// the bytes as they stand when the file does not start as gzip; nothing when a
// member is damaged or cut short (a lone last 0x1F is a member cut after its
// first byte), or when other bytes follow a member. `plain` tells the bytes as
// they stand; `cut` that a member was cut short, `recovered` what inflate made
// of it up to the cut. (zlib's own gzread is no reference here: see the read
// loop.)
std::optional<std::string> ReaderData(const std::string& bytes, bool& plain, bool& cut,
                                      std::string& recovered) {
  auto magic = [&](size_t at) {
    return bytes.size() - at > 1 && bytes[at] == '\x1f' && bytes[at + 1] == '\x8b';
  };
  auto loneFirstByte = [&](size_t at) { return bytes.size() - at == 1 && bytes[at] == '\x1f'; };
  plain = !magic(0) && !loneFirstByte(0);
  cut = false;
  recovered.clear();
  if (plain) return bytes;
  std::string out;
  size_t at = 0;
  while (at < bytes.size()) {
    if (loneFirstByte(at)) {
      cut = true;
      recovered = out;
      return std::nullopt;
    }
    if (!magic(at)) {
      if (bytes.find_first_not_of('\0', at) == std::string::npos) break;
      return std::nullopt;  // bytes after a member that start no member
    }
    z_stream s = {};
    if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
    s.avail_in = static_cast<uInt>(bytes.size() - at);
    char chunk[16384];
    int code;
    do {
      s.next_out = reinterpret_cast<Bytef*>(chunk);
      s.avail_out = sizeof chunk;
      code = inflate(&s, Z_NO_FLUSH);
      out.append(chunk, sizeof chunk - s.avail_out);
    } while (code == Z_OK && (s.avail_in > 0 || s.avail_out == 0));
    at = bytes.size() - s.avail_in;
    inflateEnd(&s);
    if (code != Z_STREAM_END) {
      cut = code == Z_OK || code == Z_BUF_ERROR;
      recovered = out;
      return std::nullopt;
    }
  }
  return out;
}

// The data of gzip members one after another, or nothing if they are not that.
std::optional<std::string> Gunzip(const std::string& bytes) {
  z_stream s = {};
  if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char chunk[16384];
  int code = Z_OK;
  for (;;) {
    s.next_out = reinterpret_cast<Bytef*>(chunk);
    s.avail_out = sizeof chunk;
    code = inflate(&s, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - s.avail_out);
    if (code == Z_STREAM_END) {
      if (s.avail_in == 0) break;
      inflateReset(&s);
      continue;
    }
    if (code != Z_OK) break;
  }
  inflateEnd(&s);
  if (code != Z_STREAM_END) return std::nullopt;
  return out;
}

// The mode text as gzopen reads it.
struct Mode {
  enum Direction { kNone, kRead, kWrite, kAppend } direction = kNone;
  bool transparent = false, exclusive = false, refused = false;
  explicit Mode(const std::string& text) {
    for (char c : text) {
      if (c == '\0') break;
      if (c == 'r') direction = kRead;
      if (c == 'w') direction = kWrite;
      if (c == 'a') direction = kAppend;
      if (c == 'T') transparent = true;
      if (c == 'x') exclusive = true;
      if (c == '+') refused = true;
    }
  }
  bool Opens(bool exists) const {
    if (refused || direction == kNone) return false;
    if (direction == kRead) return !transparent && exists;
    return !(exclusive && exists);
  }
};

// What the object should be doing, as the calls so far say.
struct Model {
  int32_t lasterror = 0;
  bool open = false;
  int path = 0;
  bool writing = false, transparent = false;
  size_t startSize = 0;      // writing: the file's size before this Open
  std::string content;       // writing: the data given; reading: the file's data
  bool contentKnown = true;  // reading: zlib could read the file
  bool cut = false;          // reading: a member was cut short...
  std::string recovered;     // ...and this is what came before the cut
  bool zlibLost = false;     // reading: zlib ended this file early once
  // Reading: where the next byte comes from. zlib's gzseek leaves a forward move
  // pending until the next read, which stops it at the end of the data; a
  // plain file, once read, moves at once and stays where it was sent. A
  // negative position changes nothing.
  int64_t position = 0;
  bool seekPending = false;
  bool plain = false;
  bool plainSeeks = false;  // a plain file after its first read
};

struct Chain {
  standin::Host& h;
  Paths& paths;
  standin::Object obj;
  Model m;

  int32_t Lasterror() { return h.GetProperty(obj, "Lasterror").AsInt(); }
  void ExpectLasterror(int32_t want, const char* after) {
    int32_t got = Lasterror();
    FUZZ_CHECK(got == want, std::string("Lasterror ") + std::to_string(got) + " after " + after +
                                ", model says " + std::to_string(want));
    m.lasterror = got;
  }

  // After a write file was closed with result 0: its new bytes are the model's
  // data, in gzip members or plain as the mode said.
  void VerifyWritten() {
    std::string bytes = FileBytes(paths.file[m.path]);
    FUZZ_CHECK(bytes.size() >= m.startSize, "the file shrank while appending");
    std::string added = bytes.substr(m.startSize);
    if (m.transparent) {
      FUZZ_CHECK(added == m.content, "plain file holds " + fuzz::Preview(added) + ", model " +
                                         fuzz::Preview(m.content));
    } else {
      std::optional<std::string> data = Gunzip(added);
      FUZZ_CHECK(data.has_value(), "written file is no gzip data: " + fuzz::Preview(added));
      FUZZ_CHECK(*data == m.content, "written file reads back as " + fuzz::Preview(*data) +
                                         ", model " + fuzz::Preview(m.content));
    }
  }

  // The file closed as the class closes it: gzclose's result in Lasterror.
  void Closed(int32_t result, bool verifiable = true) {
    bool wasWriting = m.writing;
    m.open = false;
    m.writing = false;
    if (result == Z_OK && wasWriting && verifiable) VerifyWritten();
    if (m.contentKnown || wasWriting) {
      FUZZ_CHECK(result == Z_OK, "gzclose answered " + std::to_string(result));
    }
  }

  void Open(int which, const standin::Value& item, const standin::Value& modeValue) {
    std::string text = modeValue.IsNil() ? "rb" : h.Text(modeValue);
    bool exists = which >= 0 && fs::exists(paths.file[which]);
    bool ok = h.Call(obj, "Open", {item, modeValue}).AsBool();
    int32_t after = Lasterror();
    if (m.open) {
      // Open closes the file first; a failed close ends it there. A file
      // opened again for writing was emptied before it could be looked at.
      bool replaced = ok && which == m.path && Mode(text).direction == Mode::kWrite;
      Closed(ok || after == -1 ? Z_OK : after, !replaced);
      if (!ok && after != -1) {
        m.lasterror = after;
        return;
      }
      m.lasterror = 0;
    }
    if (m.lasterror != 0) {
      FUZZ_CHECK(!ok, "Open tried although Lasterror was " + std::to_string(m.lasterror));
      ExpectLasterror(m.lasterror, "a refused Open");
      return;
    }
    Mode mode(text);
    FUZZ_TRACE("  mode " + fuzz::Preview(text) + (ok ? " opened" : " refused"));
    bool opens = which >= 0 && mode.Opens(exists);
    FUZZ_CHECK(ok == opens,
               "Open with mode " + fuzz::Preview(text) + " answered " + (ok ? "true" : "false"));
    ExpectLasterror(ok ? 0 : -1, "Open");
    if (!ok) return;
    m.open = true;
    m.path = which;
    m.writing = mode.direction != Mode::kRead;
    m.transparent = mode.transparent;
    m.position = 0;
    m.seekPending = false;
    m.plainSeeks = false;
    m.zlibLost = false;
    m.contentKnown = true;
    m.content.clear();
    m.startSize = 0;
    if (m.writing) {
      if (mode.direction == Mode::kAppend && exists) {
        m.startSize = static_cast<size_t>(fs::file_size(paths.file[which]));
      }
    } else {
      std::optional<std::string> data =
          ReaderData(FileBytes(paths.file[which]), m.plain, m.cut, m.recovered);
      m.contentKnown = data.has_value();
      if (data) m.content = std::move(*data);
    }
  }

  bool Reading() const { return m.open && !m.writing && m.contentKnown; }
  bool Writing() const { return m.open && m.writing; }
  bool Known() const { return !m.open || m.writing || m.contentKnown; }
  // Before a read: a pending move ends at the end of the data.
  void ReadStarts() {
    if (m.seekPending) {
      m.position = std::min<int64_t>(m.position, static_cast<int64_t>(m.content.size()));
    }
    m.seekPending = false;
    m.plainSeeks = m.plain && !m.content.empty();  // an empty file is never looked at
  }

  void Step(fuzz::Input& in) {
    static const char* const kNames[] = {
        "Write",        "WriteByte", "Read",          "ReadByte",      "Position get",
        "Position set", "Flush",     "SetParameter",  "Rewind",        "Close",
        "Open",         "getters",   "Lasterror = 0", "damage a file", "read loop"};
    Op op = static_cast<Op>(in.Take<uint8_t>() % kOpCount);
    FUZZ_TRACE(std::string(kNames[op]) + " (file " +
               (m.open ? m.writing ? "writing" : "reading" : "closed") + ", Lasterror " +
               std::to_string(m.lasterror) + ")");
    switch (op) {
      case kWrite: {
        auto size = in.Take<uint16_t>();
        bool nil = size == 0xFFFF;
        std::string data = in.TakeBytes(size % 4096);
        h.Call(obj, "Write", {nil ? standin::Value::Nil() : h.Str(data)});
        bool takes = Writing() && !nil;
        if (takes) m.content += data;
        // gzwrite takes all of nothing even on a file being read.
        bool whole = takes || (m.open && !nil && data.empty());
        if (Known()) ExpectLasterror(whole ? 0 : -1, "Write");
        break;
      }
      case kWriteByte: {
        auto value = in.Take<int32_t>();
        h.Call(obj, "WriteByte", {value});
        if (Writing()) m.content += static_cast<char>(value & 0xFF);
        if (Known()) ExpectLasterror(Writing() ? 0 : -1, "WriteByte");
        break;
      }
      case kRead: {
        auto count = in.Take<int32_t>();
        if (count > kMaxRead) count %= kMaxRead;
        standin::Value got = h.Call(obj, "Read", {count});
        FUZZ_TRACE("  Read(" + std::to_string(count) + ") gave " + fuzz::Preview(h.Text(got)) +
                   " at " + std::to_string(m.position) + " of " + std::to_string(m.content.size()) +
                   (m.plain ? " plain" : ""));
        if (Reading() && count > 0) ReadStarts();
        if (Reading() && count > 0) {
          size_t at = std::min(static_cast<size_t>(m.position), m.content.size());
          std::string want = m.content.substr(at, static_cast<size_t>(count));
          FUZZ_CHECK(h.Text(got) == want && got.IsNil() == want.empty(),
                     "Read gave " + fuzz::Preview(h.Text(got)) + ", zlib " + fuzz::Preview(want));
          if (!got.IsNil()) {
            FUZZ_CHECK(h.Encoding(got) == standin::kEncodingUnknown, "Read encoding");
          }
          // Past the end of a plain file the position stays where it was sent.
          m.position = std::max(m.position, static_cast<int64_t>(at + want.size()));
          ExpectLasterror(0, "Read");
        } else if (Known()) {
          FUZZ_CHECK(got.IsNil(), "Read gave bytes on a file it cannot read");
          ExpectLasterror(-1, "Read");
        }
        break;
      }
      case kReadByte: {
        int32_t got = h.Call(obj, "ReadByte").AsInt();
        if (Reading()) ReadStarts();
        if (Reading()) {
          bool more = static_cast<size_t>(m.position) < m.content.size();
          int32_t want = more ? static_cast<unsigned char>(m.content[m.position]) : -1;
          FUZZ_CHECK(got == want,
                     "ReadByte gave " + std::to_string(got) + ", zlib " + std::to_string(want));
          if (more) ++m.position;
          ExpectLasterror(more ? 0 : -1, "ReadByte");
        } else if (Known()) {
          FUZZ_CHECK(got == -1, "ReadByte gave a byte on a file it cannot read");
          ExpectLasterror(-1, "ReadByte");
        }
        break;
      }
      case kPositionGet: {
        int32_t got = h.GetProperty(obj, "Position").AsInt();
        int64_t want = !m.open     ? -1
                       : m.writing ? static_cast<int64_t>(m.content.size())
                                   : m.position;
        if (Known()) {
          FUZZ_CHECK(got == want,
                     "Position " + std::to_string(got) + ", model " + std::to_string(want));
        }
        break;
      }
      case kPositionSet: {
        auto kind = in.Take<uint8_t>() % 4;
        int64_t now = Writing() ? static_cast<int64_t>(m.content.size()) : m.position;
        int64_t to = kind == 0   ? in.Take<uint16_t>()
                     : kind == 1 ? now + in.Take<int16_t>()
                     : kind == 2 ? in.Take<int32_t>() % (1 << 20)
                                 : now;
        if (Writing() && to > static_cast<int64_t>(kMaxContent)) break;
        h.SetProperty(obj, "Position", static_cast<int32_t>(to));
        FUZZ_TRACE("  to " + std::to_string(to));
        if (Writing() && to > now) m.content.append(static_cast<size_t>(to - now), '\0');
        if (Reading() && to >= 0) {
          m.position = to;
          m.seekPending = !m.plainSeeks;
        }
        if (Known()) ExpectLasterror(m.lasterror, "setting Position");
        break;
      }
      case kFlush: {
        auto flush = in.Take<int8_t>();
        h.Call(obj, "Flush", {int32_t{flush}});
        if (Known()) {
          ExpectLasterror(!m.open ? -1 : Writing() && flush >= 0 && flush <= 4 ? 0 : -2, "Flush");
        }
        break;
      }
      case kSetParameter: {
        int32_t level = in.Take<uint8_t>() % 13 - 2;
        int32_t strategy = in.Take<uint8_t>() % 7 - 1;
        h.Call(obj, "SetParameter", {level, strategy});
        bool valid = level >= -1 && level <= 9 && strategy >= 0 && strategy <= 4;
        if (Known()) {
          ExpectLasterror(!m.open ? -1 : Writing() && valid ? 0 : -2, "SetParameter");
        }
        break;
      }
      case kRewind:
        h.Call(obj, "Rewind");
        if (Reading()) {
          m.position = 0;
          m.seekPending = false;
          m.plainSeeks = false;
        }
        if (Known()) ExpectLasterror(Reading() ? 0 : -1, "Rewind");
        break;
      case kClose: {
        bool wasOpen = m.open;
        h.Call(obj, "Close");
        int32_t result = Lasterror();
        m.lasterror = result;
        if (wasOpen) {
          Closed(result);
        } else {
          FUZZ_CHECK(result == 0,
                     "Close with no file open set Lasterror " + std::to_string(result));
        }
        break;
      }
      case kOpen: {
        auto which = in.Take<uint8_t>();
        auto length = in.Take<uint8_t>() % 9;
        std::string text = in.TakeBytes(length);
        standin::Value mode = length == 8 ? standin::Value::Nil() : h.Str(text);
        if (which % 8 == 7) {
          Open(-1, which & 8 ? standin::Value::Nil() : paths.noPath, mode);
        } else {
          Open(which % 2, paths.item[which % 2], mode);
        }
        break;
      }
      case kGetters: {
        bool eof = h.GetProperty(obj, "EOF").AsBool();
        int32_t code = h.GetProperty(obj, "ErrorCode").AsInt();
        standin::Value message = h.GetProperty(obj, "ErrorMessage");
        if (!m.open) {
          FUZZ_CHECK(eof && code == -1 && message.IsNil(), "state getters with no file open");
        } else if (Known()) {
          FUZZ_CHECK(code == Z_OK, "ErrorCode " + std::to_string(code) + " on a sound file");
          if (m.writing) FUZZ_CHECK(!eof, "EOF on a file being written");
        }
        if (Known()) ExpectLasterror(m.lasterror, "the state getters");
        break;
      }
      case kDamage: {
        // Cuts a file short or changes one of its bytes, as a disk or a
        // transfer might; the object's own open file is left alone.
        auto which = in.Take<uint8_t>();
        auto at = in.Take<uint16_t>();
        const fs::path& path = paths.file[which % 2];
        if ((m.open && m.path == which % 2) || !fs::exists(path)) break;
        std::string bytes = FileBytes(path);
        if (bytes.empty()) break;
        size_t offset = at % bytes.size();
        if (which & 2) {
          bytes.resize(offset);
        } else {
          bytes[offset] = static_cast<char>(bytes[offset] ^ (1 + (which >> 2)));
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        break;
      }
      case kReadLoop: {
        // A host program's read loop: While Not f.EOF, s = f.Read(n), check
        // Lasterror. On a sound file it gets the rest of the data without a
        // failure; on a file that zlib finds damaged it must see one.
        bool damaged = m.open && !m.writing && !m.contentKnown;
        if (!Reading() && !damaged) break;
        // Pieces large enough that the loop ends within some thousands of reads.
        size_t size = std::max(m.content.size(), m.recovered.size());
        int32_t count = 1 + in.Take<uint16_t>() % 8192;
        count = std::max(count, static_cast<int32_t>(size / 4096) + 1);
        size_t at = std::min(static_cast<size_t>(m.position), m.content.size());
        std::string got;
        bool failed = false;
        int rounds = 0;
        for (; rounds < 10000 && !h.GetProperty(obj, "EOF").AsBool(); ++rounds) {
          got += h.Text(h.Call(obj, "Read", {count}));
          failed = failed || Lasterror() != 0;
        }
        FUZZ_CHECK(rounds < 10000, "EOF never came");
        if (damaged) {
          // A loop that does not start, since EOF already came, follows a read
          // that met the damage: zlib's error state must show it.
          if (rounds == 0) failed = h.GetProperty(obj, "ErrorCode").AsInt() != Z_OK;
          // zlib 1.2.13 fault, not mended here: when its 16 KiB output buffer
          // fills just as the input of a member cut short runs out, gzread ends
          // the file as if it were whole, dropping the bytes inflate still
          // holds, and reports no error at all. The loop then ends cleanly at
          // that point (Position tells where), with the data up to there.
          auto end = static_cast<size_t>(h.GetProperty(obj, "Position").AsInt());
          // Once zlib has ended the file so, every later loop ends the same way.
          bool zlibLoss =
              !failed && m.cut &&
              (m.zlibLost || (got.size() <= end && end < m.recovered.size() &&
                              m.recovered.compare(end - got.size(), got.size(), got) == 0));
          if (zlibLoss) {
            m.zlibLost = true;
            FUZZ_TRACE("  zlib ended a cut file as whole after " + std::to_string(got.size()) +
                       " of " + std::to_string(m.recovered.size()) + " bytes");
            failed = true;
          }
          FUZZ_CHECK(failed,
                     "a damaged file read to its end without a failure: " + fuzz::Preview(got));
          m.lasterror = Lasterror();
        } else {
          FUZZ_CHECK(!failed && got == m.content.substr(at),
                     "read loop gave " + fuzz::Preview(got) + ", zlib " +
                         fuzz::Preview(m.content.substr(at)));
          if (rounds > 0) {
            ReadStarts();
            m.position = std::max(m.position, static_cast<int64_t>(m.content.size()));
          }
          ExpectLasterror(rounds == 0 ? m.lasterror : 0, "the read loop");
        }
        break;
      }
      case kResetLasterror:
      case kOpCount:
        h.SetProperty(obj, "Lasterror", 0);
        m.lasterror = 0;
        break;
    }
  }
};

}  // namespace

void FuzzSeeds(fuzz::Seeds& seeds) {
  auto write = [](fuzz::Encoder& e, std::string_view data) {
    e.Put(uint8_t{kWrite}).Put(static_cast<uint16_t>(data.size())).Bytes(data);
  };
  auto open = [](fuzz::Encoder& e, uint8_t which, std::string_view mode) {
    e.Put(uint8_t{kOpen}).Put(which).Put(static_cast<uint8_t>(mode.size())).Bytes(mode);
  };
  for (const char* mode : {"wb", "wb9", "wT", "ab", "wb1h", "w0"}) {
    std::string_view text = mode;
    fuzz::Encoder e;
    e.Put(static_cast<uint8_t>(text.size())).Bytes(text);
    write(e, "hello, gzip");
    e.Put(uint8_t{kPositionSet}).Put(uint8_t{0}).Put(uint16_t{1000});
    e.Put(uint8_t{kWriteByte}).Put(int32_t{321});
    e.Put(uint8_t{kFlush}).Put(int8_t{2});
    e.Put(uint8_t{kSetParameter}).Put(uint8_t{11}).Put(uint8_t{1});
    write(e, std::string(300, 'z'));
    e.Put(uint8_t{kPositionGet});
    e.Put(uint8_t{kClose});
    open(e, 0, "rb");
    e.Put(uint8_t{kRead}).Put(int32_t{600}).Put(uint8_t{kReadByte});
    e.Put(uint8_t{kPositionSet}).Put(uint8_t{0}).Put(uint16_t{5});
    e.Put(uint8_t{kRead}).Put(int32_t{4096}).Put(uint8_t{kGetters});
    e.Put(uint8_t{kRewind}).Put(uint8_t{kReadByte}).Put(uint8_t{kOpen});
    open(e, 1, "ab");
    write(e, "more");
    seeds.push_back(e.str());
  }
  for (const std::string& data : fuzz::SampleData()) {
    fuzz::Encoder e;
    e.Put(uint8_t{2}).Bytes("wb");
    write(e, data.substr(0, 4095));
    open(e, 0, "r");
    e.Put(uint8_t{kRead}).Put(int32_t{1000}).Put(uint8_t{kPositionGet});
    seeds.push_back(e.str());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  fuzz::Input in(bytes, length);
  standin::Host& h = fuzz::Presspack();
  Paths& paths = Scratch();
  for (const fs::path& file : paths.file) fs::remove(file);

  Chain chain{h, paths, h.NewObject("GZipFileQRT"), {}};
  std::string mode = in.TakeBytes(in.Take<uint8_t>() % 8);
  chain.Open(0, paths.item[0], h.Str(mode));
  for (int n = 0; n < kMaxOperations && !in.empty(); ++n) chain.Step(in);
  // The destructor closes a file still open, as Close does.
  bool wasWriting = chain.m.open && chain.m.writing;
  h.Destroy(chain.obj);
  if (wasWriting) chain.VerifyWritten();
  fuzz::Settle();
  return 0;
}
