// zlib's own reading functions as Presspack's zlib answers them, against the
// zlib Debian installs: the same transcript of every scenario (see
// zlib_reading_scenarios.h). Only a cut file may read differently, and none of
// these scenarios reads one at a place where Debian's zlib drops bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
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
  EXPECT_EQ(mended, installed);
}

}  // namespace
