// Hostile arguments: every registered function of Presspack and Clickwave called
// with nil strings, folder items and memory blocks, empty and oversized strings,
// negative and huge numbers, out-of-range levels, strategies and flush values, in
// the wrong state (before InitZip, after Close, on a file of the other
// direction), and with properties overwritten through the host's accessors.
// Each row states what the call must give: the nil, false, -1 or zlib code that
// the class documents. None may crash, leak a host string or misuse the host.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <cmath>
#include <limits>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "standin_host.h"
#include "test_support.h"

// A host that cannot have a block gets nil from GlobalAlloc; under
// AddressSanitizer an allocation beyond its limits must fail the same way
// instead of ending the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

namespace fs = std::filesystem;
using standin::Host;
using standin::Object;
using standin::Value;
using test_support::ScratchFolder;

// One byte more than the 65,536 that SetInput takes, so together with k65536 it marks both sides
// of that limit. It also does not fit 16 bits: a length cut to 16 bits would read as 1.
const std::string k65537(65537, 'q');
const std::string k65536(65536, 'q');
// The expected strings count on this text being 20 bytes long: the FlushZip row expects 20 bytes
// of pending input, and the pending-move row reads from index 12. It must also stay at 40 bytes or
// fewer, or Show prints a byte count instead of the text.
const std::string kText = "hello, hostile world";

// What a call gave, as the rows spell it: nil, "text" (or <n bytes>), a number,
// true or false.
std::string Show(const Host& h, const Value& v) {
  // Nil shows without quotes and an empty string shows as two quotes, so an expected result can
  // tell the two apart. Kinds not listed here, doubles among them, fall through to Describe, which
  // is why rows that check doubles convert them first.
  switch (v.kind()) {
    case Value::Kind::Nil:
      return "nil";
    case Value::Kind::Integer:
      return std::to_string(v.AsInt());
    case Value::Kind::Boolean:
      return v.AsBool() ? "true" : "false";
    case Value::Kind::String: {
      // A value can be of the string kind and still hold nil, so this test comes before the text
      // is asked for. Both forms of nil show alike.
      if (v.IsNil()) return "nil";
      std::string text = h.Text(v);
      // A 65,537-byte result shows as "<65537 bytes>", which keeps a failed comparison readable.
      // Rows that care about the content of long strings compare it themselves and return a word
      // such as "same" or "differs".
      if (text.size() > 40) return "<" + std::to_string(text.size()) + " bytes>";
      return "\"" + text + "\"";
    }
    default:
      return v.Describe();
  }
}

// One row's object and the means to call it, recording every member reached so
// that the suite can tell that no registered function went untried.
struct Ctx {
  Host& h;
  // Empty for rows on global methods. Their keys in reached then start with a bare dot, the same
  // form that Global writes.
  std::string cls;
  Object obj;
  // Refers to the set in the test fixture, so what one row reaches adds to what earlier rows
  // reached. A copy here would lose the record when the row ends.
  std::set<std::string>& reached;
  // Belongs to the current row alone, so rows may reuse names such as "new.gz" or "a.zip" without
  // seeing each other's files.
  const ScratchFolder& scratch;

  // The key "Class.Method" is what ExpectEveryMemberReached looks up at the end. It is noted
  // before the call, so a method counts as tried whatever the call gives.
  Value Call(const std::string& name, std::initializer_list<Value> args = {}) {
    reached.insert(cls + "." + name);
    return h.Call(obj, name, args);
  }
  // Inside this struct the plain name Show finds this member, so the free function that formats a
  // value has to be called as ::Show.
  std::string Show(const std::string& name, std::initializer_list<Value> args = {}) {
    return ::Show(h, Call(name, args));
  }
  Value Global(const std::string& name, std::initializer_list<Value> args) {
    reached.insert("." + name);
    return h.CallGlobal(name, args);
  }
  Value Get(const std::string& name) {
    reached.insert(cls + "." + name);
    return h.GetProperty(obj, name);
  }
  std::string ShowGet(const std::string& name) { return ::Show(h, Get(name)); }
  // Writes through the host's property accessor, which is how rows overwrite Lasterror, Handle,
  // Error and the counters behind the class's back.
  void Set(const std::string& name, Value v) {
    reached.insert(cls + "." + name);
    h.SetProperty(obj, name, v);
  }
  // The counterpart of Set for members that rows read by calling them, such as remoteId of the
  // remote class. It uses the same key as Call, so either use marks the name as reached.
  void Assign(const std::string& name, Value v) {
    reached.insert(cls + "." + name);
    h.Assign(obj, name, v);
  }
  // Reads the property afresh at the moment it is evaluated. Its place in an Out chain therefore
  // decides which call's code it reports.
  std::string Lasterror() { return "Lasterror " + std::to_string(Get("Lasterror").AsInt()); }
  std::string Error() { return "Error " + std::to_string(Get("Error").AsInt()); }
  // Builds only the folder item for a path in the scratch folder and creates nothing there. Rows
  // rely on that when they pass names such as "missing.gz".
  Value File(const std::string& name) { return h.Folder((scratch / name).string()); }
};

// Prepare turns a state into calls on the row's new object. The Gzip states call Open and so suit
// only GZipFileQRT rows, and the Stream states call InitZip and suit only the two zlib stream
// classes. Closed works on any class with a Close method.
enum class State {
  None,         // a global method, or a new object
  Closed,       // after Close (a gzip file: opened for writing, then closed)
  GzipReading,  // a gzip file of kText open for reading
  GzipWriting,  // a new gzip file open for writing ("wb")
  GzipPlain,    // a new file open for plain writing ("wT")
  StreamOpen,   // after InitZip (level 6 for the compressor)
  StreamEnded,  // after InitZip and EndZip
};

// A row passes when the string from act equals want exactly, down to a trailing space. The two
// char pointers are kept as given and not copied, so they must point to text that outlives the
// row; the tables here use string literals.
struct Row {
  const char* what;
  const char* cls;  // "" for global methods
  State state;
  std::function<std::string(Ctx&)> act;
  std::string want;
};

// Builds a row's result in the order written: a << b runs a first, which a + b
// does not promise, and the calls in a row change the object as they go.
struct Out {
  std::string text;
  // Returns the object itself, so a chain can start from a temporary Out() and go on. A nested
  // chain in parentheses is turned into a string first and then appended as one piece.
  Out& operator<<(const std::string& s) {
    text += s;
    return *this;
  }
  Out& operator<<(const char* s) {
    text += s;
    return *this;
  }
  // The implicit conversion lets a row return a chain directly from a function whose result is a
  // string, or append it with +=.
  operator std::string() const { return text; }
};

// The table is built once, on the first call, and then handed out by reference. Several expected
// strings are put together from kText while it is built.
const std::vector<Row>& GlobalRows() {
  static const std::vector<Row> rows = {
      {"CompressZLibQRT of nil", "", State::None,
       [](Ctx& c) {
         return Show(c.h, c.Global("CompressZLibQRT", {Value::Nil(), 6}));
       },
       "nil"},
      {"CompressZLibQRT at out-of-range levels", "", State::None,
       [](Ctx& c) {
         std::string out;
         // zlib takes levels from -1 (its default) to 9, so 10 and -2 are the nearest refused
         // values on either side. The loop appends a space after every result, which is why the
         // expected string ends in one.
         for (int32_t level : {10, -2, INT32_MIN, INT32_MAX}) {
           out += Out() << Show(c.h, c.Global("CompressZLibQRT", {c.h.Str(kText), level})) << " ";
         }
         return out;
       },
       "nil nil nil nil "},
      {"CompressZLibQRT of an empty and a 65,537-byte string round-trips", "", State::None,
       [](Ctx& c) {
         std::string out;
         for (const std::string* data : {&kText, &k65537}) {
           // DecompressZLibQRT gets the exact length of the original as its size, so the round
           // trip must work without any spare room in that number. The two inputs are 20 and
           // 65,537 bytes long.
           Value packed = c.Global("CompressZLibQRT", {c.h.Str(*data), 9});
           Value back = c.Global("DecompressZLibQRT", {packed, static_cast<int32_t>(data->size())});
           out += c.h.Text(back) == *data ? "same " : "differs ";
         }
         // Compressing an empty string is not an error. The result must be the stream that zlib
         // itself gives for no bytes at level 6, where a nil input gives nil.
         Value empty = c.Global("CompressZLibQRT", {c.h.Str(""), 6});
         return Out() << out
                      << (test_support::ZlibCompress("", 6) == c.h.Text(empty) ? "empty stream"
                                                                               : "differs");
       },
       "same same empty stream"},
      {"DecompressZLibQRT of nil, empty and 65,537 bytes that are no stream", "", State::None,
       [](Ctx& c) {
         // Three kinds of input that hold no stream must all give nil: no string at all, a string
         // of no bytes, and 65,537 letters whose first two bytes are no zlib header.
         return Out() << Show(c.h, c.Global("DecompressZLibQRT", {Value::Nil(), 100})) << " "
                      << Show(c.h, c.Global("DecompressZLibQRT", {c.h.Str(""), 100}))
                      << " " + Show(c.h, c.Global("DecompressZLibQRT", {c.h.Str(k65537), 100}));
       },
       "nil nil nil"},
      {"DecompressZLibQRT with negative and huge sizes", "", State::None,
       [](Ctx& c) {
         std::string packed = test_support::ZlibCompress(kText, 6);
         std::string out;
         // The results agree with 1,024 bytes of slack being added to the stated size. A size of
         // -1024 then leaves no room and gives nil, while the -1000 tried after the loop leaves 24
         // bytes, enough for the 20 of kText. The two sizes near INT32_MAX must give the text, so
         // the addition may not wrap round to a negative number.
         for (int32_t size : {-1024, -1025, INT32_MIN, INT32_MAX, INT32_MAX - 1033}) {
           out += Out() << Show(c.h, c.Global("DecompressZLibQRT", {c.h.Str(packed), size})) << " ";
         }
         // Small data within the slack of a size of -1000.
         return Out() << out << Show(c.h, c.Global("DecompressZLibQRT", {c.h.Str(packed), -1000}));
       },
       "nil nil nil \"" + kText + "\" \"" + kText + "\" \"" + kText + "\""},
      {"DecompressZLibQRT with a size that would ask for 2 GiB", "", State::None,
       [](Ctx& c) {
         // The buffer is no larger than the stream can decode to, on every target.
         Value packed = c.h.Str(test_support::ZlibCompress(kText, 6));
         return Show(c.h, c.Global("DecompressZLibQRT", {packed, INT32_MAX - 1034}));
       },
       "\"" + kText + "\""},
      {"string checksums of nil and empty continue from the start value", "", State::None,
       [](Ctx& c) {
         // As zlib over no bytes: CRC-32 keeps any start; Adler-32 keeps every
         // valid running value and reduces the others (-1 gives 0x000E000E).
         static const Bytef none = 0;
         std::string out;
         for (int32_t start : {0, -1, INT32_MIN, INT32_MAX}) {
           // zlib answers a null pointer with its initial checksum whatever the start, so the
           // reference call points at a real byte with length 0. For INT32_MAX, 0x7FFFFFFF, the
           // upper half 0x7FFF stays and the lower half 0xFFFF is reduced by 65521 to 14, which
           // gives 0x7FFF000E.
           auto adler = static_cast<int32_t>(adler32(static_cast<uint32_t>(start), &none, 0));
           // One pass asks four things of the same start value: nil and the empty string must
           // agree with each other and with zlib, for both checksums. The results are signed, so
           // the Adler-32 reference was cast to int32_t before this comparison.
           bool same = c.Global("CRC32StringQRT", {start, Value::Nil()}).AsInt() == start &&
                       c.Global("CRC32StringQRT", {start, c.h.Str("")}).AsInt() == start &&
                       c.Global("Adler32StringQRT", {start, Value::Nil()}).AsInt() == adler &&
                       c.Global("Adler32StringQRT", {start, c.h.Str("")}).AsInt() == adler;
           out += same ? "as zlib " : "differs ";
         }
         return out;
       },
       "as zlib as zlib as zlib as zlib "},
      {"string checksums of 65,537 bytes from start -1", "", State::None,
       [](Ctx& c) {
         // The host passes checksums as signed 32-bit numbers while zlib uses unsigned ones. A
         // start of -1 is therefore 0xFFFFFFFF on zlib's side, and the results are cast back
         // before they are compared.
         auto bytes = reinterpret_cast<const Bytef*>(k65537.data());
         bool crc =
             static_cast<uint32_t>(c.Global("CRC32StringQRT", {-1, c.h.Str(k65537)}).AsInt()) ==
             crc32(0xFFFFFFFFu, bytes, 65537);
         bool adler =
             static_cast<uint32_t>(c.Global("Adler32StringQRT", {-1, c.h.Str(k65537)}).AsInt()) ==
             adler32(0xFFFFFFFFu, bytes, 65537);
         return std::string(crc ? "crc as zlib" : "crc differs") + ", " +
                (adler ? "adler as zlib" : "adler differs");
       },
       "crc as zlib, adler as zlib"},
      {"memory checksums of a nil block and of a block without an address", "", State::None,
       [](Ctx& c) {
         std::string out;
         // Without an address the start value 77 is dropped and the result is the checksum's own
         // initial value, 0 for CRC-32 and 1 for Adler-32, as zlib does for a null buffer. This
         // holds even for negative offsets and lengths, so the missing address takes precedence
         // over a bad range. Two blocks with three ranges give six pairs.
         for (Value block : {Value::Nil(), c.h.NewMemoryBlock(nullptr, 0)}) {
           // The first element names std::pair so that the compiler can work out the list's type;
           // the later elements may then be plain braces. The first element has to keep that name
           // if the list is reordered.
           for (auto [offset, length] : {std::pair{0, 10}, {-1, -1}, {INT32_MIN, INT32_MAX}}) {
             out += Out() << Show(c.h, c.Global("CRC32MemoryQRT", {77, block, offset, length}))
                          << "/"
                          << Show(c.h, c.Global("Adler32MemoryQRT", {77, block, offset, length}))
                          << " ";
           }
         }
         return out;
       },
       "0/1 0/1 0/1 0/1 0/1 0/1 "},
      {"memory checksums with negative or zero offsets and lengths keep the start", "", State::None,
       [](Ctx& c) {
         static char digits[] = "123456789";
         // The length 9 leaves out the literal's terminating zero, which would change both check
         // values at the end of the row.
         Value block = c.h.NewMemoryBlock(digits, 9);
         std::string out;
         // The block has an address here, so a bad range or a length of 0 gives back the start
         // value 77. That differs from the row above, where the missing address gives 0 and 1.
         for (auto [offset, length] : {std::pair{-1, 5}, {0, -1}, {INT32_MIN, INT32_MIN}, {3, 0}}) {
           out += Out() << Show(c.h, c.Global("CRC32MemoryQRT", {77, block, offset, length})) << "/"
                        << Show(c.h, c.Global("Adler32MemoryQRT", {77, block, offset, length}))
                        << " ";
         }
         // And the block itself, for contrast: the published check values.
         return Out() << out << Show(c.h, c.Global("CRC32MemoryQRT", {0, block, 0, 9})) << "/"
                      << Show(c.h, c.Global("Adler32MemoryQRT", {1, block, 0, 9}));
       },
       "77/77 77/77 77/77 77/77 " + std::to_string(static_cast<int32_t>(0xCBF43926u)) + "/" +
           std::to_string(0x091E01DE)},
      {"CompressGZipQRT of nil and at out-of-range levels", "", State::None,
       [](Ctx& c) {
         std::string out = Show(c.h, c.Global("CompressGZipQRT", {Value::Nil(), 6})) + " ";
         for (int32_t level : {10, -2, INT32_MIN, INT32_MAX}) {
           out += Out() << Show(c.h, c.Global("CompressGZipQRT", {c.h.Str(kText), level})) << " ";
         }
         return out;
       },
       "nil nil nil nil nil "},
      {"CompressGZipQRT of an empty and a 65,537-byte string round-trips", "", State::None,
       [](Ctx& c) {
         // Level 0 stores without compressing. A stored deflate block holds at most 65,535 bytes,
         // so these 65,537 bytes need more than one block and the round trip covers the join
         // between them.
         Value packed = c.Global("CompressGZipQRT", {c.h.Str(k65537), 0});
         Value back = c.Global("DecompressGZipQRT", {packed});
         Value empty = c.Global("CompressGZipQRT", {c.h.Str(""), 9});
         // An empty gzip member is 20 bytes: a 10-byte header, 2 bytes for an empty final block
         // and an 8-byte trailer. Unpacking it gives nil and not an empty string, so a caller
         // cannot tell it from a failure by the result alone.
         return Out() << (c.h.Text(back) == k65537 ? "same " : "differs ")
                      << std::to_string(c.h.Text(empty).size()) << " bytes "
                      << Show(c.h, c.Global("DecompressGZipQRT", {empty}));
       },
       "same 20 bytes nil"},
      {"DecompressGZipQRT of nil, empty, a magic alone and 65,537 bytes that are no gzip", "",
       State::None,
       [](Ctx& c) {
         std::string out;
         // The third input is only the two bytes that open a gzip member, so it passes a check of
         // the magic and then ends inside the header. It must give nil like the inputs that never
         // look like gzip.
         for (Value v : {Value::Nil(), c.h.Str(""), c.h.Str("\x1f\x8b"), c.h.Str(k65537)}) {
           out += Show(c.h, c.Global("DecompressGZipQRT", {v})) + " ";
         }
         return out;
       },
       "nil nil nil nil "},
      {"DecompressGZipQRT of a member whose length field is huge or wrong", "", State::None,
       [](Ctx& c) {
         std::string member = c.h.Text(c.Global("CompressGZipQRT", {c.h.Str(kText), 6}));
         std::string out;
         // None of these is the true length of 20. The first two would ask for gigabytes if the
         // field were taken at its word, and the last two are smaller than the data.
         for (uint32_t stated : {0xFFFFFFFFu, 0x7FFFFFFFu, 0u, 1u}) {
           std::string bad = member;
           // The last four bytes of a gzip member hold the length of the data, lowest byte first.
           // For a stated length of 1 the loop writes 01 00 00 00 over the original 14 00 00 00,
           // which is 20 in hexadecimal.
           for (int i = 0; i < 4; ++i) bad[bad.size() - 4 + i] = static_cast<char>(stated >> (8 * i));
           out += Show(c.h, c.Global("DecompressGZipQRT", {c.h.Str(bad)})) + " ";
         }
         // The untouched member must still unpack. This shows that the nil results above came from
         // the changed length field and not from the member itself.
         return Out() << out << Show(c.h, c.Global("DecompressGZipQRT", {c.h.Str(member)}));
       },
       "nil nil nil nil \"" + kText + "\""},
  };
  return rows;
}

// The common members, the same on every class of Presspack.
std::vector<Row> CommonRows(const char* cls) {
  // Appended by the tables of GZipFileQRT, both stream classes and ZipArchiveQRT, so these members
  // count as reached on every one of them. The Version row compares with the zlib linked into the
  // test, so the plug-in has to be built with the same zlib version. INT32_MIN survives Adler-32
  // because its halves, 0x8000 and 0, are both below 65521.
  return {
      {"Adler32 and CRC32 of nil from extreme starts", cls, State::None,
       [](Ctx& c) {
         return Out() << c.Show("Adler32", {INT32_MIN, Value::Nil()}) << " "
                      << c.Show("CRC32", {INT32_MAX, Value::Nil()}) << " "
                      << c.Show("CRC32", {-1, c.h.Str("")});
       },
       std::to_string(INT32_MIN) + " " + std::to_string(INT32_MAX) + " -1"},
      {"Version", cls, State::Closed, [](Ctx& c) { return c.ShowGet("Version"); },
       "\"" + std::string(zlibVersion()) + "\""},
  };
}

const std::vector<Row>& GzipRows() {
  // The list is filled inside a lambda so that the common rows can be appended before the static
  // table takes its final value.
  static const std::vector<Row> rows = [] {
    // Points to a string literal, so the copies of this pointer in the rows stay valid after the
    // lambda has returned.
    const char* g = "GZipFileQRT";
    std::vector<Row> r = {
        // No file open.
        {"Open a nil folder item", g, State::None,
         [](Ctx& c) {
           return (Out() << c.Show("Open", {Value::Nil(), c.h.Str("wb")}) << "; " << c.Lasterror());
         },
         "false; Lasterror -1"},
        {"Open a folder item without a path", g, State::None,
         [](Ctx& c) {
           return (Out() << c.Show("Open", {c.h.NewFolderItemWithoutPath(), c.h.Str("wb")}) << "; "
                         << c.Lasterror());
         },
         "false; Lasterror -1"},
        {"Open a missing file with a nil mode", g, State::None,
         [](Ctx& c) {
           return (Out() << c.Show("Open", {c.File("missing.gz"), Value::Nil()}) << "; "
                         << c.Lasterror());
         },
         "false; Lasterror -1"},
        {"Open with the modes \"\" and \"r+\"", g, State::None,
         [](Ctx& c) {
           std::string a =
               (Out() << c.Show("Open", {c.File("m.gz"), c.h.Str("")}) << "; " << c.Lasterror());
           // Open on this class refuses while Lasterror is not 0, as the row with -7 shows.
           // Without this reset the second Open would fail because of the first one's -1, and the
           // mode "r+" would not be tested at all.
           c.Set("Lasterror", 0);
           return Out() << a << ", "
                        << (Out() << c.Show("Open", {c.File("m.gz"), c.h.Str("r+")}) << "; "
                                  << c.Lasterror());
         },
         "false; Lasterror -1, false; Lasterror -1"},
        {"Open with a 65,537-byte mode text", g, State::None,
         [](Ctx& c) {
           // The mode is a "w" followed by 65,536 letters that mean nothing, and Open must still
           // succeed. ZipArchiveQRT is stricter: its own row passes the same text and expects a
           // refusal.
           return (Out() << c.Show("Open", {c.File("long.gz"), c.h.Str("w" + k65536)}) << "; "
                         << c.Lasterror());
         },
         "true; Lasterror 0"},
        {"Open while Lasterror was overwritten", g, State::None,
         [](Ctx& c) {
           // A nonzero Lasterror blocks Open and stays as it was: the host's -7 comes back and is
           // not replaced by -1. Once it is set to 0, the same file opens with the same mode.
           c.Set("Lasterror", -7);
           std::string refused =
               (Out() << c.Show("Open", {c.File("x.gz"), c.h.Str("wb")}) << "; " << c.Lasterror());
           c.Set("Lasterror", 0);
           return Out() << refused << ", " << c.Show("Open", {c.File("x.gz"), c.h.Str("wb")});
         },
         "false; Lasterror -7, true"},
        {"every method with no file open", g, State::None,
         [](Ctx& c) {
           std::string out;
           // Write, WriteByte, SetParameter, Flush and Rewind are checked through Lasterror alone,
           // so it is read straight after each call. Read and ReadByte are checked by their result
           // as well, nil and -1.
           c.Call("Write", {c.h.Str(k65537)});
           out += Out() << c.Lasterror() << ", ";
           out += Out() << (Out() << c.Show("Read", {INT32_MAX}) << "; " << c.Lasterror()) << ", ";
           c.Call("WriteByte", {INT32_MIN});
           out += Out() << c.Lasterror() << ", ";
           out += Out() << (Out() << c.Show("ReadByte") << "; " << c.Lasterror()) << ", ";
           c.Call("SetParameter", {INT32_MIN, INT32_MAX});
           out += Out() << c.Lasterror() << ", ";
           c.Call("Flush", {INT32_MAX});
           out += Out() << c.Lasterror() << ", ";
           c.Call("Rewind");
           out += Out() << c.Lasterror() << ", ";
           // Setting Position with no file open must change nothing. The getter next to it still
           // gives -1, its value when no file is open.
           c.Set("Position", INT32_MAX);
           out += Out() << c.ShowGet("Position") << " " << c.ShowGet("EOF") << " "
                        << c.ShowGet("ErrorCode") << " " << c.ShowGet("ErrorMessage") << ", ";
           // Close with nothing open is not an error. It puts Lasterror back to 0 even after the
           // failures above.
           c.Call("Close");
           return Out() << out << c.Lasterror();
         },
         "Lasterror -1, nil; Lasterror -1, Lasterror -1, -1; Lasterror -1, Lasterror -1, "
         "Lasterror -1, Lasterror -1, -1 true -1 nil, Lasterror 0"},
        {"Handle overwritten with no file open", g, State::None,
         [](Ctx& c) {
           // A made-up Handle must not make the object believe that a file is open: Write fails
           // just as before. Close leaves the host's 12345 in the property, because there was no
           // file to close.
           c.Set("Handle", 12345);
           c.Call("Write", {c.h.Str("x")});
           std::string w = c.Lasterror();
           c.Call("Close");
           return Out() << w << ", " << c.Lasterror() << ", " << c.ShowGet("Handle");
         },
         "Lasterror -1, Lasterror 0, 12345"},
        {"after Close", g, State::Closed,
         [](Ctx& c) {
           // Prepare has written kText to closed.gz and closed it. The late Write must fail and
           // leave no trace, so the file read back at the end of the row still holds kText alone.
           c.Call("Write", {c.h.Str("late")});
           std::string w = c.Lasterror();
           return Out() << w << ", " << (Out() << c.Show("Read", {10}) << "; " << c.Lasterror())
                        << ", " << c.ShowGet("Position") + ", "
                        << test_support::ZlibReadGzip(c.scratch / "closed.gz");
         },
         "Lasterror -1, nil; Lasterror -1, -1, " + kText},

        // A file open for reading: calls of the other direction and bad counts.
        {"write calls on a file being read", g, State::GzipReading,
         [](Ctx& c) {
           std::string out;
           c.Call("Write", {c.h.Str("abc")});
           out += Out() << c.Lasterror() << " ";
           c.Call("WriteByte", {65});
           out += Out() << c.Lasterror() << " ";
           // The pair 6 and 0 is valid in itself and is refused only because the file is open for
           // reading. It gives the same -2 as level 10, while Write and WriteByte in the wrong
           // direction give -1.
           for (auto [level, strategy] : {std::pair{6, 0}, {10, 0}}) {
             c.Call("SetParameter", {level, strategy});
             out += Out() << c.Lasterror() << " ";
           }
           for (int32_t flush : {0, 4, -1}) {
             c.Call("Flush", {flush});
             out += Out() << c.Lasterror() << " ";
           }
           // The refused calls must not disturb reading: the whole text still comes from the start
           // of the file. Read goes ahead although Lasterror is -2 at this point, where Open would
           // have refused.
           return Out() << out << c.Show("Read", {100});
         },
         "Lasterror -1 Lasterror -1 Lasterror -2 Lasterror -2 Lasterror -2 Lasterror -2 "
         "Lasterror -2 \"" +
             kText + "\""},
        {"Read with counts of 0 and below", g, State::GzipReading,
         [](Ctx& c) {
           std::string out;
           // A count of 0 is treated like a negative one, as a bad argument with -1 and not as an
           // empty read. Position stays at 0 throughout.
           for (int32_t count : {0, -1, INT32_MIN})
             out += Out() << c.Show("Read", {count}) << "; " << c.Lasterror() << ", ";
           return Out() << out << c.ShowGet("Position");
         },
         "nil; Lasterror -1, nil; Lasterror -1, nil; Lasterror -1, 0"},
        {"Read with the largest count", g, State::GzipReading,
         [](Ctx& c) {
           // A 2 GiB buffer: nil with -1 where it cannot be had, else the data.
           std::string got = (Out() << c.Show("Read", {INT32_MAX}) << "; " << c.Lasterror());
           return got == "nil; Lasterror -1" || got == "\"" + kText + "\"; Lasterror 0"
                      ? "as documented"
                      : got;
         },
         "as documented"},
        {"Position set negative, then far past the end", g, State::GzipReading,
         [](Ctx& c) {
           c.Call("Read", {5});
           // After five bytes have been read, Position is 5. A negative value is ignored, so both
           // getters below must still give 5.
           c.Set("Position", -1);
           std::string a = c.ShowGet("Position");
           c.Set("Position", INT32_MIN);
           std::string b = c.ShowGet("Position");
           // Unlike a negative value, a position past the end is accepted. Reading there gives nil
           // with Lasterror 0, because the end of the data is no error, and after Rewind the first
           // five bytes can be read again.
           c.Set("Position", INT32_MAX);
           return Out() << a << " " << b << ", "
                        << (Out() << c.Show("Read", {5}) << "; " << c.Lasterror()) << ", "
                        << (Out() << (c.Call("Rewind"), c.Lasterror()) << "; "
                                  << c.Show("Read", {5}));
         },
         "5 5, nil; Lasterror 0, Lasterror 0; \"hello\""},
        {"a refused Position keeps a move still pending", g, State::GzipReading,
         [](Ctx& c) {
           // The move to 12 has been asked for, but nothing has been read since. The refused -1
           // that follows must not cancel it, so Position gives 12 and Read returns the five bytes
           // from index 12, "le wo".
           c.Set("Position", 12);
           c.Set("Position", -1);
           return Out() << c.ShowGet("Position") << " " << c.Show("Read", {5});
         },
         "12 \"" + kText.substr(12, 5) + "\""},
        {"Handle overwritten while reading", g, State::GzipReading,
         [](Ctx& c) {
           // While Handle does not hold the class's own value, the object behaves as if no file
           // were open: Read gives nil with -1, EOF gives true and Position gives -1. Close must
           // still succeed.
           c.Set("Handle", 12345);
           std::string out = Out()
                             << (Out() << c.Show("Read", {5}) << "; " << c.Lasterror()) << ", "
                             << c.ShowGet("EOF") << " " + c.ShowGet("Position") << ", ";
           c.Call("Close");
           out += Out() << c.Lasterror() << ", ";
           // With Handle back at 0, the same object opens the same file again and reads from its
           // start, so the overwritten property has done no lasting harm.
           c.Set("Handle", 0);
           return Out() << out << c.Show("Open", {c.File("data.gz"), c.h.Str("rb")}) << " "
                        << c.Show("Read", {5});
         },
         "nil; Lasterror -1, true -1, Lasterror 0, true \"hello\""},
        {"Open a nil folder item while reading", g, State::GzipReading,
         [](Ctx& c) {
           // A failed Open does not leave the earlier file in use. Position gives -1 afterwards,
           // the value it has when no file is open.
           return Out() << (Out() << c.Show("Open", {Value::Nil(), c.h.Str("rb")}) << "; "
                                  << c.Lasterror())
                        << ", " + c.ShowGet("Position");
         },
         "false; Lasterror -1, -1"},

        // A file open for writing.
        {"read calls on a file being written", g, State::GzipWriting,
         [](Ctx& c) {
           std::string out = Out()
                             << (Out() << c.Show("Read", {10}) << "; " << c.Lasterror()) << ", "
                             << (Out() << c.Show("ReadByte") << "; " << c.Lasterror()) << ", ";
           // Rewind belongs to reading, so on a file being written it fails with -1 like Read and
           // ReadByte.
           c.Call("Rewind");
           return Out() << out << c.Lasterror();
         },
         "nil; Lasterror -1, -1; Lasterror -1, Lasterror -1"},
        {"SetParameter out of range", g, State::GzipWriting,
         [](Ctx& c) {
           std::string out;
           // zlib takes levels -1 to 9 and strategies 0 to 4. The first four pairs each step just
           // outside one of these limits, the fifth breaks both, and the last, 9 and 4, is the
           // highest valid value of each and must be accepted.
           for (auto [level, strategy] :
                {std::pair{10, 0}, {-2, 0}, {0, -1}, {0, 5}, {INT32_MIN, INT32_MAX}, {9, 4}}) {
             c.Call("SetParameter", {level, strategy});
             out += Out() << c.Lasterror() << " ";
           }
           // The text written after five refusals and one accepted change must come back whole, so
           // refused parameters may not damage the open file.
           c.Call("Write", {c.h.Str(kText)});
           c.Call("Close");
           return Out() << out << test_support::ZlibReadGzip(c.scratch / "new.gz");
         },
         "Lasterror -2 Lasterror -2 Lasterror -2 Lasterror -2 Lasterror -2 Lasterror 0 " + kText},
        {"Flush out of range", g, State::GzipWriting,
         [](Ctx& c) {
           std::string out;
           // Only 4, the last value tried, is a valid flush mode here, and it must succeed. The
           // neighbours -1 and 5 are refused with -2, the same as the two extremes.
           for (int32_t flush : {-1, 5, INT32_MAX, INT32_MIN, 4}) {
             c.Call("Flush", {flush});
             out += Out() << c.Lasterror() << " ";
           }
           return out;
         },
         "Lasterror -2 Lasterror -2 Lasterror -2 Lasterror -2 Lasterror 0 "},
        {"Position set negative while writing", g, State::GzipWriting,
         [](Ctx& c) {
           c.Call("Write", {c.h.Str("abc")});
           // Both negative positions are ignored without an error. Position stays at the 3 bytes
           // written and Lasterror stays 0.
           c.Set("Position", -1);
           c.Set("Position", INT32_MIN);
           return (Out() << c.ShowGet("Position") << "; " << c.Lasterror());
         },
         "3; Lasterror 0"},
        {"WriteByte of negative values, Write of nil and of 65,537 bytes", g, State::GzipWriting,
         [](Ctx& c) {
           std::string out;
           // Only the lowest eight bits of the value are written: INT32_MIN becomes 0x00, while -1
           // and INT32_MAX both become 0xFF. The expected text is built with an explicit length of
           // 3 because it begins with a zero byte.
           for (int32_t value : {INT32_MIN, -1, INT32_MAX}) {
             c.Call("WriteByte", {value});
             out += Out() << c.Lasterror() << " ";
           }
           // A nil string is refused with -1 and adds nothing to the file. The next Write must
           // succeed all the same and set Lasterror back to 0.
           c.Call("Write", {Value::Nil()});
           out += Out() << c.Lasterror() << " ";
           c.Call("Write", {c.h.Str(k65537)});
           out += Out() << c.Lasterror() << " ";
           c.Call("Close");
           return Out() << out
                        << (test_support::ZlibReadGzip(c.scratch / "new.gz") ==
                                    std::string("\0\xff\xff", 3) + k65537
                                ? "read back whole"
                                : "differs");
         },
         "Lasterror 0 Lasterror 0 Lasterror 0 Lasterror -1 Lasterror 0 read back whole"},
        {"Lasterror overwritten while writing", g, State::GzipWriting,
         [](Ctx& c) {
           c.Call("Write", {c.h.Str(kText)});
           // The value written by the host must not survive Close, nor keep it from finishing the
           // file. Lasterror ends at 0 and the text reads back whole.
           c.Set("Lasterror", 99);
           c.Call("Close");
           return (Out() << c.Lasterror() << "; "
                         << test_support::ZlibReadGzip(c.scratch / "new.gz"));
         },
         "Lasterror 0; " + kText},
        {"Handle overwritten while writing", g, State::GzipWriting,
         [](Ctx& c) {
           c.Call("Write", {c.h.Str(kText)});
           c.Set("Handle", -1);
           // With a foreign value in Handle this Write must fail, and its text must be missing
           // from the file afterwards. Only what was written before the overwrite is expected
           // there.
           c.Call("Write", {c.h.Str("lost")});
           std::string out = Out() << c.Lasterror() << ", ";
           c.Call("Flush", {0});
           out += Out() << c.Lasterror() << ", " << c.ShowGet("Position") << ", ";
           c.Call("Close");
           // The class still closes the file it holds, trailer and all.
           return Out() << out
                        << (Out() << c.Lasterror() << "; "
                                  << test_support::ZlibReadGzip(c.scratch / "new.gz"));
         },
         "Lasterror -1, Lasterror -1, -1, Lasterror 0; " + kText},
        {"plain writing: SetParameter, Flush and a gap", g, State::GzipPlain,
         [](Ctx& c) {
           c.Call("Write", {c.h.Str("ab")});
           std::string out;
           // In plain mode nothing is compressed, but the arguments are still checked: the valid
           // pair 5 and 0 gives 0, and level 10 gives -2.
           for (auto [level, strategy] : {std::pair{5, 0}, {10, 0}}) {
             c.Call("SetParameter", {level, strategy});
             out += Out() << c.Lasterror() << " ";
           }
           c.Call("Flush", {INT32_MAX});
           out += Out() << c.Lasterror() << " ";
           // Two bytes have been written, so moving to 4 leaves a gap of two. Zeros must fill it
           // before the next byte, which makes the file 5 bytes long: a, b, 0, 0, z.
           c.Set("Position", 4);
           c.Call("WriteByte", {'z'});
           c.Call("Close");
           return Out() << out
                        << (test_support::ReadFile(c.scratch / "plain") == std::string("ab\0\0z", 5)
                                ? "ab, two zeros, z"
                                : "differs");
         },
         "Lasterror 0 Lasterror -2 Lasterror -2 ab, two zeros, z"},
    };
    for (Row& row : CommonRows(g)) r.push_back(row);
    return r;
  }();
  return rows;
}

// Rows for both stream classes; `level` is InitZip's argument list.
std::vector<Row> StreamRows(const char* cls, bool compressor) {
  // The flag must match the class name: it selects InitZip's arguments, the expected codes and the
  // extra rows. The lambdas that need it take a copy, because they run only after this function
  // has returned. The list is built anew for each class and is not a static table.
  std::vector<Row> r = {
      {"before InitZip", cls, State::None,
       [](Ctx& c) {
         std::string out;
         // Calls that need a stream fail with -2, while the getters answer as for an empty stream:
         // nil output, both counts 0 and no error message.
         c.Call("ProcessZip");
         out += Out() << c.Error() << " ";
         c.Call("EndZip");
         out += Out() << c.Error() << " ";
         return Out() << out << c.Show("GetOutput") << " " << c.Show("OutputSize") << " "
                      << c.Show("InputAvail") << " " << c.ShowGet("ErrorMessage");
       },
       "Error -2 Error -2 nil 0 0 nil"},
      {"SetInput of nil, empty, 65,537 and 65,536 bytes", cls, State::None,
       [](Ctx& c) {
         std::string out;
         // SetInput works before any stream is open. A refused input leaves nothing pending, so
         // InputAvail stays 0, and the last call shows that 65,536 bytes are accepted where 65,537
         // are not.
         for (Value v : {Value::Nil(), c.h.Str(""), c.h.Str(k65537)}) {
           out += Out() << c.Show("SetInput", {v}) << "/" << c.Show("InputAvail") << " ";
         }
         return Out() << out << c.Show("SetInput", {c.h.Str(k65536)}) << "/"
                      << c.Show("InputAvail");
       },
       "false/0 false/0 false/0 true/65536"},
      {"after Close", cls, State::Closed,
       [compressor](Ctx& c) {
         // Close is final for a stream object. SetInput is refused, InitZip fails with -4 and
         // opens nothing, so the calls after it give -2 as they do on an object without a stream.
         std::string out = Out() << c.Show("SetInput", {c.h.Str(kText)}) << " ";
         if (compressor) {
           c.Call("InitZip", {6});
         } else {
           c.Call("InitZip");
         }
         out += Out() << c.Error() << " ";
         c.Call("ProcessZip");
         out += Out() << c.Error() << " ";
         c.Call("EndZip");
         out += Out() << c.Error() << " ";
         out += Out() << c.Show("GetOutput") << " " << c.Show("OutputSize") << " "
                      << c.Show("InputAvail");
         // A second Close shows nothing in the row's result. What it checks comes later, when
         // RunRows looks for leaked strings and for errors noted by the host.
         c.Call("Close");
         return out;
       },
       "false Error -4 Error -2 Error -2 nil 0 0"},
      {"an open stream refuses bad input and has no output yet", cls, State::StreamOpen,
       [](Ctx& c) {
         std::string out;
         for (Value v : {Value::Nil(), c.h.Str(""), c.h.Str(k65537)})
           out += c.Show("SetInput", {v}) + " ";
         return Out() << out << c.Show("InputAvail") << " " << c.Show("GetOutput") << " "
                      << c.Show("OutputSize");
       },
       "false false false 0 nil 0"},
      {"counters and Error overwritten mid-stream", cls, State::StreamOpen,
       [compressor](Ctx& c) {
         // The class may not depend on what these properties hold. The host can read back its own
         // 12345, but ProcessZip replaces it with a real code and the output must still be right.
         c.Set("TotalInput", INT32_MIN);
         c.Set("TotalOutput", -1);
         c.Set("Error", 12345);
         std::string out = Out() << c.ShowGet("Error") << " ";
         // The decompressor gets a complete stream, so one ProcessZip reaches the end and Error is
         // 1, zlib's code for the end of a stream. The compressor gives 0 and needs EndZip below
         // to write the rest. Its output must equal zlib's at level 6, the level that Prepare
         // passes to InitZip.
         std::string input = compressor ? kText : test_support::ZlibCompress(kText, 6);
         c.Call("SetInput", {c.h.Str(input)});
         c.Call("ProcessZip");
         out += Out() << c.Error() << " ";
         if (compressor) c.Call("EndZip");
         std::string output = c.h.Text(c.Call("GetOutput"));
         std::string data = compressor ? test_support::ZlibCompress(kText, 6) : kText;
         return out + (output == data ? "output intact" : "output differs");
       },
       compressor ? "12345 Error 0 output intact" : "12345 Error 1 output intact"},
      {"InitZip twice, then Close with the stream open", cls, State::StreamOpen,
       [compressor](Ctx& c) {
         if (compressor) {
           // The state has already opened a stream, so this starts a second one on the same
           // object. It must succeed, and RunRows checks afterwards that nothing of the first was
           // leaked to the host.
           c.Call("InitZip", {9});
         } else {
           c.Call("InitZip");
         }
         std::string out = Out() << c.Error() << " ";
         // This input is still pending when Close is called. ProcessZip must then fail with -2 and
         // must not work on what was left, so there is no output.
         c.Call("SetInput", {c.h.Str(kText)});
         c.Call("Close");
         c.Call("ProcessZip");
         return Out() << out << c.Error() << " " << c.Show("GetOutput");
       },
       "Error 0 Error -2 nil"},
      {"after EndZip", cls, State::StreamEnded,
       [](Ctx& c) {
         std::string out;
         // Prepare has already ended the stream. Ending it again, or processing on it, gives -2,
         // the same as before InitZip.
         c.Call("EndZip");
         out += Out() << c.Error() << " ";
         c.Call("ProcessZip");
         return Out() << out << c.Error();
       },
       "Error -2 Error -2"},
  };
  if (compressor) {
    r.push_back({"FlushZip before InitZip, with every mode", cls, State::None,
                 [](Ctx& c) {
                   std::string out;
                   // The modes 2 and 3 are ones that FlushZip takes on an open stream. Without a
                   // stream they fail with the same -2 as the modes it refuses.
                   for (int32_t mode : {2, 3, 0, 4, INT32_MIN}) {
                     c.Call("FlushZip", {mode});
                     out += Out() << c.Error() << " ";
                   }
                   return Out() << out << c.Show("OutputSize") << " " << c.Show("GetOutput");
                 },
                 "Error -2 Error -2 Error -2 Error -2 Error -2 0 nil"});
    r.push_back({"FlushZip with modes it refuses keeps the pending input", cls, State::StreamOpen,
                 [](Ctx& c) {
                   c.Call("SetInput", {c.h.Str(kText)});
                   std::string out;
                   // The list surrounds the two accepted modes, 2 and 3, with their neighbours and
                   // the extremes. After each refusal the 20 bytes of kText must still be waiting,
                   // which is the "/20" in the expected text.
                   for (int32_t mode : {0, 1, 4, 5, 6, -1, INT32_MIN, INT32_MAX}) {
                     c.Call("FlushZip", {mode});
                     out += Out() << c.Error() << "/" << c.Show("InputAvail") << " ";
                   }
                   // The first accepted mode takes up the waiting input, so Error and InputAvail
                   // are both 0 afterwards.
                   c.Call("FlushZip", {2});
                   out += Out() << c.Error() << "/" << c.Show("InputAvail") << " ";
                   std::string flushed = c.h.Text(c.Call("GetOutput"));
                   c.Call("EndZip");
                   // The flushed part and what EndZip adds must join into one complete stream,
                   // which only works if GetOutput hands over each part once. The joined stream is
                   // then unpacked as a whole.
                   std::string all = flushed + c.h.Text(c.Call("GetOutput"));
                   Value back = c.h.CallGlobal("DecompressZLibQRT", {c.h.Str(all), 100});
                   return out + (c.h.Text(back) == kText ? "round trip" : "differs");
                 },
                 "Error -2/20 Error -2/20 Error -2/20 Error -2/20 Error -2/20 Error -2/20 "
                 "Error -2/20 Error -2/20 Error 0/0 round trip"});
    r.push_back({"FlushZip after EndZip and after Close", cls, State::StreamEnded,
                 [](Ctx& c) {
                   c.Call("FlushZip", {3});
                   std::string out = Out() << c.Error() << " ";
                   c.Call("Close");
                   c.Call("FlushZip", {2});
                   return Out() << out << c.Error() << " " << c.Show("GetOutput");
                 },
                 "Error -2 Error -2 nil"});
    r.push_back({"InitZip at out-of-range levels", cls, State::None,
                 [](Ctx& c) {
                   std::string out;
                   for (int32_t level : {10, -2, INT32_MIN, INT32_MAX}) {
                     // A refused level opens no stream, so ProcessZip after the loop still gives
                     // -2 and CRC stays 0.
                     c.Call("InitZip", {level});
                     out += Out() << c.Error() << " ";
                   }
                   c.Call("ProcessZip");
                   return Out() << out << c.Error() << " " << c.ShowGet("CRC");
                 },
                 "Error -2 Error -2 Error -2 Error -2 Error -2 0"});
  } else {
    r.push_back({"bytes that are no zlib stream", cls, State::StreamOpen,
                 [](Ctx& c) {
                   // The first two bytes of a zlib stream, read as one number, must be divisible
                   // by 31. Two letters q give 0x7171, or 29041, which leaves 25, so zlib refuses
                   // the header. The code is -3 and the message is zlib's own.
                   c.Call("SetInput", {c.h.Str(k65536)});
                   c.Call("ProcessZip");
                   return Out() << c.Error() << " " << c.ShowGet("ErrorMessage");
                 },
                 "Error -3 \"incorrect header check\""});
  }
  for (Row& row : CommonRows(cls)) r.push_back(row);
  return r;
}

const std::vector<Row>& ZipRows() {
  static const std::vector<Row> rows = [] {
    const char* z = "ZipArchiveQRT";
    std::vector<Row> r = {
        {"Open with nil, pathless and missing files and modes that are none", z, State::None,
         [](Ctx& c) {
           std::string out;
           // This class needs no reset of Lasterror between calls: a missing file gives 9 although
           // the call before it left -1. The last mode is a "w" followed by a zero byte, passed
           // with its length of 2, and must not be taken for a plain "w". The refused modes may
           // not create new.zip, which the end of the row checks.
           for (auto [file, mode] : {std::pair{Value::Nil(), c.h.Str("r")},
                                     {c.h.NewFolderItemWithoutPath(), c.h.Str("w")},
                                     {c.File("missing.zip"), c.h.Str("r")},
                                     {c.File("missing.zip"), c.h.Str("a")},
                                     {c.File("new.zip"), Value::Nil()},
                                     {c.File("new.zip"), c.h.Str("w" + k65536)},
                                     {c.File("new.zip"), c.h.Str(std::string("w\0", 2))}}) {
             out += Out() << c.Show("Open", {file, mode}) << "; " << c.Lasterror() << ", ";
           }
           return Out() << out << c.ShowGet("Count") << " " << (fs::exists(c.scratch / "new.zip") ? "1" : "0");
         },
         "false; Lasterror -1, false; Lasterror -1, false; Lasterror 9, false; Lasterror 9, "
         "false; Lasterror -1, false; Lasterror -1, false; Lasterror -1, 0 0"},
        {"every member with no archive open", z, State::None,
         [](Ctx& c) {
           std::string out;
           // The argument is worked out completely before the body runs, so the Lasterror that is
           // added belongs to the call just made. The helper in the later rows relies on the same
           // order.
           auto note = [&](const std::string& shown) { out += shown + " " + c.Lasterror() + ", "; };
           note(c.Show("Name", {INT32_MIN}));
           for (const char* m : {"Size", "CompressedSize", "ModificationTime"}) {
             // These members give a double, which std::to_string would write as "-1.000000". The
             // cast to int keeps the expected text short.
             note(std::to_string(static_cast<int>(c.Call(m, {INT32_MAX}).AsDouble())));
           }
           note(c.Show("CRC", {0}));
           note(c.Show("Method", {-1}));
           note(c.Show("IsFolder", {0}));
           note(c.Show("IsEncrypted", {0}));
           note(c.Show("IsLink", {INT32_MIN}));
           note(c.Show("IndexOf", {Value::Nil()}));
           note(c.Show("ReadEntry", {0}));
           note(c.Show("OpenEntry", {0}));
           note(c.Show("ReadPiece", {INT32_MAX}));
           note(c.Show("ExtractEntry", {0, Value::Nil()}));
           note(c.Show("ExtractAll", {Value::Nil()}));
           note(c.Show("AddString", {Value::Nil(), Value::Nil(), INT32_MIN}));
           note(c.Show("AddFile", {Value::Nil(), Value::Nil(), 0}));
           note(c.Show("AddFolder", {Value::Nil()}));
           note(c.Show("Delete", {INT32_MIN}));
           note(c.Show("Rename", {0, Value::Nil()}));
           // The message is read before Close, because closing clears it: the last getter in the
           // row expects nil. Close is called twice and must leave Lasterror at 0 both times.
           std::string message = c.ShowGet("ErrorMessage");
           c.Call("CloseEntry");
           c.Call("Discard");
           c.Call("Close");
           c.Call("Close");
           return Out() << out << message << " " << c.ShowGet("Count") << " "
                        << c.ShowGet("EntryEOF") << " " << c.Lasterror() << " "
                        << c.ShowGet("ErrorMessage");
         },
         "nil Lasterror -1, -1 Lasterror -1, -1 Lasterror -1, -1 Lasterror -1, 0 Lasterror -1, "
         "-1 Lasterror -1, false Lasterror -1, false Lasterror -1, false Lasterror -1, "
         "-1 Lasterror -1, "
         "nil Lasterror -1, false Lasterror -1, nil Lasterror -1, false Lasterror -1, "
         "false Lasterror -1, false Lasterror -1, false Lasterror -1, false Lasterror -1, "
         "false Lasterror -1, false Lasterror -1, \"no archive is open\" 0 true Lasterror 0 nil"},
        {"hostile arguments on an archive being written, then read", z, State::None,
         [](Ctx& c) {
           std::string out;
           auto note = [&](const std::string& shown) { out += shown + " " + c.Lasterror() + ", "; };
           note(c.Show("Open", {c.File("a.zip"), c.h.Str("w")}));
           // A zip entry stores the length of its name in 16 bits, so a name of 65,537 bytes
           // cannot be written and the call is refused.
           note(c.Show("AddString", {c.h.Str(k65537), c.h.Str(k65537), INT32_MAX}));
           // Nil data is accepted and makes an entry with no content. It is the only entry that
           // this row adds, so index 0 refers to it from here on.
           note(c.Show("AddString", {c.h.Str("a"), Value::Nil(), -1}));
           note(c.Show("AddString", {c.h.Str(""), c.h.Str("x"), 6}));
           note(c.Show("AddFolder", {c.h.Str("")}));
           note(c.Show("AddFile", {c.h.Str("f"), Value::Nil(), 0}));
           note(c.Show("AddFile", {c.h.Str("f"), c.h.NewFolderItemWithoutPath(), 0}));
           note(c.Show("Rename", {INT32_MAX, c.h.Str("b")}));
           note(c.Show("Rename", {0, c.h.Str("")}));
           note(c.Show("Delete", {-1}));
           // On this class a successful call sets Lasterror to 0. The host's 12345 must be gone
           // after Name, which also shows that the refused Rename left the entry's name as it was.
           c.Set("Lasterror", 12345);
           note(c.Show("Name", {0}));
           c.Call("Close");
           note("closed");
           note(c.Show("Open", {c.File("a.zip"), c.h.Str("r")}));
           note(c.Show("ReadPiece", {100}));
           note(c.Show("OpenEntry", {0}));
           // A count of 0 or below gives nil with -1. The largest count gives nil with 0, because
           // the opened entry is empty and its end has been reached. Only Lasterror tells a bad
           // argument from the end of the data.
           for (int32_t count : {0, INT32_MIN}) note(c.Show("ReadPiece", {count}));
           note(c.Show("ReadPiece", {INT32_MAX}));
           note(c.ShowGet("EntryEOF"));
           note(c.Show("ExtractEntry", {0, c.h.NewFolderItemWithoutPath()}));
           note(c.Show("ExtractAll", {c.h.NewFolderItemWithoutPath()}));
           // NaN and the negative value after it are ignored, so the limit keeps the 4294967296
           // that it had before this row touched it.
           c.Set("ExtractLimit", std::nan(""));
           note(std::to_string(static_cast<long long>(c.Get("ExtractLimit").AsDouble())));
           c.Set("ExtractLimit", -1e300);
           note(std::to_string(static_cast<long long>(c.Get("ExtractLimit").AsDouble())));
           c.Set("ExtractLimit", 1e300);
           // The huge value is accepted and kept exactly. It is compared as a double because 1e300
           // does not fit a long long, so the cast used above would be undefined here.
           return Out() << out << (c.Get("ExtractLimit").AsDouble() == 1e300 ? "1" : "0");
         },
         "true Lasterror 0, false Lasterror -1, true Lasterror 0, false Lasterror -1, "
         "false Lasterror -1, false Lasterror -1, false Lasterror -1, false Lasterror -1, "
         "false Lasterror -1, false Lasterror -1, \"a\" Lasterror 0, closed Lasterror 0, "
         "true Lasterror 0, nil Lasterror -1, true Lasterror 0, nil Lasterror -1, "
         "nil Lasterror -1, nil Lasterror 0, true Lasterror 0, false Lasterror -1, "
         "false Lasterror -1, 4294967296 Lasterror -1, 4294967296 Lasterror -1, 1"},
        {"SetModificationTime with indexes and times that are none", z, State::None,
         [](Ctx& c) {
           std::string out;
           auto note = [&](const std::string& shown) { out += shown + " " + c.Lasterror() + ", "; };
           note(c.Show("SetModificationTime", {0, 0.0}));
           note(c.Show("Open", {c.File("t.zip"), c.h.Str("w")}));
           note(c.Show("AddString", {c.h.Str("a"), c.h.Str("x"), 0}));
           // The archive has one entry, so 0 is the only valid index; -1 and 1 are its nearest
           // neighbours.
           for (int32_t index : {INT32_MIN, -1, 1, INT32_MAX}) {
             note(c.Show("SetModificationTime", {index, 0.0}));
           }
           const double inf = std::numeric_limits<double>::infinity();
           // Infinite times are refused with -1 and are not clamped, whereas finite times of any
           // size are moved into the range that a zip entry can hold.
           for (double t : {std::nan(""), inf, -inf}) note(c.Show("SetModificationTime", {0, t}));
           // Clamped to 1980-01-01 00:00:00 and 2107-12-31 23:59:58.
           for (double t : {-1e308, 1e308, -0.0, 5e-324}) {
             note(c.Show("SetModificationTime", {0, t}));
             // The times count seconds from 1904-01-01. From there to 1980-01-01 it is 76 years
             // with 19 leap days, 27,759 days or 2,398,377,600 seconds. The upper limit ends in an
             // even second because the zip format stores times in steps of two.
             note(std::to_string(static_cast<long long>(c.Call("ModificationTime", {0}).AsDouble())));
           }
           return out;
         },
         "false Lasterror -1, true Lasterror 0, true Lasterror 0, false Lasterror -1, "
         "false Lasterror -1, false Lasterror -1, false Lasterror -1, false Lasterror -1, "
         "false Lasterror -1, false Lasterror -1, true Lasterror 0, 2398377600 Lasterror 0, "
         "true Lasterror 0, 6437663998 Lasterror 0, true Lasterror 0, 2398377600 Lasterror 0, "
         "true Lasterror 0, 2398377600 Lasterror 0, "},
        {"Threads given what it refuses and more than it takes", z, State::None,
         [](Ctx& c) {
           std::string out;
           auto note = [&](const std::string& shown) { out += shown + " " + c.Lasterror() + ", "; };
           const std::string all = c.ShowGet("Threads");
           const int32_t processors = c.Get("Threads").AsInt();
           // The default depends on the machine, so the row checks only that it lies between 1 and
           // 16. If it does not, the number itself is shown and appears in the failure.
           note(processors >= 1 && processors <= 16 ? "default" : all);
           for (int32_t n : {INT32_MIN, -1, 0}) {
             // Values below 1 are refused: the setting stays as it was and Lasterror becomes -1.
             c.Set("Threads", n);
             note(c.ShowGet("Threads") == all ? "kept" : c.ShowGet("Threads"));
           }
           for (int32_t n : {INT32_MAX, 17, 16, 1}) {
             // Values above 16 are not refused but lowered to 16, with Lasterror 0. That differs
             // from the values below 1 in the loop before this one.
             c.Set("Threads", n);
             note(c.ShowGet("Threads"));
           }
           return out;
         },
         "default Lasterror 0, kept Lasterror -1, kept Lasterror -1, kept Lasterror -1, "
         "16 Lasterror 0, 16 Lasterror 0, 16 Lasterror 0, 1 Lasterror 0, "},
        {"passwords, Encryption and methods given what they refuse", z, State::None,
         [](Ctx& c) {
           std::string out;
           auto note = [&](const std::string& shown) { out += shown + " " + c.Lasterror() + ", "; };
           note(c.Show("SetPassword", {Value::Nil()}));
           // A password with a zero byte inside is refused, while nil before it and 65,537 bytes
           // after it are both accepted. The length is given explicitly, or the literal would end
           // at the zero.
           note(c.Show("SetPassword", {c.h.Str(std::string("pass\0word", 9))}));
           note(c.Show("SetPassword", {c.h.Str(k65537)}));
           note(c.Show("SetEntryPassword", {INT32_MIN, c.h.Str("x")}));
           // The refused values INT32_MIN and 2 leave the setting at 259, where it stood before.
           // The value 1 is accepted and takes effect.
           c.Set("Encryption", INT32_MIN);
           note(c.ShowGet("Encryption"));
           c.Set("Encryption", 2);
           note(c.ShowGet("Encryption"));
           c.Set("Encryption", 1);
           note(c.ShowGet("Encryption"));
           note(c.Show("Open", {c.File("a.zip"), c.h.Str("w")}));
           // All five methods are refused, but not with the same code: 9 gives 16, and the others
           // give -1.
           for (int32_t method : {INT32_MIN, -1, 9, 93, INT32_MAX}) {
             note(c.Show("AddString", {c.h.Str("s"), c.h.Str("x"), 6, method}));
           }
           // The level is checked together with the method: this call asks for method 12 at level
           // 0, the next one for method 95 at INT32_MAX, and both are refused.
           note(c.Show("AddString", {c.h.Str("s"), c.h.Str("x"), 0, 12}));
           note(c.Show("AddString", {c.h.Str("s"), c.h.Str("x"), INT32_MAX, 95}));
           note(c.Show("AddFile", {c.h.Str("f"), Value::Nil(), 6, 12}));
           note(c.Show("AddFile", {c.h.Str("f"), c.File("a.zip"), 6, INT32_MIN}));
           // No entry was accepted, so even index 0 does not exist here. Close still writes the
           // archive file, with no entries in it.
           note(c.Show("SetEntryPassword", {0, c.h.Str("x")}));
           c.Call("Close");
           return Out() << out << c.ShowGet("Count") << " "
                        << (fs::exists(c.scratch / "a.zip") ? "written" : "none");
         },
         "true Lasterror 0, false Lasterror -1, true Lasterror 0, false Lasterror -1, "
         "259 Lasterror -1, 259 Lasterror -1, 1 Lasterror 0, true Lasterror 0, "
         "false Lasterror -1, false Lasterror -1, false Lasterror 16, false Lasterror -1, "
         "false Lasterror -1, false Lasterror -1, false Lasterror -1, false Lasterror -1, "
         "false Lasterror -1, false Lasterror -1, 0 written"},
    };
    for (Row& row : CommonRows(z)) r.push_back(row);
    return r;
  }();
  return rows;
}

const std::vector<Row>& ClickwaveRows() {
  static const std::vector<Row> rows = {
      {"assignments are ignored, whatever the value", "AppleRemoteQRT", State::None,
       [](Ctx& c) {
         // The members assigned here are read further down by calling them. They must give 0 and
         // false, whatever was assigned.
         c.Assign("remoteId", INT32_MIN);
         c.Assign("isListeningToRemote", true);
         c.Assign("isOpenInExclusiveMode", true);
         // The expected false values take it for granted that the machine running the test has no
         // remote to listen to. On such a machine startListening must leave the object not
         // listening.
         c.Call("startListening");
         std::string out = Out() << c.Show("remoteId") << " " << c.Show("isRemoteAvailable") << " "
                                 << c.Show("isListeningToRemote") << " "
                                 << c.Show("isOpenInExclusiveMode");
         // Stopping twice, with nothing started, must change nothing and raise no error in the
         // host.
         c.Call("stopListening");
         c.Call("stopListening");
         return Out() << out << " " << c.Show("isListeningToRemote");
       },
       "0 false false false false"},
      {"Handle holds what the host writes", "AppleRemoteQRT", State::None,
       [](Ctx& c) {
         // Handle is the exception among the members tried on this class: it stores the value
         // written, and remoteId is not affected by it.
         c.Set("Handle", INT32_MIN);
         return Out() << c.ShowGet("Handle") << " " << c.Show("remoteId");
       },
       std::to_string(INT32_MIN) + " 0"},
  };
  return rows;
}

class HostileArguments : public ::testing::Test {
 protected:
  // Runs each row on a fresh object in its state, and checks that every
  // method and property that the plug-in registered was reached by some row.
  void RunRows(Host& h, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.cls) + ": " + row.what);
      // A new folder for every row, declared before the object and the context so that it outlives
      // both. Files that the row leaves open are released by Destroy below, while the folder still
      // exists.
      ScratchFolder scratch;
      std::string cls = row.cls;
      // Rows on global methods have no object and get an empty one. The test of obj before Destroy
      // below skips them.
      Object obj = cls.empty() ? Object{} : h.NewObject(cls);
      Ctx c{h, cls, obj, reached_, scratch};
      // A failed ASSERT inside Prepare ends only Prepare and not this loop. The row then still
      // runs on a half-prepared object, so the first failure reported under a row's trace is the
      // one to look at.
      Prepare(c, row.state);
      EXPECT_EQ(row.act(c), row.want);
      // The object goes before strings are counted, because it may hold host strings for as long
      // as it lives. This also destroys objects whose file, archive or stream the row left open.
      if (obj && h.IsAlive(obj)) h.Destroy(obj);
      EXPECT_EQ(h.LeakedStrings(), std::vector<std::string>{});
      EXPECT_EQ(h.Errors(), std::vector<std::string>{});
      // The host is shared by the rows of a test, so errors noted in one row are cleared here and
      // do not count against the next.
      h.ClearErrors();
      h.DropUnused();
    }
  }

  void Prepare(Ctx& c, State state) {
    // Preparation calls the host directly and not through Ctx::Call, so it marks nothing as
    // reached. A method used only here would still be reported as having no row.
    switch (state) {
      case State::None:
        return;
      case State::Closed:
        // Only a gzip file is opened and written before it is closed. On the other classes Close
        // is called on an object that was never opened or started.
        if (c.cls == "GZipFileQRT") {
          ASSERT_TRUE(c.h.Call(c.obj, "Open", {c.File("closed.gz"), c.h.Str("wb")}).AsBool());
          c.h.Call(c.obj, "Write", {c.h.Str(kText)});
        }
        c.h.Call(c.obj, "Close");
        return;
      case State::GzipReading: {
        // The file is written by zlib itself, so rows about reading do not depend on the plug-in's
        // own writing being right.
        gzFile f = gzopen((c.scratch / "data.gz").string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        gzwrite(f, kText.data(), static_cast<unsigned>(kText.size()));
        gzclose(f);
        ASSERT_TRUE(c.h.Call(c.obj, "Open", {c.File("data.gz"), c.h.Str("rb")}).AsBool());
        return;
      }
      case State::GzipWriting:
        ASSERT_TRUE(c.h.Call(c.obj, "Open", {c.File("new.gz"), c.h.Str("wb")}).AsBool());
        return;
      case State::GzipPlain:
        ASSERT_TRUE(c.h.Call(c.obj, "Open", {c.File("plain"), c.h.Str("wT")}).AsBool());
        return;
      case State::StreamOpen:
      case State::StreamEnded:
        // Only the compressor's InitZip takes a level. Level 6 matters to the row that compares
        // the output with zlib's at that same level.
        if (c.cls == "ZLibCompressQRT") {
          c.h.Call(c.obj, "InitZip", {6});
        } else {
          c.h.Call(c.obj, "InitZip");
        }
        // Rows in these states expect a working stream, so a failed InitZip is reported here,
        // apart from the row's own result.
        ASSERT_EQ(c.h.GetProperty(c.obj, "Error").AsInt(), Z_OK);
        if (state == State::StreamEnded) c.h.Call(c.obj, "EndZip");
        return;
    }
  }

  // Has to run after the last table of a plug-in, since it compares what the plug-in registered
  // with what the rows have touched. A member added to the plug-in fails the test until a row uses
  // it. Names are compared without arguments, so one call marks a method whatever was passed.
  void ExpectEveryMemberReached(const Host& h) {
    for (const standin::MethodInfo& m : h.GlobalMethods()) {
      // The name is available only if the host could parse the declaration, so this check must
      // come before the look-up.
      ASSERT_TRUE(m.parsed.has_value());
      EXPECT_TRUE(reached_.count("." + m.parsed->name)) << m.parsed->name << " has no row";
    }
    for (const standin::ClassInfo& cls : h.Classes()) {
      for (const standin::MethodInfo& m : cls.methods) {
        ASSERT_TRUE(m.parsed.has_value());
        EXPECT_TRUE(reached_.count(cls.name + "." + m.parsed->name))
            << cls.name << "." << m.parsed->name << " has no row";
      }
      for (const standin::PropertyInfo& p : cls.properties) {
        EXPECT_TRUE(reached_.count(cls.name + "." + p.name))
            << cls.name << "." << p.name << " has no row";
      }
    }
  }

  // GoogleTest makes a new fixture for every test, so the set starts empty in each one. All tables
  // of one plug-in must therefore run in the same test as the final check.
  std::set<std::string> reached_;
};

// InitZip2, SetDictionary and DictionaryID of both stream classes.
std::vector<Row> StreamFormatRows(const char* cls, bool compressor) {
  // The second argument means different things: for the compressor it is the level, for the
  // decompressor the window bits, which are its only argument. The defaults 15, 8 and 0 are zlib's
  // usual window bits, memory level and strategy. The rows copy this helper, because they run
  // after the function has returned.
  auto init2 = [compressor](Ctx& c, int32_t a, int32_t b = 15, int32_t m = 8, int32_t s = 0) {
    if (compressor) {
      c.Call("InitZip2", {a, b, m, s});
    } else {
      c.Call("InitZip2", {a});
    }
    return c.Error();
  };
  std::vector<Row> r = {
      {"SetDictionary of nil, empty and 1 MiB before any stream", cls, State::None,
       [](Ctx& c) {
         std::string out;
         // Nil and empty dictionaries are turned away without touching Error, which stays 0. The
         // real dictionary gets as far as the stream check and fails with -2, because no stream is
         // open.
         for (Value v : {Value::Nil(), c.h.Str(""), c.h.Str(std::string(1 << 20, 'd'))}) {
           out += Out() << c.Show("SetDictionary", {v}) << " " << c.Error() << " ";
         }
         return out + c.Show("OutputSize");
       },
       "false Error 0 false Error 0 false Error -2 0"},
      {"SetDictionary after Close and after EndZip", cls, State::Closed,
       [init2, compressor](Ctx& c) {
         // InitZip2 after Close gives -4, as InitZip does, even with valid arguments: level 6 for
         // the compressor and a raw window of -15 for the decompressor.
         std::string out = Out() << init2(c, compressor ? 6 : -15) << " ";
         return Out() << out << c.Show("SetDictionary", {c.h.Str(kText)}) << " " << c.Error();
       },
       "Error -4 false Error -2"},
      {"InitZip2 with extreme values, then the stream is still not open", cls, State::None,
       [init2, compressor](Ctx& c) {
         std::string out;
         // These are window bits for both classes. zlib takes raw windows down to -15, which puts
         // -16 just outside, and 48 is one above 47, the largest value that its inflate accepts.
         for (int32_t v : {INT32_MIN, INT32_MAX, -1, 1, 48, -16}) {
           out += Out() << (compressor ? init2(c, 6, v) : init2(c, v)) << " ";
         }
         // The compressor has three more arguments to get wrong: level, memory level and strategy.
         // Each is set to both extremes while the others stay valid. With ProcessZip at the end
         // this makes 13 codes, against 7 for the decompressor.
         if (compressor) {
           for (int32_t v : {INT32_MIN, INT32_MAX}) {
             out += Out() << init2(c, v) << " " << init2(c, 6, 15, v) << " "
                          << init2(c, 6, 15, 8, v) << " ";
           }
         }
         c.Call("ProcessZip");
         return Out() << out << c.Error() << " " << c.Show("OutputSize");
       },
       compressor ? "Error -2 Error -2 Error -2 Error -2 Error -2 Error -2 Error -2 Error -2 "
                    "Error -2 Error -2 Error -2 Error -2 Error -2 0"
                  : "Error -2 Error -2 Error -2 Error -2 Error -2 Error -2 Error -2 0"},
      {"a 1 MiB dictionary on a raw stream, then data", cls, State::None,
       [init2, compressor](Ctx& c) {
         // Far larger than deflate's 32 KiB window, so only the last part of it can matter. The
         // class must accept the whole length and still agree with zlib.
         const std::string dict(1 << 20, 'd');
         // Window bits of -15 mean a raw stream without a header. On such a stream a dictionary
         // may be set straight after the start, for packing and unpacking alike; with a zlib
         // header, inflate takes one only once it has asked for it.
         std::string out = Out() << (compressor ? init2(c, 6, -15) : init2(c, -15)) << " ";
         out += Out() << c.Show("SetDictionary", {c.h.Str(dict)}) << " " << c.Error() << " ";
         // zlib's raw deflate of 100 'd's after the same dictionary
         z_stream s{};
         // Level, window, memory level and strategy must be the same as those that the helper
         // passes to InitZip2, or the byte-for-byte comparison with the compressor's output would
         // fail.
         deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
         deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dict.data()),
                              static_cast<uInt>(dict.size()));
         // Even stored without compression, 100 bytes take 105 in a raw stream, so 256 are enough
         // for a single deflate call to finish.
         std::string data(100, 'd'), packed(256, '\0');
         s.next_in = reinterpret_cast<Bytef*>(data.data());
         s.avail_in = 100;
         s.next_out = reinterpret_cast<Bytef*>(packed.data());
         s.avail_out = 256;
         deflate(&s, Z_FINISH);
         // Cuts the buffer down to the bytes that deflate wrote. The zeros behind them would
         // otherwise spoil the comparison and be fed to the decompressor.
         packed.resize(s.total_out);
         deflateEnd(&s);
         // The same reference serves both directions: the compressor must turn data into packed,
         // and the decompressor must turn packed back into data.
         c.Call("SetInput", {c.h.Str(compressor ? data : packed)});
         c.Call("ProcessZip");
         if (compressor) c.Call("EndZip");
         out += Out() << c.Error() << " ";
         return out + (c.h.Text(c.Call("GetOutput")) == (compressor ? packed : data) ? "as zlib"
                                                                                      : "differs");
       },
       compressor ? "Error 0 true Error 0 Error 0 as zlib"
                  : "Error 0 true Error 0 Error 1 as zlib"},
  };
  if (!compressor) {
    r.push_back({"DictionaryID before InitZip, on a stream, after Error overwritten", cls,
                 State::None,
                 [](Ctx& c) {
                   std::string out = c.ShowGet("DictionaryID") + " ";
                   c.Call("InitZip");
                   // 2 is zlib's code for a stream that needs a dictionary. Written by the host,
                   // it must not make the class report a dictionary: DictionaryID stays 0, as it
                   // does before InitZip and after Close.
                   c.Set("Error", 2);
                   out += c.ShowGet("DictionaryID") + " ";
                   c.Call("Close");
                   return out + c.ShowGet("DictionaryID");
                 },
                 "0 0 0"});
  }
  return r;
}

TEST_F(HostileArguments, EveryPresspackFunction) {
  // One loaded plug-in serves all the tables below, and the final check reads its list of members.
  // The format tables are needed for that check as well, since they hold the only rows that use
  // InitZip2, SetDictionary and DictionaryID.
  Host h = Host::Load(PRESSPACK_PLUGIN);
  RunRows(h, GlobalRows());
  RunRows(h, GzipRows());
  RunRows(h, StreamRows("ZLibCompressQRT", true));
  RunRows(h, StreamRows("ZLibDecompressQRT", false));
  RunRows(h, StreamFormatRows("ZLibCompressQRT", true));
  RunRows(h, StreamFormatRows("ZLibDecompressQRT", false));
  RunRows(h, ZipRows());
  ExpectEveryMemberReached(h);
}

TEST_F(HostileArguments, EveryClickwaveFunction) {
  Host h = Host::Load(CLICKWAVE_PLUGIN);
  RunRows(h, ClickwaveRows());
  ExpectEveryMemberReached(h);
}

}  // namespace
