// Gzip in memory: CompressGZipQRT and DecompressGZipQRT through the stand-in
// host, against zlib's deflate and inflate with gzip framing called directly,
// the system gzip and CPython's gzip module (on the Linux targets, which can run
// them), and gzip's own output kept as bytes (on every target).
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "standin_host.h"
#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocation hooks (sanitizer/allocator_interface.h, which
// not every compiler package installs).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

// The largest block asked for while `watching`: the plug-in's work memory
// comes from GlobalAlloc, which is the system's on Windows (its entry in the
// DLL's import table is pointed here) and calloc elsewhere (which this program
// defines over the C library's; under AddressSanitizer, its allocation hook).
namespace allocations {
bool watching = false;
size_t largest = 0;
void Note(size_t bytes) {
  if (watching && bytes > largest) largest = bytes;
}
}  // namespace allocations

#if defined(_WIN32)
namespace allocations {
HGLOBAL(WINAPI* systemGlobalAlloc)(UINT, SIZE_T) = nullptr;
HGLOBAL WINAPI CountedGlobalAlloc(UINT flags, SIZE_T bytes) {
  Note(bytes);
  return systemGlobalAlloc(flags, bytes);
}
// Points the GlobalAlloc entry of the import table of the module holding
// `code` at CountedGlobalAlloc; false if it has none.
bool Watch(const void* code) {
  HMODULE module = nullptr;
  const DWORD flags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExA(flags, static_cast<LPCSTR>(code), &module)) {
    return false;
  }
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  for (; d->Name != 0; ++d) {
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::string(reinterpret_cast<const char*>(byName->Name)) != "GlobalAlloc") continue;
      DWORD was = 0;
      auto& slot = slots->u1.Function;
      if (!VirtualProtect(&slot, sizeof slot, PAGE_READWRITE, &was)) return false;
      if (reinterpret_cast<void*>(slot) != reinterpret_cast<void*>(&CountedGlobalAlloc)) {
        systemGlobalAlloc = reinterpret_cast<decltype(systemGlobalAlloc)>(slot);
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(&CountedGlobalAlloc);
      }
      VirtualProtect(&slot, sizeof slot, was, &was);
      return true;
    }
  }
  return false;
}
}  // namespace allocations
#elif defined(__SANITIZE_ADDRESS__)
namespace allocations {
void OnAllocation(const volatile void*, size_t bytes) { Note(bytes); }
void OnFree(const volatile void*) {}
bool Watch(const void*) {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnFree) != 0;
  return installed;
}
}  // namespace allocations
#else
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* calloc(size_t count, size_t size) {
  if (size != 0 && count <= SIZE_MAX / size) allocations::Note(count * size);
  return __libc_calloc(count, size);
}
namespace allocations {
bool Watch(const void*) { return true; }
}  // namespace allocations
#endif

namespace {

namespace fs = std::filesystem;
using standin::Host;
using standin::Value;
using test_support::RandomBytes;
using test_support::ReadFile;
using test_support::ScratchFolder;
using test_support::WriteFile;

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

const std::string kBody = "Content-Encoding: gzip, as a web server sends it.\n";
// `gzip -9c body.txt` (gzip 1.12: the file name and time in the header) of kBody.
const std::string kBodyByGzip = FromHex(
    "1f8b08087c942d6b0203626f64792e7478740073cecf2b49cd2bd175cd4bce4fc9cc4bb75248afca2cd0514"
    "82c564854284f4d52284e2d2a4b2d02527929c50a99257a5c009328f72a32000000");
// CPython 3.11's gzip.compress(kBody, mtime=0).
const std::string kBodyByCPython = FromHex(
    "1f8b080000000000020373cecf2b49cd2bd175cd4bce4fc9cc4bb75248afca2cd051482c564854284f4d522"
    "84e2d2a4b2d02527929c50a99257a5c009328f72a32000000");
// `gzip -cn < /dev/null`: the member gzip makes of an empty file.
const std::string kEmptyByGzip = FromHex("1f8b080000000000000303000000000000000000");

// zlib's deflate with gzip framing (its plain header) at `level`, all at once.
std::string ZlibGzip(const std::string& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
  return test_support::ZlibDeflate(data, level, 31, strategy);
}

// A member with the header fields other tools write, through zlib's deflate.
std::string ZlibGzipWithHeader(const std::string& data, bool name, bool comment, bool extra,
                               bool headerCrc) {
  static char fileName[] = "page.html";
  static char fileComment[] = "served by a test";
  static Bytef extraField[] = {'A', 'P', 2, 0, 'h', 'i'};
  gz_header header{};
  header.time = 1700000000;
  header.os = 3;
  if (name) header.name = reinterpret_cast<Bytef*>(fileName);
  if (comment) header.comment = reinterpret_cast<Bytef*>(fileComment);
  if (extra) {
    header.extra = extraField;
    header.extra_len = sizeof extraField;
  }
  header.hcrc = headerCrc ? 1 : 0;
  return test_support::ZlibDeflate(data, 6, 31, Z_DEFAULT_STRATEGY, &header);
}

// What zlib's inflate with gzip framing makes of `bytes`, member after member,
// with zero bytes after the last member taken as padding: the data, or nothing
// when a member is damaged or cut, or other bytes follow.
std::optional<std::string> ZlibGunzip(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  std::string data;
  size_t at = 0;
  z_stream s{};
  if (inflateInit2(&s, 31) != Z_OK) return std::nullopt;
  bool whole = true;
  while (whole && at < bytes.size() && bytes.find_first_not_of('\0', at) != std::string::npos) {
    inflateReset(&s);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
    s.avail_in = static_cast<uInt>(bytes.size() - at);
    int code;
    for (;;) {
      char chunk[16384];
      s.next_out = reinterpret_cast<Bytef*>(chunk);
      s.avail_out = sizeof chunk;
      code = inflate(&s, Z_NO_FLUSH);
      data.append(chunk, sizeof chunk - s.avail_out);
      // Room left and input used up without the end: the member was cut.
      if (code != Z_OK || (s.avail_in == 0 && s.avail_out != 0)) break;
    }
    whole = code == Z_STREAM_END;
    at = bytes.size() - s.avail_in;
  }
  inflateEnd(&s);
  if (!whole) return std::nullopt;
  return data;
}

#if !defined(_WIN32)
int RunShell(const std::string& command) { return std::system(command.c_str()); }
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }
#define SKIP_WITHOUT_LINUX_TOOLS() (void)0
#else
#define SKIP_WITHOUT_LINUX_TOOLS()                                                                \
  GTEST_SKIP() << "a Windows program under Wine cannot run the Linux gzip or python3; kept gzip " \
                  "and CPython output and zlib cover this"
#endif

class GzipMemory : public ::testing::Test {
 protected:
  Host h = Host::Load(PRESSPACK_PLUGIN);
  void TearDown() override { test_support::ExpectHostClean(h); }

  Value Compress(const std::string& data, int32_t level) {
    return h.CallGlobal("CompressGZipQRT", {h.NewString(data), level});
  }
  Value Decompress(const std::string& bytes) {
    return h.CallGlobal("DecompressGZipQRT", {h.NewString(bytes)});
  }
  // DecompressGZipQRT's answer: the data, or nothing for nil.
  std::optional<std::string> Gunzip(const std::string& bytes) {
    Value v = Decompress(bytes);
    if (v.IsNil()) return std::nullopt;
    EXPECT_EQ(h.Encoding(v), standin::kEncodingUnknown);
    return h.Text(v);
  }
};

struct Input {
  const char* name;
  std::string bytes;
};
const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = {
      {"one byte", test_data::OneByte()},
      {"an HTTP body", kBody},
      {"150 KB English-like text", test_data::EnglishText(150000)},
      {"240 KB binary records", test_data::BinaryRecords(240000)},
      {"256 KiB random", RandomBytes(256 * 1024, 23)},
      {"1 MB sparse runs", test_data::SparseRuns(1000000)},
  };
  return inputs;
}

// --- CompressGZipQRT -----------------------------------------------------------

TEST_F(GzipMemory, CompressGivesZlibsGzipMemberAtEveryLevel) {
  for (const Input& input : Inputs()) {
    for (int level = -1; level <= 9; ++level) {
      SCOPED_TRACE(std::string(input.name) + ", level " + std::to_string(level));
      Value packed = Compress(input.bytes, level);
      ASSERT_FALSE(packed.IsNil());
      EXPECT_EQ(h.Encoding(packed), standin::kEncodingUnknown);
      const std::string got = h.Text(packed);
      EXPECT_TRUE(got == ZlibGzip(input.bytes, level)) << got.size() << " bytes";
      // No file name, no time: the plain 10-byte header.
      ASSERT_GE(got.size(), 18u);
      EXPECT_EQ(got.substr(0, 8), std::string("\x1f\x8b\x08\0\0\0\0\0", 8));
      EXPECT_EQ(ZlibGunzip(got), input.bytes);
      EXPECT_EQ(Gunzip(got), input.bytes);
    }
  }
}

TEST_F(GzipMemory, CompressOfAnEmptyStringIsTheMemberGzipMakesOfAnEmptyFile) {
  const std::string got = h.Text(Compress("", 6));
  ASSERT_EQ(got.size(), kEmptyByGzip.size());
  std::string withoutOs = got;
  withoutOs[9] = kEmptyByGzip[9];  // the OS byte: 3 on Unix builds of zlib, 10 on Windows
  EXPECT_EQ(withoutOs, kEmptyByGzip);
  EXPECT_EQ(ZlibGunzip(got), std::string());
  // Empty data comes back as the host's empty string.
  EXPECT_TRUE(Decompress(got).IsNil());
}

// Level 0 makes a stored block even of no data: 3 bytes more than every other
// level's member of no data, as zlib's deflate makes it.
TEST_F(GzipMemory, CompressOfAnEmptyStringAtEachLevel) {
  for (int level = -1; level <= 9; ++level) {
    const std::string got = h.Text(Compress("", level));
    EXPECT_EQ(got.size(), level == 0 ? 23u : 20u) << "level " << level;
    EXPECT_TRUE(got == ZlibGzip("", level)) << "level " << level;
    EXPECT_EQ(ZlibGunzip(got), std::string()) << "level " << level;
  }
}

TEST_F(GzipMemory, CompressGivesNilForNilAndForLevelsZlibRefuses) {
  EXPECT_TRUE(h.CallGlobal("CompressGZipQRT", {Value::Nil(), 6}).IsNil());
  for (int32_t level : {10, -2, INT32_MIN, INT32_MAX}) {
    EXPECT_TRUE(Compress(kBody, level).IsNil()) << level;
  }
}

TEST_F(GzipMemory, SystemGzipAndCPythonReadWhatCompressWrites) {
  SKIP_WITHOUT_LINUX_TOOLS();
#if !defined(_WIN32)
  ScratchFolder scratch;
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    WriteFile(scratch / "data.gz", h.Text(Compress(input.bytes, 9)));
    ASSERT_EQ(
        RunShell("gzip -dc " + Quoted(scratch / "data.gz") + " > " + Quoted(scratch / "gzip.out")),
        0);
    EXPECT_TRUE(ReadFile(scratch / "gzip.out") == input.bytes);
    ASSERT_EQ(RunShell("python3 -c 'import gzip,sys; sys.stdout.buffer.write(gzip.decompress("
                       "open(sys.argv[1], \"rb\").read()))' " +
                       Quoted(scratch / "data.gz") + " > " + Quoted(scratch / "python.out")),
              0);
    EXPECT_TRUE(ReadFile(scratch / "python.out") == input.bytes);
  }
#endif
}

// --- DecompressGZipQRT ---------------------------------------------------------

TEST_F(GzipMemory, DecompressReadsWhatGzipAndCPythonWrote) {
  EXPECT_EQ(Gunzip(kBodyByGzip), kBody);
  EXPECT_EQ(Gunzip(kBodyByCPython), kBody);
  EXPECT_EQ(Gunzip(kBodyByGzip + kBodyByCPython), kBody + kBody);
}

TEST_F(GzipMemory, DecompressReadsWhatTheSystemGzipAndCPythonWrite) {
  SKIP_WITHOUT_LINUX_TOOLS();
#if !defined(_WIN32)
  ScratchFolder scratch;
  const std::string text = test_data::EnglishText(300000);
  const std::string sparse = test_data::SparseRuns(2000000);
  WriteFile(scratch / "text", text);
  WriteFile(scratch / "sparse", sparse);
  for (const char* level : {"-1", "-6", "-9"}) {
    SCOPED_TRACE(level);
    ASSERT_EQ(RunShell(std::string("gzip -c ") + level + " " + Quoted(scratch / "text") + " > " +
                       Quoted(scratch / "text.gz") + " && gzip -c " + level + " " +
                       Quoted(scratch / "sparse") + " > " + Quoted(scratch / "sparse.gz")),
              0);
    const std::string both = ReadFile(scratch / "text.gz") + ReadFile(scratch / "sparse.gz");
    EXPECT_TRUE(Gunzip(ReadFile(scratch / "text.gz")) == text);
    EXPECT_TRUE(Gunzip(both) == text + sparse);
  }
  ASSERT_EQ(
      RunShell("python3 -c 'import gzip,sys; d=open(sys.argv[1],\"rb\").read(); "
               "open(sys.argv[2],\"wb\").write(gzip.compress(d, 1) + gzip.compress(d[:1000]))' " +
               Quoted(scratch / "text") + " " + Quoted(scratch / "python.gz")),
      0);
  EXPECT_TRUE(Gunzip(ReadFile(scratch / "python.gz")) == text + text.substr(0, 1000));
#endif
}

// Every case against zlib's inflate called directly, and against what it must give.
TEST_F(GzipMemory, DecompressAnswersAsZlibDoesMemberAfterMember) {
  const std::string text = test_data::EnglishText(40000);
  const std::string big = test_data::SparseRuns(3000000);  // far more than 4x its member
  const std::string member = ZlibGzip(text, 6);
  const std::string second = ZlibGzip(kBody, 9);
  const std::string empty = ZlibGzip("", 6);
  const std::string zeros(1000, '\0');
  std::string badCrc = member;
  badCrc[badCrc.size() - 6] ^= 1;
  std::string badLength = member;
  badLength[badLength.size() - 3] ^= 1;
  std::string badData = member;
  badData[member.size() / 2] ^= 0x55;
  std::string reservedFlag = second;
  reservedFlag[3] = '\x20';
  std::string badHeaderCrc = ZlibGzipWithHeader(kBody, true, false, false, true);
  badHeaderCrc[badHeaderCrc.find('\0', 10) + 1] ^= 1;  // the CRC-16 after the name

  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> want;
  };
  const std::optional<std::string> kNil;
  const Case cases[] = {
      {"empty", "", kNil},
      {"one byte", "\x1f", kNil},
      {"no gzip at all", text, kNil},
      {"a zlib stream", test_support::ZlibCompress(text, 6), kNil},
      {"one member", member, text},
      {"two members", member + second, text + kBody},
      {"a member of no data, then one with data", empty + second, kBody},
      {"only a member of no data (the host's empty string)", empty, kNil},
      {"data many times larger than its member", ZlibGzip(big, 9), big},
      {"the same, padded: no length to go by", ZlibGzip(big, 9) + zeros, big},
      {"two large members", ZlibGzip(big, 1) + ZlibGzip(text, 1), big + text},
      {"one zero byte of padding", member + std::string(1, '\0'), text},
      {"a thousand zero bytes of padding", member + zeros, text},
      {"padding between members", member + zeros + second, kNil},
      {"a stray byte after the member", member + "X", kNil},
      {"a magic byte after the member", member + "\x1f", kNil},
      {"a magic after the member", member + "\x1f\x8b", kNil},
      {"padding, then a stray byte", member + zeros + "X", kNil},
      {"the second member cut in its header", member + second.substr(0, 5), kNil},
      {"the second member cut in its trailer", member + second.substr(0, second.size() - 1), kNil},
      {"a wrong CRC-32", badCrc, kNil},
      {"a wrong length", badLength, kNil},
      {"damaged deflate data", badData, kNil},
      {"a reserved header flag", reservedFlag, kNil},
      {"name, comment, extra field and header CRC",
       ZlibGzipWithHeader(kBody, true, true, true, true), kBody},
      {"a wrong header CRC", badHeaderCrc, kNil},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // zlib's data, where the host's empty string stands for no data.
    std::optional<std::string> zlib = ZlibGunzip(c.bytes);
    if (zlib && zlib->empty()) zlib.reset();
    EXPECT_EQ(zlib, c.want);
    const std::optional<std::string> got = Gunzip(c.bytes);
    EXPECT_EQ(got.has_value(), c.want.has_value());
    if (got && c.want) EXPECT_TRUE(*got == *c.want) << got->size() << " bytes";
  }
  EXPECT_TRUE(h.CallGlobal("DecompressGZipQRT", {Value::Nil()}).IsNil());
}

// A member cut anywhere is not a whole file, also where the cut leaves a whole
// deflate stream or falls in the trailer.
TEST_F(GzipMemory, DecompressGivesNilForEveryCut) {
  const std::string first = ZlibGzip(kBody, 6);
  const std::string whole = first + ZlibGzip(test_data::EnglishText(3000), 6);
  for (size_t length = 1; length < whole.size(); ++length) {
    if (length == first.size()) continue;  // the first member alone is a whole file
    SCOPED_TRACE(length);
    EXPECT_FALSE(Gunzip(whole.substr(0, length)).has_value());
  }
  EXPECT_EQ(Gunzip(first), kBody);
}

TEST_F(GzipMemory, NoResultWhenTheHostCannotMakeTheString) {
  h.FailBuildString(true);
  EXPECT_TRUE(Decompress(ZlibGzip(kBody, 6)).IsNil());
  EXPECT_TRUE(Compress(kBody, 6).IsNil());
  h.FailBuildString(false);
  EXPECT_EQ(Gunzip(h.Text(Compress(kBody, 6))), kBody);
}

// The first output block is sized by the trailer's stated length only where
// deflate could have made that much from the input: a 20-byte member that states
// 1 GiB or 2 GiB (an empty member with a wrong length, which gives nil either
// way) must not make the plug-in ask for such a block.
TEST_F(GzipMemory, DecompressAsksForNoMoreThanTheInputCanHold) {
  const standin::MethodInfo* decompress = nullptr;
  for (const standin::MethodInfo& m : h.GlobalMethods()) {
    if (m.parsed && m.parsed->name == "DecompressGZipQRT") decompress = &m;
  }
  ASSERT_NE(decompress, nullptr);
  ASSERT_TRUE(allocations::Watch(reinterpret_cast<const void*>(decompress->function)));
  for (const char* stated : {"00000040", "ffffff7f", "ffffffff"}) {
    SCOPED_TRACE(stated);
    const std::string input = FromHex(std::string("1f8b0800000000000003030000000000") + stated);
    allocations::largest = 0;
    allocations::watching = true;
    const Value got = Decompress(input);
    allocations::watching = false;
    EXPECT_TRUE(got.IsNil());
    EXPECT_GT(allocations::largest, 0u);
    EXPECT_LT(allocations::largest, 65536u);
  }
  // A stated length that the input can hold sizes the block: 1 MiB of zeros.
  const std::string zeros = ZlibGzip(std::string(1 << 20, '\0'), 9);
  allocations::largest = 0;
  allocations::watching = true;
  const Value got = Decompress(zeros);
  allocations::watching = false;
  EXPECT_EQ(h.Text(got).size(), 1u << 20);
  EXPECT_GE(allocations::largest, 1u << 20);
}

class GzipMemoryCorpus : public GzipMemory {};

TEST_F(GzipMemoryCorpus, EveryFileRoundTripsAsZlibDoes) {
  SKIP_WITHOUT_CORPUS();
  test_support::ForEachCorpusFile([&](const std::string& data) {
    const std::string packed = h.Text(Compress(data, 6));
    EXPECT_TRUE(packed == ZlibGzip(data, 6)) << packed.size() << " bytes";
    EXPECT_TRUE(Gunzip(packed) == data);
    EXPECT_TRUE(Gunzip(ZlibGzip(data, 1) + packed) == data + data);
    h.DropUnused();
  });
}

}  // namespace
