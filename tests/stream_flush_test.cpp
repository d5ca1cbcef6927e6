// ZLibCompressQRT.FlushZip as a compressed connection uses it: after each flush,
// a peer that has only the bytes fetched so far, a separate ZLibDecompressQRT and
// zlib's inflate alike, decodes exactly the bytes given so far. The stream is
// zlib's deflate with the same flushes, byte for byte; a reader can start at a
// full flush; a flush that fills the output buffer goes on after GetOutput.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "standin_host.h"
#include "test_support.h"

namespace {

using standin::Host;
using standin::Object;
using standin::Value;
using test_support::RandomBytes;

constexpr int32_t kInputBuffer = 65536;
constexpr int32_t kOutputBuffer = 131072;

// zlib's deflate over the same pieces with the same flushes, all output room
// given at once.
std::string ZlibFlushed(const std::vector<std::pair<std::string, int>>& pieces, int level) {
  z_stream s{};
  EXPECT_EQ(deflateInit(&s, level), Z_OK);
  std::string out;
  auto run = [&](const std::string& input, int flush) {
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    s.avail_in = static_cast<uInt>(input.size());
    int code;
    do {
      char chunk[65536];
      s.next_out = reinterpret_cast<Bytef*>(chunk);
      s.avail_out = sizeof chunk;
      code = deflate(&s, flush);
      out.append(chunk, sizeof chunk - s.avail_out);
    } while (s.avail_out == 0 && code != Z_STREAM_END);
  };
  for (const auto& [piece, flush] : pieces) {
    run(piece, Z_NO_FLUSH);
    run("", flush);
  }
  run("", Z_FINISH);
  deflateEnd(&s);
  return out;
}

// A peer's zlib inflate fed what arrives, with Z_SYNC_FLUSH so that it gives
// everything it can decode.
class ZlibPeer {
 public:
  ZlibPeer() { EXPECT_EQ(inflateInit(&s_), Z_OK); }
  ~ZlibPeer() { inflateEnd(&s_); }
  std::string Feed(const std::string& bytes) {
    std::string out;
    s_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s_.avail_in = static_cast<uInt>(bytes.size());
    int code;
    do {
      char chunk[65536];
      s_.next_out = reinterpret_cast<Bytef*>(chunk);
      s_.avail_out = sizeof chunk;
      code = inflate(&s_, Z_SYNC_FLUSH);
      out.append(chunk, sizeof chunk - s_.avail_out);
    } while (code == Z_OK && (s_.avail_in > 0 || s_.avail_out == 0));
    // Z_BUF_ERROR: all of it decoded, and no more to come yet.
    if (code != Z_OK && code != Z_BUF_ERROR) failed_ = code;
    return out;
  }
  bool failed() const { return failed_ != Z_OK; }

 private:
  z_stream s_{};
  int failed_ = Z_OK;
};

class StreamFlush : public ::testing::Test {
 protected:
  Host h = Host::Load(PRESSPACK_PLUGIN);
  void TearDown() override { test_support::ExpectHostClean(h); }

  int32_t Error(Object o) { return h.GetProperty(o, "Error").AsInt(); }
  int32_t Int(Object o, const char* method) { return h.Call(o, method).AsInt(); }

  // A piece of at most 65536 bytes through SetInput and ProcessZip, its output
  // fetched as it comes.
  std::string Give(Object c, const std::string& piece) {
    std::string out;
    EXPECT_TRUE(h.Call(c, "SetInput", {h.Str(piece)}).AsBool());
    do {
      h.Call(c, "ProcessZip");
      out += h.Text(h.Call(c, "GetOutput"));
    } while (Int(c, "InputAvail") > 0 && Error(c) == Z_OK);
    return out;
  }

  // The documented loop: FlushZip, and while Error reads -5, GetOutput and again.
  std::string Flush(Object c, int32_t mode) {
    std::string out;
    h.Call(c, "FlushZip", {mode});
    while (Error(c) == Z_BUF_ERROR) {
      out += h.Text(h.Call(c, "GetOutput"));
      h.Call(c, "FlushZip", {mode});
    }
    EXPECT_EQ(Error(c), Z_OK);
    return out + h.Text(h.Call(c, "GetOutput"));
  }

  std::string Finish(Object c) {
    std::string out;
    do {
      out += h.Text(h.Call(c, "GetOutput"));
      h.Call(c, "EndZip");
    } while (Error(c) == Z_BUF_ERROR);
    EXPECT_EQ(Error(c), Z_OK);
    return out + h.Text(h.Call(c, "GetOutput"));
  }

  // The plug-in's own decompressor as a peer: the bytes that arrived, in
  // pieces that SetInput takes, and all it can give for them.
  std::string PeerFeed(Object d, const std::string& bytes) {
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += kInputBuffer) {
      EXPECT_TRUE(h.Call(d, "SetInput", {h.Str(bytes.substr(at, kInputBuffer))}).AsBool());
      do {
        h.Call(d, "ProcessZip");
        out += h.Text(h.Call(d, "GetOutput"));
      } while ((Int(d, "InputAvail") > 0 || Int(d, "OutputSize") > 0) && Error(d) == Z_OK);
      EXPECT_TRUE(Error(d) == Z_OK || Error(d) == Z_BUF_ERROR || Error(d) == Z_STREAM_END)
          << Error(d);
    }
    return out;
  }
};

// A chat: lines of every size, each sent at once, some of them longer than
// one SetInput, one flush with nothing new, full and sync flushes in turn.
TEST_F(StreamFlush, APeerDecodesEverythingGivenSoFarAfterEachFlush) {
  const std::vector<std::string> lines = {
      "hello\n",
      "",  // a flush with nothing new
      test_data::EnglishText(3000, 2),
      "x",
      RandomBytes(100000, 5),  // two SetInputs, and more output than one GetOutput
      test_data::BinaryRecords(200000),
      "bye\n",
  };
  for (int level : {1, 6, 9, 0}) {
    SCOPED_TRACE("level " + std::to_string(level));
    Object c = h.NewObject("ZLibCompressQRT");
    Object d = h.NewObject("ZLibDecompressQRT");
    h.Call(c, "InitZip", {level});
    h.Call(d, "InitZip");
    ZlibPeer zlib;
    std::string given, sent, decoded, decodedByZlib;
    std::vector<std::pair<std::string, int>> pieces;
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i));
      const int mode = i % 2 == 0 ? Z_SYNC_FLUSH : Z_FULL_FLUSH;
      std::string out;
      for (size_t at = 0; at < lines[i].size(); at += kInputBuffer) {
        out += Give(c, lines[i].substr(at, kInputBuffer));
      }
      out += Flush(c, mode);
      given += lines[i];
      sent += out;
      pieces.push_back({lines[i], mode});
      decoded += PeerFeed(d, out);
      decodedByZlib += zlib.Feed(out);
      EXPECT_TRUE(decoded == given) << decoded.size() << " of " << given.size() << " bytes";
      EXPECT_TRUE(decodedByZlib == given) << decodedByZlib.size() << " of " << given.size();
      EXPECT_FALSE(zlib.failed());
    }
    sent += Finish(c);
    // At level 0 the stored blocks follow the pieces as they came, so only the
    // data is the same.
    if (level != 0) EXPECT_TRUE(sent == ZlibFlushed(pieces, level)) << sent.size() << " bytes";
    EXPECT_EQ(h.Text(h.CallGlobal("DecompressZLibQRT",
                                  {h.Str(sent), static_cast<int32_t>(given.size())})),
              given);
    EXPECT_EQ(h.GetProperty(c, "TotalInput").AsInt(), static_cast<int32_t>(given.size()));
    EXPECT_EQ(h.GetProperty(c, "TotalOutput").AsInt(), static_cast<int32_t>(sent.size()));
    h.Destroy(c);
    h.Destroy(d);
  }
}

// After a full flush a reader that starts there, with no earlier byte, decodes
// what follows: zlib's raw inflate from that point on.
TEST_F(StreamFlush, AReaderCanStartAtAFullFlush) {
  const std::string before = test_data::EnglishText(20000, 3);
  const std::string after =
      test_data::EnglishText(20000, 3);  // the same: all matches without a reset
  Object c = h.NewObject("ZLibCompressQRT");
  h.Call(c, "InitZip", {6});
  std::string head = Give(c, before);
  head += Flush(c, Z_FULL_FLUSH);
  std::string tail = Give(c, after);
  tail += Flush(c, Z_SYNC_FLUSH);
  ASSERT_GT(head.size(), 2u);

  z_stream s{};
  ASSERT_EQ(inflateInit2(&s, -15), Z_OK);
  std::string out(after.size() + 100, '\0');
  s.next_in = reinterpret_cast<Bytef*>(tail.data());
  s.avail_in = static_cast<uInt>(tail.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&s, Z_SYNC_FLUSH), Z_OK) << (s.msg ? s.msg : "");
  out.resize(s.total_out);
  inflateEnd(&s);
  EXPECT_TRUE(out == after) << out.size() << " bytes";
  h.Destroy(c);
}

// A flush that does not fit into the free part of the output buffer stops with
// -5 and a full buffer, keeps the input it has not taken, and goes on after
// GetOutput; nothing is lost.
TEST_F(StreamFlush, AFlushThatFillsTheOutputBufferGoesOnAfterGetOutput) {
  const std::string first = RandomBytes(kInputBuffer, 8);
  const std::string second = RandomBytes(kInputBuffer, 9);
  Object c = h.NewObject("ZLibCompressQRT");
  h.Call(c, "InitZip", {0});
  // Two pieces without GetOutput in between: about 128 KiB waits in the buffer.
  ASSERT_TRUE(h.Call(c, "SetInput", {h.Str(first)}).AsBool());
  h.Call(c, "ProcessZip");
  ASSERT_EQ(Int(c, "InputAvail"), 0);
  ASSERT_TRUE(h.Call(c, "SetInput", {h.Str(second)}).AsBool());
  h.Call(c, "ProcessZip");
  h.Call(c, "FlushZip", {Z_SYNC_FLUSH});
  EXPECT_EQ(Error(c), Z_BUF_ERROR);
  EXPECT_EQ(Int(c, "OutputSize"), kOutputBuffer);
  // Again without room: still -5, nothing changes.
  h.Call(c, "FlushZip", {Z_SYNC_FLUSH});
  EXPECT_EQ(Error(c), Z_BUF_ERROR);
  std::string out = h.Text(h.Call(c, "GetOutput"));
  h.Call(c, "FlushZip", {Z_SYNC_FLUSH});
  EXPECT_EQ(Error(c), Z_OK);
  EXPECT_EQ(Int(c, "InputAvail"), 0);
  out += h.Text(h.Call(c, "GetOutput"));
  ZlibPeer peer;
  EXPECT_TRUE(peer.Feed(out) == first + second);
  EXPECT_FALSE(peer.failed());
  out += Finish(c);
  EXPECT_EQ(h.Text(h.CallGlobal("DecompressZLibQRT", {h.Str(out), 2 * kInputBuffer})),
            first + second);
  h.Destroy(c);
}

// A flush whose own output fills the buffer: at level 1, two pieces of random
// bytes without GetOutput leave about 112 KiB waiting, and the flush's block of
// the input deflate still holds does not fit after it. zlib answers Z_OK with
// the buffer full; that is -5, for the documented loop stops on 0 and the peer
// would miss the flush's tail.
TEST_F(StreamFlush, AFlushThatFillsTheBufferItselfReadsMinusFive) {
  const std::string first = RandomBytes(kInputBuffer, 10);
  const std::string second = RandomBytes(kInputBuffer, 11);
  for (int32_t mode : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
    SCOPED_TRACE(mode);
    Object c = h.NewObject("ZLibCompressQRT");
    h.Call(c, "InitZip", {1});
    for (const std::string* piece : {&first, &second}) {
      ASSERT_TRUE(h.Call(c, "SetInput", {h.Str(*piece)}).AsBool());
      h.Call(c, "ProcessZip");
      ASSERT_EQ(Error(c), Z_OK);
      ASSERT_EQ(Int(c, "InputAvail"), 0);
    }
    ASSERT_LT(Int(c, "OutputSize"), kOutputBuffer);
    h.Call(c, "FlushZip", {mode});
    EXPECT_EQ(Error(c), Z_BUF_ERROR);
    EXPECT_EQ(Int(c, "OutputSize"), kOutputBuffer);
    std::string out = Flush(c, mode);
    ZlibPeer peer;
    EXPECT_TRUE(peer.Feed(out) == first + second);
    EXPECT_FALSE(peer.failed());
    h.Destroy(c);
  }
}

// A flush with nothing new reads 0 and adds nothing (zlib answers Z_BUF_ERROR
// there, which a loop waiting for 0 would take as "full" forever); a full flush
// after a sync flush adds its marker.
TEST_F(StreamFlush, ARepeatedFlushHasNothingToAdd) {
  Object c = h.NewObject("ZLibCompressQRT");
  h.Call(c, "InitZip", {6});
  std::string out = Give(c, "ping\n");
  out += Flush(c, Z_SYNC_FLUSH);
  ZlibPeer peer;
  EXPECT_EQ(peer.Feed(out), "ping\n");
  h.Call(c, "FlushZip", {Z_SYNC_FLUSH});
  EXPECT_EQ(Error(c), Z_OK);
  EXPECT_EQ(Int(c, "OutputSize"), 0);
  h.Call(c, "FlushZip", {Z_FULL_FLUSH});
  EXPECT_EQ(Error(c), Z_OK);
  EXPECT_EQ(h.Text(h.Call(c, "GetOutput")), std::string("\0\0\0\xff\xff", 5));
  h.Destroy(c);
}

// What a second flush right after a complete one adds, with nothing new between:
// none for the same mode or a sync flush after a full one, zlib's 5-byte empty
// stored block for a full flush after a sync flush (zlib flushes again only for
// a stronger mode). zlib's deflate, called the same way, is the measure.
TEST_F(StreamFlush, ASecondFlushWithNothingNewAddsWhatZlibAdds) {
  struct Case {
    int32_t first, second;
    size_t added;
  };
  const Case cases[] = {
      {Z_SYNC_FLUSH, Z_SYNC_FLUSH, 0},
      {Z_FULL_FLUSH, Z_FULL_FLUSH, 0},
      {Z_FULL_FLUSH, Z_SYNC_FLUSH, 0},
      {Z_SYNC_FLUSH, Z_FULL_FLUSH, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("FlushZip(" + std::to_string(c.first) + ") then FlushZip(" +
                 std::to_string(c.second) + ")");
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 6), Z_OK);
    unsigned char input[] = "ping\n", out[64];
    z.next_in = input;
    z.avail_in = 5;
    z.next_out = out;
    z.avail_out = sizeof out;
    ASSERT_EQ(deflate(&z, c.first), Z_OK);
    const size_t first = sizeof out - z.avail_out;
    deflate(&z, c.second);  // Z_BUF_ERROR where it has nothing to add
    const size_t byZlib = sizeof out - z.avail_out - first;
    deflateEnd(&z);
    ASSERT_EQ(byZlib, c.added);

    Object o = h.NewObject("ZLibCompressQRT");
    h.Call(o, "InitZip", {6});
    std::string stream = Give(o, "ping\n");
    stream += Flush(o, c.first);
    EXPECT_EQ(stream.size(), first);
    h.Call(o, "FlushZip", {c.second});
    EXPECT_EQ(Error(o), Z_OK);
    const std::string added = h.Text(h.Call(o, "GetOutput"));
    EXPECT_EQ(added.size(), c.added);
    stream += added + Finish(o);
    EXPECT_EQ(h.Text(h.CallGlobal("DecompressZLibQRT", {h.Str(stream), 5})), "ping\n");
    h.Destroy(o);
  }
}

// Modes other than Z_SYNC_FLUSH and Z_FULL_FLUSH change nothing but Error: the
// stream then goes on to zlib's bytes as if the call had not been made.
TEST_F(StreamFlush, OtherModesGiveMinusTwoAndChangeNothing) {
  const std::string text = test_data::EnglishText(50000, 4);
  Object c = h.NewObject("ZLibCompressQRT");
  h.Call(c, "InitZip", {6});
  ASSERT_TRUE(h.Call(c, "SetInput", {h.Str(text)}).AsBool());
  for (int32_t mode :
       {Z_NO_FLUSH, Z_PARTIAL_FLUSH, Z_FINISH, Z_BLOCK, Z_TREES, -1, INT32_MIN, INT32_MAX}) {
    h.Call(c, "FlushZip", {mode});
    EXPECT_EQ(Error(c), Z_STREAM_ERROR) << mode;
    EXPECT_EQ(Int(c, "InputAvail"), static_cast<int32_t>(text.size())) << mode;
    EXPECT_EQ(Int(c, "OutputSize"), 0) << mode;
  }
  std::string out;
  do {
    h.Call(c, "ProcessZip");
    out += h.Text(h.Call(c, "GetOutput"));
  } while (Int(c, "InputAvail") > 0);
  out += Finish(c);
  EXPECT_TRUE(out == test_support::ZlibCompress(text, 6));
  h.Destroy(c);
}

// No stream, no flush: before InitZip and after EndZip. A flush between two
// EndZip calls of a stream still finishing loses nothing: EndZip completes it.
TEST_F(StreamFlush, FlushNeedsAnOpenStream) {
  Object c = h.NewObject("ZLibCompressQRT");
  h.Call(c, "FlushZip", {Z_SYNC_FLUSH});
  EXPECT_EQ(Error(c), Z_STREAM_ERROR);

  const std::string first = RandomBytes(kInputBuffer, 11);
  const std::string second = RandomBytes(kInputBuffer, 12);
  h.Call(c, "InitZip", {0});
  std::string out = Give(c, first);
  h.Call(c, "SetInput", {h.Str(second)});
  h.Call(c, "ProcessZip");
  h.Call(c, "SetInput", {h.Str(first)});
  h.Call(c, "ProcessZip");
  h.Call(c, "EndZip");
  ASSERT_EQ(Error(c), Z_BUF_ERROR);
  h.Call(c, "FlushZip", {Z_SYNC_FLUSH});
  EXPECT_NE(Error(c), Z_OK);  // the buffer is full: no flush can be complete
  out += Finish(c);
  EXPECT_TRUE(h.Text(h.CallGlobal("DecompressZLibQRT", {h.Str(out), 3 * kInputBuffer})) ==
              first + second + first);
  h.Call(c, "FlushZip", {Z_FULL_FLUSH});
  EXPECT_EQ(Error(c), Z_STREAM_ERROR);
  h.Destroy(c);
}

// Once zlib has begun to finish the stream (EndZip wrote the last block, then
// gave -5 with the output buffer full, and GetOutput made room), a flush is
// zlib's Z_STREAM_ERROR with zlib's message for it, "stream error"; EndZip then
// finishes the stream whole. 124,536 random bytes fill the output buffer but for
// a little, and the text after them is the last block.
TEST_F(StreamFlush, AFlushOnceTheStreamIsFinishingGivesZlibsStreamError) {
  const std::string data = RandomBytes(kInputBuffer + 59000, 13) + test_data::EnglishText(20000, 3);
  Object c = h.NewObject("ZLibCompressQRT");
  h.Call(c, "InitZip", {6});
  for (size_t at = 0; at < data.size(); at += kInputBuffer) {  // no GetOutput
    h.Call(c, "SetInput", {h.Str(data.substr(at, kInputBuffer))});
    h.Call(c, "ProcessZip");
    ASSERT_EQ(Int(c, "InputAvail"), 0);
  }
  h.Call(c, "EndZip");
  ASSERT_EQ(Error(c), Z_BUF_ERROR);
  std::string out = h.Text(h.Call(c, "GetOutput"));
  for (int32_t mode : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
    h.Call(c, "FlushZip", {mode});
    EXPECT_EQ(Error(c), Z_STREAM_ERROR) << mode;
    EXPECT_EQ(h.Text(h.GetProperty(c, "ErrorMessage")), "stream error") << mode;
  }
  out += Finish(c);
  EXPECT_TRUE(h.Text(h.CallGlobal("DecompressZLibQRT", {h.Str(out), 200000})) == data);
  h.Destroy(c);
}

}  // namespace
