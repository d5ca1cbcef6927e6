// zlib's own reading functions as Presspack's zlib answers them, against the
// zlib Debian installs: the same transcript of every scenario (see
// zlib_reading_scenarios.h), except for the file endings that Presspack's zlib
// mends, each as listed below. No scenario cuts a file at a place where
// Debian's zlib drops bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "test_data.h"
#include "test_support.h"

#define ZLIB_SCENARIOS_NAMESPACE installed
#include "zlib_reading_scenarios.h"

std::string MendedZlibReadingScenarios(const std::filesystem::path& dir);

namespace {

TEST(ZlibReading, ScenariosAnswerAsDebiansZlib) {
  test_support::ScratchFolder scratch;
  const std::string mended = MendedZlibReadingScenarios(scratch.path());
  const std::string installed = installed::ReadingScenarios(scratch.path());
  EXPECT_GT(installed.size(), 1000u);
  std::istringstream mendedLines(mended), installedLines(installed);
  std::string differing, m, i;
  while (std::getline(installedLines, i)) {
    if (!std::getline(mendedLines, m)) m = "<none>";
    if (m != i) differing += i + " -> " + m.substr(m.rfind(' ') + 1) + "\n";
  }
  EXPECT_FALSE(std::getline(mendedLines, m)) << "more lines than Debian's zlib gives";
  // What Presspack's zlib reads otherwise, and nothing more: a lone 0x1F, alone
  // or after a member, is a cut member (Z_BUF_ERROR, no byte, not plain data);
  // bytes after a member that start no member are damage once the member's data
  // has been read (Z_DATA_ERROR; gzread then gives -1); and zero padding is read
  // to the end of the file, where zlib stopped at its first buffer (gzoffset).
  const std::string expected =
      "lone 0x1F, piece 4096: read 1 -> 0\n"
      "lone 0x1F, piece 4096: digest 31 -> 0\n"
      "lone 0x1F, piece 4096: error 0 -> -5\n"
      "lone 0x1F, direct 1 -> 0\n"
      "lone 0x1F, close 0 -> -5\n"
      "lone 0x1F, after ungetc: error 0 -> -5\n"
      "lone 0x1F, close after ungetc 0 -> -5\n"
      "member, lone 0x1F, piece 4096: error 0 -> -5\n"
      "member, lone 0x1F, close 0 -> -5\n"
      "member, lone 0x1F, after ungetc: error 0 -> -5\n"
      "member, lone 0x1F, close after ungetc 0 -> -5\n"
      "member, damaged magic, piece 4096: last 0 -> -1\n"
      "member, damaged magic, piece 4096: error 0 -> -3\n"
      "member, damaged magic, after ungetc: last 0 -> -1\n"
      "member, damaged magic, after ungetc: error 0 -> -3\n"
      "member, text, piece 4096: last 0 -> -1\n"
      "member, text, piece 4096: error 0 -> -3\n"
      "member, text, after ungetc: last 0 -> -1\n"
      "member, text, after ungetc: error 0 -> -3\n"
      "member, ten zeros, member, piece 4096: last 0 -> -1\n"
      "member, ten zeros, member, piece 4096: error 0 -> -3\n"
      "member, ten zeros, member, after ungetc: last 0 -> -1\n"
      "member, ten zeros, member, after ungetc: error 0 -> -3\n"
      "member, 200000 zeros, offset 24576 -> 224550\n";
  EXPECT_EQ(differing, expected);
}

}  // namespace
