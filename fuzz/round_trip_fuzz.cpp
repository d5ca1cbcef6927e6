// A round trip: arbitrary data at an arbitrary level through ZLibCompressQRT in
// arbitrary pieces, then back through DecompressZLibQRT and through
// ZLibDecompressQRT in pieces, must give the data; zlib's inflate must read
// the compressed stream as exactly the data, and the compressor's CRC must be
// the data's Adler-32. After chosen pieces the compressor flushes (FlushZip,
// sync or full): then a peer that has only the output fetched so far, zlib's
// inflate fed piece by piece, must have decoded exactly the data given so far.
// The streams start with InitZip or with InitZip2's parameters (a zlib stream,
// raw deflate or a gzip member, any valid window, memory level and strategy),
// zlib and raw streams with a dictionary or none, and the reference inflate, the
// peer and the decompressor read each with the same window bits and dictionary.
//
// Input: a level byte (0 to 10 give levels -1 to 9), a 16-bit start (bits 0-1:
// InitZip, or InitZip2 with a zlib stream, raw deflate or gzip; bits 2-4 the
// window; bits 5-8 the memory level; bits 9-11 the strategy; bits 12-15 a
// dictionary, that many times 97 bytes of the data's end), a repeat byte (the data
// goes 1 to 4 times, each copy with its bytes offset by the copy's number, so
// that data can outgrow the buffers), a count byte and up to 8 16-bit piece
// sizes (each one more than its value), a fetch-pattern byte, a flush-pattern
// byte (bit 0 set: flush after the piece; bit 1 then picks a full flush over a
// sync flush; the pattern turns by two bits for each piece), then the data.
#include "fuzz_host.h"
#include "inflate_reference.h"
#include "stream_driver.h"

namespace {

struct Plan {
  int32_t level = -1;
  int form = 0;  // 0 InitZip; InitZip2 with 1 a zlib stream, 2 raw deflate, 3 gzip
  int windowBits = MAX_WBITS, memLevel = 8, strategy = Z_DEFAULT_STRATEGY;
  std::string dict;
  std::vector<size_t> pieces;
  uint8_t fetches = 0;
  uint8_t flushes = 0;
  std::string data;
};

Plan ReadPlan(fuzz::Input& in) {
  Plan p;
  p.level = in.Take<uint8_t>() % 11 - 1;
  const uint16_t start = in.Take<uint16_t>();
  int copies = 1 + in.Take<uint8_t>() % 4;
  int count = 1 + in.Take<uint8_t>() % 8;
  for (int i = 0; i < count; ++i) p.pieces.push_back(size_t{in.Take<uint16_t>()} + 1);
  p.fetches = in.Take<uint8_t>();
  p.flushes = in.Take<uint8_t>();
  std::string core = in.Rest();
  for (int c = 0; c < copies; ++c) {
    for (char b : core) p.data += static_cast<char>(b + c);
  }
  p.form = start & 3;
  if (p.form != 0) {
    const int window = 9 + (start >> 2 & 7) % 7;
    p.windowBits = p.form == 2 ? -window : p.form == 3 ? 16 + window : window;
    p.memLevel = 1 + (start >> 5 & 15) % 9;
    p.strategy = (start >> 9 & 7) % 5;
    const size_t dictLength = size_t{97} * (start >> 12);
    if (p.form != 3 && dictLength > 0) {
      p.dict = core.substr(core.size() - std::min(core.size(), dictLength));
    }
  }
  return p;
}

// Gives `data` to the stream in the planned pieces, calling `step` until each
// piece is used up, then `after` with the bytes given so far.
template <typename Step, typename After>
void Feed(fuzz::StreamDriver& s, const Plan& p, const std::string& data, Step step, After after) {
  size_t at = 0;
  for (size_t i = 0; at < data.size(); ++i) {
    // At most a few hundred pieces, so that large data does not go by the byte.
    size_t size = std::max(p.pieces[i % p.pieces.size()], data.size() / 256 + 1);
    std::string piece = data.substr(at, size);
    FUZZ_CHECK(s.SetInput(piece), "SetInput refused a piece");
    at += piece.size();
    for (int steps = 0; s.Int("InputAvail") > 0; ++steps) {
      FUZZ_CHECK(steps < 10000, "ProcessZip makes no progress");
      step();
    }
    after(at);
  }
}

// zlib's inflate of a whole stream in the plan's form, with its dictionary.
fuzz::Inflated InflateAsPlanned(const Plan& p, const std::string& packed) {
  if (p.form == 0) return fuzz::Inflate(packed);
  return fuzz::Inflate(packed, SIZE_MAX, p.windowBits, p.dict);
}

// A peer at the other end of a connection: zlib's inflate, fed what has come
// so far, gives all it can decode.
class Peer {
 public:
  explicit Peer(const Plan& p) : plan_(p) {
    inflateInit2(&s_, p.form == 0 ? MAX_WBITS : p.windowBits);
    if (p.windowBits < 0 && !p.dict.empty()) SetDictionary();
  }
  ~Peer() { inflateEnd(&s_); }
  void Feed(const std::string& bytes) {
    s_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s_.avail_in = static_cast<uInt>(bytes.size());
    int code;
    do {
      char chunk[65536];
      s_.next_out = reinterpret_cast<Bytef*>(chunk);
      s_.avail_out = sizeof chunk;
      code = inflate(&s_, Z_SYNC_FLUSH);
      decoded.append(chunk, sizeof chunk - s_.avail_out);
      if (code == Z_NEED_DICT) code = SetDictionary();
    } while (code == Z_OK && (s_.avail_in > 0 || s_.avail_out == 0));
    FUZZ_CHECK(code == Z_OK || code == Z_BUF_ERROR,
               "the peer's inflate answered " + std::to_string(code));
  }
  std::string decoded;

 private:
  int SetDictionary() {
    return inflateSetDictionary(&s_, reinterpret_cast<const Bytef*>(plan_.dict.data()),
                                static_cast<uInt>(plan_.dict.size()));
  }
  const Plan& plan_;
  z_stream s_ = {};
};

// The compressor's CRC: zlib's check value of the format, which raw deflate lacks.
uint32_t CheckValue(const Plan& p) {
  const auto* bytes = reinterpret_cast<const Bytef*>(p.data.data());
  const uInt n = static_cast<uInt>(p.data.size());
  if (p.form == 2) return 1;
  if (p.form == 3) return static_cast<uint32_t>(crc32(0, bytes, n));
  return static_cast<uint32_t>(adler32(1, bytes, n));
}

std::string Compress(standin::Host& h, const Plan& p) {
  fuzz::StreamDriver s{h, h.NewObject("ZLibCompressQRT"), {}};
  const std::string start = "level " + std::to_string(p.level) + ", window bits " +
                            std::to_string(p.windowBits) + ", memory level " +
                            std::to_string(p.memLevel) + ", strategy " + std::to_string(p.strategy);
  if (p.form == 0) {
    h.Call(s.obj, "InitZip", {p.level});
  } else {
    h.Call(s.obj, "InitZip2", {p.level, p.windowBits, p.memLevel, p.strategy});
  }
  FUZZ_CHECK(s.Error() == Z_OK, "the start at " + start);
  if (!p.dict.empty()) {
    FUZZ_CHECK(h.Call(s.obj, "SetDictionary", {h.Str(p.dict)}).AsBool() && s.Error() == Z_OK,
               "SetDictionary of " + std::to_string(p.dict.size()) + " bytes refused");
  }
  uint8_t fetches = p.fetches;
  uint8_t flushes = p.flushes;
  Peer peer(p);
  size_t sent = 0;  // output bytes the peer has
  auto step = [&] {
    h.Call(s.obj, "ProcessZip");
    FUZZ_CHECK(s.Error() == Z_OK, "ProcessZip answered " + std::to_string(s.Error()));
    if ((fetches & 1) || s.Int("OutputSize") == fuzz::kOutputBuffer) s.Fetch();
    fetches = static_cast<uint8_t>((fetches >> 1) | (fetches << 7));
  };
  auto flush = [&](size_t given) {
    bool now = flushes & 1;
    int32_t mode = (flushes & 2) ? Z_FULL_FLUSH : Z_SYNC_FLUSH;
    flushes = static_cast<uint8_t>((flushes >> 2) | (flushes << 6));
    if (!now) return;
    h.Call(s.obj, "FlushZip", {mode});
    for (int round = 0; s.Error() == Z_BUF_ERROR; ++round) {
      FUZZ_CHECK(round < 1000, "FlushZip never completes");
      s.Fetch();
      h.Call(s.obj, "FlushZip", {mode});
    }
    FUZZ_CHECK(s.Error() == Z_OK, "FlushZip answered " + std::to_string(s.Error()));
    FUZZ_CHECK(s.Int("InputAvail") == 0, "input left after a complete flush");
    s.Fetch();
    peer.Feed(s.output.substr(sent));
    sent = s.output.size();
    FUZZ_CHECK(peer.decoded == p.data.substr(0, given),
               "after a flush the peer has " + fuzz::Preview(peer.decoded) + " of " +
                   std::to_string(given) + " bytes given");
  };
  Feed(s, p, p.data, step, flush);
  if (!p.data.empty() || p.dict.empty()) {  // a dictionary's Adler-32 until data comes
    FUZZ_CHECK(static_cast<uint32_t>(h.GetProperty(s.obj, "CRC").AsInt()) == CheckValue(p),
               "CRC is not the data's check value at " + start);
  }
  h.Call(s.obj, "EndZip");
  for (int round = 0; s.Error() == Z_BUF_ERROR; ++round) {
    FUZZ_CHECK(round < 1000, "EndZip never completes");
    s.Fetch();
    h.Call(s.obj, "EndZip");
  }
  FUZZ_CHECK(s.Error() == Z_OK, "EndZip answered " + std::to_string(s.Error()));
  s.Fetch();
  s.CheckTotals(p.data.size(), s.output.size());
  h.Call(s.obj, "EndZip");
  FUZZ_CHECK(s.Error() == Z_STREAM_ERROR, "a second EndZip did not answer Z_STREAM_ERROR");
  h.Destroy(s.obj);
  return s.output;
}

std::string DecompressInPieces(standin::Host& h, const Plan& p, const std::string& packed) {
  fuzz::StreamDriver s{h, h.NewObject("ZLibDecompressQRT"), {}};
  // A zlib stream of InitZip2 is read by its own window bits or by the header
  // (auto, or 0: the size the header states), a gzip member by its own or auto.
  const int bits = p.windowBits;
  const int read = p.form == 0   ? 0
                   : p.form == 2 ? bits
                   : p.form == 1 ? (p.fetches % 3 == 0 ? bits : p.fetches % 3 == 1 ? 32 + bits : 0)
                                 : (p.fetches % 2 == 0 ? bits : 16 + bits);
  if (p.form == 0) {
    h.Call(s.obj, "InitZip");
  } else {
    h.Call(s.obj, "InitZip2", {read});
    FUZZ_CHECK(s.Error() == Z_OK, "InitZip2(" + std::to_string(read) + ")");
  }
  if (p.form == 2 && !p.dict.empty()) {
    FUZZ_CHECK(h.Call(s.obj, "SetDictionary", {h.Str(p.dict)}).AsBool(), "raw SetDictionary");
  }
  uint8_t fetches = static_cast<uint8_t>(~p.fetches);
  auto step = [&] {
    h.Call(s.obj, "ProcessZip");
    int32_t code = s.Error();
    if (code == Z_NEED_DICT) {
      const uint32_t asked = static_cast<uint32_t>(h.GetProperty(s.obj, "DictionaryID").AsInt());
      FUZZ_CHECK(asked == adler32(1, reinterpret_cast<const Bytef*>(p.dict.data()),
                                  static_cast<uInt>(p.dict.size())),
                 "DictionaryID is not the dictionary's Adler-32");
      FUZZ_CHECK(h.Call(s.obj, "SetDictionary", {h.Str(p.dict)}).AsBool(), "SetDictionary");
      code = s.Error();
    }
    FUZZ_CHECK(code == Z_OK || code == Z_STREAM_END, "ProcessZip answered " + std::to_string(code));
    if ((fetches & 1) || s.Int("OutputSize") == fuzz::kOutputBuffer) s.Fetch();
    fetches = static_cast<uint8_t>((fetches >> 1) | (fetches << 7));
    if (code == Z_STREAM_END) {
      FUZZ_CHECK(s.Int("InputAvail") == 0, "bytes left over after the stream's end");
    }
  };
  Feed(s, p, packed, step, [](size_t) {});
  for (int round = 0; s.Error() != Z_STREAM_END; ++round) {
    FUZZ_CHECK(round < 1000 && s.Error() == Z_OK,
               "stream did not end: Error " + std::to_string(s.Error()));
    s.Fetch();
    h.Call(s.obj, "ProcessZip");
    if (s.Error() == Z_NEED_DICT) h.Call(s.obj, "SetDictionary", {h.Str(p.dict)});
  }
  s.Fetch();
  s.CheckTotals(packed.size(), s.output.size());
  h.Call(s.obj, "EndZip");
  FUZZ_CHECK(s.Error() == Z_OK, "EndZip answered " + std::to_string(s.Error()));
  h.Destroy(s.obj);
  return s.output;
}

}  // namespace

void FuzzSeeds(fuzz::Seeds& seeds) {
  uint8_t level = 0;
  for (const std::string& data : fuzz::SampleData()) {
    // InitZip, then a zlib stream with a dictionary, raw deflate with one, gzip.
    for (uint16_t start : {0x0000, 0x3125, 0x52E6, 0x0A4B}) {
      fuzz::Encoder e;
      e.Put(level).Put(start).Put(uint8_t{0}).Put(uint8_t{2}).Put(uint16_t{999});
      e.Put(uint16_t{65535});
      seeds.push_back(e.Put(uint8_t{0x21}).Put(uint8_t{0x37}).Bytes(data.substr(0, 20000)).str());
    }
    level = static_cast<uint8_t>((level + 1) % 11);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  fuzz::Input in(bytes, length);
  Plan p = ReadPlan(in);
  standin::Host& h = fuzz::Presspack();

  std::string packed = Compress(h, p);
  fuzz::Inflated inflated = InflateAsPlanned(p, packed);
  FUZZ_CHECK(inflated.code == Z_STREAM_END && inflated.data == p.data,
             "inflate reads the stream as " + fuzz::Preview(inflated.data) + ", code " +
                 std::to_string(inflated.code) + "; data " + fuzz::Preview(p.data));

  if ((p.form == 0 || p.form == 1) && p.dict.empty()) {
    standin::Value oneShot =
        h.CallGlobal("DecompressZLibQRT", {h.Str(packed), static_cast<int32_t>(p.data.size())});
    FUZZ_CHECK(h.Text(oneShot) == p.data && oneShot.IsNil() == p.data.empty(),
               "DecompressZLibQRT gave " + fuzz::Preview(h.Text(oneShot)));
  }

  std::string back = DecompressInPieces(h, p, packed);
  FUZZ_CHECK(back == p.data, "ZLibDecompressQRT gave " + fuzz::Preview(back));
  fuzz::Settle();
  return 0;
}
