// Drives ZLibCompressQRT and ZLibDecompressQRT objects the way a host program
// does, checking the bookkeeping that every call must keep on the way.
#pragma once

#include <zlib.h>

#include <string>

#include "fuzz_host.h"

namespace fuzz {

constexpr int32_t kInputBuffer = 65536;
constexpr int32_t kOutputBuffer = 131072;

// One stream object and the output fetched from it so far.
struct StreamDriver {
  standin::Host& h;
  standin::Object obj;
  std::string output;

  int32_t Int(const char* method) { return h.Call(obj, method).AsInt(); }
  int32_t Error() { return h.GetProperty(obj, "Error").AsInt(); }

  // SetInput, with its refusals: false and nothing changed for empty or
  // longer-than-buffer data.
  bool SetInput(const std::string& piece) {
    int32_t before = Int("InputAvail");
    bool taken = h.Call(obj, "SetInput", {h.Str(piece)}).AsBool();
    bool fits = !piece.empty() && piece.size() <= static_cast<size_t>(kInputBuffer);
    FUZZ_CHECK(taken == fits, "SetInput of " + std::to_string(piece.size()) + " bytes answered " +
                                  (taken ? "true" : "false"));
    FUZZ_CHECK(Int("InputAvail") == (taken ? static_cast<int32_t>(piece.size()) : before),
               "InputAvail after SetInput");
    return taken;
  }

  // GetOutput: exactly the OutputSize bytes, then none pending. With
  // hostFails, the host cannot make the string: nil, and the output stays.
  void Fetch(bool hostFails = false) {
    int32_t pending = Int("OutputSize");
    FUZZ_CHECK(pending >= 0 && pending <= kOutputBuffer, "OutputSize " + std::to_string(pending));
    if (hostFails) h.FailBuildString(true);
    standin::Value got = h.Call(obj, "GetOutput");
    if (hostFails) {
      h.FailBuildString(false);
      FUZZ_CHECK(got.IsNil(), "GetOutput gave a string the host could not make");
      FUZZ_CHECK(Int("OutputSize") == pending, "GetOutput without a string dropped the output");
      return;
    }
    if (pending == 0) {
      FUZZ_CHECK(got.IsNil(), "GetOutput gave a string with nothing pending");
      return;
    }
    FUZZ_CHECK(!got.IsNil(),
               "GetOutput gave nil for " + std::to_string(pending) + " pending bytes");
    std::string text = h.Text(got);
    FUZZ_CHECK(text.size() == static_cast<size_t>(pending),
               "GetOutput length differs from OutputSize");
    FUZZ_CHECK(h.Encoding(got) == standin::kEncodingUnknown, "GetOutput encoding not 0xFFFF");
    FUZZ_CHECK(Int("OutputSize") == 0, "output still pending after GetOutput");
    output += text;
  }

  // TotalInput and TotalOutput as the host reads them: the low 32 bits.
  void CheckTotals(size_t in, size_t out) {
    FUZZ_CHECK(static_cast<uint32_t>(h.GetProperty(obj, "TotalInput").AsInt()) ==
                   static_cast<uint32_t>(in),
               "TotalInput " + std::to_string(h.GetProperty(obj, "TotalInput").AsInt()) +
                   ", consumed " + std::to_string(in));
    FUZZ_CHECK(static_cast<uint32_t>(h.GetProperty(obj, "TotalOutput").AsInt()) ==
                   static_cast<uint32_t>(out),
               "TotalOutput " + std::to_string(h.GetProperty(obj, "TotalOutput").AsInt()) +
                   ", produced " + std::to_string(out));
  }
};

}  // namespace fuzz
