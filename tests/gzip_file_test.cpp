// GZipFileQRT through the stand-in host on the built Presspack: its records, the
// lifecycle and sticky Lasterror, reads and writes, gzip interoperation, damaged
// input, and the guard that keeps an overwritten Handle away from zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "standin_host.h"
#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using standin::Host;
using standin::Object;
using standin::Value;
using test_support::RandomBytes;
using test_support::ReadFile;
using test_support::ScratchFolder;
using test_support::WriteFile;
namespace fs = std::filesystem;

constexpr int kZStreamError = -2;
constexpr int kZDataError = -3;
constexpr int kZBufError = -5;

// `gzip -9 words.txt` (gzip 1.12, with the file name in the header) of the text
// test_data::EnglishText(3700, 5).
const char* const kWordsGzipHex =
    "1f8b080843c82a6b0203776f7264732e747874009d57ed8edb3610fc2f40efc00710f40a87b417a0"
    "01daa6400fc86fdae2c94478a24b5167e8ed3b334bf9ee478334017c679b22f7637676967eba0497"
    "97e0e23257bf86e5eaed6348af6171350fae6ea5a6808f7ce1d91c5cc9db32b9125dc5e9175ffa2e"
    "3f8fee6f7cf1583ffb925d48b9e85b2e30e92bed8452225679688a579f4bdd1cb6c5eac7be7b8c21"
    "4d31ed7acc47f41f92b9084b7dc90b1ca63d94e68406b0e8e0baeffaee8fbc9cfd12d6151b6275de"
    "3dc3d5cdafda7df253c4c6679c4706789dfde8fef229af4cf212fa0e96e030e5ea111b57af9e01e0"
    "fc7a09dc8ba44361208a28c5af8401a7a6882ce02aae7da7ad1f4b4508d520c047e0959f1d3e9c7d"
    "da73191498f96068b7582f8c73509627df7781a70687b70df699a2774cccad3e4ea37b82fb504201"
    "5448e4280f4f5c829f64bd22ddbeab00a810512ea558b16d748f9106c3642e530e53ca27d47c3d6c"
    "1232c47bf60822a4bec352f24862c0125209294c272fc41908423c20e11f0ff37d6d7f46146e99a2"
    "d0d2e7d17d61d217441ba601b0e597502f4c461910ad8bafc73ffa2c192442166b1e7faa0cee1309"
    "78d823ec258378cb3cba0ff7e0c1da5616d0640ecaf15325bf13dc03241082f50304892b2aca159d"
    "32348b693ff9c1cd81dc5488c8044f402e5f54aa8bda88cd10eb8303634f78309b7716b77518d241"
    "1808385b53d52c13618a4b63ff9e376c44a0aa2257683725823e2012a68e13550d413bcc45a63ce2"
    "83713c548437fe3b79b6288c4cd1e835596747c457ed49c368142296dd95a6102ac1905078eed8ef"
    "bd4b1909ea76a6cb06e0370fc2ede4552bc420b3eef3d6ea8dc0400ada579c6ec915804b7648d367"
    "f3415ae72223a8e0e0b0134cc4d193f18e5010cb7a4401b0ce1e1bc66f45fb3f24c97da82286f3a7"
    "8c70a74cbadd657378a7528d5067e1d477917053713e00c9d621641f7a22baaf4bbe212ff286c5a2"
    "48340777824ba0a41348051ee014ae250c3028b6ffbe03b52b849720d00e13e45354a96ea4a51961"
    "b94945799d832928f20fc982b542b72261e7f83d053219e0d1608e1b77d66335cde1aea9150a02fc"
    "6e794ba2d4f8633c842f524885ae1b1ca6acc38dffa69f20dba23190d23eba5f403e9281a072182d"
    "7d7705c2536c93454743792788864228a81634712a51adc8863b744232d077db95fcc2537ae32955"
    "58189044d25b659cf633c40b057d31e3705ee4941efb6e8a91109ffc9b900da647d17a033a819e8e"
    "67aff64f3be94a8da42a08e1b4ab386c1331048b71d1b8a31e9bfa2ad330b10b27081d0f70288669"
    "fc56abbe27b455798a04f7cc5ab44a87a401f76a53142d7133bf6a65fbf0a66e7d471499ee4c3218"
    "1a0fee23652d49b18c456d883cb827682be79a49e21c281ba1b4e317ec5c9b2ab9a7dc6a618a472b"
    "6f938806f092b652f2a16130480e1d0312829ff3d730e926e445a807352bd9ef4b91f5eadf14eab4"
    "b1ad4d992a28779f6003c1ab0ad289b40777594d0e1136933af631f2a8e9e092559ed75076775673"
    "20fa16926f8345e3f22ec536f4391412a9257d075f35a975e418f8df69a6275386c1fdb305d6843a"
    "3545bc0d02f755934290fa63981f83e8ae6bd6102a487e7fc3321556897c1d7f6204b92fc4fbec71"
    "6fcce4c1091d800b09e0a052bf5dc856d32fbe3b5bca0ac5ae32cf2a3bef7fedaa8791a2cbc6dbb5"
    "4337bfd1fd865b10da35538b8381ed67cfa6e28d56d86fceba0f7deb1b3fc84c0e266c61f361ab0d"
    "fbcc3b881a135fd9b8887be07109977bcdf11c34649017632e392e863abd73fa8330761d2188a0dc"
    "e8fe843958039726d10747d38e8cb04c50482eeb4c5310f69be6862e2058cadb7c2193af9025dda6"
    "692c4bedbe3164fbee63e2a5e76ce501a2cc938ff5b5b265142b905c9b043b912a424ec334d14bca"
    "240bac2b76e0924c39a870f77631be3ffc64278234f07f0ab35fac9cc29bbd29a0db5d4d24351e1f"
    "ada45a91dcfc1173fc98f84c71104087c6e8fde4790f067f46f72b29c1cbc9d10471e16049f9e13f"
    "67ed8fd7485da09f3060cd04f507f3ed1ece13ea615d1038f19b7893f364d1ac5f4999c46f4d2f91"
    "7c843af35701d65afb79b2524860488b9584fd76602bc007b5a2afdbdb9d5f0d82cd1a8a1b68921d"
    "87d32c25250e56266317efb71c7ed14604e5ed5f1d071698740e0000";

std::string FromHex(const char* hex) {
  std::string bytes;
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return bytes;
}

// Decodes every gzip member of `file` with zlib's inflate; nullopt unless every
// member ends with its trailer checked and no bytes are left over.
std::optional<std::string> GunzipWithZlib(const std::string& file) {
  z_stream strm{};
  if (inflateInit2(&strm, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
  strm.avail_in = static_cast<uInt>(file.size());
  std::vector<char> chunk(65536);
  int rc = Z_OK;
  do {
    strm.next_out = reinterpret_cast<Bytef*>(chunk.data());
    strm.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&strm, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - strm.avail_out);
    if (rc == Z_STREAM_END && strm.avail_in > 0) {
      inflateReset(&strm);
      rc = Z_OK;
    }
  } while (rc == Z_OK);
  inflateEnd(&strm);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// zlib's own gzopen of the file, in this process.
gzFile OpenWithZlib(const fs::path& path, const char* mode) {
#if defined(_WIN32)
  return gzopen_w(path.wstring().c_str(), mode);  // any name, whatever the code page
#else
  return gzopen(path.string().c_str(), mode);
#endif
}

// The same bytes written through zlib's own gzip functions in this process.
void GzipWithZlib(const fs::path& path, const std::string& data, const char* mode = "wb") {
  gzFile file = OpenWithZlib(path, mode);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(gzwrite(file, data.data(), static_cast<unsigned>(data.size())),
            static_cast<int>(data.size()));
  ASSERT_EQ(gzclose(file), Z_OK);
}

// gzip's header byte 9 names the system that wrote it; it differs between builds.
std::string WithoutOsByte(std::string gzipFile) {
  if (gzipFile.size() > 9) gzipFile[9] = 0;
  return gzipFile;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

#if !defined(_WIN32)
// The system gzip, for interoperation; its exit status.
int RunShell(const std::string& command) { return std::system(command.c_str()); }
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }
#endif

#if defined(_WIN32)
#define SKIP_WITHOUT_SYSTEM_GZIP() \
  GTEST_SKIP() << "a Windows program under Wine cannot run the Linux gzip; golden gzip output and zlib cover this"
#else
#define SKIP_WITHOUT_SYSTEM_GZIP() (void)0
#endif

class GZipFileTest : public ::testing::Test {
 protected:
  void TearDown() override { test_support::ExpectHostClean(host); }

  Object NewFile() { return host.NewObject("GZipFileQRT"); }

  bool Open(Object f, const fs::path& path, std::optional<std::string> mode) {
    Value modeValue = mode ? host.Str(*mode) : Value::Nil();
    return host.Call(f, "Open", {host.Folder(path.string()), modeValue}).AsBool();
  }

  int Lasterror(Object f) { return host.GetProperty(f, "Lasterror").AsInt(); }
  int Handle(Object f) { return host.GetProperty(f, "Handle").AsInt(); }
  int Position(Object f) { return host.GetProperty(f, "Position").AsInt(); }
  bool Eof(Object f) { return host.GetProperty(f, "EOF").AsBool(); }
  int ErrorCode(Object f) { return host.GetProperty(f, "ErrorCode").AsInt(); }
  std::string ErrorMessage(Object f) { return host.Text(host.GetProperty(f, "ErrorMessage")); }

  void Write(Object f, const std::string& bytes) { host.Call(f, "Write", {host.Str(bytes)}); }

  void WriteAll(Object f, const std::string& bytes, size_t chunk) {
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      Write(f, bytes.substr(at, chunk));
      ASSERT_EQ(Lasterror(f), 0) << "at " << at;
    }
  }

  // Reads until Read gives nil; the chunks joined. Lasterror is left as the
  // last Read set it.
  std::string ReadAll(Object f, int chunk) {
    std::string all;
    for (int guard = 0; guard < 100000; ++guard) {
      Value piece = host.Call(f, "Read", {chunk});
      if (piece.IsNil()) break;
      EXPECT_EQ(host.Encoding(piece), standin::kEncodingUnknown);
      all += host.Text(piece);
    }
    return all;
  }

  // The file written by the class, closed, as zlib decodes it.
  std::optional<std::string> WriteThroughClass(const fs::path& path, const std::string& bytes,
                                               const std::string& mode = "wb") {
    Object f = NewFile();
    EXPECT_TRUE(Open(f, path, mode));
    WriteAll(f, bytes, 8192);
    host.Call(f, "Close");
    EXPECT_EQ(Lasterror(f), 0);
    host.Destroy(f);
    return GunzipWithZlib(ReadFile(path));
  }

  int CallCount(const std::string& entry) {
    int n = 0;
    for (const std::string& call : host.CallLog()) n += call == entry;
    return n;
  }

  // Declared first so that it goes last: the host's destruction of objects still
  // alive closes their files, and only closed files can be removed on Windows.
  ScratchFolder scratch;
  Host host = Host::Load(PRESSPACK_PLUGIN);
};

// --- the records ---

TEST_F(GZipFileTest, ClassRecordsMatchTheTables) {
  const standin::ClassInfo& c = host.GetClass("GZipFileQRT");
  EXPECT_EQ(c.version, 9);
  EXPECT_EQ(c.flags, 4);
  EXPECT_GE(c.instanceDataSize, 8);  // Handle, Lasterror, then the class's own field
  EXPECT_EQ(c.instanceDataOffsetInRecord, 0);
  EXPECT_NE(c.constructor, nullptr);
  EXPECT_TRUE(c.eventTableNil);
  EXPECT_FALSE(c.constantTableNil);  // zlib's named values, in registered_api_test
  EXPECT_TRUE(c.sharedMethodTableNil);
  EXPECT_EQ(c.sharedMethodCount, 0);

  const char* const declarations[] = {
      "Open(file as folderitem, mode as string) as boolean",
      "Close",
      "Write(data as string)",
      "Read(data as integer) as string",
      "WriteByte(data as integer)",
      "ReadByte as integer",
      "SetParameter(level as integer, strategy as integer)",
      "Flush(flush as integer)",
      "Rewind",
      "Adler32(start as integer, data as string) as integer",
      "CRC32(start as integer, data as string) as integer",
  };
  ASSERT_EQ(c.methods.size(), std::size(declarations));
  for (size_t i = 0; i < c.methods.size(); ++i) {
    EXPECT_EQ(c.methods[i].declaration, declarations[i]);
    EXPECT_EQ(c.methods[i].flags, 4) << declarations[i];
    EXPECT_EQ(c.methods[i].setter, nullptr) << declarations[i];
    EXPECT_TRUE(c.methods[i].parsed.has_value()) << c.methods[i].parseError;
  }
  EXPECT_EQ(c.destructor, c.methods[1].function);  // Close

  struct Row {
    const char* name;
    const char* type;
    bool standard;
    bool writable;
    int param;
  };
  const Row rows[] = {
      {"Handle", "Integer", true, true, 0},      {"Lasterror", "Integer", true, true, 4},
      {"Version", "String", false, false, 0},    {"EOF", "Boolean", false, false, 0},
      {"ErrorMessage", "String", false, false, 0}, {"ErrorCode", "Integer", false, false, 0},
      {"Position", "Integer", false, true, 0},
  };
  ASSERT_EQ(c.properties.size(), std::size(rows));
  for (size_t i = 0; i < c.properties.size(); ++i) {
    const standin::PropertyInfo& p = c.properties[i];
    EXPECT_EQ(p.name, rows[i].name);
    EXPECT_EQ(p.type, rows[i].type) << p.name;
    EXPECT_EQ(p.flags, 6) << p.name;
    EXPECT_EQ(p.param, rows[i].param) << p.name;
    EXPECT_EQ(p.HasStandardGetter(), rows[i].standard) << p.name;
    EXPECT_EQ(p.HasStandardSetter(), rows[i].standard) << p.name;
    EXPECT_EQ(p.setter != nullptr, rows[i].writable) << p.name;
    EXPECT_NE(p.getter, nullptr) << p.name;
    EXPECT_EQ(p.zero0 | p.zero28 | p.zero32 | p.zero36, 0u) << p.name;
  }
}

TEST_F(GZipFileTest, CommonMembersAnswerOnThisClass) {
  Object f = NewFile();
  EXPECT_EQ(host.Call(f, "CRC32", {0, host.Str("123456789")}).AsInt(), static_cast<int32_t>(0xCBF43926u));
  EXPECT_EQ(host.Call(f, "Adler32", {1, host.Str("Wikipedia")}).AsInt(), 0x11E60398);
  Value version = host.GetProperty(f, "Version");
  EXPECT_EQ(host.Text(version), zlibVersion());
  EXPECT_EQ(host.Encoding(version), standin::kEncodingASCII);
}

// --- lifecycle ---

TEST_F(GZipFileTest, NewObjectHasNoFileOpen) {
  Object f = NewFile();
  EXPECT_EQ(Handle(f), 0);
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_TRUE(Eof(f));
  EXPECT_EQ(Position(f), -1);
  EXPECT_EQ(ErrorCode(f), -1);
  EXPECT_TRUE(host.GetProperty(f, "ErrorMessage").IsNil());
  EXPECT_EQ(Lasterror(f), 0);  // the readings above leave it alone
}

TEST_F(GZipFileTest, HandleAndLasterrorLiveAtBytesZeroAndFour) {
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "a.gz", "wb"));
  EXPECT_NE(Handle(f), 0);
  EXPECT_EQ(host.ReadField(f, 0), Handle(f));
  host.Call(f, "Read", {-1});  // wrong direction and count: -1
  EXPECT_EQ(host.ReadField(f, 4), -1);
  host.WriteField(f, 4, 0);
  EXPECT_EQ(Lasterror(f), 0);
  host.Call(f, "Close");
  EXPECT_EQ(host.ReadField(f, 0), 0);
}

TEST_F(GZipFileTest, LeftoverLasterrorBlocksOpenUntilCloseOrReset) {
  const fs::path existing = scratch / "data.gz";
  GzipWithZlib(existing, "payload");
  Object f = NewFile();

  EXPECT_FALSE(Open(f, scratch / "missing.gz", "rb"));
  EXPECT_EQ(Lasterror(f), -1);
  EXPECT_EQ(Handle(f), 0);

  host.ClearCallLog();
  EXPECT_FALSE(Open(f, existing, "rb"));  // does not even try
  EXPECT_EQ(CallCount("REALpathFromFolderItem"), 0);
  EXPECT_EQ(Lasterror(f), -1);

  host.Call(f, "Close");
  EXPECT_EQ(Lasterror(f), 0);
  ASSERT_TRUE(Open(f, existing, "rb"));
  host.Call(f, "Close");

  // Any method called with no file open leaves -1, which blocks just the same...
  host.Call(f, "Rewind");
  EXPECT_EQ(Lasterror(f), -1);
  EXPECT_FALSE(Open(f, existing, "rb"));
  // ...until the host program writes 0.
  host.SetProperty(f, "Lasterror", 0);
  ASSERT_TRUE(Open(f, existing, "rb"));
  EXPECT_EQ(host.Text(host.Call(f, "Read", {100})), "payload");
}

TEST_F(GZipFileTest, OpenOnAnOpenFileFinishesItFirst) {
  const std::string first = test_data::EnglishText(11000, 4);
  const std::string second = RandomBytes(5000, 1);
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "first.gz", "wb"));
  Write(f, first);
  ASSERT_TRUE(Open(f, scratch / "second.gz", "wb"));
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_EQ(GunzipWithZlib(ReadFile(scratch / "first.gz")), first);  // trailer and all
  Write(f, second);
  host.Call(f, "Close");
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_EQ(GunzipWithZlib(ReadFile(scratch / "second.gz")), second);
}

TEST_F(GZipFileTest, FailedCloseInsideOpenReportsZlibsCode) {
  const fs::path cut = scratch / "cut.gz";
  GzipWithZlib(scratch / "whole.gz", test_data::EnglishText(11000, 4));
  const std::string whole = ReadFile(scratch / "whole.gz");
  WriteFile(cut, whole.substr(0, whole.size() / 2));
  Object f = NewFile();
  ASSERT_TRUE(Open(f, cut, "rb"));
  ReadAll(f, 4096);  // runs into the cut; gzclose will then answer Z_BUF_ERROR

  EXPECT_FALSE(Open(f, scratch / "whole.gz", "rb"));
  EXPECT_EQ(Lasterror(f), kZBufError);
  EXPECT_EQ(Handle(f), 0);
  EXPECT_TRUE(Eof(f));  // no file open any more
  host.Call(f, "Close");
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_TRUE(Open(f, scratch / "whole.gz", "rb"));
}

TEST_F(GZipFileTest, CloseTwiceIsHarmless) {
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "a.gz", "wb"));
  Write(f, "some text");
  host.Call(f, "Close");
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_EQ(Handle(f), 0);
  host.Call(f, "Close");
  EXPECT_EQ(Lasterror(f), 0);
  host.Destroy(f);  // the destructor is Close a third time
  EXPECT_EQ(GunzipWithZlib(ReadFile(scratch / "a.gz")), "some text");
}

TEST_F(GZipFileTest, DestroyingAnObjectFinishesItsFile) {
  const std::string data = test_data::EnglishText(150000);
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "text.gz", "wb9"));
  WriteAll(f, data, 10000);
  host.Destroy(f);
  EXPECT_EQ(GunzipWithZlib(ReadFile(scratch / "text.gz")), data);
}

TEST_F(GZipFileTest, OpenFailuresLeaveNoFileAndReleaseThePath) {
  GzipWithZlib(scratch / "exists.gz", "x");
  fs::create_directory(scratch / "folder");
  GzipWithZlib(scratch / "folder" / "inside.gz", "x");
  struct Case {
    const char* what;
    std::optional<std::string> file;  // nullopt: nil folder item
    bool folderHasPath;
    std::optional<std::string> mode;
    int pathCalls;
  };
  const Case cases[] = {
      {"missing file", "missing.gz", true, "rb", 1},
      {"empty mode", "exists.gz", true, "", 1},
      {"read-write mode", "exists.gz", true, "r+", 1},
      {"no direction", "exists.gz", true, "9", 1},
      {"nil file", std::nullopt, true, "rb", 0},
      {"folder item without a path", "exists.gz", false, "rb", 1},
      // A folder is no file to read, on every system: Linux would open it and
      // fail only at the first Read.
      {"folder to read", "folder", true, "rb", 1},
      {"folder to read, with a nil mode", "folder", true, std::nullopt, 1},
      {"folder to read, its path ending in a separator", "folder/", true, "rb", 1},
      {"folder to write", "folder", true, "wb", 1},
      {"folder to append", "folder", true, "ab", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Object f = NewFile();
    Value folder = !c.file ? Value::Nil()
                   : c.folderHasPath ? host.Folder((scratch / *c.file).string())
                                     : host.NewFolderItemWithoutPath();
    Value mode = c.mode ? host.Str(*c.mode) : Value::Nil();
    host.ClearCallLog();
    EXPECT_FALSE(host.Call(f, "Open", {folder, mode}).AsBool());
    EXPECT_EQ(Lasterror(f), -1);
    EXPECT_EQ(Handle(f), 0);
    EXPECT_EQ(CallCount("REALpathFromFolderItem"), c.pathCalls);
    EXPECT_EQ(CallCount("REALUnlockString"), c.folderHasPath ? c.pathCalls : 0);
    host.Destroy(f);
  }
  EXPECT_FALSE(fs::exists(scratch / "missing.gz"));
  EXPECT_TRUE(fs::is_directory(scratch / "folder"));
  EXPECT_EQ(test_support::ZlibReadGzip(scratch / "folder" / "inside.gz"), "x");
}

#if defined(_WIN32)
// The names in a folder, as Windows spells them.
std::vector<std::wstring> NamesIn(const fs::path& folder) {
  std::vector<std::wstring> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().wstring());
  }
  return names;
}

// What zlib's gzread gives of the file of that wide name, through gzopen_w.
std::string ZlibReadWide(const fs::path& path) {
  gzFile file = gzopen_w(path.wstring().c_str(), "rb");
  if (file == nullptr) return "<missing>";
  std::string out;
  char chunk[4096];
  int got;
  while ((got = gzread(file, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(got));
  gzclose(file);
  return out;
}

// Why the cases below cannot run here, or "": they spell ANSI names in
// Windows-1252, and need a system (under Wine: a Unix locale) that holds file
// names beyond ASCII.
std::string WindowsNamesAbsentReason(const fs::path& folder) {
  if (GetACP() != 1252) return "the ANSI code page is " + std::to_string(GetACP()) + ", not 1252";
  const fs::path probe = folder / L"probe\u00E9\u65E5";
  WriteFile(probe, "x");
  const bool held = NamesIn(folder) == std::vector<std::wstring>{probe.filename().wstring()};
  std::error_code ignored;
  fs::remove(probe, ignored);
  return held ? ""
              : "this system cannot hold file names beyond ASCII (under Wine: run with LANG=C.UTF-8)";
}
#define SKIP_WITHOUT_WINDOWS_1252_NAMES(folder) \
  if (const std::string reason = WindowsNamesAbsentReason(folder); !reason.empty()) \
  GTEST_SKIP() << reason

// A path's bytes on Windows: valid UTF-8 with letters beyond ASCII names the
// file it spells in UTF-8; any other bytes (ASCII, or ANSI letters, which are no
// valid UTF-8: overlong forms and encoded surrogates are not either) name the
// file the ANSI code page spells, as they always did. Each file is written and
// read back through the class, and its folder holds it under that one name.
TEST_F(GZipFileTest, PathBytesInUtf8OrInTheAnsiCodePageOnWindows) {
  SKIP_WITHOUT_WINDOWS_1252_NAMES(scratch.path());
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring name;
  };
  const Case cases[] = {
      {"UTF-8 e acute", "caf\xC3\xA9.gz", L"caf\u00E9.gz"},
      {"UTF-8 u umlaut", "\xC3\xBC" "ber.gz", L"\u00FC" L"ber.gz"},
      {"UTF-8 CJK", "\xE6\x97\xA5\xE6\x9C\xAC.gz", L"\u65E5\u672C.gz"},
      {"UTF-8 beyond 16 bits", "\xF0\x9F\x98\x80.gz", L"\U0001F600.gz"},
      {"Windows-1252 i diaeresis", "na\xEFve.gz", L"na\u00EFve.gz"},
      {"Windows-1252 E and e acute", "\xC9t\xE9.gz", L"\u00C9t\u00E9.gz"},
      // A lead byte, then a byte of 0xC0 or more, which no continuation byte is.
      {"Windows-1252 A and O diaeresis", "\xC4\xD6.gz", L"\u00C4\u00D6.gz"},
      {"Windows-1252 that is overlong UTF-8", "\xC0\xA9.gz", L"\u00C0\u00A9.gz"},
      {"Windows-1252 that is an encoded surrogate", "\xED\xA0\x80.gz", L"\u00ED\u00A0\u20AC.gz"},
      {"ASCII", "plain.gz", L"plain.gz"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = scratch / ("case" + std::to_string(n));
    fs::create_directory(folder);
    const std::string path = folder.string() + "\\" + c.bytes;
    const std::string data = RandomBytes(3000, static_cast<uint32_t>(n++));
    Object f = NewFile();
    ASSERT_TRUE(host.Call(f, "Open", {host.Folder(path), host.Str("wb")}).AsBool());
    Write(f, data);
    host.Call(f, "Close");
    EXPECT_EQ(Lasterror(f), 0);
    EXPECT_EQ(NamesIn(folder), std::vector<std::wstring>{c.name});
    EXPECT_TRUE(ZlibReadWide(folder / c.name) == data);
    ASSERT_TRUE(host.Call(f, "Open", {host.Folder(path), host.Str("rb")}).AsBool());
    EXPECT_TRUE(ReadAll(f, 65536) == data);
    host.Destroy(f);
  }
}

// Files that exist in one spelling only: under a user folder such as
// C:\Users\Jos\u00E9\ (reached by the UTF-8 path and by the ANSI one), under a CJK
// name (reached by UTF-8 alone), and under the name that the UTF-8 bytes of
// "caf\u00E9" spell in the ANSI code page, which those bytes no longer reach.
TEST_F(GZipFileTest, FilesThatExistInOneSpellingOnlyOnWindows) {
  SKIP_WITHOUT_WINDOWS_1252_NAMES(scratch.path());
  fs::create_directory(scratch.path() / L"Jos\u00E9");
  GzipWithZlib(scratch.path() / L"Jos\u00E9" / L"notes.gz", "notes");
  GzipWithZlib(scratch.path() / L"\u65E5\u672C.gz", "CJK");
  GzipWithZlib(scratch.path() / L"caf\u00C3\u00A9.gz", "mis-spelt");
  struct Case {
    const char* what;
    std::string bytes;  // after the scratch folder
    std::optional<std::string> data;  // nullopt: Open fails
  };
  const Case cases[] = {
      {"a user folder in UTF-8", "Jos\xC3\xA9\\notes.gz", "notes"},
      {"a user folder in Windows-1252", "Jos\xE9\\notes.gz", "notes"},
      {"CJK in UTF-8", "\xE6\x97\xA5\xE6\x9C\xAC.gz", "CJK"},
      {"UTF-8 bytes whose ANSI spelling exists", "caf\xC3\xA9.gz", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Object f = NewFile();
    Value folder = host.Folder(scratch.path().string() + "\\" + c.bytes);
    EXPECT_EQ(host.Call(f, "Open", {folder, host.Str("rb")}).AsBool(), c.data.has_value());
    EXPECT_EQ(Lasterror(f), c.data ? 0 : -1);
    if (c.data) EXPECT_EQ(ReadAll(f, 100), *c.data);
    host.Destroy(f);
  }
}
#endif

TEST_F(GZipFileTest, NilModeReadsAsRb) {
  const std::string data = test_data::EnglishText(4200, 6);
  GzipWithZlib(scratch / "x.gz", data);
  Object f = NewFile();
  host.ClearCallLog();
  ASSERT_TRUE(host.Call(f, "Open", {host.Folder((scratch / "x.gz").string()), Value::Nil()}).AsBool());
  EXPECT_EQ(CallCount("REALpathFromFolderItem"), 1);
  EXPECT_EQ(CallCount("REALUnlockString"), 1);
  EXPECT_EQ(ReadAll(f, 1000), data);
  EXPECT_EQ(Lasterror(f), 0);
  Write(f, "no");  // read direction
  EXPECT_EQ(Lasterror(f), -1);
}

// --- reads and writes ---

TEST_F(GZipFileTest, StringsRoundTripByteForByte) {
  struct Case {
    const char* what;
    std::string data;
    size_t writeChunk;
    int readChunk;
  };
  const Case cases[] = {
      {"text in large pieces", test_data::EnglishText(150000), 65536, 65536},
      {"random bytes, odd pieces", RandomBytes(100000, 7), 777, 1001},
      {"binary with NULs", test_data::BinaryRecords(60000), 60000, 4096},
      {"one byte", "Z", 1, 1},
      {"bytes 00..FF read singly", [] { std::string s; for (int i = 0; i < 256; ++i) s += char(i); return s; }(), 256, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = scratch / ("rt" + std::to_string(n++) + ".gz");
    EXPECT_EQ(WriteThroughClass(path, c.data), c.data);
    Object f = NewFile();
    ASSERT_TRUE(Open(f, path, "rb"));
    EXPECT_EQ(ReadAll(f, c.readChunk), c.data);
    EXPECT_EQ(Lasterror(f), 0);  // clean end
    EXPECT_TRUE(Eof(f));
    host.Call(f, "Close");
    EXPECT_EQ(Lasterror(f), 0);
  }
}

TEST_F(GZipFileTest, ClassWritesWhatZlibWrites) {
  const std::string data = test_data::EnglishText(24600, 7);
  for (const char* mode : {"wb", "wb1", "wb9", "wb6h", "wb0"}) {
    SCOPED_TRACE(mode);
    GzipWithZlib(scratch / "zlib.gz", data, mode);
    ASSERT_EQ(WriteThroughClass(scratch / "class.gz", data, mode), data);
    EXPECT_EQ(WithoutOsByte(ReadFile(scratch / "class.gz")), WithoutOsByte(ReadFile(scratch / "zlib.gz")));
  }
}

TEST_F(GZipFileTest, EmptyWriteMakesAValidEmptyFile) {
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "e.gz", "wb"));
  Write(f, "");  // not nil: zero bytes taken of zero
  EXPECT_EQ(Lasterror(f), 0);
  host.Call(f, "Write", {Value::Nil()});
  EXPECT_EQ(Lasterror(f), -1);
  host.Call(f, "Close");
  EXPECT_EQ(Lasterror(f), 0);
  const std::string file = ReadFile(scratch / "e.gz");
  EXPECT_EQ(file.size(), 20u);
  EXPECT_EQ(GunzipWithZlib(file), "");
}

TEST_F(GZipFileTest, SingleBytesRoundTrip) {
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "b.gz", "wb"));
  for (int value : {0, 1, 127, 128, 255, 321, -1, 256}) {
    host.Call(f, "WriteByte", {value});
    EXPECT_EQ(Lasterror(f), 0) << value;
  }
  host.Call(f, "Close");
  const std::string expected("\x00\x01\x7f\x80\xff\x41\xff\x00", 8);  // low 8 bits
  EXPECT_EQ(GunzipWithZlib(ReadFile(scratch / "b.gz")), expected);

  ASSERT_TRUE(Open(f, scratch / "b.gz", "rb"));
  for (unsigned char byte : expected) {
    EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), byte);
    EXPECT_EQ(Lasterror(f), 0);
  }
  EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), -1);  // the end
  EXPECT_EQ(Lasterror(f), -1);
  EXPECT_TRUE(Eof(f));
}

// ReadByte takes bytes from zlib's buffer without zlib's own counters, so every
// other call must find zlib's state as if gzgetc had taken them. A script of
// ReadByte runs between every other reading call, across the ends of zlib's
// output buffer (every 64 KiB on Windows, at 224 KiB on Linux), against zlib
// called directly.
TEST_F(GZipFileTest, ReadByteAmongOtherCallsAgreesWithZlib) {
  const std::string text = test_data::EnglishText(300000, 5);
  GzipWithZlib(scratch / "mixed.gz", text);
  const int size = static_cast<int>(text.size());
  enum Step { kBytes, kRead, kSeek, kRewind, kHandleLost };
  struct Action {
    Step step;
    int n;
  };
  const Action script[] = {
      {kBytes, 100},  {kRead, 1000},    {kBytes, 10},  {kSeek, 50},      {kBytes, 5},
      {kSeek, 60},    {kBytes, 3},      {kSeek, 200000}, {kBytes, 3},    {kRead, 3},
      {kSeek, 229300}, {kBytes, 100},   {kSeek, 262100}, {kBytes, 100},  {kRead, 70000},
      {kBytes, 2},    {kHandleLost, 0},
      {kBytes, 2},    {kRewind, 0},     {kBytes, 5},   {kSeek, size - 3}, {kBytes, 5},
      {kRead, 10},    {kSeek, 131072},  {kBytes, 1},
  };
  gzFile z = OpenWithZlib(scratch / "mixed.gz", "rb");
  ASSERT_NE(z, nullptr);
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "mixed.gz", "rb"));
  int at = 0;
  for (const Action& a : script) {
    SCOPED_TRACE("step " + std::to_string(at++));
    switch (a.step) {
      case kBytes:
        for (int i = 0; i < a.n; ++i) {
          const int expected = gzgetc(z);
          ASSERT_EQ(host.Call(f, "ReadByte").AsInt(), expected) << "byte " << i;
          ASSERT_EQ(Lasterror(f), expected == -1 ? -1 : 0);
        }
        break;
      case kRead: {
        std::string expected(static_cast<size_t>(a.n), '\0');
        expected.resize(static_cast<size_t>(std::max(gzread(z, expected.data(), a.n), 0)));
        Value got = host.Call(f, "Read", {a.n});
        EXPECT_EQ(got.IsNil() ? std::string() : host.Text(got), expected);
        break;
      }
      case kSeek:
        gzseek(z, a.n, SEEK_SET);
        host.SetProperty(f, "Position", a.n);
        break;
      case kRewind:
        gzrewind(z);
        host.Call(f, "Rewind");
        break;
      case kHandleLost: {
        // A Handle that no longer shows the file reads nothing, also from the
        // bytes already decoded, and the file goes on once it shows it again.
        const int handle = Handle(f);
        host.SetProperty(f, "Handle", handle + 1);
        EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), -1);
        EXPECT_EQ(Lasterror(f), -1);
        EXPECT_EQ(Position(f), -1);
        host.SetProperty(f, "Handle", handle);
        break;
      }
    }
    EXPECT_EQ(Position(f), static_cast<int>(gztell(z)));
    EXPECT_EQ(Eof(f), gzeof(z) == 1);
  }
  EXPECT_EQ(ErrorCode(f), 0);
  // Closed with decoded bytes left in zlib's freed buffer: none is read, not even
  // with the old Handle written back.
  host.Call(f, "Rewind");
  ASSERT_GE(host.Call(f, "ReadByte").AsInt(), 0);
  const int handle = Handle(f);
  host.Call(f, "Close");
  EXPECT_EQ(Lasterror(f), 0);
  host.SetProperty(f, "Handle", handle);
  EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), -1);
  EXPECT_EQ(Lasterror(f), -1);
  gzclose(z);
}

// ReadByte's bytes from zlib's buffer and the host's own writes between two
// calls: a Handle that no longer shows the file reads nothing, even with the
// next byte already decoded, and each byte read sets Lasterror to 0 again
// whatever the host wrote there.
TEST_F(GZipFileTest, ReadByteAnswersToHandleAndLasterrorWrittenBetweenCalls) {
  GzipWithZlib(scratch / "ab.gz", "abc");
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "ab.gz", "rb"));
  EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), 'a');
  host.SetProperty(f, "Lasterror", 7);
  EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), 'b');
  EXPECT_EQ(Lasterror(f), 0);
  const int handle = Handle(f);
  host.SetProperty(f, "Handle", 0);
  EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), -1);
  EXPECT_EQ(Lasterror(f), -1);
  host.SetProperty(f, "Handle", handle);
  EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), 'c');
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), -1);
  host.Destroy(f);
}

TEST_F(GZipFileTest, ReadsAtAndPastTheEnd) {
  GzipWithZlib(scratch / "ten.gz", "0123456789");
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "ten.gz", "rb"));
  EXPECT_FALSE(Eof(f));

  for (int count : {0, -1, -100000}) {
    EXPECT_TRUE(host.Call(f, "Read", {count}).IsNil()) << count;
    EXPECT_EQ(Lasterror(f), -1) << count;
  }
  EXPECT_EQ(Position(f), 0);  // those read nothing

  EXPECT_EQ(host.Text(host.Call(f, "Read", {3})), "012");
  EXPECT_EQ(host.Text(host.Call(f, "Read", {1000})), "3456789");  // what is left
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_TRUE(host.Call(f, "Read", {1000}).IsNil());
  EXPECT_EQ(Lasterror(f), 0);  // a clean end is no error
  EXPECT_TRUE(Eof(f));
  EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), -1);
  EXPECT_EQ(Lasterror(f), -1);
  EXPECT_EQ(ErrorCode(f), 0);
}

TEST_F(GZipFileTest, ReadWhoseStringCannotBeBuiltIsAFailure) {
  GzipWithZlib(scratch / "t.gz", "text that will be lost");
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "t.gz", "rb"));
  host.FailBuildString(true);
  EXPECT_TRUE(host.Call(f, "Read", {100}).IsNil());
  EXPECT_EQ(Lasterror(f), -1);  // not the 0 of a clean end
  EXPECT_TRUE(host.Call(f, "Read", {100}).IsNil());
  EXPECT_EQ(Lasterror(f), 0);  // this one is the end
  host.FailBuildString(false);
}

TEST_F(GZipFileTest, SetParameterChangesCompressionMidFile) {
  const std::string text = test_data::EnglishText(100000, 8);
  auto fileSize = [&](int level, int strategy) {
    const fs::path path = scratch / ("p" + std::to_string(level) + "_" + std::to_string(strategy) + ".gz");
    Object f = NewFile();
    EXPECT_TRUE(Open(f, path, "wb"));
    Write(f, text.substr(0, 1000));
    host.Call(f, "SetParameter", {level, strategy});
    EXPECT_EQ(Lasterror(f), 0) << level << "," << strategy;
    Write(f, text.substr(1000));
    host.Call(f, "Close");
    EXPECT_EQ(GunzipWithZlib(ReadFile(path)), text);
    return ReadFile(path).size();
  };
  size_t stored = fileSize(0, 0);
  size_t best = fileSize(9, 0);
  size_t huffman = fileSize(6, 2);
  EXPECT_GT(stored, text.size() - 1000);  // level 0 really took hold after the first 1000
  EXPECT_LT(best, text.size() / 2);
  EXPECT_LT(best, huffman);
  fileSize(-1, 4);  // default level, fixed codes
}

TEST_F(GZipFileTest, SetParameterRefusesWhatZlibWouldAcceptAndThenFail) {
  const std::string text = test_data::EnglishText(125000, 9);
  struct Case {
    int level, strategy;
  };
  const Case cases[] = {{10, 0}, {-2, 0}, {100, 0}, {6, 5}, {6, 99}, {6, -1}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.level << "," << c.strategy);
    const fs::path path = scratch / ("bad" + std::to_string(n++) + ".gz");
    Object f = NewFile();
    ASSERT_TRUE(Open(f, path, "wb0"));  // stored: shows the old settings are kept
    host.Call(f, "SetParameter", {c.level, c.strategy});  // nothing written yet
    EXPECT_EQ(Lasterror(f), kZStreamError);
    Write(f, text);
    EXPECT_EQ(Lasterror(f), 0);
    host.Call(f, "Close");
    EXPECT_EQ(Lasterror(f), 0);
    const std::string file = ReadFile(path);
    EXPECT_EQ(GunzipWithZlib(file), text);
    EXPECT_GT(file.size(), text.size());
  }
}

// Blocks full of 0xA5 freed for the next allocations to reuse, so that memory
// which zlib takes without clearing shows as such instead of as the zeros of
// fresh pages. The fence, kept while this lives, stops the freed blocks from
// merging into the top of the heap and going back to the system.
class DirtyHeap {
 public:
  DirtyHeap() {
    std::vector<void*> blocks;
    for (size_t size = 16; size <= 70000; size += size < 1024 ? 16 : 1024) {
      for (int i = 0; i < 4; ++i) {
        void* block = std::malloc(size);
        std::memset(block, 0xA5, size);
        blocks.push_back(block);
      }
    }
    fence_ = std::malloc(64);
    for (void* block : blocks) std::free(block);
  }
  ~DirtyHeap() { std::free(fence_); }
  DirtyHeap(const DirtyHeap&) = delete;
  DirtyHeap& operator=(const DirtyHeap&) = delete;

 private:
  void* fence_;
};

// A transparent file is written as it stands: valid settings are taken without a
// word (zlib has no compressor there to change), invalid ones are still refused,
// and the file holds exactly the bytes written.
TEST_F(GZipFileTest, SetParameterOnATransparentFile) {
  int n = 0;
  for (const char* mode : {"wT", "Tab"}) {
    SCOPED_TRACE(mode);
    const fs::path path = scratch / ("plain" + std::to_string(n++));
    DirtyHeap dirty;
    Object f = NewFile();
    ASSERT_TRUE(Open(f, path, mode));
    host.Call(f, "SetParameter", {9, Z_DEFAULT_STRATEGY});  // nothing written yet
    EXPECT_EQ(Lasterror(f), 0);
    Write(f, "plain ");
    struct Case {
      int level, strategy, lasterror;
    };
    const Case cases[] = {{5, Z_DEFAULT_STRATEGY, 0}, {1, Z_HUFFMAN_ONLY, 0}, {-1, Z_FIXED, 0},
                          {10, 0, kZStreamError},     {6, 99, kZStreamError}};
    for (const Case& c : cases) {
      host.Call(f, "SetParameter", {c.level, c.strategy});
      EXPECT_EQ(Lasterror(f), c.lasterror) << c.level << "," << c.strategy;
    }
    Write(f, "text");
    EXPECT_EQ(Lasterror(f), 0);
    host.Call(f, "Close");
    EXPECT_EQ(Lasterror(f), 0);
    EXPECT_EQ(ReadFile(path), "plain text");
  }
}

TEST_F(GZipFileTest, FlushPutsTheDataSoFarOnDisk) {
  const std::string first = test_data::EnglishText(3700, 5);
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "f.gz", "wb"));
  Write(f, first);
  host.Call(f, "Flush", {Z_SYNC_FLUSH});
  EXPECT_EQ(Lasterror(f), 0);

  // The file as it stands decodes to everything written so far (no trailer yet).
  const std::string partial = ReadFile(scratch / "f.gz");
  z_stream strm{};
  ASSERT_EQ(inflateInit2(&strm, 16 + MAX_WBITS), Z_OK);
  std::string out(first.size() + 100, '\0');
  strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(partial.data()));
  strm.avail_in = static_cast<uInt>(partial.size());
  strm.next_out = reinterpret_cast<Bytef*>(out.data());
  strm.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&strm, Z_SYNC_FLUSH), Z_OK);
  out.resize(strm.total_out);
  inflateEnd(&strm);
  EXPECT_EQ(out, first);

  host.Call(f, "Flush", {Z_FINISH});  // ends the member; the next write starts another
  EXPECT_EQ(Lasterror(f), 0);
  Write(f, "tail");
  host.Call(f, "Flush", {5});
  EXPECT_EQ(Lasterror(f), kZStreamError);
  host.Call(f, "Flush", {-1});
  EXPECT_EQ(Lasterror(f), kZStreamError);
  host.Call(f, "Close");
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_EQ(GunzipWithZlib(ReadFile(scratch / "f.gz")), first + "tail");
}

TEST_F(GZipFileTest, RewindAndPositionWhileReading) {
  const std::string data = test_data::EnglishText(11000, 4);
  GzipWithZlib(scratch / "r.gz", data);
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "r.gz", "rb"));
  EXPECT_EQ(host.Text(host.Call(f, "Read", {500})), data.substr(0, 500));
  EXPECT_EQ(Position(f), 500);

  host.Call(f, "Rewind");
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_EQ(Position(f), 0);
  EXPECT_EQ(host.Text(host.Call(f, "Read", {100})), data.substr(0, 100));

  host.Call(f, "Read", {0});  // a recognisable Lasterror: -1
  host.SetProperty(f, "Position", 5000);
  EXPECT_EQ(Position(f), 5000);
  EXPECT_EQ(Lasterror(f), -1);  // the Position setter and getter leave it alone
  EXPECT_EQ(host.Text(host.Call(f, "Read", {10})), data.substr(5000, 10));
  host.SetProperty(f, "Position", 20);  // backwards works while reading
  EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), static_cast<unsigned char>(data[20]));

  host.SetProperty(f, "Position", static_cast<int>(data.size()) + 1000);  // past the end
  EXPECT_EQ(Position(f), static_cast<int>(data.size()) + 1000);
  EXPECT_TRUE(host.Call(f, "Read", {10}).IsNil());
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_TRUE(Eof(f));
}

TEST_F(GZipFileTest, PositionWhileWriting) {
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "w.gz", "wb"));
  EXPECT_EQ(Position(f), 0);
  Write(f, std::string(100, 'a'));
  EXPECT_EQ(Position(f), 100);

  host.SetProperty(f, "Position", 5);  // backwards: refused without a sign
  EXPECT_EQ(Position(f), 100);
  EXPECT_EQ(Lasterror(f), 0);

  host.SetProperty(f, "Position", 150);  // forwards: zeros are compressed in
  Write(f, "b");
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_EQ(Position(f), 151);
  host.Call(f, "Close");
  EXPECT_EQ(GunzipWithZlib(ReadFile(scratch / "w.gz")),
            std::string(100, 'a') + std::string(50, '\0') + "b");
}

// What zlib's own gzread makes of a file, gzip or plain, with the class's gzip
// buffer: the bytes up to the end or the first error, and gzerror's code then.
struct ZlibRead {
  std::string bytes;
  int error;
};
ZlibRead GzreadWithZlib(const fs::path& path, unsigned chunk = 4096) {
  gzFile file = gzopen(path.string().c_str(), "rb");
  if (file == nullptr) return {"", Z_ERRNO};
  gzbuffer(file, test_support::kGzipReadBuffer);
  std::string out;
  std::vector<char> buffer(chunk);
  int got = 0;
  while ((got = gzread(file, buffer.data(), chunk)) > 0) out.append(buffer.data(), static_cast<size_t>(got));
  int error = Z_OK;
  gzerror(file, &error);
  gzclose(file);
  return {out, error};
}

// What zlib's own gzgetc gives, byte by byte, up to its first -1.
std::string GzgetcWithZlib(const fs::path& path) {
  gzFile file = gzopen(path.string().c_str(), "rb");
  if (file == nullptr) return "";
  gzbuffer(file, test_support::kGzipReadBuffer);
  std::string out;
  for (int byte = gzgetc(file); byte != -1; byte = gzgetc(file)) out += static_cast<char>(byte);
  gzclose(file);
  return out;
}

// Compares long byte strings without printing them: their sizes and how many
// bytes differ.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  size_t differing = 0;
  for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) differing += got[i] != expected[i];
  return ::testing::AssertionFailure() << got.size() << " bytes where " << expected.size()
                                       << " were expected; " << differing << " of the common ones differ";
}
::testing::AssertionResult SameBytes(const ZlibRead& got, const std::string& expected) {
  if (got.error != Z_OK) return ::testing::AssertionFailure() << "zlib reads the file with error " << got.error;
  return SameBytes(got.bytes, expected);
}

// A forward Position on a file being written leaves a gap of zeros, whatever call
// comes next and however long the gap (one byte; around the 4 KiB pieces the gap
// is written in); Position reads the new place at once.
TEST_F(GZipFileTest, ForwardPositionWhileWritingFillsTheGapWithZeros) {
  struct Next {
    const char* method;
    std::vector<Value> args;
    std::string bytes;  // what it writes
  };
  const Next nexts[] = {
      {"Close", {}, ""},
      {"WriteByte", {66}, "B"},
      {"Flush", {Z_SYNC_FLUSH}, ""},
      {"SetParameter", {1, Z_DEFAULT_STRATEGY}, ""},
      {"Write", {host.Str("tail")}, "tail"},
  };
  int n = 0;
  for (int gap : {1000, 1, 4095, 4096, 4097, 8193}) {
    for (const char* mode : {"wb", "wT"}) {
      for (const Next& next : nexts) {
        SCOPED_TRACE(std::string(mode) + ", a gap of " + std::to_string(gap) + ", then " +
                     next.method);
        const fs::path path = scratch / ("gap" + std::to_string(n++));
        DirtyHeap dirty;
        Object f = NewFile();
        ASSERT_TRUE(Open(f, path, mode));
        host.SetProperty(f, "Position", gap);
        EXPECT_EQ(Position(f), gap);
        EXPECT_EQ(Lasterror(f), 0);
        host.Call(f, next.method, next.args);
        EXPECT_EQ(Lasterror(f), 0);
        host.Call(f, "Close");
        EXPECT_EQ(Lasterror(f), 0);
        EXPECT_TRUE(SameBytes(GzreadWithZlib(path), std::string(gap, '\0') + next.bytes));
      }
    }
  }
}

// Moves while reading, each from where the one before left off: to the start
// (also from the start itself), forwards, backwards, to the last bytes, the end
// and past it. Each lands where it asked, and the next Read starts there; past
// the end it gives nothing, as a clean end.
TEST_F(GZipFileTest, PositionMovesWhileReading) {
  const std::string data = test_data::EnglishText(70000, 8);
  const int size = static_cast<int>(data.size());
  for (const char* mode : {"gzip", "plain"}) {
    SCOPED_TRACE(mode);
    const fs::path path = scratch / (std::string(mode) + ".data");
    if (std::string(mode) == "gzip") {
      GzipWithZlib(path, data);
    } else {
      WriteFile(path, data);
    }
    Object f = NewFile();
    ASSERT_TRUE(Open(f, path, "rb"));
    ASSERT_EQ(host.Text(host.Call(f, "Read", {500})), data.substr(0, 500));
    for (int to : {0, 0, 40000, 1, 0, 65536, 65535, 0, size - 3, size, size + 5}) {
      SCOPED_TRACE("Position = " + std::to_string(to));
      host.SetProperty(f, "Position", to);
      EXPECT_EQ(Position(f), to);
      Value got = host.Call(f, "Read", {10});
      EXPECT_EQ(host.Text(got), to < size ? data.substr(static_cast<size_t>(to), 10) : "");
      EXPECT_EQ(Lasterror(f), 0);
      if (to <= size) EXPECT_EQ(Position(f), std::min(to + 10, size));
    }
    host.Destroy(f);
  }
}

// --- Position past 2 GiB ---

constexpr uint64_t k2GiB = uint64_t{1} << 31;
constexpr uint64_t k4GiB = uint64_t{1} << 32;
constexpr uint64_t k1MiB = uint64_t{1} << 20;

// Whether the slow forms of the cases past 2 GiB run: the environment variable
// PLUGIN_LONG_TESTS set to 1.
bool LongTests() {
  const char* value = std::getenv("PLUGIN_LONG_TESTS");
  return value != nullptr && std::string(value) == "1";
}

// Gigabytes of data, zeros but for a few stretches of bytes.
struct SparseData {
  uint64_t size;
  std::vector<std::pair<uint64_t, std::string>> stretches;  // ascending, apart

  // Up to `count` bytes from `at`.
  std::string At(uint64_t at, uint64_t count) const {
    if (at >= size) return "";
    count = std::min(count, size - at);
    std::string out(static_cast<size_t>(count), '\0');
    for (const auto& [offset, bytes] : stretches) {
      uint64_t from = std::max(at, offset);
      uint64_t to = std::min(at + count, offset + bytes.size());
      if (from < to) {
        out.replace(static_cast<size_t>(from - at), static_cast<size_t>(to - from), bytes,
                    static_cast<size_t>(from - offset), static_cast<size_t>(to - from));
      }
    }
    return out;
  }
  bool ZerosAt(uint64_t at, uint64_t count) const {
    for (const auto& [offset, bytes] : stretches) {
      if (offset < at + count && at < offset + bytes.size()) return false;
    }
    return true;
  }
  // Whether the `count` bytes at `p` are those from `at`.
  bool Holds(const char* p, uint64_t at, uint64_t count) const {
    if (at + count > size) return false;
    static const std::string zeros(1 << 20, '\0');
    if (ZerosAt(at, count) && count <= zeros.size()) {
      return std::memcmp(p, zeros.data(), static_cast<size_t>(count)) == 0;
    }
    return std::string(p, static_cast<size_t>(count)) == At(at, count);
  }
};

// As a plain file: the system keeps its zeros as a hole, so it costs nothing.
void WritePlain(const fs::path& path, const SparseData& data) {
  WriteFile(path, "");
  fs::resize_file(path, data.size);
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& [offset, bytes] : data.stretches) {
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ASSERT_TRUE(out.good());
}

// As one gzip member made by zlib in pieces of 1 MiB, each compressed at level 1
// on its own (a full flush of a fresh raw stream): a piece of zeros is made once
// and repeated, so gigabytes take a moment.
void WriteGzip(const fs::path& path, const SparseData& data) {
  auto deflatePiece = [](const std::string& bytes) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  };
  auto crcOf = [](const std::string& bytes) {
    return crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                 static_cast<uInt>(bytes.size()));
  };
  const std::string zeros(k1MiB, '\0');
  const std::string zeroPiece = deflatePiece(zeros);
  const uLong zeroCrc = crcOf(zeros);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
  uLong crc = crc32(0, Z_NULL, 0);
  for (uint64_t at = 0; at < data.size; at += k1MiB) {
    if (at + k1MiB <= data.size && data.ZerosAt(at, k1MiB)) {
      out << zeroPiece;
      crc = crc32_combine(crc, zeroCrc, static_cast<z_off_t>(k1MiB));
    } else {
      const std::string bytes = data.At(at, k1MiB);
      out << deflatePiece(bytes);
      crc = crc32_combine(crc, crcOf(bytes), static_cast<z_off_t>(bytes.size()));
    }
  }
  out.write("\x03\x00", 2);  // an empty last block
  for (uint64_t word : {uint64_t{crc}, data.size}) {
    for (int shift = 0; shift < 32; shift += 8) out.put(static_cast<char>((word >> shift) & 0xFF));
  }
  ASSERT_TRUE(out.good());
}

// Whether the gzip file holds exactly `expected`, inflated by zlib and compared
// a piece at a time.
::testing::AssertionResult GzipHolds(const fs::path& path, const SparseData& expected) {
  const std::string file = ReadFile(path);
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    return ::testing::AssertionFailure() << "inflateInit2 fails";
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
  z.avail_in = static_cast<uInt>(file.size());
  std::string chunk(k1MiB, '\0');
  uint64_t at = 0;
  int rc = Z_OK;
  bool same = true;
  while (rc == Z_OK && same) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    const uint64_t got = chunk.size() - z.avail_out;
    same = expected.Holds(chunk.data(), at, got);
    at += got;
  }
  inflateEnd(&z);
  if (!same) return ::testing::AssertionFailure() << "the data differs in the MiB before " << at;
  if (rc != Z_STREAM_END) {
    return ::testing::AssertionFailure() << "inflate ends with " << rc << " at " << at;
  }
  if (at != expected.size) {
    return ::testing::AssertionFailure() << at << " bytes, not " << expected.size;
  }
  return ::testing::AssertionSuccess();
}

// A file being written past 2 GiB: Position reads -1 once the offset no longer
// fits an Integer (as zlib's own 32-bit gztell answers), and every move is then a
// backward one, refused: nothing is appended, the file stays whole.
TEST_F(GZipFileTest, PositionPast2GiBWhileWriting) {
  const uint64_t last = LongTests() ? k4GiB + 5 : k2GiB - 1 + k1MiB;  // where the writing ends
  SparseData expected{last, {{0, RandomBytes(16, 1)}, {k2GiB - 1, RandomBytes(k1MiB, 2)}}};
  if (LongTests()) expected.stretches.push_back({k4GiB, "past4"});
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "big.gz", "wb"));
  host.Call(f, "SetParameter", {1, Z_DEFAULT_STRATEGY});  // zeros at level 1: seconds, not ten
  Write(f, expected.stretches[0].second);
  host.SetProperty(f, "Position", INT32_MAX);
  EXPECT_EQ(Position(f), INT32_MAX);
  Write(f, expected.stretches[1].second);
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_EQ(Position(f), -1);
  if (LongTests()) {
    // On past 4 GiB, through zeros written by the class, with nothing that may wrap.
    const std::string zeros(16 * k1MiB, '\0');
    for (uint64_t at = k2GiB - 1 + k1MiB; at < k4GiB; at += zeros.size()) {
      Write(f, zeros.substr(0, static_cast<size_t>(std::min<uint64_t>(zeros.size(), k4GiB - at))));
      host.DropUnused();  // the strings written, which a 32-bit process cannot keep
    }
    Write(f, "past4");
    EXPECT_EQ(Lasterror(f), 0);
    EXPECT_EQ(Position(f), -1);
  }
  for (int32_t to : {100, 0, INT32_MAX, 1000000, -1, INT32_MIN}) {
    SCOPED_TRACE("Position = " + std::to_string(to));
    host.SetProperty(f, "Position", to);
    EXPECT_EQ(Position(f), -1);
    EXPECT_EQ(Lasterror(f), 0);
  }
  host.Call(f, "Close");
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_TRUE(GzipHolds(scratch / "big.gz", expected));
}

// A file being read past 2 GiB: each move lands where it asks, counted from the
// true position, and Position reads -1 while the offset does not fit an Integer.
// Stretches of data at the start, around 2 GiB and at 4 GiB (where a move
// counted in 32 bits would land) tell the places apart. Each move across 2 GiB
// costs zlib 2 GiB of reading, so the plain file and the moves past 4 GiB wait
// for PLUGIN_LONG_TESTS.
TEST_F(GZipFileTest, PositionPast2GiBWhileReading) {
  const SparseData data{k4GiB + 2 * k1MiB,
                        {{0, RandomBytes(k1MiB, 3)},
                         {k2GiB - k1MiB, RandomBytes(2 * k1MiB, 4)},
                         {k4GiB, RandomBytes(k1MiB, 5)}}};
  std::vector<std::string> kinds = {"gzip"};
  if (LongTests()) kinds.push_back("plain");
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    const fs::path path = scratch / (kind + ".data");
    if (kind == "plain") {
      WritePlain(path, data);
    } else {
      WriteGzip(path, data);
    }
    Object f = NewFile();
    ASSERT_TRUE(Open(f, path, "rb"));
    auto read = [&](int count) { return host.Text(host.Call(f, "Read", {count})); };
    host.SetProperty(f, "Position", INT32_MAX - 999);
    EXPECT_EQ(Position(f), INT32_MAX - 999);
    EXPECT_EQ(read(2000), data.At(k2GiB - 1000, 2000));  // across 2 GiB
    EXPECT_EQ(Position(f), -1);

    host.SetProperty(f, "Position", 1000);  // back to the start
    EXPECT_EQ(Position(f), 1000);
    EXPECT_EQ(read(10), data.At(1000, 10));

    host.SetProperty(f, "Position", INT32_MAX);
    EXPECT_EQ(Position(f), INT32_MAX);
    EXPECT_EQ(host.Call(f, "ReadByte").AsInt(),
              static_cast<unsigned char>(data.At(k2GiB - 1, 1)[0]));
    EXPECT_EQ(Position(f), -1);
    EXPECT_EQ(read(1000), data.At(k2GiB, 1000));
    host.SetProperty(f, "Position", -1);  // refused: reading goes on where it was
    EXPECT_EQ(read(10), data.At(k2GiB + 1000, 10));
    EXPECT_EQ(Lasterror(f), 0);

    if (LongTests()) {
      host.SetProperty(f, "Position", INT32_MAX - 5);  // a few bytes back, across 2 GiB
      EXPECT_EQ(Position(f), INT32_MAX - 5);
      EXPECT_EQ(read(10), data.At(k2GiB - 6, 10));
    }
    if (LongTests() && kind == "plain") {
      // On past 4 GiB, where a Position cut to 32 bits would look valid.
      const uint64_t reach = k4GiB + 100 - (k2GiB + 4);
      for (uint64_t done = 0; done < reach;) {
        int piece = static_cast<int>(std::min<uint64_t>(16 * k1MiB, reach - done));
        done += read(piece).size();
        ASSERT_EQ(Lasterror(f), 0);
        host.DropUnused();  // the strings read
      }
      EXPECT_EQ(Position(f), -1);
      EXPECT_EQ(read(10), data.At(k4GiB + 100, 10));
      host.SetProperty(f, "Position", 1000);
      EXPECT_EQ(Position(f), 1000);
      EXPECT_EQ(read(10), data.At(1000, 10));
    }
    host.Destroy(f);
    fs::remove(path);
  }
}

// The direction comes from the mode text as zlib reads it, the last of r, w and a
// deciding: only a file being written has zeros written into it.
TEST_F(GZipFileTest, PositionFollowsTheDirectionOfTheModeText) {
  const std::string data = RandomBytes(3000, 17);
  struct Case {
    const char* mode;
    std::string expected;  // the file read back after Position = 100 and Close
  };
  const Case cases[] = {
      {"rbw", std::string(100, '\0')},
      {"ra", data + std::string(100, '\0')},  // appends a member
      {"wbr", data},
      {"awr", data},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const fs::path path = scratch / ("d" + std::to_string(n++) + ".gz");
    GzipWithZlib(path, data);
    DirtyHeap dirty;
    Object f = NewFile();
    ASSERT_TRUE(Open(f, path, c.mode));
    host.SetProperty(f, "Position", 100);
    EXPECT_EQ(Position(f), 100);
    if (c.expected == data) EXPECT_EQ(host.Text(host.Call(f, "Read", {10})), data.substr(100, 10));
    host.Call(f, "Close");
    EXPECT_EQ(Lasterror(f), 0);
    EXPECT_TRUE(SameBytes(GzreadWithZlib(path), c.expected));
  }
}

TEST_F(GZipFileTest, WrongDirectionCallsFailWithTheirCodes) {
  GzipWithZlib(scratch / "in.gz", "input data");
  Object reader = NewFile();
  ASSERT_TRUE(Open(reader, scratch / "in.gz", "rb"));
  Object writer = NewFile();
  ASSERT_TRUE(Open(writer, scratch / "out.gz", "wb"));

  struct Case {
    const char* what;
    Object f;
    const char* method;
    std::vector<Value> args;
    int lasterror;
  };
  const Case cases[] = {
      {"Write on a reader", reader, "Write", {host.Str("x")}, -1},
      {"WriteByte on a reader", reader, "WriteByte", {65}, -1},
      {"SetParameter on a reader", reader, "SetParameter", {9, 0}, kZStreamError},
      {"invalid SetParameter on a reader", reader, "SetParameter", {10, 0}, kZStreamError},
      {"Flush on a reader", reader, "Flush", {Z_SYNC_FLUSH}, kZStreamError},
      {"Read on a writer", writer, "Read", {10}, -1},
      {"ReadByte on a writer", writer, "ReadByte", {}, -1},
      {"Rewind on a writer", writer, "Rewind", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.SetProperty(c.f, "Lasterror", 12345);
    Value result = host.Call(c.f, c.method, c.args);
    EXPECT_EQ(Lasterror(c.f), c.lasterror);
    if (std::string(c.method) == "Read") EXPECT_TRUE(result.IsNil());
    if (std::string(c.method) == "ReadByte") EXPECT_EQ(result.AsInt(), -1);
  }
  // Neither file was harmed.
  host.Call(writer, "Write", {host.Str("output")});
  EXPECT_EQ(Lasterror(writer), 0);
  host.Call(writer, "Close");
  EXPECT_EQ(Lasterror(writer), 0);
  EXPECT_EQ(GunzipWithZlib(ReadFile(scratch / "out.gz")), "output");
  EXPECT_EQ(host.Text(host.Call(reader, "Read", {100})), "input data");
}

TEST_F(GZipFileTest, MethodsWithNoFileOpen) {
  Object f = NewFile();
  struct Case {
    const char* method;
    std::vector<Value> args;
  };
  const Case cases[] = {
      {"Write", {host.Str("x")}}, {"Read", {10}},          {"WriteByte", {1}}, {"ReadByte", {}},
      {"SetParameter", {6, 0}},   {"SetParameter", {10, 0}}, {"Flush", {2}},     {"Rewind", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    host.SetProperty(f, "Lasterror", 0);
    Value result = host.Call(f, c.method, c.args);
    EXPECT_EQ(Lasterror(f), -1);
    if (std::string(c.method) == "Read") EXPECT_TRUE(result.IsNil());
    if (std::string(c.method) == "ReadByte") EXPECT_EQ(result.AsInt(), -1);
  }
  host.SetProperty(f, "Position", 10);  // nothing to move
  EXPECT_EQ(Position(f), -1);
}

// --- interoperation ---

TEST_F(GZipFileTest, GoldenGzipOutputReadsBack) {
  const std::string golden = FromHex(kWordsGzipHex);
  const std::string original = test_data::EnglishText(3700, 5);
  ASSERT_EQ(GunzipWithZlib(golden), original);  // the golden bytes themselves are sound
  WriteFile(scratch / "g.gz", golden);
  WriteFile(scratch / "two.gz", golden + golden);  // two members joined
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "g.gz", "rb"));
  EXPECT_EQ(ReadAll(f, 1000), original);
  EXPECT_EQ(Lasterror(f), 0);
  ASSERT_TRUE(Open(f, scratch / "two.gz", "rb"));
  EXPECT_EQ(ReadAll(f, 3000), original + original);
  EXPECT_EQ(Lasterror(f), 0);
}

TEST_F(GZipFileTest, NonGzipFilesReadAsTheyAre) {
  const std::string plain = test_data::EnglishText(4200, 6);
  WriteFile(scratch / "plain.txt", plain);
  WriteFile(scratch / "empty", "");
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "plain.txt", "rb"));
  EXPECT_EQ(ReadAll(f, 999), plain);
  EXPECT_EQ(Lasterror(f), 0);
  ASSERT_TRUE(Open(f, scratch / "empty", "rb"));
  EXPECT_TRUE(host.Call(f, "Read", {10}).IsNil());
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_TRUE(Eof(f));
}

TEST_F(GZipFileTest, SystemGzipAcceptsWhatTheClassWrites) {
  SKIP_WITHOUT_SYSTEM_GZIP();
#if !defined(_WIN32)
  const std::string data = test_data::EnglishText(150000) + RandomBytes(30000, 3);
  const fs::path path = scratch / "class.gz";
  ASSERT_EQ(WriteThroughClass(path, data, "wb9"), data);
  EXPECT_EQ(RunShell("gzip -t " + Quoted(path)), 0);
  EXPECT_EQ(RunShell("gzip -dc " + Quoted(path) + " > " + Quoted(scratch / "out")), 0);
  EXPECT_EQ(ReadFile(scratch / "out"), data);
#endif
}

TEST_F(GZipFileTest, ClassReadsWhatSystemGzipWrites) {
  SKIP_WITHOUT_SYSTEM_GZIP();
#if !defined(_WIN32)
  const std::string first = test_data::EnglishText(150000);
  const std::string second = test_data::SparseRuns(500000);
  WriteFile(scratch / "first", first);
  WriteFile(scratch / "second", second);
  ASSERT_EQ(RunShell("gzip -6 " + Quoted(scratch / "first")), 0);
  ASSERT_EQ(RunShell("gzip -1 " + Quoted(scratch / "second")), 0);
  ASSERT_EQ(RunShell("cat " + Quoted(scratch / "first.gz") + " " + Quoted(scratch / "second.gz") +
                     " > " + Quoted(scratch / "both.gz")),
            0);
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "first.gz", "rb"));
  EXPECT_EQ(ReadAll(f, 65536), first);
  EXPECT_EQ(Lasterror(f), 0);
  ASSERT_TRUE(Open(f, scratch / "both.gz", "rb"));
  EXPECT_EQ(ReadAll(f, 10000), first + second);
  EXPECT_EQ(Lasterror(f), 0);
#endif
}

// --- damaged input ---

TEST_F(GZipFileTest, TruncatedFileEndsInAnErrorNotACleanEnd) {
  const std::string data = test_data::EnglishText(150000);
  GzipWithZlib(scratch / "whole.gz", data);
  const std::string whole = ReadFile(scratch / "whole.gz");
  struct Case {
    const char* what;
    size_t keep;
  };
  const Case cases[] = {
      {"header only", 10},
      {"half", whole.size() / 2},
      {"no trailer", whole.size() - 8},
      {"last byte missing", whole.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(scratch / "cut.gz", whole.substr(0, c.keep));
    Object f = NewFile();
    ASSERT_TRUE(Open(f, scratch / "cut.gz", "rb"));
    const std::string got = ReadAll(f, 16384);
    EXPECT_EQ(got, data.substr(0, got.size()));  // what came is the start of the data
    EXPECT_EQ(Lasterror(f), -1);
    EXPECT_EQ(ErrorCode(f), kZBufError);
    EXPECT_TRUE(EndsWith(ErrorMessage(f), "unexpected end of file")) << ErrorMessage(f);
    EXPECT_EQ(host.Encoding(host.GetProperty(f, "ErrorMessage")), standin::kEncodingASCII);
    EXPECT_EQ(Lasterror(f), -1);  // the readings leave it alone
    EXPECT_TRUE(host.Call(f, "Read", {100}).IsNil());
    EXPECT_EQ(Lasterror(f), -1);  // and it stays an error
    host.Call(f, "Close");
    EXPECT_EQ(Lasterror(f), kZBufError);
    host.Destroy(f);
  }
}

// The read loop a host program writes, guarded by EOF and checking Lasterror,
// on a file cut short: the Read whose bytes end at the cut returns them and
// reports zlib's Z_BUF_ERROR; a later Read gives nil with -1. Every byte that zlib
// itself decodes from the cut file comes, whatever the size of the reads.
TEST_F(GZipFileTest, ReadEndingAtTheCutReturnsItsBytesAndReportsTheCut) {
  const std::string data = test_data::EnglishText(20000, 23) + RandomBytes(12000, 23);
  GzipWithZlib(scratch / "whole.gz", data);
  const std::string whole = ReadFile(scratch / "whole.gz");
  WriteFile(scratch / "cut.gz", whole.substr(0, whole.size() - 3000));
  const ZlibRead reference = GzreadWithZlib(scratch / "cut.gz");
  ASSERT_EQ(reference.error, kZBufError);
  ASSERT_LT(reference.bytes.size(), data.size());

  for (int count : {4096, 1000, 65536}) {
    SCOPED_TRACE(count);
    Object f = NewFile();
    ASSERT_TRUE(Open(f, scratch / "cut.gz", "rb"));
    std::string got;
    std::vector<int> lasterrors;  // of the Reads that gave bytes
    for (int round = 0; !Eof(f) && round < 1000; ++round) {
      Value piece = host.Call(f, "Read", {count});
      if (piece.IsNil()) {
        EXPECT_EQ(Lasterror(f), -1);
        continue;
      }
      got += host.Text(piece);
      lasterrors.push_back(Lasterror(f));
    }
    EXPECT_TRUE(Eof(f));
    EXPECT_TRUE(SameBytes(got, reference.bytes));
    ASSERT_FALSE(lasterrors.empty());
    EXPECT_EQ(lasterrors.back(), kZBufError);
    lasterrors.pop_back();
    for (int lasterror : lasterrors) EXPECT_EQ(lasterror, 0);
    EXPECT_TRUE(host.Call(f, "Read", {count}).IsNil());
    EXPECT_EQ(Lasterror(f), -1);
    EXPECT_EQ(ErrorCode(f), kZBufError);
    host.Destroy(f);
  }

  // A ReadByte loop on EOF alone ends as well, with every byte before the cut.
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "cut.gz", "rb"));
  std::string got;
  for (int round = 0; !Eof(f) && round <= static_cast<int>(data.size()); ++round) {
    int byte = host.Call(f, "ReadByte").AsInt();
    if (byte >= 0) got += static_cast<char>(byte);
  }
  EXPECT_TRUE(Eof(f));
  EXPECT_TRUE(SameBytes(got, reference.bytes));
  EXPECT_TRUE(SameBytes(got, GzgetcWithZlib(scratch / "cut.gz")));
  EXPECT_EQ(Lasterror(f), -1);
}

TEST_F(GZipFileTest, CorruptFileReadsAsAnError) {
  const std::string data = test_data::EnglishText(50000, 8);
  GzipWithZlib(scratch / "whole.gz", data);
  const std::string whole = ReadFile(scratch / "whole.gz");
  struct Case {
    const char* what;
    size_t offset;
    const char* message;  // nullptr: any of zlib's texts
  };
  const Case cases[] = {
      {"CRC", whole.size() - 8, "incorrect data check"},
      {"length", whole.size() - 4, "incorrect length check"},
      {"body", whole.size() / 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = whole;
    damaged[c.offset] = static_cast<char>(damaged[c.offset] ^ 0x55);
    WriteFile(scratch / "bad.gz", damaged);
    Object f = NewFile();
    ASSERT_TRUE(Open(f, scratch / "bad.gz", "rb"));
    ReadAll(f, 8192);
    EXPECT_EQ(Lasterror(f), -1);
    EXPECT_EQ(ErrorCode(f), kZDataError);
    const std::string message = ErrorMessage(f);
    if (c.message != nullptr) EXPECT_TRUE(EndsWith(message, c.message)) << message;
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(Lasterror(f), -1);
    EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), -1);
    host.Destroy(f);
  }
}

// The loop that the host language invites, guarded by EOF alone, ends on a
// damaged file, with Read or with ReadByte: once zlib reports the damage no more
// data can come. The failure shows on the last call, in Lasterror and ErrorCode;
// the bytes are those that zlib itself gives for the same calls with the same gzip
// buffer, all of them the file's own. On a sound file and on one that is not gzip, EOF still
// waits for the last byte.
TEST_F(GZipFileTest, EofGuardedLoopsEndOnADamagedFile) {
  const std::string data = test_data::EnglishText(20000, 29) + RandomBytes(10000, 29);
  GzipWithZlib(scratch / "whole.gz", data);
  const std::string whole = ReadFile(scratch / "whole.gz");
  auto flipped = [&](size_t offset) {
    std::string damaged = whole;
    damaged[offset] = static_cast<char>(damaged[offset] ^ 0x55);
    return damaged;
  };
  struct Case {
    const char* what;
    std::string file;
    int errorCode;  // ErrorCode at the end; 0 for a sound file
  };
  const Case cases[] = {
      {"flipped byte in the body", flipped(whole.size() / 3), kZDataError},
      {"wrong CRC-32", flipped(whole.size() - 8), kZDataError},
      {"sound", whole, 0},
      {"not gzip", data, 0},
  };
  for (const Case& c : cases) {
    for (bool byBytes : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (byBytes ? ", ReadByte" : ", Read"));
      const fs::path path = scratch / "in.gz";
      WriteFile(path, c.file);
      Object f = NewFile();
      ASSERT_TRUE(Open(f, path, "rb"));
      std::string got;
      int rounds = 0;
      for (; !Eof(f) && rounds <= static_cast<int>(data.size()); ++rounds) {
        if (byBytes) {
          int byte = host.Call(f, "ReadByte").AsInt();
          if (byte >= 0) got += static_cast<char>(byte);
        } else {
          got += host.Text(host.Call(f, "Read", {4096}));
        }
      }
      EXPECT_TRUE(Eof(f)) << "still going after " << rounds << " rounds";
      EXPECT_EQ(ErrorCode(f), c.errorCode);
      EXPECT_TRUE(SameBytes(got, byBytes ? GzgetcWithZlib(path) : GzreadWithZlib(path).bytes));
      if (c.errorCode == 0) {
        EXPECT_TRUE(SameBytes(got, data));
        if (!byBytes) EXPECT_EQ(Lasterror(f), 0);  // the last Read gave the last bytes
      } else {
        EXPECT_LT(got.size(), data.size());
        // What came before the damage is the file's own data.
        const size_t own = std::mismatch(got.begin(), got.end(), data.begin()).first - got.begin();
        EXPECT_EQ(own, got.size());
        EXPECT_EQ(Lasterror(f), -1);
        EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), -1);
        EXPECT_TRUE(host.Call(f, "Read", {100}).IsNil());
        EXPECT_EQ(Lasterror(f), -1);
        EXPECT_TRUE(Eof(f));
      }
      host.Destroy(f);
    }
  }
}

// A file being written keeps zlib's answer, false, even after zlib reports an
// error on it: here the device refuses the bytes.
TEST_F(GZipFileTest, EofOfAFileBeingWrittenStaysFalseAfterAnError) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs the Linux device /dev/full, which a Windows program under Wine does not reach";
#endif
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to refuse the writes";
  Object f = NewFile();
  ASSERT_TRUE(Open(f, "/dev/full", "wb"));
  Write(f, RandomBytes(400000, 31));  // more than zlib's buffers hold back
  EXPECT_EQ(Lasterror(f), -1);
  EXPECT_EQ(ErrorCode(f), Z_ERRNO);
  EXPECT_FALSE(Eof(f));
  host.Call(f, "Close");
}

// --- an overwritten Handle ---

TEST_F(GZipFileTest, OverwrittenHandleKeepsZlibSafeAndTheFileIsStillFinished) {
  const std::string data = test_data::EnglishText(11000, 4);
  struct Case {
    const char* what;
    int32_t value;  // written to Handle
    const char* endWith;
  };
  const Case cases[] = {
      {"0, then Close", 0, "Close"},
      {"0, then destroy", 0, "Destroy"},
      {"random, then Close", 0x5EED1234, "Close"},
      {"random, then destroy", 0x5EED1234, "Destroy"},
      {"random, then Open", -7, "Open"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = scratch / ("h" + std::to_string(n++) + ".gz");
    Object f = NewFile();
    ASSERT_TRUE(Open(f, path, "wb"));
    const int32_t token = Handle(f);
    ASSERT_NE(token, 0);
    ASSERT_NE(token, c.value);
    Write(f, data);
    host.SetProperty(f, "Handle", c.value);

    // Every member acts as with no file open.
    Write(f, "lost");
    EXPECT_EQ(Lasterror(f), -1);
    host.Call(f, "WriteByte", {1});
    EXPECT_EQ(Lasterror(f), -1);
    EXPECT_TRUE(host.Call(f, "Read", {10}).IsNil());
    EXPECT_EQ(host.Call(f, "ReadByte").AsInt(), -1);
    host.Call(f, "SetParameter", {1, 0});
    EXPECT_EQ(Lasterror(f), -1);
    host.Call(f, "Flush", {Z_SYNC_FLUSH});
    EXPECT_EQ(Lasterror(f), -1);
    host.Call(f, "Rewind");
    EXPECT_EQ(Lasterror(f), -1);
    EXPECT_TRUE(Eof(f));
    EXPECT_EQ(ErrorCode(f), -1);
    EXPECT_TRUE(host.GetProperty(f, "ErrorMessage").IsNil());
    EXPECT_EQ(Position(f), -1);
    host.SetProperty(f, "Position", 0);
    EXPECT_EQ(host.Call(f, "CRC32", {0, host.Str("a")}).AsInt(), static_cast<int32_t>(0xE8B7BE43u));
    EXPECT_EQ(Handle(f), c.value);

    if (std::string(c.endWith) == "Close") {
      host.Call(f, "Close");
      EXPECT_EQ(Lasterror(f), 0);
    } else if (std::string(c.endWith) == "Open") {
      host.SetProperty(f, "Lasterror", 0);
      ASSERT_TRUE(Open(f, scratch / "next.gz", "wb"));
      EXPECT_NE(Handle(f), c.value);
      Write(f, "next");
      EXPECT_EQ(Lasterror(f), 0);
    }
    // Whatever is left is closed exactly once.
    host.Destroy(f);
    EXPECT_EQ(GunzipWithZlib(ReadFile(path)), data);  // trailer written
  }
  EXPECT_EQ(GunzipWithZlib(ReadFile(scratch / "next.gz")), "next");
}

TEST_F(GZipFileTest, HandleCountsOnlyWhileItShowsTheClassesToken) {
  Object f = NewFile();
  ASSERT_TRUE(Open(f, scratch / "t.gz", "wb"));
  const int32_t token = Handle(f);
  Write(f, "one ");
  host.SetProperty(f, "Handle", token + 1);
  Write(f, "lost ");
  EXPECT_EQ(Lasterror(f), -1);
  host.SetProperty(f, "Handle", token);  // the token back: the file is open again
  Write(f, "two");
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_EQ(Position(f), 7);
  host.Call(f, "Close");
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_EQ(Handle(f), 0);
  EXPECT_EQ(GunzipWithZlib(ReadFile(scratch / "t.gz")), "one two");
}

TEST_F(GZipFileTest, ObjectsAreIndependent) {
  Object a = NewFile();
  Object b = NewFile();
  ASSERT_TRUE(Open(a, scratch / "a.gz", "wb"));
  ASSERT_TRUE(Open(b, scratch / "b.gz", "wb"));
  EXPECT_NE(Handle(a), Handle(b));
  Write(a, "for a");
  Write(b, "for b");
  host.Call(b, "Rewind");  // an error on b...
  EXPECT_EQ(Lasterror(b), -1);
  EXPECT_EQ(Lasterror(a), 0);  // ...is not a's
  host.Destroy(a);
  host.Destroy(b);
  EXPECT_EQ(GunzipWithZlib(ReadFile(scratch / "a.gz")), "for a");
  EXPECT_EQ(GunzipWithZlib(ReadFile(scratch / "b.gz")), "for b");
}

// --- the corpus of real files, when it is there ---

class GZipFileCorpus : public GZipFileTest {};

TEST_F(GZipFileCorpus, EveryFileWrittenByTheClassOrByZlibReadsBackWhole) {
  SKIP_WITHOUT_CORPUS();
  test_support::ForEachCorpusFile([&](const std::string& data) {
    EXPECT_EQ(WriteThroughClass(scratch / "class.gz", data, "wb9"), data);
    GzipWithZlib(scratch / "zlib.gz", data);
    Object f = NewFile();
    ASSERT_TRUE(Open(f, scratch / "zlib.gz", "rb"));
    EXPECT_TRUE(ReadAll(f, 65536) == data) << "read back differs";
    EXPECT_EQ(Lasterror(f), 0);
    host.Call(f, "Close");
    host.Destroy(f);
  });
}

}  // namespace
