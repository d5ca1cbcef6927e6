// The reading scenarios compiled against the zlib built into Presspack, in its
// Z_PREFIX form (z_gzread and so on), so that it can sit beside Debian's zlib in
// one test program.
#include <cstdio>
#include <filesystem>
#include <string>

#include "test_data.h"

#define Z_PREFIX
#include "zlib.h"

#define ZLIB_SCENARIOS_NAMESPACE mended
#include "zlib_reading_scenarios.h"

std::string MendedZlibReadingScenarios(const std::filesystem::path& dir) { return mended::ReadingScenarios(dir); }
