// Soak: a hundred thousand objects of each class created and destroyed, one in
// ten of the stream objects with its stream open and one in twenty of the gzip
// objects with a file open, and a million one-shot calls of the global methods.
// Every result is checked against a value worked out beforehand; no host string
// may leak, and the process's private memory may grow by at most kGrowthBound
// between the end of the warm-up and the end of the run.
//
// The bound is on private (committed) memory, not on resident pages, so that a
// block lost without ever being touched counts as well. Losing a single 64 KiB
// stream buffer per object, or a few bytes per one-shot call, would exceed it
// many times over.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>
#else
#include <unistd.h>
#endif

#include "standin_host.h"
#include "test_data.h"
#include "test_support.h"

// AddressSanitizer keeps freed memory back for a while to catch late uses; a
// small quarantine fills during the warm-up, so that what it holds does not
// read as growth afterwards.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace {

using standin::Host;
using standin::Object;
using standin::Value;

constexpr int kObjectsPerClass = 100000;
constexpr int kOneShotCalls = 1000000;
constexpr int kBatches = 100;
constexpr int kWarmUpBatches = 10;
constexpr size_t kGrowthBound = size_t{16} << 20;

// The process's private memory in bytes: committed private bytes on Windows,
// the data segment with every anonymous mapping on Linux.
size_t PrivateMemory() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PagefileUsage;
#else
  unsigned long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  int n = std::fscanf(f, "%lu %lu %lu %lu %lu %lu", &size, &resident, &shared, &text, &lib, &data);
  std::fclose(f);
  return n == 6 ? data * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
#endif
}

struct Soak {
  Host& press;
  Host& remote;
  const test_support::ScratchFolder& scratch;
  const std::string text = test_data::EnglishText(300, 3);
  const std::string packed = test_support::ZlibCompress(text, 6);
  const int32_t textCrc = static_cast<int32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  const int32_t textAdler = static_cast<int32_t>(
      adler32(1, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  std::string block = text;
  int calls = 0;

  // One of each class per step; some left with a stream or a file open for the
  // destructor to end.
  void Objects(int batch, int count) {
    for (int i = 0; i < count; ++i) {
      Object c = press.NewObject("ZLibCompressQRT");
      if (i % 10 == 0) {
        press.Call(c, "InitZip", {1 + i % 9});
        press.Call(c, "SetInput", {press.Str(text)});
        press.Call(c, "ProcessZip");
      }
      press.Destroy(c);

      Object d = press.NewObject("ZLibDecompressQRT");
      if (i % 10 == 5) {
        press.Call(d, "InitZip");
        press.Call(d, "SetInput", {press.Str(packed.substr(0, packed.size() / 2))});
        press.Call(d, "ProcessZip");
      }
      press.Destroy(d);

      Object g = press.NewObject("GZipFileQRT");
      if (i % 20 == 0) {
        std::string name = "soak-" + std::to_string(batch % 4) + ".gz";
        ASSERT_TRUE(press
                        .Call(g, "Open",
                              {press.Folder((scratch / name).string()),
                               press.Str(i % 40 == 0 ? "wb" : "ab")})
                        .AsBool());
        press.Call(g, "Write", {press.Str(text)});
      }
      press.Destroy(g);

      remote.Destroy(remote.NewObject("AppleRemoteQRT"));
      if (i % 16 == 15) Forget();
    }
  }

  // `count` one-shot calls, round-robin over the six global methods, each
  // result checked.
  void OneShots(int count) {
    Value textValue = press.Str(text);
    Value packedValue = press.Str(packed);
    Value memory = press.NewMemoryBlock(block.data(), block.size());
    const auto size = static_cast<int32_t>(text.size());
    for (int i = 0; i < count; ++i, ++calls) {
      switch (calls % 8) {
        case 0:
          ASSERT_EQ(press.CallGlobal("CRC32StringQRT", {0, textValue}).AsInt(), textCrc);
          break;
        case 1:
          ASSERT_EQ(press.CallGlobal("Adler32StringQRT", {1, textValue}).AsInt(), textAdler);
          break;
        case 2:
          ASSERT_EQ(press.CallGlobal("CRC32MemoryQRT", {0, memory, 0, size}).AsInt(), textCrc);
          break;
        case 3:
          ASSERT_EQ(press.CallGlobal("Adler32MemoryQRT", {1, memory, 0, size}).AsInt(), textAdler);
          break;
        case 4:
          ASSERT_EQ(press.Text(press.CallGlobal("DecompressZLibQRT", {packedValue, size})), text);
          break;
        case 5:
          ASSERT_TRUE(press.CallGlobal("DecompressZLibQRT", {textValue, size}).IsNil());
          break;
        case 6:
          // Level 1 keeps the calls quick; the bytes must match zlib's own.
          if (calls % 16 == 6) {
            ASSERT_EQ(press.Text(press.CallGlobal("CompressZLibQRT", {textValue, 1})),
                      test_support::ZlibCompress(text, 1));
          } else {
            ASSERT_TRUE(press.CallGlobal("CompressZLibQRT", {Value::Nil(), 1}).IsNil());
          }
          break;
        case 7:
          ASSERT_EQ(press.CallGlobal("CRC32StringQRT", {textCrc, Value::Nil()}).AsInt(), textCrc);
          break;
      }
    }
    Forget();
  }

  // What a host does as a program runs: drops what it no longer refers to.
  // Whatever the plug-ins kept stays and shows in Settle.
  void Forget() {
    for (Host* h : {&press, &remote}) {
      h->DropUnused();
      h->ClearCallLog();
    }
  }
  void Settle() {
    for (Host* h : {&press, &remote}) {
      ASSERT_EQ(h->LeakedStrings(), std::vector<std::string>{});
      ASSERT_EQ(h->Errors(), std::vector<std::string>{});
    }
    Forget();
  }
};

TEST(Soak, ObjectsAndOneShotCallsLeakNothing) {
  Host press = Host::Load(PRESSPACK_PLUGIN);
  Host remote = Host::Load(CLICKWAVE_PLUGIN);
  test_support::ScratchFolder scratch;
  Soak soak{press, remote, scratch};

  size_t warm = 0;
  for (int batch = 0; batch < kBatches; ++batch) {
    if (batch == kWarmUpBatches) warm = PrivateMemory();
    soak.Objects(batch, kObjectsPerClass / kBatches);
    soak.OneShots(kOneShotCalls / kBatches);
    soak.Settle();
    if (HasFatalFailure()) return;
  }
  size_t end = PrivateMemory();
  ASSERT_GT(warm, 0u) << "no measure of process memory on this target";
  double growthMiB = (static_cast<double>(end) - static_cast<double>(warm)) / (1 << 20);
  std::printf("private memory after warm-up %.1f MiB, at the end %.1f MiB, growth %.2f MiB\n",
              static_cast<double>(warm) / (1 << 20), static_cast<double>(end) / (1 << 20),
              growthMiB);
  EXPECT_LE(end, warm + kGrowthBound) << "process memory grew by " << growthMiB << " MiB";
  EXPECT_EQ(soak.calls, kOneShotCalls);

  // The files the gzip objects wrote were finished by their destructors: each
  // reads back as whole members of the text.
  for (int k = 0; k < 4; ++k) {
    std::string all = test_support::ZlibReadGzip(scratch / ("soak-" + std::to_string(k) + ".gz"));
    EXPECT_TRUE(!all.empty() && all.size() % soak.text.size() == 0) << all.size() << " bytes";
  }
}

}  // namespace
