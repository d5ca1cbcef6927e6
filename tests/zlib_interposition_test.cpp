// Presspack inside a host that has loaded another zlib: this program links the
// system's shared libz, whose symbols are then global in the process, as in
// many Linux hosts. The plug-in's zlib calls must still reach the zlib built
// into it; if its zlib symbols could be interposed, they would run the system's
// zlib, which reads a gzip file cut short as a clean, shorter file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>

#include "gzip_cut_support.h"
#include "standin_host.h"
#include "test_support.h"

namespace {

using standin::Host;
using standin::Object;
using standin::Value;

TEST(ZlibInterposition, PluginReadsACutFileAsCutWhereTheProcesssZlibReadsItClean) {
  // The process's gzread is the shared system zlib's, reachable by name.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&gzread), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  EXPECT_NE(std::strstr(info.dli_fname, "libz.so"), nullptr) << info.dli_fname;
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "gzread"), reinterpret_cast<void*>(&gzread));

  // That zlib reads the cut fixture as a clean 16,384 bytes...
  test_support::ScratchFolder scratch;
  const std::optional<gzip_cut::CleanReadingCut> fixture = gzip_cut::FindCleanReadingCut(scratch.path());
  ASSERT_TRUE(fixture) << "the system zlib reads every cut of the text as cut";
  EXPECT_EQ(fixture->zlibDelivers, 16384u);
  test_support::WriteFile(scratch / "cut.gz", fixture->file);

  // ...and the plug-in, loaded into this process, reports the cut after every
  // byte that inflate decodes.
  Host host = Host::Load(PRESSPACK_PLUGIN);
  Object f = host.NewObject("GZipFileQRT");
  ASSERT_TRUE(host.Call(f, "Open", {host.Folder((scratch / "cut.gz").string()), host.Str("rb")}).AsBool());
  std::string got;
  for (Value piece = host.Call(f, "Read", {16384}); !piece.IsNil(); piece = host.Call(f, "Read", {16384}))
    got += host.Text(piece);
  EXPECT_EQ(got.size(), fixture->decodable);
  EXPECT_TRUE(got == fixture->data.substr(0, got.size()));
  EXPECT_EQ(host.GetProperty(f, "ErrorCode").AsInt(), Z_BUF_ERROR);
  host.Call(f, "Close");
  EXPECT_EQ(host.GetProperty(f, "Lasterror").AsInt(), Z_BUF_ERROR);
  host.Destroy(f);
  test_support::ExpectHostClean(host);
}

}  // namespace
