// The reference in docs/ and the README against the built plug-ins: every page
// shows its class's API exactly as the stand-in host reads it from the
// registration records (as plugin-list prints it), each member has an entry
// headed by its declaration, no page declares a member that does not exist,
// every link between pages leads to a file and a heading, and every
// host-language example is performed line for line by a test in
// docs_examples_test.cpp.
//
// The conventions the pages keep, which this test reads:
//  - a ```realbasic block that starts with "Class <name>" or "Module Globals" is
//    the page's synopsis, the plugin-list block verbatim;
//  - a heading "### `<declaration>`" opens a member's entry; the declaration is
//    the plugin-list line without its "' read-only" / "' assignable" note;
//  - every other ```realbasic block is an example whose first line is
//    "' Example: <name>"; docs_examples_test.cpp has "// Example: <name>" over a
//    test DocExample.<name with - as _> that mirrors each line of the example
//    as a "//| <line>" comment beside the calls that perform it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api_listing.h"
#include "standin_host.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using standin::Host;

const fs::path kSourceDir = SOURCE_DIR;

std::string Trim(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

struct CodeBlock {
  std::string info;                // the fence's info string
  std::vector<std::string> lines;  // as written
  int line = 0;                    // where the fence opens, 1-based
};

struct Page {
  std::vector<CodeBlock> blocks;
  std::vector<std::string> declarationHeadings;
};

Page ReadPage(const fs::path& path) {
  Page page;
  const std::vector<std::string> lines = Lines(test_support::ReadFile(path));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (StartsWith(line, "```")) {
      CodeBlock block{Trim(line.substr(3)), {}, static_cast<int>(i + 1)};
      for (++i; i < lines.size() && !StartsWith(lines[i], "```"); ++i) {
        block.lines.push_back(lines[i]);
      }
      page.blocks.push_back(block);
    } else if (StartsWith(line, "### `")) {
      size_t close = line.find('`', 5);
      if (close != std::string::npos) page.declarationHeadings.push_back(line.substr(5, close - 5));
    }
  }
  return page;
}

bool IsSynopsis(const CodeBlock& b) {
  return b.info == "realbasic" && !b.lines.empty() &&
         (StartsWith(b.lines[0], "Class ") || b.lines[0] == "Module Globals");
}

// The example's name, or "" when the block is no example.
std::string ExampleName(const CodeBlock& b) {
  const std::string marker = "' Example: ";
  if (b.info != "realbasic" || b.lines.empty() || !StartsWith(b.lines[0], marker)) return "";
  return Trim(b.lines[0].substr(marker.size()));
}

// A page of the reference and what it documents.
struct PageOf {
  const char* file;    // under docs/
  const char* plugin;  // "Presspack" or "Clickwave"
  const char* owner;   // a class name, or "" for the plug-in's global methods
};

const PageOf kPages[] = {
    {"presspack-globals.md", "Presspack", ""},
    {"GZipFileQRT.md", "Presspack", "GZipFileQRT"},
    {"ZLibCompressQRT.md", "Presspack", "ZLibCompressQRT"},
    {"ZLibDecompressQRT.md", "Presspack", "ZLibDecompressQRT"},
    {"ZipArchiveQRT.md", "Presspack", "ZipArchiveQRT"},
    {"AppleRemoteQRT.md", "Clickwave", "AppleRemoteQRT"},
};

class DocsTest : public ::testing::Test {
 protected:
  Host presspack = Host::Load(PRESSPACK_PLUGIN);
  Host clickwave = Host::Load(CLICKWAVE_PLUGIN);

  Host& PluginOf(const PageOf& p) {
    return std::string(p.plugin) == "Presspack" ? presspack : clickwave;
  }

  // The block plugin-list prints for what the page documents.
  std::string ApiBlock(const PageOf& p) {
    Host& h = PluginOf(p);
    if (*p.owner == '\0') return standin::GlobalApiBlock(h.GlobalMethods());
    return standin::ClassApiBlock(h.GetClass(p.owner));
  }

  std::vector<standin::ApiLine> ApiLines(const PageOf& p) {
    Host& h = PluginOf(p);
    if (*p.owner == '\0') return standin::GlobalApi(h.GlobalMethods());
    return standin::ClassApi(h.GetClass(p.owner));
  }
};

// README.md and every page under docs/.
std::vector<fs::path> AllPages() {
  std::vector<fs::path> pages = {kSourceDir / "README.md"};
  for (const fs::directory_entry& e : fs::directory_iterator(kSourceDir / "docs")) {
    if (e.path().extension() == ".md") pages.push_back(e.path());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

bool IsReferencePage(const fs::path& path) {
  for (const PageOf& p : kPages) {
    if (path == kSourceDir / "docs" / p.file) return true;
  }
  return false;
}

TEST_F(DocsTest, EveryClassAndTheGlobalMethodsHaveAPage) {
  std::set<std::string> documented;
  for (const PageOf& p : kPages) documented.insert(std::string(p.plugin) + "." + p.owner);
  for (const char* plugin : {"Presspack", "Clickwave"}) {
    Host& h = std::string(plugin) == "Presspack" ? presspack : clickwave;
    for (const standin::ClassInfo& c : h.Classes()) {
      EXPECT_TRUE(documented.count(std::string(plugin) + "." + c.name)) << c.name << " has no page";
    }
    if (!h.GlobalMethods().empty()) {
      EXPECT_TRUE(documented.count(std::string(plugin) + ".")) << plugin << "'s globals have no page";
    }
  }
  for (const PageOf& p : kPages) {
    EXPECT_TRUE(fs::exists(kSourceDir / "docs" / p.file)) << p.file;
  }
}

// The synopsis is what plugin-list prints: every declaration verbatim, each
// property read-only or assignable, in registration order, and nothing else.
TEST_F(DocsTest, EachPageShowsItsApiAsPluginListPrintsIt) {
  for (const PageOf& p : kPages) {
    SCOPED_TRACE(p.file);
    const Page page = ReadPage(kSourceDir / "docs" / p.file);
    std::vector<const CodeBlock*> synopses;
    for (const CodeBlock& b : page.blocks) {
      if (IsSynopsis(b)) synopses.push_back(&b);
    }
    ASSERT_EQ(synopses.size(), 1u) << "one synopsis block per page";
    std::string shown;
    for (const std::string& line : synopses[0]->lines) shown += line + "\n";
    EXPECT_EQ(shown, ApiBlock(p));
  }
}

// One entry per member, headed by its declaration exactly as registered, and no
// heading for a member that does not exist.
TEST_F(DocsTest, EachMemberHasOneEntryHeadedByItsDeclaration) {
  for (const PageOf& p : kPages) {
    SCOPED_TRACE(p.file);
    const Page page = ReadPage(kSourceDir / "docs" / p.file);
    std::map<std::string, int> headed;
    for (const std::string& d : page.declarationHeadings) ++headed[d];
    std::set<std::string> registered;
    for (const standin::ApiLine& line : ApiLines(p)) {
      registered.insert(line.declaration);
      EXPECT_EQ(headed[line.declaration], 1) << "entries headed `" << line.declaration << "`";
    }
    for (const auto& [declaration, count] : headed) {
      EXPECT_TRUE(registered.count(declaration))
          << "the page declares `" << declaration << "`, which is not registered";
    }
  }
}

TEST_F(DocsTest, OnlyReferencePagesDeclareMembers) {
  for (const fs::path& path : AllPages()) {
    if (IsReferencePage(path)) continue;
    SCOPED_TRACE(path.string());
    const Page page = ReadPage(path);
    EXPECT_TRUE(page.declarationHeadings.empty());
    for (const CodeBlock& b : page.blocks) EXPECT_FALSE(IsSynopsis(b)) << "line " << b.line;
  }
}

// The zip page names each Debian source package built in, as the build names it, so
// that its table of libraries and versions follows a change of any of them.
TEST_F(DocsTest, TheZipPageNamesTheLibrariesBuiltIn) {
  const std::string page = test_support::ReadFile(kSourceDir / "docs" / "ZipArchiveQRT.md");
  std::string packages = PLUGIN_SOURCE_PACKAGES;
  for (size_t at = 0; at <= packages.size();) {
    size_t bar = packages.find('|', at);
    if (bar == std::string::npos) bar = packages.size();
    const std::string package = packages.substr(at, bar - at);
    EXPECT_FALSE(package.empty());
    EXPECT_NE(page.find("`" + package + "`"), std::string::npos) << package;
    at = bar + 1;
  }
}

// --- links ---

// The anchor a heading gets: lower case, spaces as hyphens, nothing else but
// letters, digits, hyphens and underscores (so code marks and dots go).
std::string HeadingAnchor(const std::string& heading) {
  std::string anchor;
  for (char c : heading) {
    if (c == ' ') {
      anchor += '-';
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
      anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return anchor;
}

std::set<std::string> AnchorsOf(const fs::path& page) {
  std::set<std::string> anchors;
  bool inCode = false;
  for (const std::string& line : Lines(test_support::ReadFile(page))) {
    if (StartsWith(line, "```")) inCode = !inCode;
    if (inCode || !StartsWith(line, "#")) continue;
    const size_t text = line.find_first_not_of('#');
    if (text != std::string::npos) anchors.insert(HeadingAnchor(Trim(line.substr(text))));
  }
  return anchors;
}

// Every link from one page of the reference to another, or to a file of the
// project, leads somewhere: the file exists and, for a page, the heading that
// the anchor names is on it.
TEST(DocsLinks, EveryLinkBetweenPagesLeadsToAFileAndAHeading) {
  for (const fs::path& page : AllPages()) {
    SCOPED_TRACE(page.filename().string());
    bool inCode = false;
    for (const std::string& line : Lines(test_support::ReadFile(page))) {
      if (StartsWith(line, "```")) inCode = !inCode;
      if (inCode) continue;
      for (size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
        const size_t end = line.find(')', at + 2);
        if (end == std::string::npos) break;
        const std::string target = line.substr(at + 2, end - at - 2);
        if (target.find("://") != std::string::npos) continue;
        const size_t hash = target.find('#');
        const std::string file = target.substr(0, hash);
        const fs::path linked = file.empty() ? page : page.parent_path() / file;
        ASSERT_TRUE(fs::exists(linked)) << target;
        if (hash == std::string::npos || linked.extension() != ".md") continue;
        EXPECT_TRUE(AnchorsOf(linked).count(target.substr(hash + 1))) << target;
      }
    }
  }
}

// --- examples ---

// The "//| " lines under each "// Example: <name>" of the examples' test source.
std::map<std::string, std::vector<std::string>> MirroredExamples() {
  std::map<std::string, std::vector<std::string>> examples;
  std::string current;
  for (const std::string& raw : Lines(test_support::ReadFile(kSourceDir / "tests" /
                                                             "docs_examples_test.cpp"))) {
    const std::string line = Trim(raw);
    if (StartsWith(line, "// Example: ")) {
      current = Trim(line.substr(12));
      EXPECT_FALSE(examples.count(current)) << "two tests for example " << current;
      examples[current];
    } else if (StartsWith(line, "//|") && !current.empty()) {
      examples[current].push_back(Trim(line.substr(3)));
    }
  }
  return examples;
}

bool TestIsRegistered(const std::string& suite, const std::string& name) {
  const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit->total_test_suite_count(); ++i) {
    const ::testing::TestSuite* s = unit->GetTestSuite(i);
    if (suite != s->name()) continue;
    for (int j = 0; j < s->total_test_count(); ++j) {
      if (name == s->GetTestInfo(j)->name()) return true;
    }
  }
  return false;
}

TEST(DocsExamples, EveryExampleIsPerformedLineForLineByItsTest) {
  const std::map<std::string, std::vector<std::string>> mirrored = MirroredExamples();
  std::set<std::string> seen;
  for (const fs::path& path : AllPages()) {
    const Page page = ReadPage(path);
    for (const CodeBlock& b : page.blocks) {
      if (b.info != "realbasic" || IsSynopsis(b)) continue;
      SCOPED_TRACE(path.filename().string() + ", line " + std::to_string(b.line));
      const std::string name = ExampleName(b);
      ASSERT_FALSE(name.empty()) << "a host-language block without \"' Example: <name>\"";
      EXPECT_TRUE(seen.insert(name).second) << "two examples named " << name;
      auto test = mirrored.find(name);
      ASSERT_NE(test, mirrored.end()) << "no test for example " << name;
      std::vector<std::string> lines;
      for (size_t i = 1; i < b.lines.size(); ++i) {
        if (!Trim(b.lines[i]).empty()) lines.push_back(Trim(b.lines[i]));
      }
      EXPECT_EQ(test->second, lines) << "example " << name << " and its test differ";
      std::string testName = name;
      std::replace(testName.begin(), testName.end(), '-', '_');
      EXPECT_TRUE(TestIsRegistered("DocExample", testName)) << "DocExample." << testName;
    }
  }
  for (const auto& [name, lines] : mirrored) {
    EXPECT_TRUE(seen.count(name)) << "a test for example " << name << ", which no page shows";
  }
}

}  // namespace
