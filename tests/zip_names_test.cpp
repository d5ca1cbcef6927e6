// ZipArchiveQRT's entry names through the stand-in host: one table of names, each in
// an archive of its own, as Name, IsFolder, IndexOf, ExtractAll and ExtractEntry read
// it, the same on every target (a name that Windows reads as another is refused on
// Linux too); the entries that one extraction would write to one place; and the
// names the class itself takes for new entries. On Linux, CPython's decoder and
// Info-ZIP unzip read the same names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "standin_host.h"
#include "test_support.h"
#include "zip_support.h"
#include "zip_test_data.h"

namespace {

namespace fs = std::filesystem;
using standin::Host;
using test_support::ReadFile;
using test_support::ScratchFolder;
using test_support::WriteFile;
using zip_support::TreeOf;
using zip_support::Zip;
using zip_test_data::Archive;
using zip_test_data::Entry;

constexpr int kRefused = -1;
constexpr uint16_t kUtf8Flag = 0x800;
// The systems that make archives, as "version made by" names them.
constexpr uint8_t kMsDos = 0, kHpfs = 6, kNtfs = 10, kInfoZipNtfs = 11, kVfat = 14;
constexpr uint8_t kUnix = 3, kMacOs = 19;

const std::string kData = "the entry's bytes\n";
const std::string kFirst = "first.txt";  // a harmless entry before the one of each row

// U+FFFD, as Name reads each bad part of a name flagged UTF-8.
const std::string kBad = "\xEF\xBF\xBD";

// One name as an archive stores it, and how the class reads it.
struct NameRow {
  std::string stored;                  // the name's bytes
  std::optional<std::string> lands;    // where ExtractAll writes it (a folder ends in '/',
                                       // "" for the target itself); nullopt: refused
  std::string why = "";                // refused: a text of ErrorMessage
  uint16_t flags = 0;                  // kUtf8Flag: the name is declared UTF-8
  uint8_t system = kMsDos;             // the system that made the archive
  std::optional<std::string> name{};   // what Name gives, when not the stored bytes
  bool folder = false;                 // IsFolder
};

NameRow Refused(std::string stored, std::string why) {
  return NameRow{std::move(stored), std::nullopt, std::move(why)};
}
NameRow Lands(std::string stored, std::string lands) {
  return NameRow{std::move(stored), std::move(lands)};
}
NameRow Flagged(NameRow row) {
  row.flags = kUtf8Flag;
  return row;
}
NameRow MadeBy(uint8_t system, NameRow row) {
  row.system = system;
  return row;
}
NameRow Reads(std::string name, NameRow row) {
  row.name = std::move(name);
  return row;
}
NameRow Folder(NameRow row) {
  row.folder = true;
  return row;
}

const std::string kEscapes = "leads outside";
const std::string kTrailing = "ends in a dot or a space";
const std::string kDevice = "device name";
const std::string kCharacter = "does not allow";
const std::string kLong = "longer than 255 bytes";
const std::string kDamaged = "damaged";

std::vector<NameRow> NameRows() {
  const std::string e = "\xC3\xA9";  // é, two bytes
  std::string e127;
  for (int i = 0; i < 127; ++i) e127 += e;
  return {
      // Names that lead outside the folder.
      Refused("../evil.txt", kEscapes),
      Refused("a/../../evil.txt", kEscapes),
      Refused("a/..", kEscapes),
      Refused("..", kEscapes),
      Refused("a\\..\\..\\evil.txt", kEscapes),
      MadeBy(kUnix, Refused("a\\..\\..\\evil.txt", kEscapes)),
      Refused("/etc/evil", "absolute"),
      Refused("\\evil.txt", "absolute"),
      Refused("//server/share/evil.txt", "absolute"),
      Refused("C:evil.txt", "drive letter"),
      Refused("c:/evil.txt", "drive letter"),
      Refused("D:\\evil.txt", "drive letter"),
      // Parts that Windows reads without their final dots and spaces: ".. " is "..".
      Refused(".. /x", kTrailing),
      Refused("... /x", kTrailing),
      Refused("x/.. ", kTrailing),
      Folder(Refused("x/../", kEscapes)),
      Refused("name.", kTrailing),
      Refused("name ", kTrailing),
      Refused(" ", kTrailing),
      Refused("a./b", kTrailing),
      Folder(Refused("dir. /", kTrailing)),
      Folder(Refused("dir./", kTrailing)),
      // Dots and spaces elsewhere are names like any other; a "." part is skipped.
      Lands(".a", ".a"),
      Lands(".a/b", ".a/b"),
      Lands("..a", "..a"),
      Lands("a..b", "a..b"),
      Lands(" a", " a"),
      Lands("a b.txt", "a b.txt"),
      Lands("./x", "x"),
      Lands("a/./b", "a/b"),
      Lands("a//b", "a/b"),
      Folder(Lands("./", "")),
      Folder(Lands("a/./", "a/")),
      Refused(".", "no file name"),
      Refused("a/.", "no file name"),
      // Devices, in any case, with spaces or an extension after them, in any folder.
      Refused("CON", kDevice),
      Refused("con", kDevice),
      Refused("CON  ", kDevice),
      Refused("con .txt", kDevice),
      Refused("CON.d/x", kDevice),
      Refused("nul.txt", kDevice),
      Refused("Nul.tar.gz", kDevice),
      Refused("sub/COM1", kDevice),
      Refused("LPT9.log", kDevice),
      Refused("COM0", kDevice),
      Refused("lpt0.txt", kDevice),
      Refused("docs/aux", kDevice),
      Refused("PRN.", kDevice),
      Refused("CONIN$", kDevice),
      Refused("conin$.txt", kDevice),
      Refused("cOnOuT$", kDevice),
      Refused("CLOCK$", kDevice),
      Flagged(Refused("COM\xC2\xB9", kDevice)),
      Flagged(Refused("com\xC2\xB2.txt", kDevice)),
      Flagged(Refused("LPT\xC2\xB3", kDevice)),
      Reads("COM\xC2\xB2", Refused("COM\xFD", kDevice)),  // CP437's superscript two
      // Names that only look like devices.
      Lands("CONSOLE", "CONSOLE"),
      Lands("COM10", "COM10"),
      Lands("COM", "COM"),
      Lands("LPT", "LPT"),
      Lands("CONIN", "CONIN"),
      Lands("NULL.txt", "NULL.txt"),
      Lands("con-x.txt", "con-x.txt"),
      Lands("xCON", "xCON"),
      Lands(".CON", ".CON"),
      Flagged(Lands("COM\xC2\xB4", "COM\xC2\xB4")),
      // Characters that Windows does not allow.
      Refused("a/b:stream", kCharacter),
      Refused("what?.txt", kCharacter),
      Refused("a<b", kCharacter),
      Refused("a>b", kCharacter),
      Refused("a|b", kCharacter),
      Refused("a\"b", kCharacter),
      Refused("a*b", kCharacter),
      // Control bytes and zero bytes, decided on the stored bytes: without the flag
      // CP437 gives 0x01 the glyph U+263A, and a zero byte ends the name as read.
      Refused("tab\there", kCharacter),
      Refused("line\nbreak", kCharacter),
      Reads("c\xE2\x98\xBA" "d.txt", Refused("c\x01" "d.txt", kCharacter)),
      Flagged(Refused("c\x01" "d.txt", kCharacter)),
      Reads("a\xE2\x96\xBC" "b", Refused("a\x1F" "b", kCharacter)),
      Reads("a", Refused(std::string("a\0b.txt", 7), "zero byte")),
      Flagged(Reads("a", Refused(std::string("a\0b.txt", 7), "zero byte"))),
      // Names flagged UTF-8 that are not: U+FFFD for each bad part, as CPython's
      // decoder with errors="replace"; never extracted.
      Flagged(Reads("bad" + kBad + ".txt", Refused("bad\xE6\x97.txt", kDamaged))),
      Flagged(Reads("over" + kBad + kBad + ".txt", Refused("over\xC0\xAF.txt", kDamaged))),
      Flagged(Reads("e" + kBad + kBad + kBad, Refused("e\xE0\x80\xAF", kDamaged))),
      Flagged(Reads("s" + kBad + kBad + kBad, Refused("s\xED\xA0\x80", kDamaged))),
      Flagged(Reads(kBad + kBad + kBad + kBad, Refused("\xF4\x90\x80\x80", kDamaged))),
      Flagged(Reads("end" + kBad, Refused("end\xF0\x9F\x98", kDamaged))),
      Flagged(Reads("x" + kBad + "/y", Refused("x\xFF/y", kDamaged))),
      // Without the flag, what is not UTF-8 is CP437 (an overlong '/' too); valid
      // UTF-8 is UTF-8.
      Reads("\xC3\xBC" "ber.txt", Lands("\x81" "ber.txt", "\xC3\xBC" "ber.txt")),
      Reads("over\xE2\x94\x94\xC2\xBB.txt",
            Lands("over\xC0\xAF.txt", "over\xE2\x94\x94\xC2\xBB.txt")),
      Lands("caf\xC3\xA9.txt", "caf\xC3\xA9.txt"),
      Flagged(Lands("\xE6\x97\xA5\xE6\x9C\xAC/\xC3\xA9t\xC3\xA9.txt",
                    "\xE6\x97\xA5\xE6\x9C\xAC/\xC3\xA9t\xC3\xA9.txt")),
      // 255 bytes to a part, as the name is written (CP437 bytes take two or three).
      Lands(std::string(255, 'x'), std::string(255, 'x')),
      Refused(std::string(256, 'x'), kLong),
      Refused("d/" + std::string(256, 'x') + "/f", kLong),
      Flagged(Lands(e127 + "x", e127 + "x")),
      Flagged(Refused(e127 + e, kLong)),
      Reads(e127 + e, Refused(std::string(128, '\x82'), kLong)),
      // '\' ends a folder where Windows made the archive, and is a byte of the name
      // elsewhere, a file's name then that a Windows reader would take as a folder.
      Folder(Lands("dir\\", "dir/")),
      MadeBy(kHpfs, Folder(Lands("dir\\", "dir/"))),
      MadeBy(kNtfs, Folder(Lands("dir\\", "dir/"))),
      MadeBy(kInfoZipNtfs, Folder(Lands("dir\\", "dir/"))),
      MadeBy(kVfat, Folder(Lands("dir\\", "dir/"))),
      Folder(Lands("a\\b\\", "a/b/")),
      MadeBy(kUnix, Refused("dir\\", "ends in \\")),
      MadeBy(kMacOs, Refused("dir\\", "ends in \\")),
      MadeBy(kUnix, Refused("a/b\\", "ends in \\")),
      MadeBy(kUnix, Folder(Lands("dir/", "dir/"))),
      MadeBy(kUnix, Lands("a\\b.txt", "a/b.txt")),
      Lands("windows\\style.txt", "windows/style.txt"),
      // No name at all.
      Refused("", "empty"),
  };
}

std::string RowArchive(const NameRow& row) {
  Entry first;
  first.name = kFirst;
  first.data = "first\n";
  Entry entry;
  entry.name = row.stored;
  entry.data = row.folder || row.stored.empty() ? "" : kData;
  entry.flags = row.flags;
  entry.madeBy = static_cast<uint16_t>(row.system << 8 | 20);
  return Archive({first, entry});
}

// What ExtractAll leaves in the target for a row that lands: the first entry, the
// row's file or folder and the folders on its way.
std::map<std::string, std::string> LandedTree(const NameRow& row) {
  std::map<std::string, std::string> tree = {{kFirst, "first\n"}};
  const std::string& lands = *row.lands;
  for (size_t at = lands.find('/'); at != std::string::npos; at = lands.find('/', at + 1)) {
    tree[lands.substr(0, at)] = "<folder>";
  }
  if (!lands.empty() && lands.back() != '/') tree[lands] = kData;
  return tree;
}

class ZipNames : public ::testing::Test {
 protected:
  void TearDown() override { test_support::ExpectHostClean(host); }

  Host host = Host::Load(standin::PluginPath("Presspack"));
  ScratchFolder scratch;
};

// Each name in an archive of its own, after a harmless entry: Name and IsFolder read
// it, IndexOf finds what Name gives, and ExtractAll writes it where it lands or
// refuses it before writing anything, the entry named. ExtractEntry writes the data
// of any file entry to the file it is given, but of a damaged name.
TEST_F(ZipNames, EachNameReadsAndExtractsAsTheRuleSays) {
  int n = 0;
  for (const NameRow& row : NameRows()) {
    const std::string name = row.name.value_or(row.stored);
    SCOPED_TRACE("stored \"" + row.stored + "\", flags " + std::to_string(row.flags) +
                 ", made by " + std::to_string(row.system));
    const fs::path folder = scratch / std::to_string(n++);
    fs::create_directories(folder / "target");
    WriteFile(folder / "names.zip", RowArchive(row));
    Zip zip(host);
    ASSERT_TRUE(zip.Open(folder / "names.zip", "r")) << zip.ErrorMessage();
    ASSERT_EQ(zip.Count(), 2);
    EXPECT_EQ(zip.Name(1).value_or(""), name);  // an empty string is nil to the host
    EXPECT_EQ(zip.IsFolder(1), row.folder);
    EXPECT_EQ(zip.Lasterror(), 0);
    if (!name.empty()) EXPECT_EQ(zip.IndexOf(name), 1);
    // A zero byte in the name asked for is part of it: no entry's Name holds one.
    EXPECT_EQ(zip.IndexOf(name + std::string("\0x", 2)), -1);
    EXPECT_EQ(zip.IndexOf(kFirst + std::string("\0", 1)), -1);

    const bool extracted = zip.ExtractAll(folder / "target");
    if (row.lands) {
      EXPECT_TRUE(extracted) << zip.ErrorMessage();
      EXPECT_EQ(TreeOf(folder / "target"), LandedTree(row));
    } else {
      EXPECT_FALSE(extracted);
      EXPECT_EQ(zip.Lasterror(), kRefused);
      EXPECT_EQ(zip.ErrorMessage().rfind("entry \"" + name + "\": ", 0), 0u) << zip.ErrorMessage();
      EXPECT_NE(zip.ErrorMessage().find(row.why), std::string::npos) << zip.ErrorMessage();
      EXPECT_TRUE(fs::is_empty(folder / "target"));
    }

    if (!row.folder && !row.stored.empty()) {
      const bool damaged = row.why == kDamaged;
      EXPECT_EQ(zip.ExtractEntry(1, folder / "entry.bin"), !damaged) << zip.ErrorMessage();
      EXPECT_EQ(zip.Lasterror(), damaged ? kRefused : 0);
      EXPECT_EQ(fs::exists(folder / "entry.bin"), !damaged);
      // The data reads, the local header's name as well as the central one.
      EXPECT_EQ(zip.ReadEntry(1), kData);
    }
    EXPECT_EQ(zip.ReadEntry(0), "first\n");
    zip.Close();
    host.DropUnused();
  }
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex += std::string{kDigits[c >> 4], kDigits[c & 15]};
  return hex;
}

#if !defined(_WIN32)
// Runs a CPython program with `folder` as its argument; its standard output.
std::string Python(const fs::path& folder, const std::string& program) {
  WriteFile(folder / "program.py", program);
  const std::string command = "/usr/bin/python3 '" + (folder / "program.py").string() + "' '" +
                              folder.string() + "' > '" + (folder / "program.out").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << program;
  return ReadFile(folder / "program.out");
}

#endif

// The table's names as others read them. CPython's zipfile: a name flagged UTF-8 as
// Name gives it, and where zipfile refuses one that is not UTF-8, as its decoder
// with errors="replace" reads the bytes; an unflagged name that is no UTF-8 as CP437
// (an unflagged name in valid UTF-8 zipfile reads as CP437, the class as UTF-8; and
// CP437's control bytes are glyphs to libzip and the class, controls to CPython).
// Info-ZIP unzip: the ASCII names that land, where unzip writes them (it turns
// other names into ISO-8859-1, and takes '\' for a separator in archives made on
// MS-DOS only: elsewhere it keeps it as a byte, where the class splits as a Windows
// reader does, and in archives made on OS/2 or NTFS, where no name holds a '\', a
// final one ends a folder).
TEST_F(ZipNames, CPythonAndUnzipReadTheNamesAlike) {
#if defined(_WIN32)
  GTEST_SKIP() << "a Windows program under Wine cannot run the Linux python3 and unzip";
#else
  const std::vector<NameRow> rows = NameRows();
  const fs::path folder = scratch / "peers";
  fs::create_directories(folder);
  std::string list;
  for (size_t i = 0; i < rows.size(); ++i) {
    WriteFile(folder / (std::to_string(i) + ".zip"), RowArchive(rows[i]));
    list += std::to_string(i) + "\n";
  }
  WriteFile(folder / "rows.txt", list);
  const std::string out = Python(folder, R"(import os, struct, sys, zipfile
folder = sys.argv[1]
for n in open(os.path.join(folder, "rows.txt")).read().split():
    path = os.path.join(folder, n + ".zip")
    data = open(path, "rb").read()
    at = data.rfind(b"PK\x01\x02")
    raw = data[at + 46:at + 46 + struct.unpack("<H", data[at + 28:at + 30])[0]]
    try:
        raw.decode("utf-8")
        utf8 = "utf8"
    except UnicodeDecodeError:
        utf8 = "no-utf8"
    try:
        name, how = zipfile.ZipFile(path).infolist()[1].filename, "zipfile"
    except UnicodeDecodeError:
        name, how = raw.split(b"\0")[0].decode("utf-8", "replace"), "replace"
    print(n, utf8, how, name.encode("utf-8").hex() or "-")
)");
  std::map<size_t, std::vector<std::string>> python;
  std::istringstream lines(out);
  for (std::string n, utf8, how, hex; lines >> n >> utf8 >> how >> hex;) {
    python[std::stoul(n)] = {utf8, how, hex == "-" ? "" : hex};
  }
  ASSERT_EQ(python.size(), rows.size()) << out;
  int compared = 0, unzipped = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const NameRow& row = rows[i];
    SCOPED_TRACE("stored \"" + row.stored + "\"");
    bool ascii = true, control = false;
    for (unsigned char c : row.stored) {
      ascii = ascii && c >= 0x20 && c < 0x7F;
      control = control || c < 0x20 || c == 0x7F;
    }
    const std::vector<std::string>& read = python[i];
    if (read[1] == "replace") EXPECT_EQ(row.why, kDamaged);
    if (row.flags == kUtf8Flag || ascii || (read[0] == "no-utf8" && !control)) {
      EXPECT_EQ(Hex(row.name.value_or(row.stored)), read[2]) << read[1];
      ++compared;
    }
    const bool backslash = row.stored.find('\\') != std::string::npos;
    if (row.lands && ascii && (row.system == kMsDos || !backslash)) {
      const fs::path into = folder / ("unzip" + std::to_string(i));
      fs::create_directories(into);
      const std::string command = "unzip -qq -o '" +
                                  (folder / (std::to_string(i) + ".zip")).string() + "' -d '" +
                                  into.string() + "' > /dev/null 2>&1";
      const int status = std::system(command.c_str());  // 1: a warning, of backslashes
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
      EXPECT_EQ(TreeOf(into), LandedTree(row));
      ++unzipped;
    }
  }
  EXPECT_GT(compared, 0);
  EXPECT_GT(unzipped, 0);
#endif
}

// A changed archive keeps an untouched entry's name bytes as stored, its flag too:
// a damaged name and one with a zero byte are written back as they came.
TEST_F(ZipNames, ChangingAnArchiveKeepsTheStoredNameBytes) {
  const std::string damaged = "bad\xE6\x97.txt";
  const std::string zero("a\0b.txt", 7);
  Entry first;
  first.name = damaged;
  first.data = kData;
  first.flags = kUtf8Flag;
  Entry second;
  second.name = zero;
  second.data = kData;
  WriteFile(scratch / "kept.zip", Archive({first, second}));
  {
    Zip zip(host);
    ASSERT_TRUE(zip.Open(scratch / "kept.zip", "a")) << zip.ErrorMessage();
    ASSERT_TRUE(zip.AddString("new.txt", "new\n"));
    zip.Close();
    ASSERT_EQ(zip.Lasterror(), 0) << zip.ErrorMessage();
  }
  // The central directory's names and flags, field by field.
  const std::string bytes = ReadFile(scratch / "kept.zip");
  std::vector<std::pair<std::string, uint16_t>> central;
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
       at = bytes.find("PK\x01\x02", at + 46)) {
    auto get16 = [&](size_t p) {
      return static_cast<uint16_t>(static_cast<uint8_t>(bytes[p]) |
                                   static_cast<uint8_t>(bytes[p + 1]) << 8);
    };
    central.emplace_back(bytes.substr(at + 46, get16(at + 28)), get16(at + 8) & kUtf8Flag);
  }
  ASSERT_EQ(central.size(), 3u);
  EXPECT_EQ(central[0], std::make_pair(damaged, kUtf8Flag));
  EXPECT_EQ(central[1], std::make_pair(zero, uint16_t{0}));
  Zip zip(host);
  ASSERT_TRUE(zip.Open(scratch / "kept.zip", "r")) << zip.ErrorMessage();
  EXPECT_EQ(zip.Name(0), "bad" + kBad + ".txt");
  EXPECT_EQ(zip.Name(1), "a");
  EXPECT_EQ(zip.ReadEntry(0), kData);
}

// AddString, AddFolder and Rename take valid UTF-8 only: every code point in its
// shortest form, no UTF-16 surrogate, nothing past U+10FFFF, no sequence cut short.
TEST_F(ZipNames, NewNamesMustBeValidUtf8) {
  const std::string invalid[] = {
      "\xC0\xAF",           // '/' overlong in two bytes
      "a\xE0\x80\xAF",      // and in three
      "\xF0\x80\x80\xAF",   // and in four
      "\xC1\xBF",           // U+007F overlong
      "\xED\xA0\x80",       // a surrogate
      "\xF4\x90\x80\x80",   // past U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "\xE6\x97",           // cut short
      "\xFF.txt",
      "\x80",
  };
  const std::string valid[] = {"\xC2\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xF4\x8F\xBF\xBF",
                               "\xF0\x90\x80\x80"};
  Zip zip(host);
  ASSERT_TRUE(zip.Open(scratch / "new.zip", "w"));
  ASSERT_TRUE(zip.AddString("keep.txt", "kept"));
  for (const std::string& name : invalid) {
    SCOPED_TRACE(Hex(name));
    EXPECT_FALSE(zip.AddString(name, "data"));
    EXPECT_EQ(zip.Lasterror(), kRefused);
    EXPECT_FALSE(zip.AddFolder(name + "/"));
    EXPECT_EQ(zip.Lasterror(), kRefused);
    EXPECT_FALSE(zip.Rename(0, name));
    EXPECT_EQ(zip.Lasterror(), kRefused);
  }
  EXPECT_EQ(zip.Count(), 1);
  for (const std::string& name : valid) {
    EXPECT_TRUE(zip.AddString(name, "data")) << Hex(name) << " " << zip.ErrorMessage();
  }
  zip.Close();
  ASSERT_TRUE(zip.Open(scratch / "new.zip", "r")) << zip.ErrorMessage();
  ASSERT_EQ(zip.Count(), 6);
  EXPECT_EQ(zip.Name(0), "keep.txt");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(zip.Name(i + 1), valid[i]);
}

// Where two names that one extraction would write to one place are refused.
enum class Clash {
  kEverywhere,  // the same file or folder on every file system
  kOnWindows,   // names equal but for case: one file on Windows, two on Linux
  kNowhere,     // no clash: folders are made once, different files stay apart
};

struct ClashRow {
  std::vector<std::string> names;  // the entries' names, a folder's ending in '/'
  Clash clash;
  std::string subject = "";        // the entry ErrorMessage starts with
  std::string other = "";          // the entry it names after
  uint8_t system = kMsDos;
};

std::vector<ClashRow> ClashRows() {
  return {
      {{"a.txt", "a.txt"}, Clash::kEverywhere, "a.txt", "a.txt"},
      {{"a.txt", "b.txt", "a.txt"}, Clash::kEverywhere, "a.txt", "a.txt"},
      {{"x/a.txt", "x//a.txt"}, Clash::kEverywhere, "x//a.txt", "x/a.txt"},
      {{"x/a.txt", "./x/a.txt"}, Clash::kEverywhere, "./x/a.txt", "x/a.txt"},
      {{"x/./a.txt", "x/a.txt"}, Clash::kEverywhere, "x/a.txt", "x/./a.txt"},
      {{"x\\a.txt", "x/a.txt"}, Clash::kEverywhere, "x/a.txt", "x\\a.txt"},
      {{"a\\b", "a/b"}, Clash::kEverywhere, "a/b", "a\\b", kUnix},
      // A file where another entry needs a folder, before it or after it, and under
      // names that sort between the two ("a b", "a-x" before "a/b" byte by byte).
      {{"a", "a/b"}, Clash::kEverywhere, "a", "a/b"},
      {{"a/b", "a"}, Clash::kEverywhere, "a", "a/b"},
      {{"a", "a/b/c"}, Clash::kEverywhere, "a", "a/b/c"},
      {{"a", "a b", "a-x", "a.txt", "a/b"}, Clash::kEverywhere, "a", "a/b"},
      {{"d/a", "d/a/"}, Clash::kEverywhere, "d/a/", "d/a"},
      // Names equal but for case, ASCII and beyond: É é, Я я, Σ σ.
      {{"A.txt", "a.txt"}, Clash::kOnWindows, "a.txt", "A.txt"},
      {{"dir/x", "DIR/x"}, Clash::kOnWindows, "DIR/x", "dir/x"},
      {{"A", "a/b"}, Clash::kOnWindows, "A", "a/b"},
      {{"\xC3\x89.txt", "\xC3\xA9.txt"}, Clash::kOnWindows, "\xC3\xA9.txt", "\xC3\x89.txt"},
      {{"\xD0\xAF", "\xD1\x8F"}, Clash::kOnWindows, "\xD1\x8F", "\xD0\xAF"},
      {{"\xCE\xA3/x", "\xCF\x83/x"}, Clash::kOnWindows, "\xCF\x83/x", "\xCE\xA3/x"},
      // No clash.
      {{"a/", "a/"}, Clash::kNowhere},
      {{"a/", "a/b", "a/c/"}, Clash::kNowhere},
      {{"dir/", "DIR/", "dir/x", "DIR/y"}, Clash::kNowhere},
      {{"a.txt", "a.txt.bak", "a", "b/a"}, Clash::kNowhere},
      {{"\xC3\x9F", "SS", "ss"}, Clash::kOnWindows, "ss", "SS"},  // ß is no SS
  };
}

// Entries that one extraction would write to one place: refused before anything is
// written, both named; on Linux names equal but for case are two files.
TEST_F(ZipNames, TwoEntriesWrittenToOnePlaceAreRefusedNamingBoth) {
#if defined(_WIN32)
  const bool windows = true;
#else
  const bool windows = false;
#endif
  int n = 0;
  for (const ClashRow& row : ClashRows()) {
    std::string listed;
    for (const std::string& name : row.names) listed += "\"" + name + "\" ";
    SCOPED_TRACE(listed);
    std::vector<Entry> entries;
    for (const std::string& name : row.names) {
      Entry e;
      e.name = name;
      e.data = name.back() == '/' ? "" : "from " + name + "\n";
      e.flags = kUtf8Flag;
      e.madeBy = static_cast<uint16_t>(row.system << 8 | 20);
      entries.push_back(e);
    }
    const fs::path folder = scratch / ("clash" + std::to_string(n++));
    fs::create_directories(folder / "target");
    WriteFile(folder / "clash.zip", Archive(entries));
    Zip zip(host);
    ASSERT_TRUE(zip.Open(folder / "clash.zip", "r")) << zip.ErrorMessage();
    const bool refused =
        row.clash == Clash::kEverywhere || (row.clash == Clash::kOnWindows && windows);
    const bool extracted = zip.ExtractAll(folder / "target");
    if (refused) {
      EXPECT_FALSE(extracted);
      EXPECT_EQ(zip.Lasterror(), kRefused);
      const std::string message = zip.ErrorMessage();
      EXPECT_EQ(message.rfind("entry \"" + row.subject + "\": ", 0), 0u) << message;
      EXPECT_NE(message.find("entry \"" + row.other + "\"", row.subject.size() + 9),
                std::string::npos) << message;
      EXPECT_TRUE(fs::is_empty(folder / "target"));
    } else {
      EXPECT_TRUE(extracted) << zip.ErrorMessage();
      for (size_t i = 0; i < row.names.size(); ++i) {
        std::string name = row.names[i];
        for (char& c : name) c = c == '\\' ? '/' : c;
        const fs::path path = folder / "target" / zip_support::Utf8Path(name);
        EXPECT_TRUE(fs::exists(path)) << name;
        if (name.back() != '/') EXPECT_EQ(ReadFile(path), "from " + row.names[i] + "\n");
      }
    }
    zip.Close();
    host.DropUnused();
  }
}

// Among 65,000 entries in folders of 1,000, a clash is found wherever the names sort,
// and none where there is none; nothing is written while checking.
TEST_F(ZipNames, ClashesAmongManyEntries) {
  std::vector<Entry> entries;
  for (int i = 0; i < 65000; ++i) {
    Entry e;
    e.name = "many/" + std::to_string(i / 1000) + "/" + std::to_string(i) + ".txt";
    e.method = 0;
    entries.push_back(e);
  }
  struct Case {
    std::string added;    // one more entry, at the end
    std::string subject;  // the entry the refusal names first; "" for no clash
    std::string other;
  } const cases[] = {
      {"many/0/", "", ""},
      {"many/0/0.txt", "many/0/0.txt", "many/0/0.txt"},
      {"many/64/64999.txt/x", "many/64/64999.txt", "many/64/64999.txt/x"},
      {"many/9", "many/9", "many/9/9000.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.added);
    std::vector<Entry> all = entries;
    Entry e;
    e.name = c.added;
    e.method = 0;
    all.push_back(e);
    WriteFile(scratch / "many.zip", Archive(all));
    fs::remove_all(scratch / "target");
    fs::create_directories(scratch / "target");
    Zip zip(host);
    ASSERT_TRUE(zip.Open(scratch / "many.zip", "r")) << zip.ErrorMessage();
    ASSERT_EQ(zip.Count(), 65001);
    if (c.subject.empty()) {
      // No clash: the checks pass, and the first entry's folder is a file in the way.
      WriteFile(scratch / "target" / "many", "in the way");
      EXPECT_FALSE(zip.ExtractAll(scratch / "target"));
      EXPECT_EQ(zip.ErrorMessage().rfind("entry \"many/0/0.txt\": its folder", 0), 0u)
          << zip.ErrorMessage();
      const std::map<std::string, std::string> untouched = {{"many", "in the way"}};
      EXPECT_EQ(TreeOf(scratch / "target"), untouched);
    } else {
      EXPECT_FALSE(zip.ExtractAll(scratch / "target"));
      EXPECT_EQ(zip.ErrorMessage(), "entry \"" + c.subject + "\": " +
                                        (c.subject == c.other ? "lands where " : "a file where ") +
                                        "entry \"" + c.other + "\"" +
                                        (c.subject == c.other ? " does" : " needs a folder"));
      EXPECT_TRUE(fs::is_empty(scratch / "target"));
    }
    zip.Close();
    host.DropUnused();
  }
}

}  // namespace
