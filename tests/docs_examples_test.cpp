// The host-language examples of README.md and docs/, performed through the
// stand-in host on the built plug-ins: the same calls with the same arguments,
// checking what each example says happens. Each test sits under
// "// Example: <name>" and carries every line of its example as a "//| " comment
// beside the calls that perform it; docs_test.cpp checks that those lines are
// the example's, so an example cannot change without its test.
//
// What the host language does itself is done here in C++: a FolderItem is a
// path in a scratch folder, a BinaryStream reads a string, MsgBox records its
// text in `shown`, and a nil string from the plug-in is the host's "".
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin_host.h"
#include "test_support.h"
#include "zip_test_data.h"

namespace {

namespace fs = std::filesystem;
using standin::Host;
using standin::Object;
using standin::Value;
using test_support::ReadFile;
using test_support::ScratchFolder;
using test_support::WriteFile;

constexpr int kZBufError = -5;
constexpr int kZDataError = -3;

// The host language's Hex: upper case, no leading zeros, negative values as
// their 32 bits.
std::string Hex(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%X", static_cast<uint32_t>(value));
  return text;
}

std::string Str(int32_t value) { return std::to_string(value); }

// A gzip member as another tool writes it: with the original file name and a
// time in the header, written by zlib's deflate directly.
std::string GzipMember(const std::string& data, const char* name) {
  gz_header header{};
  header.name = reinterpret_cast<Bytef*>(const_cast<char*>(name));
  header.time = 1700000000;
  header.os = 3;
  return test_support::ZlibDeflate(data, 9, 15 + 16, Z_DEFAULT_STRATEGY, &header);
}

class DocExample : public ::testing::Test {
 protected:
  void TearDown() override { test_support::ExpectHostClean(h); }

  // What SpecialFolder.Documents.Child(name) stands for.
  Value Documents(const std::string& name) { return h.Folder((scratch / name).string()); }
  std::string Text(const Value& v) { return h.Text(v); }
  int32_t Int(Object o, const char* property) { return h.GetProperty(o, property).AsInt(); }
  bool Bool(Object o, const char* property) { return h.GetProperty(o, property).AsBool(); }
  std::string Prop(Object o, const char* property) { return h.Text(h.GetProperty(o, property)); }

  std::vector<std::string> shown;  // what MsgBox showed
  // Declared first so that it goes last: files are closed before it is removed.
  ScratchFolder scratch;
  Host h = Host::Load(PRESSPACK_PLUGIN);
};

// Example: quick-start
TEST_F(DocExample, quick_start) {
  //| Dim text As String = "Presspack, Presspack, Presspack, Presspack!"
  const std::string text = "Presspack, Presspack, Presspack, Presspack!";
  //| Dim packed As String = CompressZLibQRT(text, 6)
  Value packed = h.CallGlobal("CompressZLibQRT", {h.Str(text), 6});
  //| Dim back As String = DecompressZLibQRT(packed, LenB(text))
  Value back = h.CallGlobal("DecompressZLibQRT", {packed, static_cast<int32_t>(text.size())});
  //| MsgBox Str(LenB(text)) + " bytes packed into " + Str(LenB(packed)) + ": " + back
  shown.push_back(Str(static_cast<int32_t>(text.size())) + " bytes packed into " +
                  Str(static_cast<int32_t>(Text(packed).size())) + ": " + Text(back));

  EXPECT_EQ(Text(packed), test_support::ZlibCompress(text, 6));
  EXPECT_EQ(Text(back), text);
  EXPECT_EQ(shown[0], "43 bytes packed into " + Str(static_cast<int32_t>(Text(packed).size())) +
                          ": " + text);
  EXPECT_LT(Text(packed).size(), text.size());
}

// Example: compress-with-length
TEST_F(DocExample, compress_with_length) {
  //| Dim text As String
  std::string text;
  //| For i As Integer = 1 To 80
  for (int i = 1; i <= 80; ++i) {
    //| text = text + "Record " + Str(i) + " of many. "
    text = text + "Record " + Str(i) + " of many. ";
    //| Next
  }
  //| Dim head As New MemoryBlock(4)
  //| head.LittleEndian = True
  //| head.Long(0) = LenB(text)
  const uint32_t length = static_cast<uint32_t>(text.size());
  std::string head;
  for (int shift = 0; shift < 32; shift += 8) head.push_back(static_cast<char>(length >> shift));
  //| Dim stored As String = head.StringValue(0, 4) + CompressZLibQRT(text, 9)
  const std::string stored = head + Text(h.CallGlobal("CompressZLibQRT", {h.Str(text), 9}));
  //| ' later: the length first, then the data
  //| Dim m As MemoryBlock = LeftB(stored, 4)
  //| m.LittleEndian = True
  int32_t size = 0;
  for (int i = 3; i >= 0; --i) size = size * 256 + static_cast<uint8_t>(stored[i]);
  //| Dim back As String = DecompressZLibQRT(MidB(stored, 5), m.Long(0))   ' the text again
  Value back = h.CallGlobal("DecompressZLibQRT", {h.Str(stored.substr(4)), size});
  //| Dim guess As String = DecompressZLibQRT(MidB(stored, 5), 0)   ' "": the text is longer than 0 + 1024 bytes
  Value guess = h.CallGlobal("DecompressZLibQRT", {h.Str(stored.substr(4)), 0});
  //| Dim nothing As String = DecompressZLibQRT(CompressZLibQRT("", 6), 0)   ' "": no data
  Value nothing = h.CallGlobal("DecompressZLibQRT",
                               {h.CallGlobal("CompressZLibQRT", {h.Str(""), 6}), 0});

  EXPECT_GT(text.size(), 1024u);  // so that size 0 is too small
  EXPECT_EQ(stored.substr(4), test_support::ZlibCompress(text, 9));
  EXPECT_EQ(size, static_cast<int32_t>(text.size()));
  EXPECT_EQ(Text(back), text);
  EXPECT_TRUE(guess.IsNil());
  EXPECT_TRUE(nothing.IsNil());
}

// Example: checksum-pieces
TEST_F(DocExample, checksum_pieces) {
  const std::string fileBytes = test_support::RandomBytes(200000, 7);
  size_t at = 0;
  std::vector<int32_t> crcs;
  //| Dim bs As BinaryStream = file.OpenAsBinaryFile(False)
  //| Dim crc As Integer = 0      ' a new CRC-32 starts at 0
  int32_t crc = 0;
  //| Dim adler As Integer = 1    ' a new Adler-32 starts at 1
  int32_t adler = 1;
  //| While Not bs.EOF
  while (at < fileBytes.size()) {
    //| Dim piece As String = bs.Read(65536)
    std::string piece = fileBytes.substr(at, 65536);
    at += piece.size();
    //| Dim block As MemoryBlock = piece
    Value block = h.NewMemoryBlock(piece.data(), piece.size());
    //| crc = CRC32MemoryQRT(crc, block, 0, block.Size)   ' stay inside the block
    crc = h.CallGlobal("CRC32MemoryQRT", {crc, block, 0, static_cast<int32_t>(piece.size())}).AsInt();
    //| adler = Adler32StringQRT(adler, piece)
    adler = h.CallGlobal("Adler32StringQRT", {adler, h.Str(piece)}).AsInt();
    crcs.push_back(crc);
    //| Wend
  }
  //| bs.Close
  //| MsgBox "CRC-32 " + Hex(crc) + ", Adler-32 " + Hex(adler)   ' the same as over the whole file at once
  shown.push_back("CRC-32 " + Hex(crc) + ", Adler-32 " + Hex(adler));

  const auto* bytes = reinterpret_cast<const Bytef*>(fileBytes.data());
  const uInt n = static_cast<uInt>(fileBytes.size());
  const uint32_t wholeCrc = static_cast<uint32_t>(crc32(0, bytes, n));
  const uint32_t wholeAdler = static_cast<uint32_t>(adler32(1, bytes, n));
  EXPECT_EQ(static_cast<uint32_t>(crc), wholeCrc);
  EXPECT_EQ(static_cast<uint32_t>(adler), wholeAdler);
  EXPECT_EQ(shown[0], "CRC-32 " + Hex(static_cast<int32_t>(wholeCrc)) + ", Adler-32 " +
                          Hex(static_cast<int32_t>(wholeAdler)));
  // The chain passed through a value that reads negative and went on right.
  ASSERT_GE(crcs.size(), 3u);
  bool negativeInTheMiddle = false;
  for (size_t i = 0; i + 1 < crcs.size(); ++i) negativeInTheMiddle |= crcs[i] < 0;
  EXPECT_TRUE(negativeInTheMiddle);
}

// Example: gzip-write-read
TEST_F(DocExample, gzip_write_read) {
  //| Dim file As FolderItem = SpecialFolder.Documents.Child("notes.gz")
  Value file = Documents("notes.gz");
  //| Dim f As New GZipFileQRT
  Object f = h.NewObject("GZipFileQRT");
  //| If Not f.Open(file, "wb9") Then
  if (!h.Call(f, "Open", {file, h.Str("wb9")}).AsBool()) {
    //| MsgBox "Cannot create the file (Lasterror " + Str(f.Lasterror) + ")"
    shown.push_back("Cannot create the file (Lasterror " + Str(Int(f, "Lasterror")) + ")");
    //| Return
    FAIL() << shown.back();
    //| End If
  }
  //| f.Write("First line" + Chr(10))
  h.Call(f, "Write", {h.Str(std::string("First line") + "\n")});
  //| f.Write("Second line" + Chr(10))
  h.Call(f, "Write", {h.Str(std::string("Second line") + "\n")});
  //| If f.Lasterror <> 0 Then MsgBox "Write failed: " + f.ErrorMessage
  if (Int(f, "Lasterror") != 0) shown.push_back("Write failed: " + Prop(f, "ErrorMessage"));
  //| f.Close   ' writes the rest and the gzip trailer
  h.Call(f, "Close");
  //| If f.Lasterror <> 0 Then MsgBox "Close failed: " + Str(f.Lasterror)
  if (Int(f, "Lasterror") != 0) shown.push_back("Close failed: " + Str(Int(f, "Lasterror")));
  const std::string onDisk = ReadFile(scratch / "notes.gz");

  //| If f.Open(file, "rb") Then
  std::string text;
  if (h.Call(f, "Open", {file, h.Str("rb")}).AsBool()) {
    //| Dim text As String
    //| While Not f.EOF
    while (!Bool(f, "EOF")) {
      //| text = text + f.Read(65536)
      text = text + Text(h.Call(f, "Read", {65536}));
      //| If f.Lasterror <> 0 Then Exit
      if (Int(f, "Lasterror") != 0) break;
      //| Wend
    }
    //| f.Close
    h.Call(f, "Close");
    //| MsgBox text   ' First line, Second line
    shown.push_back(text);
    //| End If
  }

  const std::string expected = "First line\nSecond line\n";
  ASSERT_EQ(shown.size(), 1u) << shown[0];
  EXPECT_EQ(shown[0], expected);
  // The file on disk is gzip that zlib reads back, written at level 9.
  ASSERT_GT(onDisk.size(), 18u);
  EXPECT_EQ(static_cast<uint8_t>(onDisk[0]), 0x1F);
  EXPECT_EQ(static_cast<uint8_t>(onDisk[1]), 0x8B);
  EXPECT_EQ(static_cast<uint8_t>(onDisk[8]), 2);  // "maximum compression"
  gzFile check = gzopen((scratch / "notes.gz").string().c_str(), "rb");
  ASSERT_NE(check, nullptr);
  char buffer[100] = {};
  int got = gzread(check, buffer, sizeof(buffer));
  EXPECT_EQ(gzclose(check), Z_OK);
  EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), expected);
  EXPECT_EQ(Int(f, "Lasterror"), 0);
}

// Example: gzip-read-other-tool
struct OtherToolRead {
  bool opened = false;
  std::string text;
  int32_t lasterror = 0;  // after the loop
  int32_t problem = 0;
  std::vector<std::string> shown;
  int32_t lasterrorAfterClose = 0;
  int32_t lasterrorAtEnd = 0;
};

OtherToolRead ReadAsTheExampleDoes(Host& h, const fs::path& path) {
  OtherToolRead r;
  Value file = h.Folder(path.string());
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  //| Dim f As New GZipFileQRT
  Object f = h.NewObject("GZipFileQRT");
  //| If Not f.Open(file, "rb") Then
  if (!h.Call(f, "Open", {file, h.Str("rb")}).AsBool()) {
    //| MsgBox "Cannot open " + file.Name + " (Lasterror " + Str(f.Lasterror) + ")"
    r.shown.push_back("Cannot open " + path.filename().string() + " (Lasterror " +
                      Str(Int(f, "Lasterror")) + ")");
    //| Return
    h.Destroy(f);
    return r;
    //| End If
  }
  r.opened = true;
  //| Dim text As String
  //| While Not f.EOF
  for (int rounds = 0; !h.GetProperty(f, "EOF").AsBool(); ++rounds) {
    EXPECT_LT(rounds, 1000) << "the read loop does not end";
    if (rounds >= 1000) break;
    //| text = text + f.Read(65536)
    r.text = r.text + h.Text(h.Call(f, "Read", {65536}));
    //| If f.Lasterror <> 0 Then Exit   ' this Read met the cut, damage or a failure
    if (Int(f, "Lasterror") != 0) break;
    //| Wend
  }
  r.lasterror = Int(f, "Lasterror");
  //| Dim problem As Integer = f.ErrorCode   ' before Close: -5 cut short, -3 damaged, -1 unreadable
  r.problem = Int(f, "ErrorCode");
  //| If problem <> 0 Or f.Lasterror <> 0 Then
  if (r.problem != 0 || Int(f, "Lasterror") != 0) {
    //| MsgBox "Only " + Str(LenB(text)) + " bytes: " + f.ErrorMessage + " (ErrorCode " + Str(problem) + ")"
    r.shown.push_back("Only " + Str(static_cast<int32_t>(r.text.size())) + " bytes: " +
                      h.Text(h.GetProperty(f, "ErrorMessage")) + " (ErrorCode " +
                      Str(r.problem) + ")");
    //| End If
  }
  //| f.Close
  h.Call(f, "Close");
  r.lasterrorAfterClose = Int(f, "Lasterror");
  //| f.Lasterror = 0   ' Close reports -5 for a cut file; clear it before the next Open
  h.SetProperty(f, "Lasterror", 0);
  r.lasterrorAtEnd = Int(f, "Lasterror");
  h.Destroy(f);
  return r;
}

TEST_F(DocExample, gzip_read_other_tool) {
  const std::string report = test_data::EnglishText(300000, 11);
  const std::string appendix = test_data::EnglishText(40000, 12);
  const std::string member = GzipMember(report, "report.txt");
  std::string damaged = member;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  struct Case {
    const char* what;
    std::string file;      // its bytes; empty: no such file
    std::string expected;  // the whole data
    int32_t lasterror;     // after the loop
    int32_t problem;       // ErrorCode after the loop, in the message
    const char* message;   // ending of ErrorMessage
    int32_t afterClose;
  };
  const Case cases[] = {
      {"gzip member with a file name", member, report, 0, 0, "", 0},
      {"two members joined", member + GzipMember(appendix, "appendix.txt"), report + appendix, 0,
       0, "", 0},
      {"not gzip: read as it stands", appendix, appendix, 0, 0, "", 0},
      {"cut short", member.substr(0, member.size() * 2 / 3), report, kZBufError, kZBufError,
       "unexpected end of file", kZBufError},
      // The Read that meets the cut has no byte to give: Lasterror says only that
      // it failed, ErrorCode says why.
      {"cut in the header", member.substr(0, 15), report, -1, kZBufError,
       "unexpected end of file", kZBufError},
      {"cut right after the header", member.substr(0, 10 + sizeof "report.txt"), report, -1,
       kZBufError, "unexpected end of file", kZBufError},
      {"damaged", damaged, report, -1, kZDataError, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = scratch / "report.txt.gz";
    WriteFile(path, c.file);
    OtherToolRead r = ReadAsTheExampleDoes(h, path);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.lasterror, c.lasterror);
    EXPECT_EQ(r.problem, c.problem);
    EXPECT_EQ(r.lasterrorAfterClose, c.afterClose);
    EXPECT_EQ(r.lasterrorAtEnd, 0);
    if (c.problem == 0) {
      EXPECT_TRUE(r.shown.empty());
      EXPECT_TRUE(r.text == c.expected) << r.text.size() << " of " << c.expected.size() << " bytes";
    } else {
      EXPECT_LT(r.text.size(), c.expected.size());
      // What came from a cut file is the file's own data; from a damaged one it
      // may be wrong already, since the CRC-32 is checked at the end.
      if (c.problem == kZBufError) EXPECT_TRUE(c.expected.compare(0, r.text.size(), r.text) == 0);
      if (c.lasterror == -1 && c.problem == kZBufError) EXPECT_EQ(r.text, "");
      ASSERT_EQ(r.shown.size(), 1u);
      const std::string head = "Only " + Str(static_cast<int32_t>(r.text.size())) + " bytes: ";
      const std::string tail = " (ErrorCode " + Str(c.problem) + ")";
      EXPECT_EQ(r.shown[0].compare(0, head.size(), head), 0) << r.shown[0];
      EXPECT_TRUE(r.shown[0].size() > tail.size() &&
                  r.shown[0].compare(r.shown[0].size() - tail.size(), tail.size(), tail) == 0)
          << r.shown[0];
      EXPECT_NE(r.shown[0].find(c.message), std::string::npos) << r.shown[0];
    }
  }
  // A file that is not there.
  OtherToolRead missing = ReadAsTheExampleDoes(h, scratch / "missing.gz");
  EXPECT_FALSE(missing.opened);
  ASSERT_EQ(missing.shown.size(), 1u);
  EXPECT_EQ(missing.shown[0], "Cannot open missing.gz (Lasterror -1)");
}

// Example: gzip-sticky-lasterror
TEST_F(DocExample, gzip_sticky_lasterror) {
  gzFile notes = gzopen((scratch / "notes.gz").string().c_str(), "wb");
  ASSERT_NE(notes, nullptr);
  gzputs(notes, "notes");
  ASSERT_EQ(gzclose(notes), Z_OK);
  std::vector<bool> oks;
  //| Dim f As New GZipFileQRT
  Object f = h.NewObject("GZipFileQRT");
  //| Dim ok As Boolean
  bool ok = false;
  //| ok = f.Open(SpecialFolder.Documents.Child("missing.gz"), "rb")   ' False: no such file; Lasterror -1
  ok = h.Call(f, "Open", {Documents("missing.gz"), h.Str("rb")}).AsBool();
  EXPECT_FALSE(ok);
  EXPECT_EQ(Int(f, "Lasterror"), -1);
  //| ok = f.Open(SpecialFolder.Documents.Child("notes.gz"), "rb")     ' False too: Open does not try while Lasterror <> 0
  ok = h.Call(f, "Open", {Documents("notes.gz"), h.Str("rb")}).AsBool();
  EXPECT_FALSE(ok);
  EXPECT_EQ(Int(f, "Lasterror"), -1);
  //| f.Lasterror = 0                                                 ' or f.Close
  h.SetProperty(f, "Lasterror", 0);
  //| ok = f.Open(SpecialFolder.Documents.Child("notes.gz"), "rb")     ' True
  ok = h.Call(f, "Open", {Documents("notes.gz"), h.Str("rb")}).AsBool();
  EXPECT_TRUE(ok);
  EXPECT_EQ(Text(h.Call(f, "Read", {100})), "notes");
  //| f.Close
  h.Call(f, "Close");
  EXPECT_EQ(Int(f, "Lasterror"), 0);

  // "or f.Close": Close with no file open clears it as well.
  Object g = h.NewObject("GZipFileQRT");
  EXPECT_FALSE(h.Call(g, "Open", {Documents("missing.gz"), h.Str("rb")}).AsBool());
  h.Call(g, "Close");
  EXPECT_TRUE(h.Call(g, "Open", {Documents("notes.gz"), h.Str("rb")}).AsBool());
}

// Example: gzip-mode-text
TEST_F(DocExample, gzip_mode_text) {
  //| Dim file As FolderItem = SpecialFolder.Documents.Child("new.gz")
  Value file = Documents("new.gz");
  //| Dim f As New GZipFileQRT
  Object f = h.NewObject("GZipFileQRT");
  //| Dim ok As Boolean
  bool ok = false;
  //| ok = f.Open(file, "write")   ' False: the last of r, w, a in "write" is r, and there is no file to read
  ok = h.Call(f, "Open", {file, h.Str("write")}).AsBool();
  EXPECT_FALSE(ok);
  EXPECT_FALSE(fs::exists(scratch / "new.gz"));
  //| f.Lasterror = 0
  h.SetProperty(f, "Lasterror", 0);
  //| ok = f.Open(file, "wb6h")    ' True: write, level 6, Huffman-only strategy
  ok = h.Call(f, "Open", {file, h.Str("wb6h")}).AsBool();
  EXPECT_TRUE(ok);
  //| f.Write("data")
  h.Call(f, "Write", {h.Str("data")});
  EXPECT_EQ(Int(f, "Lasterror"), 0);
  //| f.Close
  h.Call(f, "Close");
  EXPECT_EQ(Int(f, "Lasterror"), 0);

  gzFile check = gzopen((scratch / "new.gz").string().c_str(), "rb");
  ASSERT_NE(check, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(gzread(check, buffer, sizeof(buffer)), 4);
  EXPECT_EQ(std::string(buffer, 4), "data");
  gzclose(check);

  // "write" reads: on a file that exists it opens for reading and reads it.
  h.SetProperty(f, "Lasterror", 0);
  ASSERT_TRUE(h.Call(f, "Open", {file, h.Str("write")}).AsBool());
  EXPECT_EQ(Text(h.Call(f, "Read", {16})), "data");
  h.Call(f, "Close");
}

// Example: stream-compress
TEST_F(DocExample, stream_compress) {
  const std::string data = test_data::EnglishText(250000, 3) + test_support::RandomBytes(90000, 4);
  //| Dim c As New ZLibCompressQRT
  Object c = h.NewObject("ZLibCompressQRT");
  //| Dim packed As String
  std::string packed;
  //| c.InitZip(6)
  h.Call(c, "InitZip", {6});
  //| Dim pos As Integer = 1
  size_t pos = 1;
  //| While pos <= LenB(data) And c.Error = 0
  while (pos <= data.size() && Int(c, "Error") == 0) {
    //| If Not c.SetInput(MidB(data, pos, 65536)) Then Exit
    if (!h.Call(c, "SetInput", {h.Str(data.substr(pos - 1, 65536))}).AsBool()) break;
    //| pos = pos + 65536
    pos = pos + 65536;
    //| Do
    do {
      //| c.ProcessZip
      h.Call(c, "ProcessZip");
      //| packed = packed + c.GetOutput
      packed = packed + Text(h.Call(c, "GetOutput"));
      //| Loop Until c.InputAvail = 0 Or c.Error <> 0
    } while (!(h.Call(c, "InputAvail").AsInt() == 0 || Int(c, "Error") != 0));
    //| Wend
  }
  //| Do   ' finish: until the stream is complete (0) or fails
  int endZips = 0;
  do {
    //| packed = packed + c.GetOutput
    packed = packed + Text(h.Call(c, "GetOutput"));
    //| c.EndZip
    h.Call(c, "EndZip");
    ++endZips;
    //| Loop Until c.Error <> -5
  } while (!(Int(c, "Error") != -5));
  //| packed = packed + c.GetOutput
  packed = packed + Text(h.Call(c, "GetOutput"));
  //| If c.Error <> 0 Then MsgBox "Compression failed: " + Str(c.Error)
  if (Int(c, "Error") != 0) shown.push_back("Compression failed: " + Str(Int(c, "Error")));

  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(packed == test_support::ZlibCompress(data, 6)) << "the stream differs from compress2's";
  EXPECT_EQ(Int(c, "TotalInput"), static_cast<int32_t>(data.size()));
  EXPECT_EQ(static_cast<uint32_t>(Int(c, "CRC")),
            static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(data.data()),
                                          static_cast<uInt>(data.size()))));
}

// Example: stream-decompress
TEST_F(DocExample, stream_decompress) {
  const std::string original = test_data::EnglishText(400000, 5);
  const std::string whole = test_support::ZlibCompress(original, 9);
  std::string badCheck = whole;
  badCheck.back() = static_cast<char>(badCheck.back() ^ 1);
  struct Case {
    const char* what;
    std::string packed;
    int32_t error;        // Error after the loops
    const char* message;  // ErrorMessage then
  };
  const Case cases[] = {
      {"whole stream", whole, 1, ""},
      {"cut short", whole.substr(0, whole.size() - 100), kZBufError, ""},
      {"wrong Adler-32", badCheck, kZDataError, "incorrect data check"},
      {"gzip, not zlib", GzipMember(original, "x"), kZDataError, "incorrect header check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& packed = c.packed;
    std::vector<std::string> shown;
    //| Dim d As New ZLibDecompressQRT
    Object d = h.NewObject("ZLibDecompressQRT");
    //| Dim data As String
    std::string data;
    //| d.InitZip
    h.Call(d, "InitZip");
    //| Dim pos As Integer = 1
    size_t pos = 1;
    //| While pos <= LenB(packed) And d.Error = 0
    while (pos <= packed.size() && Int(d, "Error") == 0) {
      //| If Not d.SetInput(MidB(packed, pos, 65536)) Then Exit
      if (!h.Call(d, "SetInput", {h.Str(packed.substr(pos - 1, 65536))}).AsBool()) break;
      //| pos = pos + 65536
      pos = pos + 65536;
      //| Do
      do {
        //| d.ProcessZip
        h.Call(d, "ProcessZip");
        //| data = data + d.GetOutput
        data = data + Text(h.Call(d, "GetOutput"));
        //| Loop Until d.InputAvail = 0 Or d.Error <> 0
      } while (!(h.Call(d, "InputAvail").AsInt() == 0 || Int(d, "Error") != 0));
      //| Wend
    }
    //| While d.Error = 0   ' all input given: until the end (1) or a failure
    for (int rounds = 0; Int(d, "Error") == 0; ++rounds) {
      ASSERT_LT(rounds, 1000) << "the end loop does not end";
      //| d.ProcessZip
      h.Call(d, "ProcessZip");
      //| data = data + d.GetOutput
      data = data + Text(h.Call(d, "GetOutput"));
      //| Wend
    }
    const int32_t error = Int(d, "Error");
    //| If d.Error = 1 Then
    if (Int(d, "Error") == 1) {
      //| d.EndZip   ' data is complete
      h.Call(d, "EndZip");
      //| Else
    } else {
      //| MsgBox "Not a whole zlib stream (Error " + Str(d.Error) + "): " + d.ErrorMessage
      shown.push_back("Not a whole zlib stream (Error " + Str(Int(d, "Error")) +
                      "): " + Prop(d, "ErrorMessage"));
      //| End If
    }

    EXPECT_EQ(error, c.error);
    if (c.error == 1) {
      EXPECT_TRUE(shown.empty());
      EXPECT_EQ(Int(d, "Error"), 0);  // after EndZip
      EXPECT_TRUE(data == original) << data.size() << " of " << original.size() << " bytes";
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0], "Not a whole zlib stream (Error " + Str(c.error) + "): " + c.message);
      EXPECT_TRUE(original.compare(0, data.size(), data) == 0);  // what came is the data's start
    }
    h.Destroy(d);
  }
}

int32_t ClassConstant(const Host& h, const std::string& cls, const std::string& name);

// Example: gzip-members
TEST_F(DocExample, gzip_members) {
  const std::string a = test_data::EnglishText(150000, 8), b = test_support::RandomBytes(90000, 9);
  const std::string ma = GzipMember(a, "a.txt"), mb = test_support::ZlibDeflate(b, 1, 31);
  struct Case {
    const char* what;
    std::string packed;
    bool whole;
    const char* shownText;  // what MsgBox showed, if anything
  };
  const Case cases[] = {
      {"one member", ma, true, nullptr},
      {"two members and zero padding", ma + mb + std::string(700, '\0'), true, nullptr},
      {"zeros, then a member", ma + std::string(4, '\0') + mb, false,
       "Other bytes after the zero padding"},
      {"other bytes after a member", ma + "trailing", false,
       "Not a whole gzip member (Error -3): incorrect header check"},
      {"the second member cut", ma + mb.substr(0, mb.size() - 3), false,
       "Not a whole gzip member (Error -5): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& packed = c.packed;
    shown.clear();
    //| Dim d As New ZLibDecompressQRT
    Object d = h.NewObject("ZLibDecompressQRT");
    //| Dim data As String
    std::string data;
    //| Dim whole As Boolean   ' every member whole, then nothing or zero bytes only
    bool whole = false;
    //| Dim start As Integer = 1   ' where the next member begins in packed
    size_t start = 1;
    //| Do
    for (int members = 0;; ++members) {
      ASSERT_LT(members, 10) << "the member loop does not end";
      //| d.InitZip2(ZLibDecompressQRT.kFormatGzip)
      h.Call(d, "InitZip2", {ClassConstant(h, "ZLibDecompressQRT", "kFormatGzip")});
      //| Dim pos As Integer = start
      size_t pos = start;
      //| While pos <= LenB(packed) And d.Error = 0
      while (pos <= packed.size() && Int(d, "Error") == 0) {
        //| If Not d.SetInput(MidB(packed, pos, 65536)) Then Exit
        if (!h.Call(d, "SetInput", {h.Str(packed.substr(pos - 1, 65536))}).AsBool()) break;
        //| pos = pos + 65536
        pos = pos + 65536;
        //| Do
        do {
          //| d.ProcessZip
          h.Call(d, "ProcessZip");
          //| data = data + d.GetOutput
          data = data + Text(h.Call(d, "GetOutput"));
          //| Loop Until d.InputAvail = 0 Or d.Error <> 0
        } while (!(h.Call(d, "InputAvail").AsInt() == 0 || Int(d, "Error") != 0));
        //| Wend
      }
      //| While d.Error = 0   ' all input given
      for (int rounds = 0; Int(d, "Error") == 0; ++rounds) {
        ASSERT_LT(rounds, 1000) << "the end loop does not end";
        //| d.ProcessZip
        h.Call(d, "ProcessZip");
        //| data = data + d.GetOutput
        data = data + Text(h.Call(d, "GetOutput"));
        //| Wend
      }
      //| If d.Error <> 1 Then
      if (Int(d, "Error") != 1) {
        //| MsgBox "Not a whole gzip member (Error " + Str(d.Error) + "): " + d.ErrorMessage
        shown.push_back("Not a whole gzip member (Error " + Str(Int(d, "Error")) +
                        "): " + Prop(d, "ErrorMessage"));
        //| Exit
        break;
        //| End If
      }
      //| start = start + d.TotalInput   ' the first byte after this member
      start = start + static_cast<size_t>(Int(d, "TotalInput"));
      //| d.EndZip
      h.Call(d, "EndZip");
      //| Dim rest As String = MidB(packed, start)
      const std::string rest = start <= packed.size() ? packed.substr(start - 1) : "";
      //| If ReplaceAllB(rest, ChrB(0), "") = "" Then
      if (rest.find_first_not_of('\0') == std::string::npos) {
        //| whole = True   ' the end, or zero padding only
        whole = true;
        //| Exit
        break;
        //| End If
      }
      //| If AscB(rest) = 0 Then
      if (rest[0] == '\0') {
        //| MsgBox "Other bytes after the zero padding"
        shown.push_back("Other bytes after the zero padding");
        //| Exit
        break;
        //| End If
      }
      //| Loop   ' another member follows
    }
    h.Destroy(d);

    EXPECT_EQ(whole, c.whole);
    ASSERT_EQ(shown.size(), c.shownText != nullptr ? 1u : 0u);
    if (c.shownText != nullptr) EXPECT_EQ(shown[0], c.shownText);
    // The same verdict and data as DecompressGZipQRT's, which has these rules.
    Value oneShot = h.CallGlobal("DecompressGZipQRT", {h.Str(packed)});
    EXPECT_EQ(oneShot.IsNil(), !whole);
    if (whole) EXPECT_TRUE(data == Text(oneShot));
  }
}

// Example: recipe-http-body
int32_t FeedBody(Host& h, Object d, const std::string& piece, bool last, std::string& body);

//| Function DecodeBody(d As ZLibDecompressQRT, encoding As String, ByRef started As Boolean, ByRef held As String, piece As String, ByRef body As String) As Integer
int32_t DecodeBody(Host& h, Object d, const std::string& encoding, bool& started,
                   std::string& held, std::string piece, std::string& body) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  //| Dim last As Boolean = piece = ""   ' the call after the whole body arrived
  const bool last = piece.empty();
  //| If encoding = "identity" Then
  if (encoding == "identity") {
    //| body = body + piece
    body = body + piece;
    //| If last Then Return 1
    if (last) return 1;
    //| Return 0
    return 0;
    //| End If
  }
  //| If encoding <> "gzip" And encoding <> "deflate" Then Return -2
  if (encoding != "gzip" && encoding != "deflate") return -2;
  //| If Not started Then
  if (!started) {
    //| held = held + piece
    held = held + piece;
    //| If LenB(held) < 2 And Not last Then Return 0   ' the format shows in two bytes
    if (held.size() < 2 && !last) return 0;
    //| If held = "" Then Return 1   ' no body at all: empty
    if (held.empty()) return 1;
    //| Dim bits As Integer = ZLibDecompressQRT.kFormatGzip
    int32_t bits = ClassConstant(h, "ZLibDecompressQRT", "kFormatGzip");
    //| If encoding = "deflate" Then
    if (encoding == "deflate") {
      //| bits = ZLibDecompressQRT.kFormatRaw
      bits = ClassConstant(h, "ZLibDecompressQRT", "kFormatRaw");
      //| If LenB(held) >= 2 Then
      if (held.size() >= 2) {
        //| Dim head As Integer = AscB(held) * 256 + AscB(MidB(held, 2, 1))
        const int32_t head = static_cast<uint8_t>(held[0]) * 256 + static_cast<uint8_t>(held[1]);
        //| If AscB(held) Mod 16 = 8 And head Mod 31 = 0 Then bits = ZLibDecompressQRT.kFormatZlib
        if (static_cast<uint8_t>(held[0]) % 16 == 8 && head % 31 == 0) {
          bits = ClassConstant(h, "ZLibDecompressQRT", "kFormatZlib");
        }
        //| End If
      }
      //| End If
    }
    //| d.InitZip2(bits)
    h.Call(d, "InitZip2", {bits});
    //| started = True
    started = true;
    //| piece = held   ' all that came so far, this piece included
    piece = held;
    //| If bits <> ZLibDecompressQRT.kFormatZlib Then held = ""   ' read as zlib: kept until data comes
    if (bits != ClassConstant(h, "ZLibDecompressQRT", "kFormatZlib")) held = "";
    //| ElseIf held <> "" Then
  } else if (!held.empty()) {
    //| held = held + piece
    held = held + piece;
    //| End If
  }
  //| Dim result As Integer = FeedBody(d, piece, last, body)
  int32_t result = FeedBody(h, d, piece, last, body);
  //| If held <> "" And d.TotalOutput = 0 And d.Error <> 0 And d.Error <> 1 Then
  if (!held.empty() && Int(d, "TotalOutput") == 0 && Int(d, "Error") != 0 &&
      Int(d, "Error") != 1) {
    //| d.InitZip2(ZLibDecompressQRT.kFormatRaw)   ' no zlib stream after all: raw deflate
    h.Call(d, "InitZip2", {ClassConstant(h, "ZLibDecompressQRT", "kFormatRaw")});
    //| result = FeedBody(d, held, last, body)
    result = FeedBody(h, d, held, last, body);
    //| held = ""
    held = "";
    //| ElseIf d.TotalOutput > 0 Then
  } else if (Int(d, "TotalOutput") > 0) {
    //| held = ""
    held = "";
    //| End If
  }
  //| Return result
  return result;
  //| End Function
}

//| Function FeedBody(d As ZLibDecompressQRT, piece As String, last As Boolean, ByRef body As String) As Integer
int32_t FeedBody(Host& h, Object d, const std::string& piece, bool last, std::string& body) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  //| Dim pos As Integer = 1
  size_t pos = 1;
  //| While pos <= LenB(piece) And d.Error = 0
  while (pos <= piece.size() && Int(d, "Error") == 0) {
    //| If Not d.SetInput(MidB(piece, pos, 65536)) Then Return -2
    if (!h.Call(d, "SetInput", {h.Str(piece.substr(pos - 1, 65536))}).AsBool()) return -2;
    //| pos = pos + 65536
    pos = pos + 65536;
    //| Do
    do {
      //| d.ProcessZip
      h.Call(d, "ProcessZip");
      //| body = body + d.GetOutput
      body = body + h.Text(h.Call(d, "GetOutput"));
      //| Loop Until d.InputAvail = 0 Or d.Error <> 0
    } while (!(h.Call(d, "InputAvail").AsInt() == 0 || Int(d, "Error") != 0));
    //| Wend
  }
  //| If d.Error = 1 And (d.InputAvail > 0 Or pos <= LenB(piece)) Then Return -3   ' after the end
  if (Int(d, "Error") == 1 && (h.Call(d, "InputAvail").AsInt() > 0 || pos <= piece.size())) {
    return -3;
  }
  //| If Not last Then Return d.Error
  if (!last) return Int(d, "Error");
  //| While d.Error = 0   ' the body has all arrived: until the end (1) or a failure
  for (int rounds = 0; Int(d, "Error") == 0; ++rounds) {
    EXPECT_LT(rounds, 1000) << "the end loop does not end";
    if (rounds >= 1000) break;
    //| d.ProcessZip
    h.Call(d, "ProcessZip");
    //| body = body + d.GetOutput
    body = body + h.Text(h.Call(d, "GetOutput"));
    //| Wend
  }
  //| Return d.Error
  return Int(d, "Error");
  //| End Function
}

#if !defined(_WIN32)
int RunShell(const std::string& command) { return std::system(command.c_str()); }
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }
#endif

// zlib's inflate of a whole stream in the given form: the data, and its answer in
// `error` (Z_STREAM_END for a whole stream).
std::string ZlibInflate(const std::string& stream, int windowBits, int& error) {
  z_stream s{};
  inflateInit2(&s, windowBits);
  std::string out(stream.size() * 8 + 100000, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  s.avail_in = static_cast<uInt>(stream.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  error = inflate(&s, Z_FINISH);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

// Raw deflate whose first two bytes pass zlib's header check, as encoders other than
// zlib may write it: a first block stored, not final, with padding bits set in its
// first byte `first`, holding `length` bytes of `data`; then zlib's raw deflate of
// the rest.
std::string RawPassingZlibCheck(uint8_t first, uint16_t length, const std::string& data) {
  std::string body(1, static_cast<char>(first));
  for (uint16_t n : {length, static_cast<uint16_t>(~length)}) {
    body += static_cast<char>(n & 0xff);
    body += static_cast<char>(n >> 8);
  }
  return body + data.substr(0, length) + test_support::ZlibDeflate(data.substr(length), 6, -15);
}

// Bodies as servers send them, fed in pieces of every size: the body whole, and
// the failures of a cut, a damaged body and bytes after the end; the bodies of one
// byte and of none.
TEST_F(DocExample, recipe_http_body) {
  // Bodies by the byte make millions of calls: a host that keeps no log of them.
  standin::Options quiet;
  quiet.logServiceCalls = false;
  Host h = Host::Load(PRESSPACK_PLUGIN, quiet);
  const std::string data = test_data::EnglishText(24000, 31) + test_support::RandomBytes(6000, 32);
  struct Body {
    std::string name, encoding, bytes;
    bool byTheByte = false;  // also in pieces of 1 byte (slow: a few bodies only)
    bool tool = false;       // made by a tool: the pieces of 2 and 7 only for the whole body
  };
  std::vector<Body> bodies = {
      {"identity", "identity", data},
      {"zlib's gzip", "gzip", test_support::ZlibDeflate(data, 6, 31), true},
      {"gzip with a file name", "gzip", GzipMember(data, "page.html")},
      {"zlib stream", "deflate", test_support::ZlibCompress(data, 9), true},
      {"zlib stream, 512-byte window", "deflate", test_support::ZlibDeflate(data, 6, 9)},
      {"raw deflate", "deflate", test_support::ZlibDeflate(data, 6, -15), true},
      {"raw deflate, stored", "deflate", test_support::ZlibDeflate(data, 0, -15)},
      {"raw deflate, fixed codes", "deflate",
       test_support::ZlibDeflate(data, 1, -15, Z_FIXED)},
      // Raw deflate that starts as a zlib header would ("78 9c" is zlib's own at
      // level 6); the zlib reading fails on the stored lengths, asks for a dictionary
      // (FDICT) or refuses the window (CINFO 15), all before any data.
      {"raw deflate starting 78 9c", "deflate", RawPassingZlibCheck(0x78, 0x009c, data), true},
      {"raw deflate starting 78 01", "deflate", RawPassingZlibCheck(0x78, 0x0101, data)},
      {"raw deflate starting 78 20 (FDICT)", "deflate", RawPassingZlibCheck(0x78, 0x0120, data)},
      {"raw deflate starting 08 1d", "deflate", RawPassingZlibCheck(0x08, 0x031d, data)},
      {"raw deflate starting f8 00 (CINFO 15)", "deflate", RawPassingZlibCheck(0xf8, 0x0200, data),
       true},
  };
  for (const Body& b : bodies) {
    if (b.name.rfind("raw deflate starting", 0) != 0) continue;
    SCOPED_TRACE(b.name);
    // The fixture is what it claims: a zlib header as the recipe tests it, no zlib
    // stream, and raw deflate of the data.
    const uint8_t b0 = static_cast<uint8_t>(b.bytes[0]), b1 = static_cast<uint8_t>(b.bytes[1]);
    ASSERT_TRUE(b0 % 16 == 8 && (b0 * 256 + b1) % 31 == 0);
    int error = Z_OK;
    const std::string asZlib = ZlibInflate(b.bytes, 15, error);
    ASSERT_TRUE(error != Z_STREAM_END && asZlib.empty()) << error;
    ASSERT_TRUE(ZlibInflate(b.bytes, -15, error) == data && error == Z_STREAM_END);
  }
#if !defined(_WIN32)
  // The same data as the tools and the other languages' zlib send it.
  WriteFile(scratch / "body", data);
  const std::string body = Quoted(scratch / "body");
  struct Tool {
    const char* name;
    const char* encoding;
    std::string command;
  };
  std::vector<Tool> tools = {
      {"gzip -9", "gzip", "gzip -9 -c " + body},
      {"gzip -1 -n", "gzip", "gzip -1 -n -c " + body},
      {"pigz", "gzip", "pigz -c " + body},
      {"pigz --zlib", "deflate", "pigz -z -c " + body},
      {"CPython zlib", "deflate",
       "/usr/bin/python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.compress("
       "open(sys.argv[1],\"rb\").read(), 6))' " + body},
      {"CPython raw", "deflate",
       "/usr/bin/python3 -c 'import sys,zlib; c=zlib.compressobj(6, zlib.DEFLATED, -15); "
       "sys.stdout.buffer.write(c.compress(open(sys.argv[1],\"rb\").read()) + c.flush())' " + body},
      {"CPython gzip", "gzip",
       "/usr/bin/python3 -c 'import sys,gzip; sys.stdout.buffer.write(gzip.compress("
       "open(sys.argv[1],\"rb\").read()))' " + body},
  };
  if (RunShell("command -v node > /dev/null") == 0) {
    for (const char* f : {"gzipSync", "deflateSync", "deflateRawSync"}) {
      tools.push_back({f, std::string(f) == "gzipSync" ? "gzip" : "deflate",
                       std::string("node -e 'process.stdout.write(require(\"zlib\").") + f +
                           "(require(\"fs\").readFileSync(process.argv[1])))' " + body});
    }
  } else {
    std::printf("node is not installed: no bodies from Node's zlib\n");
  }
  for (const Tool& t : tools) {
    ASSERT_EQ(RunShell(t.command + " > " + Quoted(scratch / "sent")), 0) << t.name;
    bodies.push_back({t.name, t.encoding, ReadFile(scratch / "sent"), false, true});
  }
  EXPECT_GE(bodies.size(), 20u);
#endif
  for (const Body& b : bodies) {
    const std::string& sent = b.bytes;
    std::string damaged = sent;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x40);
    struct Variant {
      const char* what;
      std::string bytes;
      int32_t last;      // what the last call gives
      std::string want;  // the body it gives then, where that is 1
    };
    const bool coded = b.encoding != "identity";
    const Variant variants[] = {
        {"whole", sent, 1, coded ? data : sent},
        {"cut", sent.substr(0, sent.size() - 10), coded ? kZBufError : 1, sent.substr(0, sent.size() - 10)},
        {"damaged", damaged, coded ? kZDataError : 1, damaged},
        {"bytes after the end", sent + "<!-- -->", coded ? kZDataError : 1, sent + "<!-- -->"},
        // The byte held back until a second comes is the whole body: a cut one.
        {"its first byte", sent.substr(0, 1), coded ? kZBufError : 1, sent.substr(0, 1)},
        // A 204 reply, or one to HEAD: no body at all, an empty one.
        {"no byte", "", 1, ""}};
    for (const Variant& v : variants) {
      for (size_t pieceSize : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}, size_t{65536},
                               size_t{100000}}) {
        // Small pieces mostly for whole bodies, byte by byte only for a few: the
        // same paths, slowly.
        const bool whole = std::string(v.what) == "whole";
        if (pieceSize <= 2 && !whole) continue;
        if (pieceSize == 1 && !b.byTheByte) continue;
        if (pieceSize == 2 && b.tool) continue;
        if (pieceSize == 7 && !whole && (std::string(v.what) != "cut" || b.tool)) continue;
        if (v.bytes.size() <= 1 && pieceSize != 4096) continue;  // one call or none
        SCOPED_TRACE(b.name + ", " + v.what + ", pieces of " + std::to_string(pieceSize));
        Object d = h.NewObject("ZLibDecompressQRT");
        bool started = false;
        std::string held, got;
        int32_t result = 0;
        for (size_t at = 0; at < v.bytes.size() && (result == 0 || result == 1); at += pieceSize) {
          result = DecodeBody(h, d, b.encoding, started, held, v.bytes.substr(at, pieceSize), got);
        }
        if (result == 0 || result == 1) {
          result = DecodeBody(h, d, b.encoding, started, held, "", got);
        }
        h.Destroy(d);
        h.DropUnused();  // a body byte by byte makes many strings
        if (std::string(v.what) == "damaged" && coded) {
          // Caught as damage, or, in raw deflate, which has no check, maybe as a
          // stream that ends elsewhere; never as the data.
          EXPECT_TRUE(result == kZDataError || result == kZBufError ||
                      (result == 1 && got != data)) << result;
          continue;
        }
        EXPECT_EQ(result, v.last);
        if (v.last == 1) EXPECT_TRUE(got == v.want);
        if (std::string(v.what) == "cut" && coded) {
          EXPECT_TRUE(got.size() <= data.size() && data.compare(0, got.size(), got) == 0);
        }
      }
    }
  }
  // An encoding it does not know.
  Object d = h.NewObject("ZLibDecompressQRT");
  bool started = false;
  std::string held, got;
  EXPECT_EQ(DecodeBody(h, d, "br", started, held, "\x1f\x8b", got), -2);
  h.Destroy(d);
  test_support::ExpectHostClean(h);
}

// Bytes as hexadecimal text and back, one message a line for the Python peer.
std::string HexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}
std::string BytesOfHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Example: recipe-websocket-deflate
//| Function DeflateMessage(c As ZLibCompressQRT, message As String, takeover As Boolean, bits As Integer) As String
std::string DeflateMessage(Host& h, Object c, const std::string& message, bool takeover,
                           int32_t bits) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  const int32_t kBufError = ClassConstant(h, "ZLibCompressQRT", "kBufError");
  //| If Not takeover Then c.InitZip2(6, -Max(bits, 9), ZLibCompressQRT.kDefaultMemLevel, ZLibCompressQRT.kDefaultStrategy)
  if (!takeover) {
    h.Call(c, "InitZip2", {6, -std::max(bits, 9),
                           ClassConstant(h, "ZLibCompressQRT", "kDefaultMemLevel"),
                           ClassConstant(h, "ZLibCompressQRT", "kDefaultStrategy")});
  }
  //| Dim payload As String
  std::string payload;
  //| Dim pos As Integer = 1
  size_t pos = 1;
  //| While pos <= LenB(message) And c.Error = 0
  while (pos <= message.size() && Int(c, "Error") == 0) {
    //| If Not c.SetInput(MidB(message, pos, 65536)) Then Exit
    if (!h.Call(c, "SetInput", {h.Str(message.substr(pos - 1, 65536))}).AsBool()) break;
    //| pos = pos + 65536
    pos = pos + 65536;
    //| Do
    do {
      //| c.ProcessZip
      h.Call(c, "ProcessZip");
      //| payload = payload + c.GetOutput
      payload = payload + h.Text(h.Call(c, "GetOutput"));
      //| Loop Until c.InputAvail = 0 Or c.Error <> 0
    } while (!(h.Call(c, "InputAvail").AsInt() == 0 || Int(c, "Error") != 0));
    //| Wend
  }
  //| Do   ' the sync flush that ends the message
  do {
    //| c.FlushZip(ZLibCompressQRT.kSyncFlush)
    h.Call(c, "FlushZip", {ClassConstant(h, "ZLibCompressQRT", "kSyncFlush")});
    //| payload = payload + c.GetOutput
    payload = payload + h.Text(h.Call(c, "GetOutput"));
    //| Loop Until c.Error <> ZLibCompressQRT.kBufError
  } while (Int(c, "Error") == kBufError);
  //| If c.Error <> 0 Then Return ""
  if (Int(c, "Error") != 0) return "";
  //| If LenB(payload) < 5 Then Return ChrB(0)   ' an empty message: an empty block
  if (payload.size() < 5) return std::string(1, '\0');
  //| Return LeftB(payload, LenB(payload) - 4)   ' without 00 00 FF FF
  return payload.substr(0, payload.size() - 4);
  //| End Function
}

//| Function InflateMessage(d As ZLibDecompressQRT, payload As String, takeover As Boolean, bits As Integer, ByRef window As String, ByRef message As String) As Boolean
bool InflateMessage(Host& h, Object d, const std::string& payload, bool takeover, int32_t bits,
                    std::string& window, std::string& message) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  const int32_t kStreamEnd = ClassConstant(h, "ZLibDecompressQRT", "kStreamEnd");
  //| If Not takeover Then d.InitZip2(-bits)
  if (!takeover) h.Call(d, "InitZip2", {-bits});
  //| message = ""
  message = "";
  //| Dim stream As String = payload + ChrB(0) + ChrB(0) + ChrB(255) + ChrB(255)
  const std::string stream = payload + std::string("\0\0\xff\xff", 4);
  //| Dim pos As Integer = 1
  size_t pos = 1;
  //| While pos <= LenB(stream)
  while (pos <= stream.size()) {
    //| If Not d.SetInput(MidB(stream, pos, 65536)) Then Return False
    if (!h.Call(d, "SetInput", {h.Str(stream.substr(pos - 1, 65536))}).AsBool()) return false;
    //| pos = pos + 65536
    pos = pos + 65536;
    //| Do
    do {
      //| d.ProcessZip
      h.Call(d, "ProcessZip");
      //| message = message + d.GetOutput
      message = message + h.Text(h.Call(d, "GetOutput"));
      //| Loop Until d.InputAvail = 0 Or d.Error <> 0
    } while (!(h.Call(d, "InputAvail").AsInt() == 0 || Int(d, "Error") != 0));
    //| If d.Error <> 0 Then Exit
    if (Int(d, "Error") != 0) break;
    //| Wend
  }
  //| If d.Error = 0 Then
  if (Int(d, "Error") == 0) {
    //| Do   ' the rest of the output, until zlib needs more input (-5)
    for (int rounds = 0;; ++rounds) {
      EXPECT_LT(rounds, 1000) << "the output loop does not end";
      if (rounds >= 1000) return false;
      //| d.ProcessZip
      h.Call(d, "ProcessZip");
      //| message = message + d.GetOutput
      message = message + h.Text(h.Call(d, "GetOutput"));
      //| Loop Until d.Error <> 0
      if (Int(d, "Error") != 0) break;
    }
    //| End If
  }
  //| If d.Error = ZLibDecompressQRT.kStreamEnd Then   ' a final block, then at most 0x00 and the four bytes
  if (Int(d, "Error") == kStreamEnd) {
    //| If pos <= LenB(stream) Or d.InputAvail > 5 Then Return False
    if (pos <= stream.size() || h.Call(d, "InputAvail").AsInt() > 5) return false;
    //| ElseIf d.Error <> ZLibDecompressQRT.kBufError Then
  } else if (Int(d, "Error") != ClassConstant(h, "ZLibDecompressQRT", "kBufError")) {
    //| Return False
    return false;
    //| End If
  }
  //| If takeover Then window = RightB(window + message, 32768)
  if (takeover) {
    window = window + message;
    if (window.size() > 32768) window = window.substr(window.size() - 32768);
  }
  //| If d.Error = ZLibDecompressQRT.kStreamEnd And takeover Then
  if (Int(d, "Error") == kStreamEnd && takeover) {
    //| d.InitZip2(-bits)   ' the next message's stream, with the window kept
    h.Call(d, "InitZip2", {-bits});
    //| If window <> "" Then Return d.SetDictionary(window)
    if (!window.empty()) return h.Call(d, "SetDictionary", {h.Str(window)}).AsBool();
    //| End If
  }
  //| Return True
  return true;
  //| End Function
}

// zlib's raw inflate of a WebSocket payload with the four bytes added, reading it
// as strictly as a window of 2^bits bytes allows: one byte of output room at a time,
// so that no distance can reach into output still in the buffer.
bool StrictInflate(z_stream& s, const std::string& payload, std::string& message) {
  std::string in = payload + std::string("\0\0\xff\xff", 4);
  s.next_in = reinterpret_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  message.clear();
  for (;;) {
    unsigned char byte;
    s.next_out = &byte;
    s.avail_out = 1;
    const int error = inflate(&s, Z_SYNC_FLUSH);
    if (s.avail_out == 0) message += static_cast<char>(byte);
    if (error == Z_BUF_ERROR || (error == Z_OK && s.avail_in == 0 && s.avail_out == 1)) break;
    if (error != Z_OK) return false;
  }
  return s.avail_in == 0;
}

// A Python program for python3-websockets' permessage-deflate on frames alone:
// reads the payloads made here (folder/ours, one in hexadecimal a line) and the
// messages (folder/messages), checks each decoded, and writes its own payloads of
// the messages (folder/theirs). Arguments: folder, no_takeover (0 or 1), the
// window bits of its decoder and of its encoder.
const char kWebsocketsPeer[] = R"PY(
import sys
from websockets.extensions.permessage_deflate import PerMessageDeflate
from websockets.frames import Frame, Opcode
folder, no_takeover = sys.argv[1], sys.argv[2] == '1'
decoding, encoding = int(sys.argv[3]), int(sys.argv[4])
def lines(name):
    return [bytes.fromhex(l) for l in open(folder + '/' + name).read().split('\n')[:-1]]
messages, ours = lines('messages'), lines('ours')
decoder = PerMessageDeflate(no_takeover, no_takeover, decoding, encoding)
for i, (m, p) in enumerate(zip(messages, ours)):
    got = decoder.decode(Frame(Opcode.BINARY, p, rsv1=True)).data
    assert got == m, 'websockets read message %d wrong' % i
encoder = PerMessageDeflate(no_takeover, no_takeover, decoding, encoding)
with open(folder + '/theirs', 'w') as out:
    for m in messages:
        out.write(encoder.encode(Frame(Opcode.BINARY, m)).data.hex() + '\n')
)PY";

// Messages both ways between the recipe and a peer, with and without context
// takeover, at window bits 15, 9 and 8: zlib's raw deflate driven as RFC 7692 says
// (its reader held to the window), and on Linux Debian's python3-websockets, its
// permessage-deflate extension encoding and decoding frames. websockets cannot
// compress with a window of 256 bytes (zlib refuses -8): at 8 its encoder uses 9,
// as the recipe does, and its decoder 8.
TEST_F(DocExample, recipe_websocket_deflate) {
  std::vector<std::string> messages;
  for (int i = 0; i < 12; ++i) {
    messages.push_back("{\"type\": \"chat\", \"room\": \"general\", \"text\": \"message number " +
                       std::to_string(i) + " of the conversation\"}");
  }
  messages.push_back("");
  messages.push_back(test_data::EnglishText(200000, 41));  // more than one output buffer
  messages.push_back(test_support::RandomBytes(70000, 42));
  messages.push_back(messages[3]);
  for (int32_t bits : {15, 9, 8}) {
    for (bool takeover : {true, false}) {
      SCOPED_TRACE(testing::Message() << "window bits " << bits
                                      << (takeover ? ", context takeover" : ", no takeover"));
      Object c = h.NewObject("ZLibCompressQRT");
      Object d = h.NewObject("ZLibDecompressQRT");
      h.Call(c, "InitZip2", {6, -std::max(bits, 9), 8, 0});
      h.Call(d, "InitZip2", {-bits});
      std::string window;
      // zlib as the peer: what it reads from the recipe, and what it sends.
      z_stream peerIn{}, peerOut{};
      ASSERT_EQ(inflateInit2(&peerIn, -bits), Z_OK);
      ASSERT_EQ(deflateInit2(&peerOut, 6, Z_DEFLATED, -std::max(bits, 9), 8, Z_DEFAULT_STRATEGY),
                Z_OK);
      std::vector<std::string> payloads;
      for (const std::string& m : messages) {
        const std::string payload = DeflateMessage(h, c, m, takeover, bits);
        ASSERT_FALSE(payload.empty());
        payloads.push_back(payload);
        if (!takeover) inflateReset(&peerIn);
        std::string out;
        EXPECT_TRUE(StrictInflate(peerIn, payload, out));
        EXPECT_TRUE(out == m);

        if (!takeover) deflateReset(&peerOut);
        std::string sent(m.size() + m.size() / 100 + 64, '\0');
        peerOut.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m.data()));
        peerOut.avail_in = static_cast<uInt>(m.size());
        peerOut.next_out = reinterpret_cast<Bytef*>(sent.data());
        peerOut.avail_out = static_cast<uInt>(sent.size());
        deflate(&peerOut, Z_SYNC_FLUSH);
        sent.resize(sent.size() - peerOut.avail_out);
        if (sent.size() >= 4) sent.resize(sent.size() - 4);
        if (sent.empty()) sent = std::string(1, '\0');
        std::string back;
        EXPECT_TRUE(InflateMessage(h, d, sent, takeover, bits, window, back));
        EXPECT_TRUE(back == m);
        h.DropUnused();
      }
      inflateEnd(&peerIn);
      deflateEnd(&peerOut);
      // Like messages shrink only when the window is kept; without it, each message
      // is compressed alone.
      if (takeover) {
        for (int i = 1; i < 12; ++i) EXPECT_LT(payloads[i].size() * 2, payloads[0].size()) << i;
      } else {
        EXPECT_EQ(payloads[15], payloads[3]);
        EXPECT_EQ(payloads[3].size(), payloads[2].size());
      }

      // A damaged payload is refused.
      std::string back, none;
      EXPECT_FALSE(InflateMessage(h, d, std::string("\xff\xff\xff\xff", 4), false, bits, none,
                                  back));

#if !defined(_WIN32)
      // python3-websockets: frames it encodes, decoded here; payloads made here,
      // decoded by it as frames with RSV1 set.
      std::string lines;
      for (const std::string& p : payloads) lines += HexOf(p) + "\n";
      WriteFile(scratch / "ours", lines);
      std::string plain;
      for (const std::string& m : messages) plain += HexOf(m) + "\n";
      WriteFile(scratch / "messages", plain);
      WriteFile(scratch / "peer.py", kWebsocketsPeer);
      ASSERT_EQ(RunShell("/usr/bin/python3 " + Quoted(scratch / "peer.py") + " " +
                         Quoted(scratch.path()) + " " + (takeover ? "0 " : "1 ") +
                         std::to_string(bits) + " " + std::to_string(std::max(bits, 9))),
                0)
          << "python3-websockets is installed by scripts/setup.sh";
      const std::string theirs = ReadFile(scratch / "theirs");
      size_t at = 0;
      Object d2 = h.NewObject("ZLibDecompressQRT");
      h.Call(d2, "InitZip2", {-bits});
      std::string window2;
      for (const std::string& m : messages) {
        const size_t end = theirs.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string back2;
        EXPECT_TRUE(InflateMessage(h, d2, BytesOfHex(theirs.substr(at, end - at)), takeover,
                                   bits, window2, back2));
        EXPECT_TRUE(back2 == m);
        at = end + 1;
      }
      h.Destroy(d2);
#endif
      h.Destroy(c);
      h.Destroy(d);
    }
  }
}

// A sender as RFC 7692 allows it, on zlib directly: each message ends with a sync
// flush (its 00 00 FF FF left off), or with a final block and a 0x00 byte
// (an example of section 7.2.3). After a final block zlib's stream has ended, and the next
// message is a new one that starts, with context takeover, from the window the RFC
// keeps: the last 2^bits bytes of the messages before it.
class RfcSender {
 public:
  RfcSender(int bits, bool takeover) : bits_(bits), takeover_(takeover) {}
  ~RfcSender() {
    if (open_) deflateEnd(&s_);
  }
  std::string Send(const std::string& m, bool final) {
    if (open_ && !takeover_) {
      deflateEnd(&s_);
      open_ = false;
    }
    if (!open_) {
      s_ = z_stream{};
      deflateInit2(&s_, 6, Z_DEFLATED, -std::max(bits_, 9), 8, Z_DEFAULT_STRATEGY);
      if (takeover_ && !history_.empty()) {
        const std::string w = history_.substr(history_.size() - std::min<size_t>(
                                                                   history_.size(), 1u << bits_));
        deflateSetDictionary(&s_, reinterpret_cast<const Bytef*>(w.data()),
                             static_cast<uInt>(w.size()));
      }
      open_ = true;
    }
    std::string out(m.size() + m.size() / 100 + 64, '\0');
    s_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m.data()));
    s_.avail_in = static_cast<uInt>(m.size());
    s_.next_out = reinterpret_cast<Bytef*>(out.data());
    s_.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s_, final ? Z_FINISH : Z_SYNC_FLUSH), final ? Z_STREAM_END : Z_OK);
    out.resize(out.size() - s_.avail_out);
    if (final) {
      deflateEnd(&s_);
      open_ = false;
      out += '\0';
    } else {
      out.resize(out.size() - 4);
      if (out.empty()) out = std::string(1, '\0');
    }
    history_ += m;
    if (history_.size() > 32768) history_ = history_.substr(history_.size() - 32768);
    return out;
  }

 private:
  int bits_;
  bool takeover_;
  z_stream s_{};
  bool open_ = false;
  std::string history_;
};

// Messages that end with a final block followed by 0x00, among others that end with a
// sync flush, from a sender that keeps the window across them as RFC 7692 says: the
// recipe reads them all, with and without takeover, at 15 and 8; RFC 7692's own
// example; and python3-websockets reads the same payloads where it can (without
// takeover: after a final block its decoder has ended and reads nothing more).
TEST_F(DocExample, recipe_websocket_final_blocks) {
  std::vector<std::string> messages;
  for (int i = 0; i < 9; ++i) {
    messages.push_back("{\"type\": \"chat\", \"text\": \"message number " + std::to_string(i) +
                       " of the conversation, which repeats itself\"}");
  }
  messages.push_back("");
  messages.push_back(test_data::EnglishText(90000, 43));  // more than one SetInput
  messages.push_back(messages[2] + messages[10].substr(80000, 3000));
  for (int32_t bits : {15, 8}) {
    for (bool takeover : {true, false}) {
      SCOPED_TRACE(testing::Message() << "window bits " << bits
                                      << (takeover ? ", context takeover" : ", no takeover"));
      RfcSender sender(bits, takeover);
      Object d = h.NewObject("ZLibDecompressQRT");
      h.Call(d, "InitZip2", {-bits});
      std::string window, payloads;
      for (size_t i = 0; i < messages.size(); ++i) {
        const bool final = i % 3 != 1;  // final blocks, a sync flush now and then
        const std::string payload = sender.Send(messages[i], final);
        payloads += HexOf(payload) + "\n";
        std::string back;
        EXPECT_TRUE(InflateMessage(h, d, payload, takeover, bits, window, back)) << i;
        EXPECT_TRUE(back == messages[i]) << i;
        h.DropUnused();
      }
      // Bytes after a final block other than the 0x00 are refused.
      RfcSender once(bits, false);
      std::string back, none;
      EXPECT_FALSE(InflateMessage(h, d, once.Send(messages[0], true) + "\x01\x02", false, bits,
                                  none, back));
      h.Destroy(d);
#if !defined(_WIN32)
      if (!takeover) {
        std::string plain;
        for (const std::string& m : messages) plain += HexOf(m) + "\n";
        WriteFile(scratch / "messages", plain);
        WriteFile(scratch / "ours", payloads);
        WriteFile(scratch / "peer.py", kWebsocketsPeer);
        EXPECT_EQ(RunShell("/usr/bin/python3 " + Quoted(scratch / "peer.py") + " " +
                           Quoted(scratch.path()) + " 1 " + std::to_string(bits) + " " +
                           std::to_string(std::max(bits, 9))),
                  0);
      }
#endif
    }
  }
  // RFC 7692's example of "Hello" in a final block, with its 0x00.
  Object d = h.NewObject("ZLibDecompressQRT");
  std::string window, back;
  h.Call(d, "InitZip2", {-15});
  EXPECT_TRUE(InflateMessage(h, d, std::string("\xf3\x48\xcd\xc9\xc9\x07\x00\x00", 8), true, 15,
                             window, back));
  EXPECT_EQ(back, "Hello");
  EXPECT_EQ(window, "Hello");
  h.Destroy(d);
}

// Example: recipe-shared-dictionary
//| Function PackRecord(record As String, dict As String) As String
std::string PackRecord(Host& h, const std::string& record, const std::string& dict) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  //| Dim c As New ZLibCompressQRT
  Object c = h.NewObject("ZLibCompressQRT");
  struct Goes {
    Host& h;
    Object o;
    ~Goes() { h.Destroy(o); }
  } goes{h, c};
  //| c.InitZip2(9, ZLibCompressQRT.kFormatRaw, ZLibCompressQRT.kMaxMemLevel, ZLibCompressQRT.kDefaultStrategy)
  h.Call(c, "InitZip2", {9, ClassConstant(h, "ZLibCompressQRT", "kFormatRaw"),
                         ClassConstant(h, "ZLibCompressQRT", "kMaxMemLevel"),
                         ClassConstant(h, "ZLibCompressQRT", "kDefaultStrategy")});
  //| If dict <> "" And Not c.SetDictionary(dict) Then Return ""
  if (!dict.empty() && !h.Call(c, "SetDictionary", {h.Str(dict)}).AsBool()) return "";
  //| If Not c.SetInput(record) Then Return ""
  if (!h.Call(c, "SetInput", {h.Str(record)}).AsBool()) return "";
  //| c.ProcessZip
  h.Call(c, "ProcessZip");
  //| Dim packed As String
  std::string packed;
  //| Do
  do {
    //| packed = packed + c.GetOutput
    packed = packed + h.Text(h.Call(c, "GetOutput"));
    //| c.EndZip
    h.Call(c, "EndZip");
    //| Loop Until c.Error <> ZLibCompressQRT.kBufError
  } while (Int(c, "Error") == ClassConstant(h, "ZLibCompressQRT", "kBufError"));
  //| If c.Error <> 0 Then Return ""
  if (Int(c, "Error") != 0) return "";
  //| Return packed + c.GetOutput
  return packed + h.Text(h.Call(c, "GetOutput"));
  //| End Function
}

//| Function UnpackRecord(packed As String, dict As String, ByRef record As String) As Boolean
bool UnpackRecord(Host& h, const std::string& packed, const std::string& dict, std::string& record) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  //| record = ""
  record = "";
  //| Dim d As New ZLibDecompressQRT
  Object d = h.NewObject("ZLibDecompressQRT");
  struct Goes {
    Host& h;
    Object o;
    ~Goes() { h.Destroy(o); }
  } goes{h, d};
  //| d.InitZip2(ZLibDecompressQRT.kFormatRaw)
  h.Call(d, "InitZip2", {ClassConstant(h, "ZLibDecompressQRT", "kFormatRaw")});
  //| If dict <> "" And Not d.SetDictionary(dict) Then Return False
  if (!dict.empty() && !h.Call(d, "SetDictionary", {h.Str(dict)}).AsBool()) return false;
  //| If Not d.SetInput(packed) Then Return False
  if (!h.Call(d, "SetInput", {h.Str(packed)}).AsBool()) return false;
  //| Do
  for (int rounds = 0;; ++rounds) {
    EXPECT_LT(rounds, 1000) << "the loop does not end";
    if (rounds >= 1000) return false;
    //| d.ProcessZip
    h.Call(d, "ProcessZip");
    //| record = record + d.GetOutput
    record = record + h.Text(h.Call(d, "GetOutput"));
    //| Loop Until d.Error <> 0
    if (Int(d, "Error") != 0) break;
  }
  //| Return d.Error = ZLibDecompressQRT.kStreamEnd
  return Int(d, "Error") == ClassConstant(h, "ZLibDecompressQRT", "kStreamEnd");
  //| End Function
}

TEST_F(DocExample, recipe_shared_dictionary) {
  const std::string dict =
      "{\"user\": \"\", \"action\": \"login\", \"status\": \"ok\", \"client\": \"web\", \"time\": 17000";
  const std::string record = "{\"user\": \"ada\", \"action\": \"login\", \"status\": \"ok\", "
                             "\"client\": \"web\", \"time\": 1700000123}";
  // The sizes the page gives, and zlib's raw deflate with the same settings.
  EXPECT_EQ(record.size(), 87u);
  const std::string with = PackRecord(h, record, dict), without = PackRecord(h, record, "");
  EXPECT_EQ(with.size(), 16u);
  EXPECT_EQ(without.size(), 71u);
  z_stream s{};
  ASSERT_EQ(deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dict.data()),
                       static_cast<uInt>(dict.size()));
  std::string zlibs(256, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(record.data()));
  s.avail_in = static_cast<uInt>(record.size());
  s.next_out = reinterpret_cast<Bytef*>(zlibs.data());
  s.avail_out = 256;
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  zlibs.resize(s.total_out);
  deflateEnd(&s);
  EXPECT_EQ(with, zlibs);

  std::string back;
  EXPECT_TRUE(UnpackRecord(h, with, dict, back));
  EXPECT_EQ(back, record);
  EXPECT_TRUE(UnpackRecord(h, without, "", back));
  EXPECT_EQ(back, record);
  // Without the dictionary, or with another, the record does not come back.
  EXPECT_FALSE(UnpackRecord(h, with, "", back) && back == record);
  EXPECT_FALSE(UnpackRecord(h, with, dict + "x", back) && back == record);
  // Cut or damaged records fail.
  EXPECT_FALSE(UnpackRecord(h, with.substr(0, with.size() - 1), dict, back));
  std::string damaged = with;
  damaged[0] = static_cast<char>(damaged[0] ^ 0x06);  // a reserved block type
  EXPECT_FALSE(UnpackRecord(h, damaged, dict, back));
  // Many records, each alone: the dictionary pays for itself on every one.
  size_t withTotal = 0, withoutTotal = 0;
  for (int i = 0; i < 50; ++i) {
    const std::string r = "{\"user\": \"user" + std::to_string(i * 7919 % 1000) +
                          "\", \"action\": \"login\", \"status\": \"ok\", \"client\": \"web\", "
                          "\"time\": " + std::to_string(1700000000 + i * 37) + "}";
    const std::string p = PackRecord(h, r, dict);
    EXPECT_TRUE(UnpackRecord(h, p, dict, back));
    EXPECT_EQ(back, r);
    withTotal += p.size();
    withoutTotal += PackRecord(h, r, "").size();
  }
  EXPECT_LT(withTotal * 3, withoutTotal);
}

// Example: remote-check
TEST_F(DocExample, remote_check) {
  Host clickwave = Host::Load(CLICKWAVE_PLUGIN);
  Host& h = clickwave;
  bool listened = false;
  //| Dim remote As New AppleRemoteQRT
  Object remote = h.NewObject("AppleRemoteQRT");
  //| If remote.isRemoteAvailable Then
  if (h.Call(remote, "isRemoteAvailable").AsBool()) {
    //| remote.startListening   ' ButtonPressed would follow
    h.Call(remote, "startListening");
    listened = true;
    //| Else
  } else {
    //| MsgBox "No Apple Remote on this computer: use the keyboard."
    shown.push_back("No Apple Remote on this computer: use the keyboard.");
    //| End If
  }
  //| remote.isListeningToRemote = True   ' ignored: still False
  h.Assign(remote, "isListeningToRemote", true);

  EXPECT_FALSE(listened);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_FALSE(h.Call(remote, "isListeningToRemote").AsBool());
  EXPECT_TRUE(h.Errors().empty());
}

// --- Recipes: host-language functions, each performed by a C++ function of the
// same shape, which the test then calls on whole, cut and damaged input.

// The host language's FolderItem.Length: the file's size, 0 for a file that
// does not exist.
int64_t Length(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<int64_t>(size);
}

// The host language's BinaryStream on a file: OpenAsBinaryFile reads it,
// CreateBinaryFile makes it anew; each gives nullptr (the host's Nil) when the
// file cannot be opened so.
class BinaryStream {
 public:
  static std::unique_ptr<BinaryStream> OpenAsBinaryFile(const fs::path& path) {
    std::error_code ignored;
    if (!fs::is_regular_file(path, ignored)) return nullptr;
    auto stream = std::make_unique<BinaryStream>();
    stream->file_.open(path, std::ios::binary | std::ios::in);
    if (!stream->file_) return nullptr;
    stream->size_ = fs::file_size(path);
    return stream;
  }
  static std::unique_ptr<BinaryStream> CreateBinaryFile(const fs::path& path) {
    auto stream = std::make_unique<BinaryStream>();
    stream->file_.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!stream->file_) return nullptr;
    return stream;
  }
  bool Eof() const { return at_ >= size_; }
  std::string Read(size_t count) {
    std::string bytes(static_cast<size_t>(std::min<uint64_t>(count, size_ - at_)), '\0');
    file_.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    at_ += bytes.size();
    return bytes;
  }
  void Write(const std::string& bytes) {
    file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void Close() { file_.close(); }

 private:
  std::fstream file_;
  uint64_t size_ = 0;
  uint64_t at_ = 0;
};

// The files that the recipes' tests use: whole, cut and damaged gzip files and zlib
// streams of one data, and a file that is not there.
struct RecipeFiles {
  std::string data = test_data::EnglishText(200000, 31) + test_support::RandomBytes(150000, 32);
  std::string member = GzipMember(data, "data.bin");
  std::string stream = test_support::ZlibCompress(data, 6);
  static std::string Damaged(std::string bytes) {
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    return bytes;
  }
};

// Example: recipe-gzip-file
//| Function GzipFile(source As FolderItem, target As FolderItem, level As Integer) As Boolean
bool GzipFile(Host& h, const fs::path& source, const fs::path& target, int32_t level) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  //| Dim input As BinaryStream = source.OpenAsBinaryFile(False)
  std::unique_ptr<BinaryStream> input = BinaryStream::OpenAsBinaryFile(source);
  //| If input = Nil Then Return False
  if (input == nullptr) return false;
  //| Dim gz As New GZipFileQRT
  Object gz = h.NewObject("GZipFileQRT");
  //| If Not gz.Open(target, "wb" + Str(level)) Then
  if (!h.Call(gz, "Open", {h.Folder(target.string()), h.Str("wb" + Str(level))}).AsBool()) {
    //| input.Close
    input->Close();
    //| Return False
    h.Destroy(gz);
    return false;
    //| End If
  }
  //| Dim ok As Boolean = True
  bool ok = true;
  //| While ok And Not input.EOF
  while (ok && !input->Eof()) {
    //| Dim piece As String = input.Read(65536)
    const std::string piece = input->Read(65536);
    //| If LenB(piece) > 0 Then
    if (!piece.empty()) {
      //| gz.Write(piece)
      h.Call(gz, "Write", {h.Str(piece)});
      //| ok = gz.Lasterror = 0
      ok = Int(gz, "Lasterror") == 0;
      //| End If
    }
    //| Wend
  }
  //| input.Close
  input->Close();
  //| gz.Close   ' writes the rest and the gzip trailer
  h.Call(gz, "Close");
  //| Return ok And gz.Lasterror = 0
  const bool result = ok && Int(gz, "Lasterror") == 0;
  h.Destroy(gz);
  return result;
  //| End Function
}

TEST_F(DocExample, recipe_gzip_file) {
  const RecipeFiles files;
  WriteFile(scratch / "data.bin", files.data);
  EXPECT_TRUE(GzipFile(h, scratch / "data.bin", scratch / "data.bin.gz", 9));
  const std::string gz = ReadFile(scratch / "data.bin.gz");
  ASSERT_GT(gz.size(), 18u);
  EXPECT_EQ(static_cast<uint8_t>(gz[8]), 2);  // "maximum compression"
  EXPECT_TRUE(test_support::ZlibReadGzip(scratch / "data.bin.gz") == files.data);

  // An empty file gives an empty gzip member, on a host that passes "" as nil too.
  WriteFile(scratch / "empty", "");
  EXPECT_TRUE(GzipFile(h, scratch / "empty", scratch / "empty.gz", 6));
  EXPECT_EQ(test_support::ZlibReadGzip(scratch / "empty.gz"), "");

  EXPECT_FALSE(GzipFile(h, scratch / "missing", scratch / "missing.gz", 6));
  EXPECT_FALSE(fs::exists(scratch / "missing.gz"));
  EXPECT_FALSE(GzipFile(h, scratch / "data.bin", scratch / "no folder" / "data.bin.gz", 6));
}

// Example: recipe-gunzip-file
//| Function GunzipFile(source As FolderItem, target As FolderItem) As Boolean
bool GunzipFile(Host& h, const fs::path& source, const fs::path& target) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  //| If source.Length < 2 Then Return False   ' no gzip file, or one cut to nothing
  if (Length(source) < 2) return false;
  //| Dim gz As New GZipFileQRT
  Object gz = h.NewObject("GZipFileQRT");
  //| If Not gz.Open(source, "rb") Then Return False
  if (!h.Call(gz, "Open", {h.Folder(source.string()), h.Str("rb")}).AsBool()) {
    h.Destroy(gz);
    return false;
  }
  //| Dim output As BinaryStream = target.CreateBinaryFile("")
  std::unique_ptr<BinaryStream> output = BinaryStream::CreateBinaryFile(target);
  //| If output = Nil Then
  if (output == nullptr) {
    //| gz.Close
    h.Call(gz, "Close");
    //| Return False
    h.Destroy(gz);
    return false;
    //| End If
  }
  //| Do
  int rounds = 0;
  do {
    EXPECT_LT(++rounds, 1000) << "the read loop does not end";
    if (rounds >= 1000) break;
    //| Dim piece As String = gz.Read(65536)
    const std::string piece = h.Text(h.Call(gz, "Read", {65536}));
    //| output.Write(piece)
    output->Write(piece);
    //| If gz.Lasterror <> 0 Then Exit
    if (Int(gz, "Lasterror") != 0) break;
    //| Loop Until gz.EOF
  } while (!h.GetProperty(gz, "EOF").AsBool());
  //| Dim whole As Boolean = gz.ErrorCode = 0 And gz.Lasterror = 0   ' before Close
  const bool whole = Int(gz, "ErrorCode") == 0 && Int(gz, "Lasterror") == 0;
  //| output.Close
  output->Close();
  //| gz.Close
  h.Call(gz, "Close");
  //| Return whole
  h.Destroy(gz);
  return whole;
  //| End Function
}

TEST_F(DocExample, recipe_gunzip_file) {
  const RecipeFiles files;
  struct Case {
    const char* what;
    std::string file;
    bool whole;
  };
  const Case cases[] = {
      {"whole", files.member, true},
      {"two members", files.member + GzipMember("and more", "more"), true},
      {"cut short", files.member.substr(0, files.member.size() / 2), false},
      {"cut in the header", files.member.substr(0, 12), false},
      {"cut to its first byte", files.member.substr(0, 1), false},
      {"cut to no byte", "", false},
      {"damaged", RecipeFiles::Damaged(files.member), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(scratch / "in.gz", c.file);
    fs::remove(scratch / "out");
    EXPECT_EQ(GunzipFile(h, scratch / "in.gz", scratch / "out"), c.whole);
    const std::string out = ReadFile(scratch / "out");
    if (c.whole) {
      EXPECT_TRUE(out == test_support::ZlibReadGzip(scratch / "in.gz"));
      EXPECT_EQ(out.compare(0, files.data.size(), files.data), 0);
    } else {
      EXPECT_LT(out.size(), files.data.size());
      if (c.file.size() < files.member.size()) {
        EXPECT_EQ(files.data.compare(0, out.size(), out), 0) << "what came is the data's start";
      }
    }
  }
  // Bytes after the member that are not zero padding: all the data came, and
  // the file is still not whole.
  WriteFile(scratch / "in.gz", files.member + "GARBAGE");
  EXPECT_FALSE(GunzipFile(h, scratch / "in.gz", scratch / "out"));
  EXPECT_TRUE(ReadFile(scratch / "out") == files.data);
  WriteFile(scratch / "in.gz", files.member + std::string(100, '\0'));
  EXPECT_TRUE(GunzipFile(h, scratch / "in.gz", scratch / "out"));
  EXPECT_TRUE(ReadFile(scratch / "out") == files.data);
  EXPECT_FALSE(GunzipFile(h, scratch / "missing.gz", scratch / "out2"));
  EXPECT_FALSE(fs::exists(scratch / "out2"));
  WriteFile(scratch / "in.gz", files.member);
  EXPECT_FALSE(GunzipFile(h, scratch / "in.gz", scratch / "no folder" / "out"));
}

// Example: recipe-read-gzip-whole
//| Function ReadGzipFile(file As FolderItem, ByRef data As String) As Boolean
bool ReadGzipFile(Host& h, const fs::path& file, std::string& data) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  //| data = ""
  data = "";
  //| If file.Length < 2 Then Return False   ' no gzip file, or one cut to nothing
  if (Length(file) < 2) return false;
  //| Dim gz As New GZipFileQRT
  Object gz = h.NewObject("GZipFileQRT");
  //| If Not gz.Open(file, "rb") Then Return False
  if (!h.Call(gz, "Open", {h.Folder(file.string()), h.Str("rb")}).AsBool()) {
    h.Destroy(gz);
    return false;
  }
  //| While Not gz.EOF
  for (int rounds = 0; !h.GetProperty(gz, "EOF").AsBool(); ++rounds) {
    EXPECT_LT(rounds, 1000) << "the read loop does not end";
    if (rounds >= 1000) break;
    //| data = data + gz.Read(65536)
    data = data + h.Text(h.Call(gz, "Read", {65536}));
    //| If gz.Lasterror <> 0 Then Exit
    if (Int(gz, "Lasterror") != 0) break;
    //| Wend
  }
  //| Dim whole As Boolean = gz.ErrorCode = 0 And gz.Lasterror = 0   ' before Close
  const bool whole = Int(gz, "ErrorCode") == 0 && Int(gz, "Lasterror") == 0;
  //| gz.Close
  h.Call(gz, "Close");
  //| Return whole
  h.Destroy(gz);
  return whole;
  //| End Function
}

TEST_F(DocExample, recipe_read_gzip_whole) {
  const RecipeFiles files;
  // A member of stored blocks, so that a cut can be put at a known data offset.
  std::string stored;
  {
    z_stream s{};
    ASSERT_EQ(deflateInit2(&s, 0, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    stored.resize(deflateBound(&s, static_cast<uLong>(files.data.size())));
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(files.data.data()));
    s.avail_in = static_cast<uInt>(files.data.size());
    s.next_out = reinterpret_cast<Bytef*>(stored.data());
    s.avail_out = static_cast<uInt>(stored.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    stored.resize(s.total_out);
    deflateEnd(&s);
  }
  struct Case {
    const char* what;
    std::string file;
    bool whole;
    std::string data;  // what comes, in full, when it is known
  };
  const Case cases[] = {
      {"whole", files.member, true, files.data},
      {"two members", files.member + GzipMember("and more", "more"), true, files.data + "and more"},
      {"not gzip: read as it stands", files.data, true, files.data},
      {"cut short", files.member.substr(0, files.member.size() * 3 / 4), false, ""},
      {"cut in the header", files.member.substr(0, 4), false, ""},
      {"cut to its first byte", files.member.substr(0, 1), false, ""},
      {"cut to no byte", "", false, ""},
      {"bytes after the member", files.member + "GARBAGE", false, files.data},
      // Header, a 65535-byte block, 1 byte of the next: two bytes into the second
      // Read, where its 65536 bytes cannot all come.
      {"cut inside the second Read", stored.substr(0, 10 + 5 + 65535 + 5 + 2), false,
       files.data.substr(0, 65535 + 2)},
      // Right after the first Read's 65536 bytes: that Read is whole, and the next
      // one meets the cut with nothing to give (Lasterror -1, ErrorCode -5). zlib
      // 1.2.13 reads this file as whole and shorter; the plug-in's zlib is mended.
      {"cut right after a full Read", stored.substr(0, 10 + 5 + 65535 + 5 + 1), false,
       files.data.substr(0, 65535 + 1)},
      {"damaged", RecipeFiles::Damaged(files.member), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(scratch / "in.gz", c.file);
    std::string data = "stale";
    EXPECT_EQ(ReadGzipFile(h, scratch / "in.gz", data), c.whole);
    if (!c.data.empty()) EXPECT_TRUE(data == c.data) << data.size() << " bytes";
    if (c.data.empty()) EXPECT_LT(data.size(), files.data.size());
  }
  std::string data = "stale";
  EXPECT_FALSE(ReadGzipFile(h, scratch / "missing.gz", data));
  EXPECT_EQ(data, "");
}

// Example: recipe-compress-file
//| Function CompressFile(source As FolderItem, target As FolderItem, level As Integer) As Boolean
bool CompressFile(Host& h, const fs::path& source, const fs::path& target, int32_t level) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  //| Dim input As BinaryStream = source.OpenAsBinaryFile(False)
  std::unique_ptr<BinaryStream> input = BinaryStream::OpenAsBinaryFile(source);
  //| If input = Nil Then Return False
  if (input == nullptr) return false;
  //| Dim output As BinaryStream = target.CreateBinaryFile("")
  std::unique_ptr<BinaryStream> output = BinaryStream::CreateBinaryFile(target);
  //| If output = Nil Then
  if (output == nullptr) {
    //| input.Close
    input->Close();
    //| Return False
    return false;
    //| End If
  }
  //| Dim c As New ZLibCompressQRT
  Object c = h.NewObject("ZLibCompressQRT");
  //| c.InitZip(level)
  h.Call(c, "InitZip", {level});
  //| While c.Error = 0 And Not input.EOF
  while (Int(c, "Error") == 0 && !input->Eof()) {
    //| If c.SetInput(input.Read(65536)) Then
    if (h.Call(c, "SetInput", {h.Str(input->Read(65536))}).AsBool()) {
      //| Do
      do {
        //| c.ProcessZip
        h.Call(c, "ProcessZip");
        //| output.Write(c.GetOutput)
        output->Write(h.Text(h.Call(c, "GetOutput")));
        //| Loop Until c.InputAvail = 0 Or c.Error <> 0
      } while (!(h.Call(c, "InputAvail").AsInt() == 0 || Int(c, "Error") != 0));
      //| End If
    }
    //| Wend
  }
  //| Do   ' the end: until the stream is complete (0) or fails
  int rounds = 0;
  do {
    EXPECT_LT(++rounds, 1000) << "the end loop does not end";
    if (rounds >= 1000) break;
    //| output.Write(c.GetOutput)
    output->Write(h.Text(h.Call(c, "GetOutput")));
    //| c.EndZip
    h.Call(c, "EndZip");
    //| Loop Until c.Error <> -5
  } while (!(Int(c, "Error") != -5));
  //| output.Write(c.GetOutput)
  output->Write(h.Text(h.Call(c, "GetOutput")));
  //| input.Close
  input->Close();
  //| output.Close
  output->Close();
  //| Return c.Error = 0
  const bool result = Int(c, "Error") == 0;
  h.Destroy(c);
  return result;
  //| End Function
}

TEST_F(DocExample, recipe_compress_file) {
  const RecipeFiles files;
  WriteFile(scratch / "data.bin", files.data);
  for (int32_t level : {-1, 1, 9}) {
    SCOPED_TRACE(level);
    EXPECT_TRUE(CompressFile(h, scratch / "data.bin", scratch / "data.z", level));
    EXPECT_TRUE(ReadFile(scratch / "data.z") == test_support::ZlibCompress(files.data, level));
  }
  // Stored: the output is larger than the input, a megabyte of it.
  const std::string random = test_support::RandomBytes(1 << 20, 33);
  WriteFile(scratch / "random", random);
  EXPECT_TRUE(CompressFile(h, scratch / "random", scratch / "random.z", 0));
  const std::string stored = ReadFile(scratch / "random.z");
  std::string back(random.size(), '\0');
  uLongf backLength = static_cast<uLongf>(back.size());
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &backLength,
                       reinterpret_cast<const Bytef*>(stored.data()),
                       static_cast<uLong>(stored.size())),
            Z_OK);
  EXPECT_TRUE(backLength == random.size() && back == random);

  WriteFile(scratch / "empty", "");
  EXPECT_TRUE(CompressFile(h, scratch / "empty", scratch / "empty.z", 6));
  EXPECT_TRUE(ReadFile(scratch / "empty.z") == test_support::ZlibCompress("", 6));

  EXPECT_FALSE(CompressFile(h, scratch / "data.bin", scratch / "bad.z", 10));  // no such level
  EXPECT_FALSE(CompressFile(h, scratch / "missing", scratch / "missing.z", 6));
  EXPECT_FALSE(CompressFile(h, scratch / "data.bin", scratch / "no folder" / "data.z", 6));
}

// Example: recipe-decompress-file
//| Function DecompressFile(source As FolderItem, target As FolderItem) As Boolean
bool DecompressFile(Host& h, const fs::path& source, const fs::path& target) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  //| Dim input As BinaryStream = source.OpenAsBinaryFile(False)
  std::unique_ptr<BinaryStream> input = BinaryStream::OpenAsBinaryFile(source);
  //| If input = Nil Then Return False
  if (input == nullptr) return false;
  //| Dim output As BinaryStream = target.CreateBinaryFile("")
  std::unique_ptr<BinaryStream> output = BinaryStream::CreateBinaryFile(target);
  //| If output = Nil Then
  if (output == nullptr) {
    //| input.Close
    input->Close();
    //| Return False
    return false;
    //| End If
  }
  //| Dim d As New ZLibDecompressQRT
  Object d = h.NewObject("ZLibDecompressQRT");
  //| d.InitZip
  h.Call(d, "InitZip");
  //| While d.Error = 0 And Not input.EOF
  while (Int(d, "Error") == 0 && !input->Eof()) {
    //| If d.SetInput(input.Read(65536)) Then
    if (h.Call(d, "SetInput", {h.Str(input->Read(65536))}).AsBool()) {
      //| Do
      do {
        //| d.ProcessZip
        h.Call(d, "ProcessZip");
        //| output.Write(d.GetOutput)
        output->Write(h.Text(h.Call(d, "GetOutput")));
        //| Loop Until d.InputAvail = 0 Or d.Error <> 0
      } while (!(h.Call(d, "InputAvail").AsInt() == 0 || Int(d, "Error") != 0));
      //| End If
    }
    //| Wend
  }
  //| While d.Error = 0   ' all input given: until the end (1) or a failure
  for (int rounds = 0; Int(d, "Error") == 0; ++rounds) {
    EXPECT_LT(rounds, 1000) << "the end loop does not end";
    if (rounds >= 1000) break;
    //| d.ProcessZip
    h.Call(d, "ProcessZip");
    //| output.Write(d.GetOutput)
    output->Write(h.Text(h.Call(d, "GetOutput")));
    //| Wend
  }
  //| Dim whole As Boolean = d.Error = 1
  const bool whole = Int(d, "Error") == 1;
  //| d.EndZip
  h.Call(d, "EndZip");
  //| input.Close
  input->Close();
  //| output.Close
  output->Close();
  //| Return whole
  h.Destroy(d);
  return whole;
  //| End Function
}

TEST_F(DocExample, recipe_decompress_file) {
  const RecipeFiles files;
  // A megabyte of zeros packs into about a kilobyte: one SetInput gives many
  // output buffers' worth, so the inner loop must go round.
  const std::string zeros(1 << 20, '\0');
  struct Case {
    const char* what;
    std::string file;
    bool whole;
    const std::string* data;
  };
  const Case cases[] = {
      {"whole", files.stream, true, &files.data},
      {"whole, with bytes after the stream", files.stream + "trailing", true, &files.data},
      {"zeros", test_support::ZlibCompress(zeros, 9), true, &zeros},
      {"cut short", files.stream.substr(0, files.stream.size() - 10), false, &files.data},
      {"damaged", RecipeFiles::Damaged(files.stream), false, &files.data},
      {"gzip, not zlib", files.member, false, &files.data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(scratch / "in.z", c.file);
    EXPECT_EQ(DecompressFile(h, scratch / "in.z", scratch / "out"), c.whole);
    const std::string out = ReadFile(scratch / "out");
    if (c.whole) {
      EXPECT_TRUE(out == *c.data) << out.size() << " bytes";
    } else {
      EXPECT_FALSE(out == *c.data);
    }
  }
  EXPECT_FALSE(DecompressFile(h, scratch / "missing.z", scratch / "out2"));
}

// Example: recipe-file-crc32
//| Function FileCRC32(file As FolderItem, ByRef crc As Integer) As Boolean
bool FileCRC32(Host& h, const fs::path& file, int32_t& crc) {
  //| crc = 0   ' a new CRC-32 starts at 0
  crc = 0;
  //| Dim input As BinaryStream = file.OpenAsBinaryFile(False)
  std::unique_ptr<BinaryStream> input = BinaryStream::OpenAsBinaryFile(file);
  //| If input = Nil Then Return False
  if (input == nullptr) return false;
  //| While Not input.EOF
  while (!input->Eof()) {
    //| crc = CRC32StringQRT(crc, input.Read(65536))
    crc = h.CallGlobal("CRC32StringQRT", {crc, h.Str(input->Read(65536))}).AsInt();
    //| Wend
  }
  //| input.Close
  input->Close();
  //| Return True
  return true;
  //| End Function
}

TEST_F(DocExample, recipe_file_crc32) {
  int32_t crc = 5;
  WriteFile(scratch / "check", "123456789");
  EXPECT_TRUE(FileCRC32(h, scratch / "check", crc));
  EXPECT_EQ(Hex(crc), "CBF43926");  // the published check value; negative as an Integer
  EXPECT_LT(crc, 0);

  const std::string bytes = test_support::RandomBytes(300000, 34);
  WriteFile(scratch / "file", bytes);
  EXPECT_TRUE(FileCRC32(h, scratch / "file", crc));
  EXPECT_EQ(static_cast<uint32_t>(crc),
            crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));

  WriteFile(scratch / "empty", "");
  EXPECT_TRUE(FileCRC32(h, scratch / "empty", crc));
  EXPECT_EQ(crc, 0);
  crc = 5;
  EXPECT_FALSE(FileCRC32(h, scratch / "missing", crc));
  EXPECT_EQ(crc, 0);
}

// Example: recipe-send-message
//| Function PackMessage(text As String, ByRef message As String) As Boolean
bool PackMessage(Host& h, const std::string& text, std::string& message) {
  //| Dim head As New MemoryBlock(4)
  //| head.LittleEndian = True
  //| head.Long(0) = LenB(text)
  std::string head;
  for (int shift = 0; shift < 32; shift += 8) {
    head.push_back(static_cast<char>(static_cast<uint32_t>(text.size()) >> shift));
  }
  //| message = head.StringValue(0, 4)
  message = head;
  //| If LenB(text) = 0 Then Return True   ' no stream: a length of 0 is the whole message
  if (text.empty()) return true;
  //| Dim packed As String = CompressZLibQRT(text, 6)
  const std::string packed = h.Text(h.CallGlobal("CompressZLibQRT", {h.Str(text), 6}));
  //| message = message + packed
  message = message + packed;
  //| Return LenB(packed) > 0
  return !packed.empty();
  //| End Function
}

//| Function UnpackMessage(message As String, maxLength As Integer, ByRef text As String) As Boolean
bool UnpackMessage(Host& h, const std::string& message, int32_t maxLength, std::string& text) {
  //| text = ""
  text = "";
  //| If LenB(message) < 4 Then Return False
  if (message.size() < 4) return false;
  //| Dim head As MemoryBlock = LeftB(message, 4)
  //| head.LittleEndian = True
  //| Dim length As Integer = head.Long(0)
  uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = bits << 8 | static_cast<uint8_t>(message[i]);
  const int32_t length = static_cast<int32_t>(bits);
  //| If length < 0 Or length > maxLength Then Return False   ' the length came from outside
  if (length < 0 || length > maxLength) return false;
  //| If length = 0 Then Return True
  if (length == 0) return true;
  //| text = DecompressZLibQRT(MidB(message, 5), length)
  text = h.Text(h.CallGlobal("DecompressZLibQRT", {h.Str(message.substr(4)), length}));
  //| Return LenB(text) = length
  return text.size() == static_cast<size_t>(length);
  //| End Function
}

TEST_F(DocExample, recipe_send_message) {
  const std::string text = test_data::EnglishText(50000, 35);
  std::string message;
  ASSERT_TRUE(PackMessage(h, text, message));
  EXPECT_TRUE(message.substr(4) == test_support::ZlibCompress(text, 6));
  std::string received = "stale";
  EXPECT_TRUE(UnpackMessage(h, message, 1 << 20, received));
  EXPECT_TRUE(received == text);

  // Empty text travels as a length of 0 alone, whatever CompressZLibQRT would make of "".
  std::string empty;
  EXPECT_TRUE(PackMessage(h, "", empty));
  EXPECT_EQ(empty, std::string(4, '\0'));
  EXPECT_TRUE(UnpackMessage(h, empty, 100, received));
  EXPECT_EQ(received, "");

  // No memory for the compressed string: False, not a message that cannot be read.
  h.FailBuildString(true);
  std::string failed;
  EXPECT_FALSE(PackMessage(h, text, failed));
  h.FailBuildString(false);

  auto WithLength = [&](uint32_t length) {
    std::string m = message;
    for (int i = 0; i < 4; ++i) m[i] = static_cast<char>(length >> (8 * i));
    return m;
  };
  struct Case {
    const char* what;
    std::string message;
    int32_t maxLength;
  };
  const Case refused[] = {
      {"longer than the receiver takes", message, static_cast<int32_t>(text.size()) - 1},
      {"a length of 2 GB", WithLength(0x7FFFFFFF), 1 << 20},
      {"a negative length", WithLength(0xFFFFFFFF), 1 << 20},
      {"a length too short for the data", WithLength(1000), 1 << 20},
      {"a length longer than the data", WithLength(static_cast<uint32_t>(text.size()) + 1),
       1 << 20},
      {"damaged", message.substr(0, 4) + RecipeFiles::Damaged(message.substr(4)), 1 << 20},
      {"cut short", message.substr(0, message.size() - 1), 1 << 20},
      {"no room for the length", message.substr(0, 3), 1 << 20},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    received = "stale";
    EXPECT_FALSE(UnpackMessage(h, c.message, c.maxLength, received));
  }
}

// Example: recipe-inflate-unknown-length
//| Function InflateUpTo(packed As String, maxLength As Integer, ByRef data As String) As Boolean
bool InflateUpTo(Host& h, const std::string& packed, int32_t maxLength, std::string& data) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  //| data = ""
  data = "";
  //| Dim d As New ZLibDecompressQRT
  Object d = h.NewObject("ZLibDecompressQRT");
  // The host destroys the object when the function returns, by any path.
  struct Goes {
    Host& h;
    Object o;
    ~Goes() { h.Destroy(o); }
  } goes{h, d};
  //| d.InitZip
  h.Call(d, "InitZip");
  //| Dim pos As Integer = 1
  size_t pos = 1;
  //| While d.Error = 0 And pos <= LenB(packed)
  while (Int(d, "Error") == 0 && pos <= packed.size()) {
    //| If Not d.SetInput(MidB(packed, pos, 65536)) Then Exit
    if (!h.Call(d, "SetInput", {h.Str(packed.substr(pos - 1, 65536))}).AsBool()) break;
    //| pos = pos + 65536
    pos = pos + 65536;
    //| Do
    do {
      //| d.ProcessZip
      h.Call(d, "ProcessZip");
      //| data = data + d.GetOutput
      data = data + h.Text(h.Call(d, "GetOutput"));
      //| If LenB(data) > maxLength Then Return False   ' more than you will take: stop now
      if (data.size() > static_cast<size_t>(maxLength)) return false;
      //| Loop Until d.InputAvail = 0 Or d.Error <> 0
    } while (!(h.Call(d, "InputAvail").AsInt() == 0 || Int(d, "Error") != 0));
    //| Wend
  }
  //| While d.Error = 0   ' all input given: until the end (1) or a failure
  for (int rounds = 0; Int(d, "Error") == 0; ++rounds) {
    EXPECT_LT(rounds, 1000) << "the end loop does not end";
    if (rounds >= 1000) break;
    //| d.ProcessZip
    h.Call(d, "ProcessZip");
    //| data = data + d.GetOutput
    data = data + h.Text(h.Call(d, "GetOutput"));
    //| If LenB(data) > maxLength Then Return False
    if (data.size() > static_cast<size_t>(maxLength)) return false;
    //| Wend
  }
  //| Return d.Error = 1
  return Int(d, "Error") == 1;
  //| End Function
}

TEST_F(DocExample, recipe_inflate_unknown_length) {
  const RecipeFiles files;
  std::string data;
  EXPECT_TRUE(InflateUpTo(h, files.stream, 1 << 24, data));
  EXPECT_TRUE(data == files.data);
  EXPECT_TRUE(InflateUpTo(h, files.stream, static_cast<int32_t>(files.data.size()), data));

  // A small message that unpacks to far more than the receiver takes: refused
  // once the output passes the cap, long before the whole of it is made.
  const std::string bomb = test_support::ZlibCompress(std::string(64 << 20, 'a'), 9);
  ASSERT_LT(bomb.size(), 100000u);
  EXPECT_FALSE(InflateUpTo(h, bomb, 1 << 20, data));
  EXPECT_LE(data.size(), (1u << 20) + 131072);

  EXPECT_FALSE(InflateUpTo(h, files.stream, static_cast<int32_t>(files.data.size()) - 1, data));
  EXPECT_FALSE(InflateUpTo(h, files.stream.substr(0, files.stream.size() / 2), 1 << 24, data));
  EXPECT_FALSE(InflateUpTo(h, RecipeFiles::Damaged(files.stream), 1 << 24, data));
  EXPECT_FALSE(InflateUpTo(h, "not zlib data", 1 << 24, data));
  EXPECT_FALSE(InflateUpTo(h, "", 1 << 24, data));
}

// A class constant as the host reads it from the class's records: the number
// after " = " in its declaration.
int32_t ClassConstant(const Host& h, const std::string& cls, const std::string& name) {
  for (const standin::ConstantInfo& k : h.GetClass(cls).constants) {
    if (k.declaration.rfind(name + " = ", 0) == 0) {
      return std::stoi(k.declaration.substr(name.size() + 3));
    }
  }
  ADD_FAILURE() << cls << " declares no " << name;
  return INT32_MIN;
}

// Example: http-body-gzip
TEST_F(DocExample, http_body_gzip) {
  //| Dim body As String = "<html><body><p>Hello, gzip!</p><p>Hello, gzip!</p></body></html>"
  const std::string body = "<html><body><p>Hello, gzip!</p><p>Hello, gzip!</p></body></html>";
  //| Dim packed As String = CompressGZipQRT(body, 9)   ' the body to send
  const std::string packed = Text(h.CallGlobal("CompressGZipQRT", {h.Str(body), 9}));
  //| Dim back As String = DecompressGZipQRT(packed)   ' what the other side reads
  const std::string back = Text(h.CallGlobal("DecompressGZipQRT", {h.Str(packed)}));
  //| If back <> body Then MsgBox "The body did not survive"
  if (back != body) shown.push_back("The body did not survive");
  //| MsgBox Str(LenB(body)) + " bytes sent as " + Str(LenB(packed))
  shown.push_back(Str(static_cast<int32_t>(body.size())) + " bytes sent as " +
                  Str(static_cast<int32_t>(packed.size())));

  ASSERT_EQ(shown.size(), 1u);
  // A gzip member that zlib's own gzip reading takes as the body.
  ScratchFolder files;
  WriteFile(files / "body.gz", packed);
  EXPECT_EQ(test_support::ZlibReadGzip(files / "body.gz"), body);
  EXPECT_LT(packed.size(), body.size());
}

// Example: chat-line
TEST_F(DocExample, chat_line) {
  //| Dim c As New ZLibCompressQRT   ' this end of the connection
  Object c = h.NewObject("ZLibCompressQRT");
  //| Dim d As New ZLibDecompressQRT  ' the other end
  Object d = h.NewObject("ZLibDecompressQRT");
  //| c.InitZip(ZLibCompressQRT.kDefaultCompression)
  h.Call(c, "InitZip", {ClassConstant(h, "ZLibCompressQRT", "kDefaultCompression")});
  //| d.InitZip
  h.Call(d, "InitZip");
  //| Dim wire As String
  std::string wire;
  //| If c.SetInput("Are you there?") Then
  if (h.Call(c, "SetInput", {h.Str("Are you there?")}).AsBool()) {
    //| Do   ' compress and flush: until all of it is out (0) or it fails
    do {
      //| c.FlushZip(ZLibCompressQRT.kSyncFlush)
      h.Call(c, "FlushZip", {ClassConstant(h, "ZLibCompressQRT", "kSyncFlush")});
      //| wire = wire + c.GetOutput
      wire = wire + Text(h.Call(c, "GetOutput"));
      //| Loop Until c.Error <> ZLibCompressQRT.kBufError
    } while (!(Int(c, "Error") != ClassConstant(h, "ZLibCompressQRT", "kBufError")));
    //| End If
  }
  //| If d.SetInput(wire) Then d.ProcessZip   ' what arrived: the bytes sent so far
  if (h.Call(d, "SetInput", {h.Str(wire)}).AsBool()) h.Call(d, "ProcessZip");
  //| MsgBox d.GetOutput   ' Are you there?
  shown.push_back(Text(h.Call(d, "GetOutput")));

  EXPECT_EQ(shown, std::vector<std::string>{"Are you there?"});
  EXPECT_EQ(Int(c, "Error"), Z_OK);
  EXPECT_EQ(Int(d, "Error"), Z_OK);  // more may come: the stream has not ended
  // The bytes sent end in the flush marker, and the stream goes on to a whole one.
  ASSERT_GE(wire.size(), 4u);
  EXPECT_EQ(wire.substr(wire.size() - 4), std::string("\0\0\xff\xff", 4));
  h.Call(c, "EndZip");
  wire += Text(h.Call(c, "GetOutput"));
  EXPECT_EQ(Text(h.CallGlobal("DecompressZLibQRT", {h.Str(wire), 14})), "Are you there?");
}

// A zip archive made for the zip examples, field by field, with zlib's raw deflate:
// entries of `names` and `datas`, stated on 2024-03-09 14:30:00.
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto put16 = [](std::string& s, uint32_t v) { s += static_cast<char>(v & 255), s += static_cast<char>(v >> 8 & 255); };
  auto put32 = [&](std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); };
  std::string out, central;
  for (const auto& [name, data] : entries) {
    std::string stored = test_support::ZlibDeflate(data, 6, -MAX_WBITS);
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                               static_cast<uInt>(data.size())));
    auto fields = [&](std::string& s) {
      put16(s, 20), put16(s, 0), put16(s, 8), put16(s, 14 << 11 | 30 << 5), put16(s, 44 << 9 | 3 << 5 | 9);
      put32(s, crc), put32(s, static_cast<uint32_t>(stored.size())), put32(s, static_cast<uint32_t>(data.size()));
      put16(s, static_cast<uint32_t>(name.size())), put16(s, 0);
    };
    uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50), fields(out), out += name + stored;
    put32(central, 0x02014b50), put16(central, 20), fields(central);
    put16(central, 0), put16(central, 0), put16(central, 0), put32(central, 0), put32(central, offset);
    central += name;
  }
  uint32_t at = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50), put32(out, 0), put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size())), put32(out, static_cast<uint32_t>(central.size()));
  put32(out, at), put16(out, 0);
  return out;
}

// The host's Str of a Double that holds a whole number.
std::string StrD(double value) { return std::to_string(static_cast<long long>(value)); }

// Example: zip-entry-time
//| Function EntryTime(z As ZipArchiveQRT, index As Integer) As String
std::string EntryTime(Host& h, Object z, int32_t index) {
  //| Dim seconds As Double = z.ModificationTime(index)
  const double seconds = h.Call(z, "ModificationTime", {index}).AsDouble();
  //| If seconds < 0 Then Return ""   ' a bad index, or no archive open
  if (seconds < 0) return "";
  //| Dim d As New Date
  //| d.TotalSeconds = seconds
  // The host's Date of those seconds: the civil date from 1904-01-01.
  const long long whole = static_cast<long long>(seconds);
  long long days = whole / 86400 - 24107;  // days since 1970-01-01
  long long z0 = days + 719468, era = z0 / 146097, doe = z0 - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2);
  //| Return Str(d.Year) + "-" + Str(d.Month) + "-" + Str(d.Day) + " " + Str(d.Hour) + ":" + Str(d.Minute)
  return std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day) + " " +
         std::to_string(whole % 86400 / 3600) + ":" + std::to_string(whole % 3600 / 60);
  //| End Function
}

TEST_F(DocExample, zip_entry_time) {
  WriteFile(scratch / "report.zip", ZipOf({{"summary.txt", "All well."}}));
  Object z = h.NewObject("ZipArchiveQRT");
  ASSERT_TRUE(h.Call(z, "Open", {Documents("report.zip"), h.Str("r")}).AsBool());
  EXPECT_EQ(EntryTime(h, z, 0), "2024-3-9 14:30");
  EXPECT_EQ(EntryTime(h, z, 1), "");
  h.Call(z, "Close");
  EXPECT_EQ(EntryTime(h, z, 0), "");
  h.Destroy(z);
}

// Example: zip-list-read
//| Function ZipSummary(file As FolderItem, ByRef listing As String, ByRef summary As String, ByRef why As String) As Boolean
bool ZipSummary(Host& h, const Value& file, std::string& listing, std::string& summary,
                std::string& why) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  auto Prop = [&](Object o, const char* p) { return h.Text(h.GetProperty(o, p)); };
  //| Dim z As New ZipArchiveQRT
  Object z = h.NewObject("ZipArchiveQRT");
  //| If Not z.Open(file, "r") Then
  if (!h.Call(z, "Open", {file, h.Str("r")}).AsBool()) {
    //| why = z.ErrorMessage
    why = Prop(z, "ErrorMessage");
    //| Return False
    h.Destroy(z);
    return false;
    //| End If
  }
  //| listing = ""
  listing = "";
  //| For i As Integer = 0 To z.Count - 1
  for (int32_t i = 0; i <= Int(z, "Count") - 1; ++i) {
    //| listing = listing + z.Name(i) + ": " + Str(z.Size(i)) + " bytes" + EndOfLine
    listing = listing + h.Text(h.Call(z, "Name", {i})) + ": " +
              std::to_string(static_cast<long long>(h.Call(z, "Size", {i}).AsDouble())) +
              " bytes" + "\n";
    //| Next
  }
  //| summary = z.ReadEntry(z.IndexOf("summary.txt"))   ' IndexOf gives -1 when there is none
  summary = h.Text(h.Call(z, "ReadEntry", {h.Call(z, "IndexOf", {h.Str("summary.txt")})}));
  //| Dim ok As Boolean = z.Lasterror = 0
  const bool ok = Int(z, "Lasterror") == 0;
  //| If Not ok Then why = z.ErrorMessage
  if (!ok) why = Prop(z, "ErrorMessage");
  //| z.Close
  h.Call(z, "Close");
  //| Return ok
  h.Destroy(z);
  return ok;
  //| End Function
}

TEST_F(DocExample, zip_list_read) {
  const std::string summary = "Sales rose in March.\n";
  WriteFile(scratch / "report.zip",
            ZipOf({{"figures/march.csv", "month,sales\nmarch,12\n"}, {"summary.txt", summary}}));
  std::string listing, text, why;
  EXPECT_TRUE(ZipSummary(h, Documents("report.zip"), listing, text, why)) << why;
  EXPECT_EQ(listing, "figures/march.csv: 21 bytes\nsummary.txt: 21 bytes\n");
  EXPECT_EQ(text, summary);
  // No summary.txt: the listing, and False with the reason; no archive at all: False.
  WriteFile(scratch / "other.zip", ZipOf({{"notes.txt", "n"}}));
  EXPECT_FALSE(ZipSummary(h, Documents("other.zip"), listing, text, why));
  EXPECT_EQ(listing, "notes.txt: 1 bytes\n");
  EXPECT_FALSE(why.empty());
  WriteFile(scratch / "plain.txt", "no zip archive");
  why.clear();
  EXPECT_FALSE(ZipSummary(h, Documents("plain.txt"), listing, text, why));
  EXPECT_FALSE(why.empty());
}

// Example: zip-create
//| Function BackUpNotes(archive As FolderItem, settings As FolderItem, ByRef why As String) As Boolean
bool BackUpNotes(Host& h, const Value& archive, const Value& settings, std::string& why) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  auto Prop = [&](Object o, const char* p) { return h.Text(h.GetProperty(o, p)); };
  //| Dim z As New ZipArchiveQRT
  Object z = h.NewObject("ZipArchiveQRT");
  //| If Not z.Open(archive, "w") Then
  if (!h.Call(z, "Open", {archive, h.Str("w")}).AsBool()) {
    //| why = z.ErrorMessage
    why = Prop(z, "ErrorMessage");
    //| Return False
    h.Destroy(z);
    return false;
    //| End If
  }
  //| Dim ok As Boolean = z.AddFolder("notes")
  bool ok = h.Call(z, "AddFolder", {h.Str("notes")}).AsBool();
  //| If ok Then ok = z.AddString("notes/today.txt", "Call the printer repair.", ZipArchiveQRT.kBestCompression)
  if (ok) {
    ok = h.Call(z, "AddString", {h.Str("notes/today.txt"), h.Str("Call the printer repair."),
                                 ClassConstant(h, "ZipArchiveQRT", "kBestCompression")})
             .AsBool();
  }
  //| If ok Then ok = z.AddFile("settings.ini", settings, 6)
  if (ok) ok = h.Call(z, "AddFile", {h.Str("settings.ini"), settings, 6}).AsBool();
  //| If Not ok Then
  if (!ok) {
    //| why = z.ErrorMessage
    why = Prop(z, "ErrorMessage");
    //| z.Discard   ' nothing written
    h.Call(z, "Discard");
    //| Return False
    h.Destroy(z);
    return false;
    //| End If
  }
  //| z.Close   ' writes the archive
  h.Call(z, "Close");
  //| why = z.ErrorMessage
  why = Prop(z, "ErrorMessage");
  //| Return z.Lasterror = 0
  const bool written = Int(z, "Lasterror") == 0;
  h.Destroy(z);
  return written;
  //| End Function
}

TEST_F(DocExample, zip_create) {
  WriteFile(scratch / "settings.ini", "[print]\ncopies=2\n");
  std::string why;
  ASSERT_TRUE(BackUpNotes(h, Documents("backup.zip"), Documents("settings.ini"), why)) << why;
  const std::vector<std::pair<std::string, std::string>> want = {
      {"notes/", ""}, {"notes/today.txt", "Call the printer repair."},
      {"settings.ini", "[print]\ncopies=2\n"}};
#if !defined(_WIN32)
  // Read by CPython's zipfile: names and data.
  ASSERT_EQ(RunShell("/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                     "z.testzip(); sys.stdout.buffer.write(b\"|\".join(n.encode() + b\"=\" + "
                     "z.read(n) for n in z.namelist()))' " + Quoted(scratch / "backup.zip") +
                     " > " + Quoted(scratch / "listed")),
            0);
  std::string listed;
  for (const auto& [name, data] : want) listed += (listed.empty() ? "" : "|") + name + "=" + data;
  EXPECT_EQ(ReadFile(scratch / "listed"), listed);
#endif
  Object z = h.NewObject("ZipArchiveQRT");
  ASSERT_TRUE(h.Call(z, "Open", {Documents("backup.zip"), h.Str("r")}).AsBool());
  ASSERT_EQ(Int(z, "Count"), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Text(h.Call(z, "Name", {i})), want[i].first);
    if (i > 0) EXPECT_EQ(Text(h.Call(z, "ReadEntry", {i})), want[i].second);
  }
  h.Call(z, "Close");
  h.Destroy(z);
  // The settings file gone: False with the reason, and the archive as it was.
  const std::string before = ReadFile(scratch / "backup.zip");
  why.clear();
  EXPECT_FALSE(BackUpNotes(h, Documents("backup.zip"), Documents("missing.ini"), why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(ReadFile(scratch / "backup.zip") == before);
}

// Example: zip-extract-all
//| Function UnpackDownload(archive As FolderItem, folder As FolderItem, ByRef why As String) As Boolean
bool UnpackDownload(Host& h, const Value& archive, const Value& folder, std::string& why) {
  auto Prop = [&](Object o, const char* p) { return h.Text(h.GetProperty(o, p)); };
  //| Dim z As New ZipArchiveQRT
  Object z = h.NewObject("ZipArchiveQRT");
  //| If Not z.Open(archive, "r") Then
  if (!h.Call(z, "Open", {archive, h.Str("r")}).AsBool()) {
    //| why = z.ErrorMessage
    why = Prop(z, "ErrorMessage");
    //| Return False
    h.Destroy(z);
    return false;
    //| End If
  }
  //| z.ExtractLimit = 100000000   ' at most 100 MB
  h.SetProperty(z, "ExtractLimit", 100000000.0);
  //| Dim ok As Boolean = z.ExtractAll(folder)
  const bool ok = h.Call(z, "ExtractAll", {folder}).AsBool();
  //| If Not ok Then why = z.ErrorMessage   ' names the entry
  if (!ok) why = Prop(z, "ErrorMessage");
  //| z.Close
  h.Call(z, "Close");
  //| Return ok
  h.Destroy(z);
  return ok;
  //| End Function
}

TEST_F(DocExample, zip_extract_all) {
  WriteFile(scratch / "small.zip", ZipOf({{"readme.txt", "Read me."}, {"data/", ""},
                                         {"data/small.bin", "small"}}));
  fs::create_directory(scratch / "unpacked");
  std::string why;
  EXPECT_TRUE(UnpackDownload(h, Documents("small.zip"), Documents("unpacked"), why)) << why;
  EXPECT_EQ(ReadFile(scratch / "unpacked" / "readme.txt"), "Read me.");
  EXPECT_EQ(ReadFile(scratch / "unpacked" / "data" / "small.bin"), "small");
  // More than 100 MB stated: refused before anything is written, the entry named.
  WriteFile(scratch / "download.zip", ZipOf({{"readme.txt", "Read me."}, {"data/big.bin", std::string(100000001, 'x')},
                                            {"data/small.bin", "small"}}));
  fs::create_directory(scratch / "second");
  EXPECT_FALSE(UnpackDownload(h, Documents("download.zip"), Documents("second"), why));
  EXPECT_NE(why.find("data/big.bin"), std::string::npos) << why;
  EXPECT_TRUE(fs::is_empty(scratch / "second"));
}

// --- Zip recipes ---

// A path from the host's UTF-8 text, the same on every target.
fs::path Utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}
std::string HostPath(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The host language's Len of a String in UTF-8: its characters.
size_t Utf8Length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The host language's ProgressBar: every value it was given, in order.
struct ProgressBar {
  int32_t Maximum = 100;
  int32_t Value = 0;
  std::vector<int32_t> values;
  void Set(int32_t v) {
    Value = v;
    values.push_back(v);
  }
};

// The host language's Split: the parts between each `separator`, at least one.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// Example: recipe-unzip-progress
std::optional<fs::path> ZipTarget(const fs::path& folder, const std::string& name);

//| Function UnzipWithProgress(archive As FolderItem, folder As FolderItem, bar As ProgressBar) As Boolean
bool UnzipWithProgress(Host& h, const fs::path& archive, const fs::path& folder, ProgressBar& bar) {
  //| Dim z As New ZipArchiveQRT
  Object z = h.NewObject("ZipArchiveQRT");
  auto finish = [&](bool result) {
    h.Destroy(z);
    return result;
  };
  //| If Not z.Open(archive, "r") Then Return False
  if (!h.Call(z, "Open", {h.Folder(HostPath(archive)), h.Str("r")}).AsBool()) return finish(false);
  //| Dim total As Double = 0
  double total = 0;
  //| For i As Integer = 0 To z.Count - 1
  for (int32_t i = 0; i <= h.GetProperty(z, "Count").AsInt() - 1; ++i) {
    //| total = total + z.Size(i)
    total = total + h.Call(z, "Size", {i}).AsDouble();
    //| Next
  }
  //| Dim done As Double = 0
  double done = 0;
  //| bar.Maximum = 1000
  bar.Maximum = 1000;
  //| bar.Value = 0
  bar.Set(0);
  //| For i As Integer = 0 To z.Count - 1
  for (int32_t i = 0; i <= h.GetProperty(z, "Count").AsInt() - 1; ++i) {
    //| Dim target As FolderItem = ZipTarget(folder, z.Name(i))
    std::optional<fs::path> target = ZipTarget(folder, h.Text(h.Call(z, "Name", {i})));
    //| Dim ok As Boolean = target <> Nil
    bool ok = target.has_value();
    //| If ok And z.IsFolder(i) Then
    if (ok && h.Call(z, "IsFolder", {i}).AsBool()) {
      //| If Not target.Exists Then target.CreateAsFolder
      if (!fs::exists(*target)) fs::create_directory(*target);
      //| ok = target.Directory
      ok = fs::is_directory(*target);
      //| ElseIf ok Then
    } else if (ok) {
      //| ok = z.ExtractEntry(i, target)   ' through a temporary file: whole and checked, or nothing
      ok = h.Call(z, "ExtractEntry", {i, h.Folder(HostPath(*target))}).AsBool();
      //| End If
    }
    //| If Not ok Then
    if (!ok) {
      //| z.Close
      h.Call(z, "Close");
      //| Return False
      return finish(false);
      //| End If
    }
    //| done = done + z.Size(i)
    done = done + h.Call(z, "Size", {i}).AsDouble();
    //| If total > 0 Then bar.Value = done / total * 1000
    if (total > 0) bar.Set(static_cast<int32_t>(done / total * 1000));
    //| Next
  }
  //| z.Close
  h.Call(z, "Close");
  //| bar.Value = 1000
  bar.Set(1000);
  //| Return True
  return finish(true);
  //| End Function
}

//| ' The file or folder in `folder` that the entry name stands for, making the folders on the way;
//| ' Nil for a name that would lead out of `folder`.
//| Function ZipTarget(folder As FolderItem, name As String) As FolderItem
std::optional<fs::path> ZipTarget(const fs::path& folder, const std::string& name) {
  //| Dim parts() As String = Split(ReplaceAll(name, "\", "/"), "/")
  std::string slashed = name;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::vector<std::string> parts = Split(slashed, '/');
  //| If parts(UBound(parts)) = "" Then parts.Remove(UBound(parts))   ' a folder's final "/"
  if (parts.back().empty()) parts.pop_back();
  //| If UBound(parts) < 0 Then Return Nil
  if (parts.empty()) return std::nullopt;
  //| Dim f As FolderItem = folder
  fs::path f = folder;
  //| For i As Integer = 0 To UBound(parts)
  for (size_t i = 0; i < parts.size(); ++i) {
    //| Dim part As String = parts(i)
    const std::string part = parts[i];
    //| If part = "" Or part = "." Or part = ".." Or InStr(part, ":") > 0 Then Return Nil
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos) {
      return std::nullopt;
    }
    //| f = f.Child(part)
    f = f / Utf8Path(part);
    //| If i < UBound(parts) Then
    if (i < parts.size() - 1) {
      //| If Not f.Exists Then f.CreateAsFolder
      if (!fs::exists(f)) fs::create_directory(f);
      //| If Not f.Directory Then Return Nil
      if (!fs::is_directory(f)) return std::nullopt;
      //| End If
    }
    //| Next
  }
  //| Return f
  return f;
  //| End Function
}

TEST_F(DocExample, recipe_unzip_progress) {
  const std::string big = test_data::EnglishText(300000, 41);
  WriteFile(scratch / "download.zip",
            ZipOf({{"readme.txt", "Read me first.\n"}, {"docs/", ""}, {"docs/manual.txt", big},
                   {"docs/pictures/logo.bin", test_support::RandomBytes(50000, 42)},
                   {"windows\\style.txt", "a Windows tool's separator\n"}}));
  fs::create_directory(scratch / "unpacked");
  ProgressBar bar;
  ASSERT_TRUE(UnzipWithProgress(h, scratch / "download.zip", scratch / "unpacked", bar));
  EXPECT_EQ(ReadFile(scratch / "unpacked" / "readme.txt"), "Read me first.\n");
  EXPECT_TRUE(ReadFile(scratch / "unpacked" / "docs" / "manual.txt") == big);
  EXPECT_TRUE(ReadFile(scratch / "unpacked" / "docs" / "pictures" / "logo.bin") ==
              test_support::RandomBytes(50000, 42));
  EXPECT_EQ(ReadFile(scratch / "unpacked" / "windows" / "style.txt"),
            "a Windows tool's separator\n");
  EXPECT_EQ(bar.Maximum, 1000);
  ASSERT_GE(bar.values.size(), 3u);
  EXPECT_TRUE(std::is_sorted(bar.values.begin(), bar.values.end()));
  EXPECT_EQ(bar.values.back(), 1000);
  EXPECT_GT(bar.values[bar.values.size() / 2], 0);

  // A name that leads out of the folder stops it there; nothing lands outside.
  for (const char* name : {"../escape.txt", "docs/../../escape.txt", "C:escape.txt",
                           "..\\escape.txt", "/"}) {
    SCOPED_TRACE(name);
    fs::remove_all(scratch / "out");
    fs::create_directories(scratch / "out" / "in");
    WriteFile(scratch / "bad.zip", ZipOf({{"first.txt", "first\n"}, {name, "escaped\n"}}));
    EXPECT_FALSE(UnzipWithProgress(h, scratch / "bad.zip", scratch / "out" / "in", bar));
    EXPECT_EQ(ReadFile(scratch / "out" / "in" / "first.txt"), "first\n");
    EXPECT_FALSE(fs::exists(scratch / "out" / "escape.txt"));
    EXPECT_FALSE(fs::exists(scratch / "escape.txt"));
  }
  // A damaged entry: False, the entries before it written, the damaged one not at all.
  std::string damaged = ZipOf({{"ok.txt", "fine\n"}, {"bad.txt", big}});
  damaged[damaged.size() / 2] ^= 0x55;
  WriteFile(scratch / "damaged.zip", damaged);
  fs::create_directory(scratch / "damaged");
  EXPECT_FALSE(UnzipWithProgress(h, scratch / "damaged.zip", scratch / "damaged", bar));
  EXPECT_EQ(ReadFile(scratch / "damaged" / "ok.txt"), "fine\n");
  EXPECT_FALSE(fs::exists(scratch / "damaged" / "bad.txt"));
  EXPECT_FALSE(UnzipWithProgress(h, scratch / "missing.zip", scratch / "damaged", bar));
}

// Example: recipe-zip-entry-progress
//| Function ExtractWithProgress(archive As FolderItem, name As String, target As FolderItem, bar As ProgressBar) As Boolean
bool ExtractWithProgress(Host& h, const fs::path& archive, const std::string& name,
                         const fs::path& target, ProgressBar& bar) {
  auto Int = [&](Object o, const char* p) { return h.GetProperty(o, p).AsInt(); };
  //| Dim z As New ZipArchiveQRT
  Object z = h.NewObject("ZipArchiveQRT");
  //| If Not z.Open(archive, "r") Then Return False
  if (!h.Call(z, "Open", {h.Folder(HostPath(archive)), h.Str("r")}).AsBool()) {
    h.Destroy(z);
    return false;
  }
  //| Dim i As Integer = z.IndexOf(name)
  const int32_t i = h.Call(z, "IndexOf", {h.Str(name)}).AsInt();
  //| If i < 0 Or Not z.OpenEntry(i) Then
  if (i < 0 || !h.Call(z, "OpenEntry", {i}).AsBool()) {
    //| z.Close
    h.Call(z, "Close");
    //| Return False
    h.Destroy(z);
    return false;
    //| End If
  }
  //| Dim output As BinaryStream = target.CreateBinaryFile("")
  std::unique_ptr<BinaryStream> output = BinaryStream::CreateBinaryFile(target);
  //| If output = Nil Then
  if (output == nullptr) {
    //| z.Close
    h.Call(z, "Close");
    //| Return False
    h.Destroy(z);
    return false;
    //| End If
  }
  //| Dim size As Double = z.Size(i)
  const double size = h.Call(z, "Size", {i}).AsDouble();
  //| Dim done As Double = 0
  double done = 0;
  //| bar.Maximum = 1000
  bar.Maximum = 1000;
  //| bar.Value = 0
  bar.Set(0);
  //| Do
  do {
    //| Dim piece As String = z.ReadPiece(1048576)
    const std::string piece = h.Text(h.Call(z, "ReadPiece", {1048576}));
    //| If z.Lasterror <> 0 Or piece = "" Then Exit   ' damage, or the end
    if (Int(z, "Lasterror") != 0 || piece.empty()) break;
    //| output.Write(piece)
    output->Write(piece);
    //| done = done + LenB(piece)
    done = done + static_cast<double>(piece.size());
    //| bar.Value = done / size * 1000
    bar.Set(static_cast<int32_t>(done / size * 1000));
    //| Loop Until z.EntryEOF
  } while (!h.GetProperty(z, "EntryEOF").AsBool());
  //| Dim whole As Boolean = z.Lasterror = 0 And z.EntryEOF
  const bool whole = Int(z, "Lasterror") == 0 && h.GetProperty(z, "EntryEOF").AsBool();
  //| output.Close
  output->Close();
  //| z.Close
  h.Call(z, "Close");
  //| If Not whole Then target.Delete   ' no half-written file
  if (!whole) fs::remove(target);
  //| Return whole
  h.Destroy(z);
  h.DropUnused();
  return whole;
  //| End Function
}

// One entry of several megabytes, a piece of 1 MiB at a time: the file its data, the
// bar moved with each piece to 1000; an empty entry; a damaged one and a missing one
// leave no file.
TEST_F(DocExample, recipe_zip_entry_progress) {
  const std::string big = test_data::EnglishText(4000000, 51) + test_support::RandomBytes(1500000, 52);
  WriteFile(scratch / "video.zip", ZipOf({{"notes.txt", "about the video\n"},
                                         {"media/take1.bin", big}, {"empty.txt", ""}}));
  ProgressBar bar;
  ASSERT_TRUE(ExtractWithProgress(h, scratch / "video.zip", "media/take1.bin",
                                  scratch / "take1.bin", bar));
  EXPECT_TRUE(ReadFile(scratch / "take1.bin") == big);
  EXPECT_EQ(bar.Maximum, 1000);
  // 0, then once per piece: five of 1 MiB and the rest.
  ASSERT_EQ(bar.values.size(), 7u);
  EXPECT_TRUE(std::is_sorted(bar.values.begin(), bar.values.end()));
  EXPECT_EQ(bar.values[0], 0);
  EXPECT_EQ(bar.values[1], static_cast<int32_t>(1048576.0 / big.size() * 1000));
  EXPECT_EQ(bar.values.back(), 1000);

  bar = ProgressBar();
  EXPECT_TRUE(ExtractWithProgress(h, scratch / "video.zip", "empty.txt", scratch / "empty.txt", bar));
  EXPECT_TRUE(fs::exists(scratch / "empty.txt"));
  EXPECT_EQ(fs::file_size(scratch / "empty.txt"), 0u);

  // Damaged data: False, and what was written is gone.
  std::string damaged = ZipOf({{"media/take1.bin", big}});
  damaged[damaged.size() / 2] ^= 0x55;
  WriteFile(scratch / "damaged.zip", damaged);
  EXPECT_FALSE(ExtractWithProgress(h, scratch / "damaged.zip", "media/take1.bin",
                                   scratch / "bad.bin", bar));
  EXPECT_FALSE(fs::exists(scratch / "bad.bin"));
  // No such entry, no such archive: False, and no file made.
  EXPECT_FALSE(ExtractWithProgress(h, scratch / "video.zip", "media/take2.bin",
                                   scratch / "take2.bin", bar));
  EXPECT_FALSE(fs::exists(scratch / "take2.bin"));
  EXPECT_FALSE(ExtractWithProgress(h, scratch / "missing.zip", "media/take1.bin",
                                   scratch / "take2.bin", bar));
  EXPECT_FALSE(fs::exists(scratch / "take2.bin"));
}

// A .docx as Word writes it, in small: its content types, relations and parts.
std::string Docx(const std::string& documentXml) {
  return ZipOf({{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships/>"},
                {"word/document.xml", documentXml},
                {"docProps/core.xml", "<cp:coreProperties><dc:title>Minutes</dc:title>"
                                      "</cp:coreProperties>"},
                {"word/empty.xml", ""}});
}

// Example: recipe-docx-part
//| Function ZipPart(file As FolderItem, part As String, ByRef data As String) As Boolean
bool ZipPart(Host& h, const fs::path& file, const std::string& part, std::string& data) {
  //| Dim z As New ZipArchiveQRT
  Object z = h.NewObject("ZipArchiveQRT");
  auto finish = [&](bool result) {
    h.Destroy(z);
    return result;
  };
  //| If Not z.Open(file, "r") Then Return False
  if (!h.Call(z, "Open", {h.Folder(HostPath(file)), h.Str("r")}).AsBool()) return finish(false);
  //| Dim i As Integer = z.IndexOf(part)
  const int32_t i = h.Call(z, "IndexOf", {h.Str(part)}).AsInt();
  //| If i >= 0 Then data = z.ReadEntry(i)   ' nil for an empty part, with Lasterror 0
  if (i >= 0) data = h.Text(h.Call(z, "ReadEntry", {i}));
  //| Dim ok As Boolean = i >= 0 And z.Lasterror = 0
  const bool ok = i >= 0 && h.GetProperty(z, "Lasterror").AsInt() == 0;
  //| z.Close
  h.Call(z, "Close");
  //| Return ok
  return finish(ok);
  //| End Function
}

TEST_F(DocExample, recipe_docx_part) {
  const std::string xml = "<w:document><w:body><w:p><w:r><w:t>Minutes of the meeting</w:t>"
                          "</w:r></w:p></w:body></w:document>" + std::string(20000, ' ');
  WriteFile(scratch / "minutes.docx", Docx(xml));
  std::string data = "before";
  EXPECT_TRUE(ZipPart(h, scratch / "minutes.docx", "word/document.xml", data));
  EXPECT_EQ(data, xml);
  EXPECT_TRUE(ZipPart(h, scratch / "minutes.docx", "docProps/core.xml", data));
  EXPECT_NE(data.find("<dc:title>Minutes</dc:title>"), std::string::npos);
  EXPECT_TRUE(ZipPart(h, scratch / "minutes.docx", "word/empty.xml", data));
  EXPECT_EQ(data, "");
  data = "kept";
  EXPECT_FALSE(ZipPart(h, scratch / "minutes.docx", "word/Document.xml", data));
  EXPECT_FALSE(ZipPart(h, scratch / "minutes.docx", "word\\document.xml", data));
  EXPECT_EQ(data, "kept");
  // Damaged: the part's bytes changed, so its CRC-32 differs.
  std::string damaged = Docx(xml);
  const size_t at = damaged.find("word/document.xml") + 17 + 5;
  damaged[at] ^= 0x01;
  WriteFile(scratch / "damaged.docx", damaged);
  EXPECT_FALSE(ZipPart(h, scratch / "damaged.docx", "word/document.xml", data));
  WriteFile(scratch / "plain.txt", "not a zip archive");
  EXPECT_FALSE(ZipPart(h, scratch / "plain.txt", "word/document.xml", data));
  EXPECT_FALSE(ZipPart(h, scratch / "missing.docx", "word/document.xml", data));
}

// The host's FolderItem.Item(1 .. Count) of a folder: its items, in name order.
std::vector<fs::path> FolderItems(const fs::path& folder) {
  std::vector<fs::path> items;
  for (const auto& item : fs::directory_iterator(folder)) items.push_back(item.path());
  std::sort(items.begin(), items.end());
  return items;
}

// Example: recipe-zip-folder
bool AddFolderItems(Host& h, Object z, const fs::path& folder, const std::string& prefix,
                    int32_t level);

//| Function ZipFolder(folder As FolderItem, archive As FolderItem, level As Integer) As Boolean
bool ZipFolder(Host& h, const fs::path& folder, const fs::path& archive, int32_t level) {
  //| Dim z As New ZipArchiveQRT
  Object z = h.NewObject("ZipArchiveQRT");
  auto finish = [&](bool result) {
    h.Destroy(z);
    return result;
  };
  //| If Not z.Open(archive, "w") Then Return False
  if (!h.Call(z, "Open", {h.Folder(HostPath(archive)), h.Str("w")}).AsBool()) return finish(false);
  //| If Not AddFolderItems(z, folder, "", level) Then
  if (!AddFolderItems(h, z, folder, "", level)) {
    //| z.Discard   ' nothing written: an existing archive stays as it was
    h.Call(z, "Discard");
    //| Return False
    return finish(false);
    //| End If
  }
  //| z.Close   ' reads the files and writes the archive
  h.Call(z, "Close");
  //| Return z.Lasterror = 0
  return finish(h.GetProperty(z, "Lasterror").AsInt() == 0);
  //| End Function
}

//| Function AddFolderItems(z As ZipArchiveQRT, folder As FolderItem, prefix As String, level As Integer) As Boolean
bool AddFolderItems(Host& h, Object z, const fs::path& folder, const std::string& prefix,
                    int32_t level) {
  const std::vector<fs::path> items = FolderItems(folder);
  //| For i As Integer = 1 To folder.Count
  for (size_t i = 1; i <= items.size(); ++i) {
    //| Dim item As FolderItem = folder.Item(i)
    const fs::path item = items[i - 1];
    const std::string name = HostPath(item.filename());
    //| If item.Directory Then
    if (fs::is_directory(item)) {
      //| If Not z.AddFolder(prefix + item.Name + "/") Then Return False
      if (!h.Call(z, "AddFolder", {h.Str(prefix + name + "/")}).AsBool()) return false;
      //| If Not AddFolderItems(z, item, prefix + item.Name + "/", level) Then Return False
      if (!AddFolderItems(h, z, item, prefix + name + "/", level)) return false;
      //| ElseIf Not z.AddFile(prefix + item.Name, item, level) Then
    } else if (!h.Call(z, "AddFile", {h.Str(prefix + name), h.Folder(HostPath(item)), level})
                    .AsBool()) {
      //| Return False
      return false;
      //| End If
    }
    //| Next
  }
  //| Return True
  return true;
  //| End Function
}

TEST_F(DocExample, recipe_zip_folder) {
  const fs::path folder = scratch / "project";
  fs::create_directories(folder / "notes" / "old");
  fs::create_directories(folder / "empty");
  const std::string report = test_data::EnglishText(120000, 43);
  WriteFile(folder / "report.txt", report);
  WriteFile(folder / "notes" / "today.txt", "Call the printer repair.\n");
  WriteFile(folder / "notes" / "old" / "2023.txt", "");
  WriteFile(folder / Utf8Path("r\xc3\xa9sum\xc3\xa9.txt"), "caf\xc3\xa9\n");
  WriteFile(scratch / "project.zip", "an older archive");
  for (int32_t level : {0, 6}) {
    SCOPED_TRACE(level);
    ASSERT_TRUE(ZipFolder(h, folder, scratch / "project.zip", level));
    Object z = h.NewObject("ZipArchiveQRT");
    ASSERT_TRUE(h.Call(z, "Open", {h.Folder(HostPath(scratch / "project.zip")), h.Str("r")})
                    .AsBool());
    std::map<std::string, std::string> entries;
    for (int32_t i = 0; i < h.GetProperty(z, "Count").AsInt(); ++i) {
      entries[h.Text(h.Call(z, "Name", {i}))] = h.Text(h.Call(z, "ReadEntry", {i}));
    }
    const int32_t reportIndex = h.Call(z, "IndexOf", {h.Str("report.txt")}).AsInt();
    EXPECT_EQ(h.Call(z, "Method", {reportIndex}).AsInt(), level == 0 ? 0 : 8);
    h.Destroy(z);
    const std::map<std::string, std::string> expected = {
        {"empty/", ""}, {"notes/", ""}, {"notes/old/", ""}, {"notes/old/2023.txt", ""},
        {"notes/today.txt", "Call the printer repair.\n"}, {"report.txt", report},
        {"r\xc3\xa9sum\xc3\xa9.txt", "caf\xc3\xa9\n"}};
    EXPECT_TRUE(entries == expected);
  }
#if !defined(_WIN32)
  // A file that cannot be added (a link to nothing): False, the old archive as it was.
  const std::string before = ReadFile(scratch / "project.zip");
  fs::create_symlink(scratch / "nothing", folder / "notes" / "dangling.txt");
  EXPECT_FALSE(ZipFolder(h, folder, scratch / "project.zip", 6));
  EXPECT_TRUE(ReadFile(scratch / "project.zip") == before);
#endif
}

// Example: recipe-zip-add-file
//| Function AddToZip(archive As FolderItem, file As FolderItem, name As String) As Boolean
bool AddToZip(Host& h, const fs::path& archive, const fs::path& file, const std::string& name) {
  //| Dim z As New ZipArchiveQRT
  Object z = h.NewObject("ZipArchiveQRT");
  auto finish = [&](bool result) {
    h.Destroy(z);
    return result;
  };
  //| If Not z.Open(archive, "a") Then Return False
  if (!h.Call(z, "Open", {h.Folder(HostPath(archive)), h.Str("a")}).AsBool()) return finish(false);
  //| If Not z.AddFile(name, file, ZipArchiveQRT.kDefaultCompression) Then
  if (!h.Call(z, "AddFile", {h.Str(name), h.Folder(HostPath(file)), -1}).AsBool()) {
    //| z.Discard
    h.Call(z, "Discard");
    //| Return False
    return finish(false);
    //| End If
  }
  //| z.Close   ' the changed archive replaces the old one only once it is complete
  h.Call(z, "Close");
  //| Return z.Lasterror = 0
  return finish(h.GetProperty(z, "Lasterror").AsInt() == 0);
  //| End Function
}

TEST_F(DocExample, recipe_zip_add_file) {
  const std::string manual = test_data::EnglishText(80000, 44);
  WriteFile(scratch / "logs.zip", ZipOf({{"manual.txt", manual}, {"logs/monday.log", "Monday\n"}}));
  const std::string today = test_data::EnglishText(30000, 45);
  WriteFile(scratch / "today.log", today);
  ASSERT_TRUE(AddToZip(h, scratch / "logs.zip", scratch / "today.log", "logs/today.log"));
  WriteFile(scratch / "monday.log", "Monday, corrected\n");
  ASSERT_TRUE(AddToZip(h, scratch / "logs.zip", scratch / "monday.log", "logs/monday.log"));
  Object z = h.NewObject("ZipArchiveQRT");
  ASSERT_TRUE(h.Call(z, "Open", {h.Folder(HostPath(scratch / "logs.zip")), h.Str("r")}).AsBool());
  std::map<std::string, std::string> entries;
  for (int32_t i = 0; i < h.GetProperty(z, "Count").AsInt(); ++i) {
    entries[h.Text(h.Call(z, "Name", {i}))] = h.Text(h.Call(z, "ReadEntry", {i}));
  }
  h.Destroy(z);
  EXPECT_TRUE(entries == (std::map<std::string, std::string>{{"manual.txt", manual},
                                                             {"logs/monday.log", "Monday, corrected\n"},
                                                             {"logs/today.log", today}}));
  // A file that is not there, an archive that is not there or not a zip archive: False, and
  // the archive as it was.
  const std::string before = ReadFile(scratch / "logs.zip");
  EXPECT_FALSE(AddToZip(h, scratch / "logs.zip", scratch / "missing.log", "logs/missing.log"));
  EXPECT_TRUE(ReadFile(scratch / "logs.zip") == before);
  EXPECT_FALSE(AddToZip(h, scratch / "missing.zip", scratch / "today.log", "today.log"));
  EXPECT_FALSE(fs::exists(scratch / "missing.zip"));
  WriteFile(scratch / "plain.txt", "not a zip archive");
  EXPECT_FALSE(AddToZip(h, scratch / "plain.txt", scratch / "today.log", "today.log"));
  EXPECT_EQ(ReadFile(scratch / "plain.txt"), "not a zip archive");
}

// The program's own dialog of the password recipe: gives the passwords the test
// lined up, one per call ("" once they run out, as a user who cancels), and notes
// each question.
struct PasswordDialog {
  std::vector<std::string> answers;
  std::vector<std::pair<std::string, bool>> asked;  // the archive's name, and `again`
  std::string Ask(const std::string& name, bool again) {
    asked.push_back({name, again});
    if (asked.size() > answers.size()) return "";
    return answers[asked.size() - 1];
  }
};

// Example: recipe-zip-password-download
//| Function UnpackProtected(archive As FolderItem, folder As FolderItem, ByRef why As String) As Boolean
bool UnpackProtected(Host& h, const fs::path& archive, const fs::path& folder, std::string& why,
                     PasswordDialog& dialog) {
  auto Lasterror = [&](Object o) { return h.GetProperty(o, "Lasterror").AsInt(); };
  //| Dim z As New ZipArchiveQRT
  Object z = h.NewObject("ZipArchiveQRT");
  auto finish = [&](bool result) {
    h.Destroy(z);
    return result;
  };
  //| If Not z.Open(archive, "r") Then
  if (!h.Call(z, "Open", {h.Folder(HostPath(archive)), h.Str("r")}).AsBool()) {
    //| why = z.ErrorMessage
    why = h.Text(h.GetProperty(z, "ErrorMessage"));
    //| Return False
    return finish(false);
    //| End If
  }
  //| For tries As Integer = 0 To 3
  for (int tries = 0; tries <= 3; ++tries) {
    //| If z.ExtractAll(folder) Then
    if (h.Call(z, "ExtractAll", {h.Folder(HostPath(folder))}).AsBool()) {
      //| z.Close   ' also clears the password
      h.Call(z, "Close");
      //| Return True
      return finish(true);
      //| End If
    }
    //| If (z.Lasterror <> 26 And z.Lasterror <> 27) Or tries = 3 Then Exit
    if ((Lasterror(z) != 26 && Lasterror(z) != 27) || tries == 3) break;
    //| Dim password As String = AskPassword(archive.Name, z.Lasterror = 27)
    const std::string password = dialog.Ask(HostPath(archive.filename()), Lasterror(z) == 27);
    //| If password = "" Then Exit   ' the user cancelled
    if (password.empty()) break;
    //| Call z.SetPassword(password)
    h.Call(z, "SetPassword", {h.Str(password)});
    //| Next
  }
  //| why = z.ErrorMessage
  why = h.Text(h.GetProperty(z, "ErrorMessage"));
  //| z.Close
  h.Call(z, "Close");
  //| Return False
  return finish(false);
  //| End Function
}

// Example: recipe-zip-for-customer
//| Function ZipForCustomer(files() As FolderItem, archive As FolderItem, password As String, ByRef why As String) As Boolean
bool ZipForCustomer(Host& h, const std::vector<fs::path>& files, const fs::path& archive,
                    const std::string& password, std::string& why) {
  //| If Len(password) < 12 Then
  if (Utf8Length(password) < 12) {
    //| why = "the password needs 12 characters or more"
    why = "the password needs 12 characters or more";
    //| Return False
    return false;
    //| End If
  }
  //| Dim z As New ZipArchiveQRT
  Object z = h.NewObject("ZipArchiveQRT");
  auto finish = [&](bool result) {
    h.Destroy(z);
    return result;
  };
  //| If Not z.Open(archive, "w") Then
  if (!h.Call(z, "Open", {h.Folder(HostPath(archive)), h.Str("w")}).AsBool()) {
    //| why = z.ErrorMessage
    why = h.Text(h.GetProperty(z, "ErrorMessage"));
    //| Return False
    return finish(false);
    //| End If
  }
  //| z.Encryption = ZipArchiveQRT.kEncryptionAES256   ' the default, said for the reader
  h.SetProperty(z, "Encryption", 259);
  //| Dim ok As Boolean = z.SetPassword(password)
  bool ok = h.Call(z, "SetPassword", {h.Str(password)}).AsBool();
  //| For i As Integer = 0 To UBound(files)
  for (size_t i = 0; i < files.size(); ++i) {
    //| If ok Then ok = z.AddFile(files(i).Name, files(i), ZipArchiveQRT.kDefaultCompression)
    if (ok) {
      ok = h.Call(z, "AddFile", {h.Str(HostPath(files[i].filename())), h.Folder(HostPath(files[i])), -1})
               .AsBool();
    }
    //| Next
  }
  //| If Not ok Then
  if (!ok) {
    //| why = z.ErrorMessage
    why = h.Text(h.GetProperty(z, "ErrorMessage"));
    //| z.Discard   ' nothing written, and the password cleared
    h.Call(z, "Discard");
    //| Return False
    return finish(false);
    //| End If
  }
  //| z.Close   ' encrypts and writes every entry, then clears the password
  h.Call(z, "Close");
  //| why = z.ErrorMessage
  why = h.Text(h.GetProperty(z, "ErrorMessage"));
  //| Return z.Lasterror = 0
  return finish(h.GetProperty(z, "Lasterror").AsInt() == 0);
  //| End Function
}

TEST_F(DocExample, recipe_zip_for_customer) {
  const std::string report = test_data::EnglishText(40000, 46);
  WriteFile(scratch / "report.txt", report);
  WriteFile(scratch / "figures.csv", "1,2,3\n");
  const std::string password = "correct horse battery";
  std::string why;
  ASSERT_TRUE(ZipForCustomer(h, {scratch / "report.txt", scratch / "figures.csv"},
                             scratch / "for customer.zip", password, why)) << why;
  // Every entry AES-256: none reads without the password, both with it.
  Object z = h.NewObject("ZipArchiveQRT");
  ASSERT_TRUE(h.Call(z, "Open", {h.Folder(HostPath(scratch / "for customer.zip")), h.Str("r")})
                  .AsBool());
  ASSERT_EQ(h.GetProperty(z, "Count").AsInt(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(h.Call(z, "IsEncrypted", {i}).AsBool());
    EXPECT_TRUE(h.Call(z, "ReadEntry", {i}).IsNil());
    EXPECT_EQ(h.GetProperty(z, "Lasterror").AsInt(), 26);
  }
  h.Call(z, "SetPassword", {h.Str(password)});
  EXPECT_EQ(h.Text(h.Call(z, "ReadEntry", {h.Call(z, "IndexOf", {h.Str("report.txt")})})), report);
  h.Destroy(z);
  // A short password, and a file that is not there: False, nothing written.
  EXPECT_FALSE(ZipForCustomer(h, {scratch / "report.txt"}, scratch / "short.zip", "eleven char", why));
  EXPECT_NE(why.find("12 characters"), std::string::npos);
  EXPECT_FALSE(fs::exists(scratch / "short.zip"));
  EXPECT_FALSE(ZipForCustomer(h, {scratch / "report.txt", scratch / "missing.txt"},
                              scratch / "missing.zip", password, why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(fs::exists(scratch / "missing.zip"));
}

TEST_F(DocExample, recipe_zip_password_download) {
  const std::string report = test_data::EnglishText(30000, 47);
  WriteFile(scratch / "report.txt", report);
  const std::string password = "tr0ub4dor & 3, twice";
  std::string why;
  ASSERT_TRUE(ZipForCustomer(h, {scratch / "report.txt"}, scratch / "download.zip", password, why));
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    bool unpacked;
    std::vector<bool> againAsked;  // each question's `again`
    int code;                      // in `why` when it fails
  };
  const Case cases[] = {
      {"right at the first question", {password}, true, {false}, 0},
      {"wrong, then right", {"tr0ub4dor", password}, true, {false, true}, 0},
      {"wrong three times", {"a", "b", "c"}, false, {false, true, true}, 27},
      {"cancelled", {}, false, {false}, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = scratch / c.what;
    fs::create_directories(folder);
    PasswordDialog dialog{c.answers, {}};
    why.clear();
    EXPECT_EQ(UnpackProtected(h, scratch / "download.zip", folder, why, dialog), c.unpacked) << why;
    ASSERT_EQ(dialog.asked.size(), c.againAsked.size());
    for (size_t i = 0; i < dialog.asked.size(); ++i) {
      EXPECT_EQ(dialog.asked[i].first, "download.zip");
      EXPECT_EQ(dialog.asked[i].second, c.againAsked[i]) << "question " << i;
    }
    if (c.unpacked) {
      EXPECT_EQ(ReadFile(folder / "report.txt"), report);
    } else {
      EXPECT_TRUE(fs::is_empty(folder));
      EXPECT_NE(why.find(c.code == 27 ? "Wrong password" : "no password"), std::string::npos)
          << why;
    }
  }
  // No encryption: no question. Damage: none either, and the damage in `why`.
  WriteFile(scratch / "plain.zip", ZipOf({{"readme.txt", "Read me."}}));
  fs::create_directories(scratch / "plain");
  PasswordDialog none{{}, {}};
  EXPECT_TRUE(UnpackProtected(h, scratch / "plain.zip", scratch / "plain", why, none)) << why;
  EXPECT_TRUE(none.asked.empty());
  std::string damaged = ReadFile(scratch / "download.zip");
  // A byte of the entry's encrypted data, past its salt and password check.
  const size_t data = 30 + (static_cast<uint8_t>(damaged[26]) | static_cast<uint8_t>(damaged[27]) << 8) +
                      (static_cast<uint8_t>(damaged[28]) | static_cast<uint8_t>(damaged[29]) << 8);
  damaged[data + 18 + 100] ^= 0x55;
  WriteFile(scratch / "damaged.zip", damaged);
  fs::create_directories(scratch / "damaged");
  PasswordDialog right{{password}, {}};
  EXPECT_FALSE(UnpackProtected(h, scratch / "damaged.zip", scratch / "damaged", why, right));
  EXPECT_EQ(right.asked.size(), 1u);
  EXPECT_NE(why.find("report.txt"), std::string::npos) << why;
  EXPECT_TRUE(fs::is_empty(scratch / "damaged"));
}

// Example: recipe-extract-but-links
//| Function ExtractAllButLinks(archive As FolderItem, target As FolderItem) As Boolean
bool ExtractAllButLinks(Host& h, const fs::path& temporary, const fs::path& archive,
                        const fs::path& target) {
  //| Dim copy As FolderItem = SpecialFolder.Temporary.Child("without-links.zip")
  const fs::path copy = temporary / "without-links.zip";
  //| If copy.Exists Then copy.Delete
  if (fs::exists(copy)) fs::remove(copy);
  //| archive.CopyFileTo(copy)
  std::error_code failed;  // as the host's CopyFileTo: no copy, and LastErrorCode set
  fs::copy_file(archive, copy, failed);
  //| Dim z As New ZipArchiveQRT
  Object z = h.NewObject("ZipArchiveQRT");
  //| Dim done As Boolean = False
  bool done = false;
  //| If z.Open(copy, "a") Then
  if (h.Call(z, "Open", {h.Folder(HostPath(copy)), h.Str("a")}).AsBool()) {
    //| For i As Integer = z.Count - 1 DownTo 0
    for (int32_t i = h.GetProperty(z, "Count").AsInt() - 1; i >= 0; --i) {
      //| If z.IsLink(i) Then Call z.Delete(i)
      if (h.Call(z, "IsLink", {i}).AsBool()) h.Call(z, "Delete", {i});
      //| Next
    }
    //| z.Close   ' writes the copy without its links
    h.Call(z, "Close");
    //| If z.Lasterror = 0 And z.Open(copy, "r") Then
    if (h.GetProperty(z, "Lasterror").AsInt() == 0 &&
        h.Call(z, "Open", {h.Folder(HostPath(copy)), h.Str("r")}).AsBool()) {
      //| done = z.ExtractAll(target)
      done = h.Call(z, "ExtractAll", {h.Folder(HostPath(target))}).AsBool();
      //| z.Close
      h.Call(z, "Close");
      //| End If
    }
    //| End If
  }
  //| If copy.Exists Then copy.Delete
  if (fs::exists(copy)) fs::remove(copy);
  //| Return done
  h.Destroy(z);
  return done;
  //| End Function
}

// A Unix link entry, as zip -y stores one: mode 0120777, the target as its data.
zip_test_data::Entry LinkEntry(const std::string& name, const std::string& target) {
  zip_test_data::Entry e;
  e.name = name;
  e.data = target;
  e.method = 0;
  e.madeBy = (3 << 8) | 20;
  e.externalAttributes = 0120777u << 16;
  return e;
}

zip_test_data::Entry FileEntry(const std::string& name, const std::string& data) {
  zip_test_data::Entry e;
  e.name = name;
  e.data = data;
  return e;
}

TEST_F(DocExample, recipe_extract_but_links) {
  fs::create_directories(scratch / "tmp");
  const std::string archive = zip_test_data::Archive(
      {FileEntry("readme.txt", "Read me."), LinkEntry("up", "../outside"),
       FileEntry("docs/", ""), FileEntry("docs/a.txt", "a"), LinkEntry("docs/inner", "../readme.txt")});
  WriteFile(scratch / "links.zip", archive);
  fs::create_directory(scratch / "out");
  // ExtractAll alone refuses the archive; the recipe writes all but the links.
  {
    Object z = h.NewObject("ZipArchiveQRT");
    ASSERT_TRUE(h.Call(z, "Open", {h.Folder(HostPath(scratch / "links.zip")), h.Str("r")}).AsBool());
    EXPECT_FALSE(h.Call(z, "ExtractAll", {h.Folder(HostPath(scratch / "out"))}).AsBool());
    h.Destroy(z);
  }
  EXPECT_TRUE(fs::is_empty(scratch / "out"));
  EXPECT_TRUE(ExtractAllButLinks(h, scratch / "tmp", scratch / "links.zip", scratch / "out"));
  std::vector<std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(scratch / "out")) {
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(item.path())));
    tree.push_back(fs::relative(item.path(), scratch / "out").generic_string() +
                   (item.is_directory() ? "/" : "=" + ReadFile(item.path())));
  }
  std::sort(tree.begin(), tree.end());
  EXPECT_EQ(tree, (std::vector<std::string>{"docs/", "docs/a.txt=a", "readme.txt=Read me."}));
  // The archive as it was, and no copy left behind.
  EXPECT_TRUE(ReadFile(scratch / "links.zip") == archive);
  EXPECT_TRUE(fs::is_empty(scratch / "tmp"));
  // Every other check of ExtractAll still holds: a name that leaves the folder is refused.
  WriteFile(scratch / "evil.zip", zip_test_data::Archive({LinkEntry("l", "x"),
                                                          FileEntry("../evil.txt", "e")}));
  fs::create_directory(scratch / "second");
  EXPECT_FALSE(ExtractAllButLinks(h, scratch / "tmp", scratch / "evil.zip", scratch / "second"));
  EXPECT_TRUE(fs::is_empty(scratch / "second"));
  EXPECT_FALSE(fs::exists(scratch / "evil.txt"));
  EXPECT_TRUE(fs::is_empty(scratch / "tmp"));
  // No such archive, or no zip archive: False, nothing written, no copy left.
  EXPECT_FALSE(ExtractAllButLinks(h, scratch / "tmp", scratch / "missing.zip", scratch / "second"));
  WriteFile(scratch / "plain.txt", "not a zip archive");
  EXPECT_FALSE(ExtractAllButLinks(h, scratch / "tmp", scratch / "plain.txt", scratch / "second"));
  EXPECT_TRUE(fs::is_empty(scratch / "second"));
  EXPECT_TRUE(fs::is_empty(scratch / "tmp"));
}

}  // namespace
