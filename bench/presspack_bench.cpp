// Presspack's speed as a host program sees it: the built plug-in, loaded by the
// stand-in host and called through the functions it registered, against the same
// work done by calling zlib directly plus the copies the plug-in cannot avoid (its
// zero-filled work buffer, the stream's input buffer, the host's copy of each
// result string, made by the same host), and against the peers, CPython's zlib
// and zipfile and Info-ZIP zip and unzip, through one long-lived CPython process
// (bench/python_peer.py). Every case, <case>/<input>, times its sides in turn and
// reports each one's MB/s (plugin_MBps, zlib_MBps, <peer>_MBps: 10^6 uncompressed
// bytes a second) and their ratios (the other side's time over the plug-in's).
//
// Inputs: four corpus files of different kinds when the corpus is there, else
// generated data of the same kinds and sizes; two small inputs (64 B, 1 KiB)
// where the cost of a call shows; 64 records of 137 bytes, each its own stream;
// one zip archive of the four large inputs ("zip archive"), and a generated
// folder of about 2,000 files of 1 to 50 KiB with its archive ("many files").
//
// Options besides Google Benchmark's own:
//   --one-iteration        every case runs exactly once (a test that they run)
//   --write-deflate64=PATH 7-Zip's Deflate64 archive of the large inputs written to
//                          PATH, for a run that cannot make it (under Wine)
//   --deflate64-archive=PATH  that archive, for the Deflate64 case where the bench
//                          cannot run 7z itself; bench.sh gives the one the linux64 run
//                          wrote
// The zip cases work on one archive of the four large inputs, each an entry
// deflated at level 6 ("zip archive": MB/s of all its entries' bytes). The Deflate64
// case reads 7-Zip's archive of the same inputs (made with `7z a -mm=Deflate64` where
// 7z runs, or given) against zlib inflating that level-6 deflate. On Linux, where
// the tools run, three cases read the same data as the tools do, against them (their
// side "zlib" in the counters): 7-Zip's AES-256 archive of the large inputs, four
// copies each, against `7z t`; bzip2 (`bzip2 -9`) and XZ (`xz -6`) entries of those
// streams against `bzip2 -d` and `xz -d` of them ("zip archive x4"). The LZMA case
// reads an archive of the same inputs as LZMA entries (liblzma's raw LZMA1 at preset 6
// with the end-of-stream marker, framed as CPython's zipfile frames it, made here)
// against liblzma decoding the same streams directly, with the CRC-32 and the host's
// copy.
// A --benchmark_filter also keeps the cases it leaves out from being set up.
// Before timing, every case checks once that the plug-in's answer is zlib's (or,
// where zlib has no side, the known one); a case that differs is reported as an
// error and the run exits with status 1. Without /usr/bin/python3 the peers'
// counters are left out.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "standin_host.h"
#include "test_data.h"
#include "zip_test_data.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using standin::Host;
using standin::StringObject;
using standin::Value;

constexpr size_t kPiece = 65536;  // what the stream and gzip cases hand over per call
bool failed = false;

// The plug-in's work memory: Windows' zero-filled blocks, or calloc elsewhere,
// as the plug-in itself gets them.
void* WorkBuffer(size_t n) {
#if defined(_WIN32)
  return GlobalAlloc(GPTR, n == 0 ? 1 : n);
#else
  return std::calloc(1, n == 0 ? 1 : n);
#endif
}
void FreeWorkBuffer(void* p) {
#if defined(_WIN32)
  GlobalFree(p);
#else
  std::free(p);
#endif
}

struct Input {
  std::string name;
  std::string bytes;
  std::string z;  // compress2 at level 6
  bool small = false;
};

std::string Compress(const std::string& data, int level) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &length,
            reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), level);
  out.resize(length);
  return out;
}

std::vector<Input> MakeInputs() {
  struct Kind {
    const char* file;
    std::string (*make)(size_t, uint32_t);
    size_t size;
  };
  const Kind kinds[] = {{"canterbury/alice29.txt", test_data::EnglishText, 152089},
                        {"canterbury/kennedy.xls", test_data::BinaryRecords, 1029744},
                        {"canterbury/ptt5", test_data::SparseRuns, 513216},
                        {"artificial/random.txt", test_data::RandomBytes, 100000}};
  const bool corpus = test_data::CorpusAbsentReason().empty();
  std::vector<Input> inputs;
  for (const Kind& kind : kinds) {
    std::optional<std::string> file;
    if (corpus) file = test_data::CorpusFile(kind.file);
    if (file) {
      inputs.push_back({std::filesystem::path(kind.file).filename().string(), *file, "", false});
    } else {
      std::string name = std::filesystem::path(kind.file).stem().string() + "-generated";
      inputs.push_back({name, kind.make(kind.size, 1), "", false});
    }
  }
  const std::string text = inputs[0].bytes;
  inputs.push_back({"64 B", text.substr(0, 64), "", true});
  inputs.push_back({"1 KiB", text.substr(0, 1024), "", true});
  for (Input& input : inputs) input.z = Compress(input.bytes, 6);
  return inputs;
}

// The one load of Presspack that every case uses, and the registered functions
// as a host program calls them.
struct Plugin {
  Host host;
  using CompressFn = StringObject* (*)(StringObject*, int32_t);
  using StringSumFn = int32_t (*)(int32_t, StringObject*);
  using MemorySumFn = int32_t (*)(int32_t, standin::MemoryBlockObject*, int32_t, int32_t);
  CompressFn compress, decompress;
  StringSumFn crc32String, adler32String;
  MemorySumFn crc32Memory, adler32Memory;

  static Host Load() {
    standin::Options options;
    options.logServiceCalls = false;
    return Host::Load(standin::PluginPath("Presspack"), options);
  }
  template <typename Fn>
  Fn Global(const char* name) {
    const standin::MethodInfo* m = host.FindGlobal(name);
    if (m == nullptr) {
      std::fprintf(stderr, "Presspack registers no %s\n", name);
      std::exit(1);
    }
    return reinterpret_cast<Fn>(m->function);
  }
  Plugin()
      : host(Load()),
        compress(Global<CompressFn>("CompressZLibQRT")),
        decompress(Global<CompressFn>("DecompressZLibQRT")),
        crc32String(Global<StringSumFn>("CRC32StringQRT")),
        adler32String(Global<StringSumFn>("Adler32StringQRT")),
        crc32Memory(Global<MemorySumFn>("CRC32MemoryQRT")),
        adler32Memory(Global<MemorySumFn>("Adler32MemoryQRT")) {}

  // A result the host program received and now drops; its bytes when checking.
  std::string Take(StringObject* s, bool check) {
    Value v = Value::FromString(s);
    std::string bytes = check ? host.Text(v) : std::string();
    host.FreeString(v);
    return bytes;
  }
};

Plugin& P() {
  static Plugin plugin;
  return plugin;
}

// The host's copy of a result, dropped by the host program as the plug-in's
// results are; its bytes when checking.
std::string HostResult(const void* bytes, size_t n, bool check) {
  if (n == 0) return {};
  Value s = P().host.NewString(std::string_view(static_cast<const char*>(bytes), n));
  std::string text = check ? P().host.Text(s) : std::string();
  P().host.FreeString(s);
  return text;
}

// --- the work, each side -------------------------------------------------------

// zlib's one-shot calls with the plug-in's buffers: len + len/8 + 12 bytes to
// compress into, size + 1034 (room size + 1024) to decompress into.
std::string ZlibCompressCall(const std::string& data, int level, bool check) {
  const uLong n = static_cast<uLong>(data.size());
  uLongf length = n + n / 8 + 12;
  auto* out = static_cast<Bytef*>(WorkBuffer(length));
  std::string result;
  if (compress2(out, &length, reinterpret_cast<const Bytef*>(data.data()), n, level) == Z_OK) {
    result = HostResult(out, length, check);
  }
  FreeWorkBuffer(out);
  return result;
}

std::string ZlibDecompressCall(const std::string& z, size_t size, bool check) {
  uLongf length = size + 1024;
  auto* out = static_cast<Bytef*>(WorkBuffer(length + 10));
  std::string result;
  if (uncompress(out, &length, reinterpret_cast<const Bytef*>(z.data()),
                 static_cast<uLong>(z.size())) == Z_OK) {
    result = HostResult(out, length, check);
  }
  FreeWorkBuffer(out);
  return result;
}

// zlib's gzip member at `level` (deflate with gzip framing, one call into
// deflateBound's room), and its data back (inflate with gzip framing into a
// buffer of the length the trailer states), as a program calling zlib would.
std::string ZlibGzipCall(const std::string& data, int level, bool check) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  const uLong bound = deflateBound(&s, static_cast<uLong>(data.size()));
  auto* out = static_cast<Bytef*>(WorkBuffer(bound));
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out;
  s.avail_out = static_cast<uInt>(bound);
  std::string result;
  if (deflate(&s, Z_FINISH) == Z_STREAM_END) result = HostResult(out, s.total_out, check);
  deflateEnd(&s);
  FreeWorkBuffer(out);
  return result;
}

std::string ZlibGunzipCall(const std::string& gz, bool check) {
  const auto* tail = reinterpret_cast<const unsigned char*>(gz.data() + gz.size() - 4);
  const size_t size = tail[0] | tail[1] << 8 | tail[2] << 16 | size_t{tail[3]} << 24;
  z_stream s{};
  inflateInit2(&s, 31);
  auto* out = static_cast<Bytef*>(WorkBuffer(size));
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  s.avail_in = static_cast<uInt>(gz.size());
  s.next_out = out;
  s.avail_out = static_cast<uInt>(size);
  std::string result;
  if (inflate(&s, Z_FINISH) == Z_STREAM_END) result = HostResult(out, s.total_out, check);
  inflateEnd(&s);
  FreeWorkBuffer(out);
  return result;
}

// The host strings a program would hand over: the whole input, and its pieces.
struct HostData {
  Value whole, z;
  std::vector<Value> pieces, zPieces;
  Value block;
};

std::vector<Value> Pieces(Host& h, const std::string& bytes) {
  std::vector<Value> out;
  for (size_t at = 0; at < bytes.size(); at += kPiece)
    out.push_back(h.Str(bytes.substr(at, kPiece)));
  return out;
}

// A class's method as a host program calls it: the registered function, with the
// object first.
template <typename Fn>
Fn Method(Host& h, const char* className, const char* name) {
  for (const standin::MethodInfo& m : h.GetClass(className).methods) {
    if (m.parsed && m.parsed->name == name) return reinterpret_cast<Fn>(m.function);
  }
  std::fprintf(stderr, "%s has no method %s\n", className, name);
  std::exit(1);
}

// The stream classes as a host program drives them (see zlib_stream.cpp).
struct StreamMethods {
  using Call = void (*)(void*);
  using CallWithLevel = void (*)(void*, int32_t);
  using CompressInit2 = void (*)(void*, int32_t, int32_t, int32_t, int32_t);
  using SetInput = int32_t (*)(void*, StringObject*);
  using GetOutput = StringObject* (*)(void*);
  using Count = int32_t (*)(void*);
  Call process, end, init;
  CallWithLevel initWithLevel;
  CompressInit2 compressInit2;    // InitZip2, compressor
  CallWithLevel decompressInit2;  // InitZip2(windowBits), decompressor
  SetInput setInput, setDictionary;
  GetOutput getOutput;
  Count inputAvail;
  int32_t errorOffset;

  StreamMethods(Host& h, const char* c, bool compressor)
      : process(Method<Call>(h, c, "ProcessZip")),
        end(Method<Call>(h, c, "EndZip")),
        init(compressor ? nullptr : Method<Call>(h, c, "InitZip")),
        initWithLevel(compressor ? Method<CallWithLevel>(h, c, "InitZip") : nullptr),
        compressInit2(compressor ? Method<CompressInit2>(h, c, "InitZip2") : nullptr),
        decompressInit2(compressor ? nullptr : Method<CallWithLevel>(h, c, "InitZip2")),
        setInput(Method<SetInput>(h, c, "SetInput")),
        setDictionary(Method<SetInput>(h, c, "SetDictionary")),
        getOutput(Method<GetOutput>(h, c, "GetOutput")),
        inputAvail(Method<Count>(h, c, "InputAvail")),
        errorOffset(h.GetClass(c).FindProperty("Error")->param) {}
};

// Started with InitZip, or with InitZip2 and `windowBits` (memory level 8, the
// default strategy) when given.
std::string PluginStream(Host& h, const char* className, const std::vector<Value>& pieces,
                         int level, bool check, std::optional<int> windowBits = std::nullopt) {
  const bool compressor = std::strcmp(className, "ZLibCompressQRT") == 0;
  static StreamMethods compressMethods(h, "ZLibCompressQRT", true);
  static StreamMethods decompressMethods(h, "ZLibDecompressQRT", false);
  const StreamMethods& m = compressor ? compressMethods : decompressMethods;
  standin::Object object = h.NewObject(className);
  void* self = h.Address(object);
  auto error = [&] { return h.ReadField(object, m.errorOffset); };
  std::string out;
  auto drain = [&] {
    if (StringObject* got = m.getOutput(self)) out += P().Take(got, check);
  };
  if (windowBits && compressor)
    m.compressInit2(self, level, *windowBits, 8, Z_DEFAULT_STRATEGY);
  else if (windowBits)
    m.decompressInit2(self, *windowBits);
  else if (compressor)
    m.initWithLevel(self, level);
  else
    m.init(self);
  for (const Value& piece : pieces) {
    m.setInput(self, piece.AsString());
    do {
      m.process(self);
      drain();
    } while (m.inputAvail(self) > 0 && error() == Z_OK);
  }
  if (compressor) {
    do {
      m.end(self);
      drain();
    } while (error() != Z_OK);
  } else {
    while (error() == Z_OK) {
      m.process(self);
      drain();
    }
    m.end(self);
  }
  h.Destroy(object);
  h.DropFinished();
  return out;
}

// The same with zlib: a 64 KiB input buffer each piece is copied into, a 128 KiB
// output buffer, and the host's copy of each stretch of output.
std::string ZlibStream(const std::string& bytes, bool compress, int level, bool check,
                       std::optional<int> windowBits = std::nullopt) {
  z_stream z{};
  if (compress && windowBits)
    deflateInit2(&z, level, Z_DEFLATED, *windowBits, 8, Z_DEFAULT_STRATEGY);
  else if (compress)
    deflateInit(&z, level);
  else if (windowBits)
    inflateInit2(&z, *windowBits);
  else
    inflateInit(&z);
  // The class's two zero-filled buffers, made and freed with each object.
  std::unique_ptr<Bytef, void (*)(void*)> in(static_cast<Bytef*>(WorkBuffer(kPiece)),
                                             FreeWorkBuffer),
      out(static_cast<Bytef*>(WorkBuffer(2 * kPiece)), FreeWorkBuffer);
  std::string result;
  auto drain = [&] {
    result += HostResult(out.get(), 2 * kPiece - z.avail_out, check);
    z.next_out = out.get();
    z.avail_out = 2 * kPiece;
  };
  z.next_out = out.get();
  z.avail_out = 2 * kPiece;
  int status = Z_OK;
  for (size_t at = 0; at < bytes.size() && status == Z_OK; at += kPiece) {
    const size_t n = std::min(kPiece, bytes.size() - at);
    std::memcpy(in.get(), bytes.data() + at, n);
    z.next_in = in.get();
    z.avail_in = static_cast<uInt>(n);
    do {
      status = compress ? deflate(&z, Z_NO_FLUSH) : inflate(&z, Z_NO_FLUSH);
      drain();
    } while (z.avail_in > 0 && status == Z_OK);
  }
  if (compress) {
    while (deflate(&z, Z_FINISH) != Z_STREAM_END) drain();
    drain();
    deflateEnd(&z);
  } else {
    while (status == Z_OK) {
      status = inflate(&z, Z_NO_FLUSH);
      drain();
    }
    inflateEnd(&z);
  }
  return result;
}

// The run's own folder for its files: other runs on the same machine (other
// targets, other checkouts) share the temp folder and remove theirs when done.
// The peer (a Unix program) reads and writes there too: under Wine, the folder is
// the Unix /tmp's, on drive Z:.
const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
#if defined(_WIN32)
    const std::filesystem::path temp = "Z:/tmp";
#else
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
#endif
    auto d = temp / ("presspack-bench-" + std::to_string(stamp));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string ScratchFile(const std::string& name) { return (ScratchDir() / name).string(); }

// A path as the peer, a Unix program, names it.
std::string UnixPath(const std::filesystem::path& p) {
  std::string s = p.generic_string();
#if defined(_WIN32)
  if (s.size() >= 2 && (s[0] == 'Z' || s[0] == 'z') && s[1] == ':') s = s.substr(2);
#endif
  return s;
}

// --- the peers ---------------------------------------------------------------------

// CPython (zlib, zipfile) and Info-ZIP zip and unzip, through one long-lived
// CPython process (bench/python_peer.py) that the run starts and feeds case by
// case through two FIFOs: its turns come between the plug-in's, and its start-up
// is timed for neither side. Under Wine a Unix program started by the Windows
// program gets no pipe of it, but a FIFO opens by its name.
struct Peer {
  std::FILE* requests = nullptr;
  std::FILE* answers = nullptr;
  std::string hello;  // the peer's first answer: its versions
  std::filesystem::path folder;  // where its FIFOs are
#if !defined(_WIN32)
  pid_t process = 0;
#endif

  // One request, one answer line.
  std::string Ask(const std::string& request) {
    std::fputs((request + "\n").c_str(), requests);
    std::fflush(requests);
    return ReadLine();
  }
  // Wine opens a FIFO without waiting for its writer, and reads the end of the
  // file until the peer has opened it: that end is tried again for a while.
  std::string ReadLine() {
    std::string line;
    char buffer[4096];
    for (int tries = 0; line.empty() || line.back() != '\n';) {
      if (std::fgets(buffer, sizeof buffer, answers) != nullptr) {
        line += buffer;
        continue;
      }
      if (++tries == 10000) break;
      std::clearerr(answers);
#if defined(_WIN32)
      Sleep(1);
#else
      usleep(1000);
#endif
    }
    return line;
  }
  // Under Wine the process that CreateProcess gives for a Unix program ends at
  // once, while the program runs on: there, the peer is taken to be running.
  bool Running() const {
#if defined(_WIN32)
    return true;
#else
    return waitpid(process, nullptr, WNOHANG) == 0;
#endif
  }
  // Ends the peer: it ends when its requests do, and removes its FIFOs, which
  // nobody else may touch (Wine, removing the folder, would open them).
  void Stop() {
    std::fclose(requests);
    std::fclose(answers);
#if defined(_WIN32)
    for (int waited = 0; std::filesystem::exists(folder / "ready") && waited < 1000; ++waited) {
      Sleep(10);
    }
#else
    waitpid(process, nullptr, 0);
#endif
  }
};

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The value of `key` in a one-line JSON answer: a number's text, or a string's
// (the peer's strings need no unescaping); empty when absent.
std::string JsonValue(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\": ";
  const size_t at = line.find(tag);
  if (at == std::string::npos) return {};
  size_t from = at + tag.size();
  if (line[from] == '"') return line.substr(from + 1, line.find('"', from + 1) - from - 1);
  return line.substr(from, line.find_first_of(",}", from) - from);
}

std::unique_ptr<Peer> thePeer;
std::string peerAbsent;  // why there is no peer, once tried

Peer* StartPeer() {
  if (thePeer || !peerAbsent.empty()) return thePeer.get();
  const std::filesystem::path folder = ScratchDir() / "peer";
  const std::string python = "/usr/bin/python3";
  if (!std::filesystem::exists(std::string(PLUGIN_HOST_PATH_PREFIX) + python)) {
    peerAbsent = python + " is not installed";
    return nullptr;
  }
  auto peer = std::make_unique<Peer>();
  peer->folder = folder;
#if defined(_WIN32)
  std::string command = python + " -u \"" PEER_SCRIPT "\" \"" + UnixPath(folder) + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    peerAbsent = "Wine cannot start " + python;
    return nullptr;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
#else
  // Its output goes to this run's standard error, away from the table.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  const std::string folderText = folder.string();
  char* const argv[] = {const_cast<char*>(python.c_str()), const_cast<char*>("-u"),
                        const_cast<char*>(PEER_SCRIPT), const_cast<char*>(folderText.c_str()),
                        nullptr};
  const int spawned = posix_spawn(&peer->process, python.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    peerAbsent = "cannot start " + python;
    return nullptr;
  }
#endif
  // The peer makes both FIFOs and then the file "ready" (Wine sees no FIFO
  // until it opens one), then opens them in this order.
  for (int waited = 0; !std::filesystem::exists(folder / "ready"); ++waited) {
    if (!peer->Running() || waited == 3000) {
      peerAbsent = "the peer did not start";
      return nullptr;
    }
#if defined(_WIN32)
    Sleep(10);
#else
    usleep(10000);
#endif
  }
  peer->requests = std::fopen((folder / "requests").string().c_str(), "wb");
  peer->answers = std::fopen((folder / "answers").string().c_str(), "rb");
  peer->hello = peer->ReadLine();
  for (const char* key : {"python", "zlib", "zip", "unzip"}) {
    benchmark::AddCustomContext(std::string("peer ") + key, JsonValue(peer->hello, key));
  }
  thePeer = std::move(peer);
  return thePeer.get();
}

// A peer's side of a case: the counters' stem ("cpython", "infozip") and the
// peer's number for the case.
struct PeerTurn {
  std::string name;
  int id;
};

// Sets up a case in the peer from its JSON fields; none when there is no peer
// or the peer cannot do it (the reason printed).
std::optional<PeerTurn> PeerCase(const std::string& name, const std::string& what,
                                 const std::string& fields) {
  Peer* peer = StartPeer();
  if (peer == nullptr) return std::nullopt;
  const std::string answer = peer->Ask("{\"do\": \"case\", " + fields + "}");
  const std::string id = JsonValue(answer, "id");
  if (id.empty()) {
    std::fprintf(stderr, "%s: the peer has no %s: %s", what.c_str(), name.c_str(),
                 answer.c_str());
    return std::nullopt;
  }
  return PeerTurn{name, std::stoi(id)};
}

// The peer's seconds for `calls` calls of its case, and the size of what the
// last one wrote.
double PeerRun(const PeerTurn& turn, int64_t calls, double& bytes) {
  const std::string answer = thePeer->Ask("{\"do\": \"run\", \"id\": " +
                                          std::to_string(turn.id) +
                                          ", \"calls\": " + std::to_string(calls) + "}");
  const std::string seconds = JsonValue(answer, "seconds");
  if (seconds.empty()) {
    std::fprintf(stderr, "the peer failed: %s", answer.c_str());
    std::exit(1);
  }
  bytes = std::stod(JsonValue(answer, "bytes"));
  return std::stod(seconds);
}

// A file as the host program holds it: its folder item and the mode text, made
// once, as the host's lookups of both grow with every one made.
struct HostFile {
  Value folder, mode;
};

struct GzipMethods {
  using Open = bool (*)(void*, standin::FolderItemObject*, StringObject*);
  using Write = void (*)(void*, StringObject*);
  using Read = StringObject* (*)(void*, int32_t);
  using ReadByte = int32_t (*)(void*);
  using Close = void (*)(void*);
  Open open;
  Write write;
  Read read;
  ReadByte readByte;
  Close close;
  explicit GzipMethods(Host& h)
      : open(Method<Open>(h, "GZipFileQRT", "Open")),
        write(Method<Write>(h, "GZipFileQRT", "Write")),
        read(Method<Read>(h, "GZipFileQRT", "Read")),
        readByte(Method<ReadByte>(h, "GZipFileQRT", "ReadByte")),
        close(Method<Close>(h, "GZipFileQRT", "Close")) {}
};

const GzipMethods& Gzip(Host& h) {
  static GzipMethods methods(h);
  return methods;
}

// A written file's bytes when checking: both sides must write the same.
std::string FileBytes(const std::string& path, bool check) {
  if (!check) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PluginGzipWrite(Host& h, const std::vector<Value>& pieces, const HostFile& file,
                            const std::string& path, bool check) {
  const GzipMethods& m = Gzip(h);
  standin::Object f = h.NewObject("GZipFileQRT");
  void* self = h.Address(f);
  m.open(self, file.folder.AsFolderItem(), file.mode.AsString());
  for (const Value& piece : pieces) m.write(self, piece.AsString());
  m.close(self);
  h.Destroy(f);
  h.DropFinished();
  return FileBytes(path, check);
}

// Read(65536) until the end, or ReadByte until -1; the data when checking.
std::string PluginGzipRead(Host& h, const HostFile& file, bool bytewise, bool check) {
  const GzipMethods& m = Gzip(h);
  standin::Object f = h.NewObject("GZipFileQRT");
  void* self = h.Address(f);
  m.open(self, file.folder.AsFolderItem(), file.mode.AsString());
  std::string out;
  if (bytewise) {
    for (int32_t c; (c = m.readByte(self)) != -1;) {
      if (check) out += static_cast<char>(c);
    }
  } else {
    while (StringObject* got = m.read(self, static_cast<int32_t>(kPiece))) {
      out += P().Take(got, check);
    }
  }
  m.close(self);
  h.Destroy(f);
  h.DropFinished();
  return out;
}

std::string ZlibGzipWrite(const std::string& bytes, const std::string& path, const char* mode,
                          bool check) {
  gzFile f = gzopen(path.c_str(), mode);
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    gzwrite(f, bytes.data() + at, static_cast<unsigned>(std::min(kPiece, bytes.size() - at)));
  }
  gzclose(f);
  return FileBytes(path, check);
}

// The Read case: a zero-filled buffer per call and the host's copy of what came.
std::string ZlibGzipRead(const std::string& path, bool check) {
  gzFile f = gzopen(path.c_str(), "rb");
  std::string out;
  for (;;) {
    void* buffer = WorkBuffer(kPiece);
    int got = gzread(f, buffer, static_cast<unsigned>(kPiece));
    if (got > 0) out += HostResult(buffer, static_cast<size_t>(got), check);
    FreeWorkBuffer(buffer);
    if (got <= 0) break;
  }
  gzclose(f);
  return out;
}

// The ReadByte case: one call per byte, as the host makes one, so zlib's gzgetc
// function, not its macro that reads the buffer in line.
std::string ZlibGzipReadBytes(const std::string& path, bool check) {
  gzFile f = gzopen(path.c_str(), "rb");
  std::string out;
  int (*volatile getByte)(gzFile) = (gzgetc);
  for (int c; (c = getByte(f)) != -1;) {
    if (check) out += static_cast<char>(c);
  }
  gzclose(f);
  return out;
}

// --- zip archives ------------------------------------------------------------------

constexpr char kArchiveInput[] = "zip archive";

// The large inputs as one archive, each an entry deflated by zlib at level 6.
struct ZipInput {
  std::vector<const Input*> entries;
  std::string archive;        // the file's bytes
  std::string path;           // where it lies for the reading cases
  Input all;                  // every entry's bytes one after the other: the MB/s base
};

ZipInput MakeZipInput(const std::vector<Input>& inputs) {
  ZipInput z;
  std::vector<zip_test_data::Entry> entries;
  for (const Input& input : inputs) {
    if (input.small) continue;
    z.entries.push_back(&input);
    zip_test_data::Entry e;
    e.name = input.name;
    e.data = input.bytes;
    entries.push_back(e);
    z.all.bytes += input.bytes;
  }
  z.all.name = kArchiveInput;
  z.archive = zip_test_data::Archive(entries);
  return z;
}

struct ZipMethods {
  using Open = bool (*)(void*, standin::FolderItemObject*, StringObject*);
  using Close = void (*)(void*);
  using Read = StringObject* (*)(void*, int32_t);
  using Extract = bool (*)(void*, standin::FolderItemObject*);
  using Add = bool (*)(void*, StringObject*, StringObject*, int32_t);
  using AddFile = bool (*)(void*, StringObject*, standin::FolderItemObject*, int32_t);
  using AddFolder = bool (*)(void*, StringObject*);
  Open open;
  Close close;
  Read readEntry;
  Extract extractAll;
  Add addString;
  AddFile addFile;
  AddFolder addFolder;
  explicit ZipMethods(Host& h)
      : open(Method<Open>(h, "ZipArchiveQRT", "Open")),
        close(Method<Close>(h, "ZipArchiveQRT", "Close")),
        readEntry(Method<Read>(h, "ZipArchiveQRT", "ReadEntry")),
        extractAll(Method<Extract>(h, "ZipArchiveQRT", "ExtractAll")),
        addString(Method<Add>(h, "ZipArchiveQRT", "AddString")),
        addFile(Method<AddFile>(h, "ZipArchiveQRT", "AddFile")),
        addFolder(Method<AddFolder>(h, "ZipArchiveQRT", "AddFolder")) {}
};

const ZipMethods& Zip(Host& h) {
  static ZipMethods methods(h);
  return methods;
}

// Every entry through ReadEntry, from Open to Close, in the order of `indexes` when
// given, with `password` when given; their bytes when checking.
std::string PluginZipRead(Host& h, const HostFile& file, int entries, bool check,
                          const std::vector<int32_t>* indexes = nullptr,
                          const Value* password = nullptr) {
  const ZipMethods& m = Zip(h);
  standin::Object z = h.NewObject("ZipArchiveQRT");
  void* self = h.Address(z);
  std::string out;
  if (m.open(self, file.folder.AsFolderItem(), file.mode.AsString())) {
    if (password != nullptr) h.Call(z, "SetPassword", {*password});
    for (int32_t i = 0; i < entries; ++i) {
      out += P().Take(m.readEntry(self, indexes != nullptr ? (*indexes)[i] : i), check);
    }
  }
  m.close(self);
  h.Destroy(z);
  h.DropFinished();
  return out;
}

// The local header's offsets of each entry: where its name length, its data start.
struct LocalEntry {
  size_t data;
  size_t stored;
  uint32_t size;
};
std::vector<LocalEntry> LocalEntries(const std::string& archive, size_t count) {
  auto get16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(archive[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(archive[at + 1])) << 8;
  };
  auto get32 = [&](size_t at) { return get16(at) | get16(at + 2) << 16; };
  std::vector<LocalEntry> entries;
  size_t at = 0;
  for (size_t i = 0; i < count && at + 30 <= archive.size() && get32(at) == 0x04034b50; ++i) {
    const size_t data = at + 30 + get16(at + 26) + get16(at + 28);
    entries.push_back({data, get32(at + 18), get32(at + 22)});
    at = data + get32(at + 18);
  }
  return entries;
}

// zlib's side of the reading: each entry's stored bytes read from the file,
// inflated into a buffer of its stated size, its CRC-32 checked, the host's copy.
std::string ZlibZipRead(const ZipInput& z, bool check) {
  static const std::vector<LocalEntry> entries = LocalEntries(z.archive, z.entries.size());
  std::FILE* f = std::fopen(z.path.c_str(), "rb");
  std::string out;
  for (const LocalEntry& e : entries) {
    std::unique_ptr<Bytef[]> stored(new Bytef[e.stored]);
    std::fseek(f, static_cast<long>(e.data), SEEK_SET);
    if (std::fread(stored.get(), 1, e.stored, f) != e.stored) break;
    std::unique_ptr<Bytef[]> data(new Bytef[e.size]);
    z_stream s{};
    inflateInit2(&s, -MAX_WBITS);
    s.next_in = stored.get();
    s.avail_in = static_cast<uInt>(e.stored);
    s.next_out = data.get();
    s.avail_out = e.size;
    inflate(&s, Z_FINISH);
    inflateEnd(&s);
    benchmark::DoNotOptimize(crc32(0, data.get(), e.size));
    out += HostResult(data.get(), e.size, check);
  }
  std::fclose(f);
  return out;
}

// The practical limit of reading an archive entry by entry: each entry's stored bytes
// read from the file and decoded by libdeflate into its stated size, its CRC-32
// checked (libdeflate's), the host's copy; the buffers and the decompressor kept from
// archive to archive, as a program that reads archive after archive would keep them.
std::string LibdeflateZipRead(const ZipInput& z, bool check) {
  static const std::vector<LocalEntry> entries = LocalEntries(z.archive, z.entries.size());
  static std::vector<char> stored, data;
  static libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::FILE* f = std::fopen(z.path.c_str(), "rb");
  std::string out;
  for (const LocalEntry& e : entries) {
    if (stored.size() < e.stored) stored.resize(e.stored);
    if (data.size() < e.size) data.resize(e.size);
    std::fseek(f, static_cast<long>(e.data), SEEK_SET);
    if (std::fread(stored.data(), 1, e.stored, f) != e.stored) break;
    libdeflate_deflate_decompress(decompressor, stored.data(), e.stored, data.data(), e.size,
                                  nullptr);
    benchmark::DoNotOptimize(libdeflate_crc32(0, data.data(), e.size));
    out += HostResult(data.data(), e.size, check);
  }
  std::fclose(f);
  return out;
}

// ExtractAll into a folder, every file replaced; the files' bytes when checking.
std::string ExtractedFiles(const ZipInput& z, const std::filesystem::path& folder, bool check) {
  std::string out;
  if (!check) return out;
  for (const Input* input : z.entries) out += FileBytes((folder / input->name).string(), true);
  return out;
}

std::string PluginZipExtract(Host& h, const HostFile& file, const HostFile& folder,
                             const ZipInput& z, const std::filesystem::path& into, bool check) {
  const ZipMethods& m = Zip(h);
  standin::Object zip = h.NewObject("ZipArchiveQRT");
  void* self = h.Address(zip);
  if (m.open(self, file.folder.AsFolderItem(), file.mode.AsString())) {
    m.extractAll(self, folder.folder.AsFolderItem());
  }
  m.close(self);
  h.Destroy(zip);
  h.DropFinished();
  return ExtractedFiles(z, into, check);
}

// zlib's side: each entry inflated from the file as above and written to its own file.
std::string ZlibZipExtract(const ZipInput& z, const std::filesystem::path& into, bool check) {
  static const std::vector<LocalEntry> entries = LocalEntries(z.archive, z.entries.size());
  std::FILE* f = std::fopen(z.path.c_str(), "rb");
  for (size_t i = 0; i < entries.size(); ++i) {
    const LocalEntry& e = entries[i];
    std::unique_ptr<Bytef[]> stored(new Bytef[e.stored]);
    std::fseek(f, static_cast<long>(e.data), SEEK_SET);
    if (std::fread(stored.get(), 1, e.stored, f) != e.stored) break;
    std::unique_ptr<Bytef[]> data(new Bytef[e.size]);
    z_stream s{};
    inflateInit2(&s, -MAX_WBITS);
    s.next_in = stored.get();
    s.avail_in = static_cast<uInt>(e.stored);
    s.next_out = data.get();
    s.avail_out = e.size;
    inflate(&s, Z_FINISH);
    inflateEnd(&s);
    benchmark::DoNotOptimize(crc32(0, data.get(), e.size));
    std::FILE* out = std::fopen((into / z.entries[i]->name).string().c_str(), "wb");
    std::fwrite(data.get(), 1, e.size, out);
    std::fclose(out);
  }
  std::fclose(f);
  return ExtractedFiles(z, into, check);
}

// A new archive of every entry through AddString at level 6, written by Close;
// when checking, each entry's stored bytes as the archive holds them.
std::string PluginZipAdd(Host& h, const HostFile& file, const std::vector<Value>& names,
                         const std::vector<Value>& data, const std::string& path, bool check) {
  const ZipMethods& m = Zip(h);
  standin::Object zip = h.NewObject("ZipArchiveQRT");
  void* self = h.Address(zip);
  if (m.open(self, file.folder.AsFolderItem(), file.mode.AsString())) {
    for (size_t i = 0; i < names.size(); ++i) {
      m.addString(self, names[i].AsString(), data[i].AsString(), 6);
    }
  }
  m.close(self);
  h.Destroy(zip);
  h.DropFinished();
  if (!check) return {};
  // Deflated by libdeflate since 1.3.0: the entries' data inflated, not zlib's bytes.
  const std::string archive = FileBytes(path, true);
  std::string out;
  for (const LocalEntry& e : LocalEntries(archive, names.size())) {
    std::string entry(e.size, '\0');
    uLongf length = e.size;
    z_stream s{};
    inflateInit2(&s, -MAX_WBITS);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data() + e.data));
    s.avail_in = static_cast<uInt>(e.stored);
    s.next_out = reinterpret_cast<Bytef*>(entry.data());
    s.avail_out = static_cast<uInt>(length);
    inflate(&s, Z_FINISH);
    inflateEnd(&s);
    out += entry;
  }
  return out;
}

// zlib's side: each entry's raw deflate at level 6 and its CRC-32, written to a file.
std::string ZlibZipAdd(const ZipInput& z, const std::string& path, bool check) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::string out;
  for (const Input* input : z.entries) {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    const uLong bound = deflateBound(&s, static_cast<uLong>(input->bytes.size()));
    std::unique_ptr<Bytef[]> packed(new Bytef[bound]);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input->bytes.data()));
    s.avail_in = static_cast<uInt>(input->bytes.size());
    s.next_out = packed.get();
    s.avail_out = static_cast<uInt>(bound);
    deflate(&s, Z_FINISH);
    deflateEnd(&s);
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(input->bytes.data()),
                                   static_cast<uInt>(input->bytes.size())));
    std::fwrite(packed.get(), 1, s.total_out, f);
    if (check) out += input->bytes;
  }
  std::fclose(f);
  return out;
}

// --- registration ----------------------------------------------------------------

// One side of a case: does the work once; when checking, it gives what it
// produced (its answer, or for checksums the value), which both sides must agree
// on. Timed runs do not check, so no copy beyond the forced ones is made.
template <typename Answer>
using Work = std::function<Answer(bool check)>;

// How many calls of one side take `seconds`, at least one: what each side runs in
// one turn, so that reading the clock stays a small part of a turn also where a
// call takes microseconds.
template <typename Answer>
int64_t CallsPerTurn(const Work<Answer>& work, double seconds) {
  using Clock = std::chrono::steady_clock;
  int64_t calls = 0;
  const Clock::time_point start = Clock::now();
  do {
    benchmark::DoNotOptimize(work(false));
    ++calls;
  } while (std::chrono::duration<double>(Clock::now() - start).count() < seconds);
  return calls;
}

// The --benchmark_filter that the run was given, so that a case it leaves out
// is not even set up (nor checked, which costs a call of each side).
std::string filter;

bool Wanted(const std::string& name) {
  if (filter.empty()) return true;
  const bool negative = filter[0] == '-';
  return std::regex_search(name, std::regex(negative ? filter.substr(1) : filter)) != negative;
}

// What a case has besides the plug-in's and zlib's work.
struct Extras {
  std::vector<PeerTurn> peers;
  // Before each call of the plug-in's, untimed: a fresh folder or file.
  std::function<void()> prepare;
  // The size of what the plug-in's last call wrote, as a counter beside the peers'.
  std::function<double()> pluginBytes;
};

// Each case is one benchmark that times its sides in turn, a turn each per
// iteration, the first of them moved on every iteration: the plug-in, zlib
// (where the case has a zlib side) and the peers are then timed within
// milliseconds of each other, on the same state of a shared machine, and each
// repetition gives its own ratios. Timed as separate benchmarks, the sides of a
// case ran up to minutes apart. Counters: plugin_MBps; zlib_MBps and ratio
// (zlib's time over the plug-in's); for each peer <peer>_MBps and <peer>_ratio
// (its time over the plug-in's), and <peer>_bytes and plugin_bytes for what they
// wrote. A case without a zlib side has `zlib` empty and an `expected` answer.
template <typename Answer>
void Register(const std::string& name, const Input& input, Work<Answer> plugin,
              std::type_identity_t<Work<Answer>> zlib, bool oneIteration, Extras extras = {},
              std::optional<Answer> expected = std::nullopt) {
  if (!Wanted(name + "/" + input.name)) return;
  if (extras.prepare) extras.prepare();
  const Answer pluginAnswer = plugin(true);
  const bool same = pluginAnswer == (zlib ? zlib(true) : *expected);
  if (!same) {
    failed = true;
    std::fprintf(stderr, "%s/%s: the plug-in's answer differs from zlib's\n", name.c_str(),
                 input.name.c_str());
  }
  const double bytes = static_cast<double>(input.bytes.size());
  // Found on the case's first run and kept for its repetitions: a call of zlib's
  // level 9 takes up to half a second, which would otherwise be spent again each time.
  auto callsPerTurn = std::make_shared<int64_t>(oneIteration ? 1 : 0);
  auto* b = benchmark::RegisterBenchmark(
      (name + "/" + input.name).c_str(),
      [plugin, zlib, extras, bytes, same, callsPerTurn](benchmark::State& state) {
        if (!same) {
          state.SkipWithError("the plug-in's answer differs from zlib's");
          return;
        }
        using Clock = std::chrono::steady_clock;
        if (*callsPerTurn == 0) *callsPerTurn = CallsPerTurn(zlib ? zlib : plugin, 50e-6);
        const int64_t calls = *callsPerTurn;
        // Sides: the plug-in, zlib when there is one, then the peers.
        const int locals = zlib ? 2 : 1;
        const int sides = locals + static_cast<int>(extras.peers.size());
        std::vector<double> spent(sides), written(sides);
        auto local = [&](const Work<Answer>& work, bool prepared) {
          if (!prepared) {
            const Clock::time_point start = Clock::now();
            for (int64_t i = 0; i < calls; ++i) benchmark::DoNotOptimize(work(false));
            return std::chrono::duration<double>(Clock::now() - start).count();
          }
          double seconds = 0;
          for (int64_t i = 0; i < calls; ++i) {
            extras.prepare();
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(work(false));
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
          }
          return seconds;
        };
        int first = 0;
        for (auto _ : state) {
          for (int turn = 0; turn < sides; ++turn) {
            const int side = (first + turn) % sides;
            if (side == 0) {
              spent[0] += local(plugin, static_cast<bool>(extras.prepare));
            } else if (side < locals) {
              spent[side] += local(zlib, false);
            } else {
              spent[side] += PeerRun(extras.peers[side - locals], calls, written[side]);
            }
          }
          first = (first + 1) % sides;
        }
        const double done = bytes * static_cast<double>(calls * state.iterations());
        state.counters["plugin_MBps"] = done / spent[0] / 1e6;
        if (zlib) {
          state.counters["zlib_MBps"] = done / spent[1] / 1e6;
          state.counters["ratio"] = spent[1] / spent[0];
        }
        for (size_t p = 0; p < extras.peers.size(); ++p) {
          const std::string& peer = extras.peers[p].name;
          const size_t side = locals + p;
          state.counters[peer + "_MBps"] = done / spent[side] / 1e6;
          state.counters[peer + "_ratio"] = spent[side] / spent[0];
          if (written[side] > 0) state.counters[peer + "_bytes"] = written[side];
        }
        if (extras.pluginBytes) state.counters["plugin_bytes"] = extras.pluginBytes();
      });
  b->UseRealTime()->Unit(benchmark::kMicrosecond);
  if (oneIteration) b->Iterations(1);
}

using Text = Work<std::string>;
using Sum = Work<uint32_t>;

// What the cases hand to the plug-in, kept for the whole run.
std::list<HostData> hostData;
std::list<std::string> formStreams;
std::list<std::vector<Value>> formPieces;
std::list<std::string> gzipMembers;
std::list<HostFile> hostFiles;

std::list<ZipInput> zipInputs;
std::list<std::vector<Value>> zipValues;
std::list<std::vector<int32_t>> zipIndexes;

// 7-Zip's Deflate64 archive of the large inputs (`--deflate64-archive` or made here
// with 7z), or empty with the reason on stderr.
std::string deflate64Archive;
std::string deflate64Written;  // --write-deflate64: where the archive goes for another run

std::string SevenZipDeflate64(const std::vector<Input>& inputs) {
#if defined(_WIN32)
  (void)inputs;
  return {};
#else
  const std::filesystem::path folder = ScratchDir() / "deflate64";
  std::filesystem::create_directories(folder);
  std::string names;
  for (const Input& input : inputs) {
    if (input.small) continue;
    std::ofstream(folder / input.name, std::ios::binary) << input.bytes;
    names += " '" + input.name + "'";
  }
  const std::string command = "cd '" + folder.string() +
                              "' && 7z a -tzip -bso0 -bse0 -bsp0 -mm=Deflate64 a.zip" + names;
  if (std::system(command.c_str()) != 0) return {};
  return FileBytes((folder / "a.zip").string(), true);
#endif
}

// Reading 7-Zip's Deflate64 archive of the large inputs against zlib inflating the
// same data deflated at level 6, entry by entry (the ReadEntry case's zlib side).
void RegisterDeflate64(ZipInput* z, bool oneIteration) {
  if (deflate64Archive.empty()) {
    std::fprintf(stderr, "ZipArchiveQRT ReadEntry Deflate64: no 7-Zip archive (7z absent, "
                         "or under Wine without --deflate64-archive): not run\n");
    return;
  }
  Host& h = P().host;
  const std::string path = ScratchFile("deflate64.zip");
  std::ofstream(path, std::ios::binary) << deflate64Archive;
  HostFile* file = &hostFiles.emplace_back(HostFile{h.Folder(path), h.Str("r")});
  // The entries in the order of the deflated archive's, by name.
  std::vector<int32_t>* indexes = &zipIndexes.emplace_back();
  standin::Object zip = h.NewObject("ZipArchiveQRT");
  h.Call(zip, "Open", {h.Folder(path), h.Str("r")});
  for (const Input* input : z->entries) {
    indexes->push_back(h.Call(zip, "IndexOf", {h.Str(input->name)}).AsInt());
  }
  h.Call(zip, "Close");
  h.Destroy(zip);
  const int entries = static_cast<int>(indexes->size());
  Register(
      "ZipArchiveQRT ReadEntry Deflate64", z->all,
      Text([&h, file, entries, indexes](bool check) {
        return PluginZipRead(h, *file, entries, check, indexes);
      }),
      [z](bool check) { return ZlibZipRead(*z, check); }, oneIteration);
}

// The peers' sides of a case: the peer's name and its case's JSON fields each.
Extras Peers(const std::vector<std::pair<std::string, std::string>>& peers,
             const std::string& what) {
  Extras extras;
  for (const auto& [name, fields] : peers) {
    if (auto turn = PeerCase(name, what, fields)) extras.peers.push_back(*turn);
  }
  return extras;
}

// An input as a file the peer reads: the raw bytes (".raw") or its zlib stream
// (".z"), written once; the peer's name for it.
std::string PeerInputFile(const Input& input, const std::string& suffix) {
  const std::filesystem::path path = ScratchDir() / "peer-inputs" / (input.name + suffix);
  if (!std::filesystem::exists(path)) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << (suffix == ".z" ? input.z : input.bytes);
  }
  return UnixPath(path);
}

// CPython's zlib on an input: "decompress", "crc32" or "adler32".
Extras CPythonZlib(const std::string& kind, const Input& input) {
  return Peers({{"cpython", "\"kind\": " + Json(kind) + ", \"raw\": " +
                                Json(PeerInputFile(input, ".raw")) + ", \"packed\": " +
                                Json(PeerInputFile(input, ".z"))}},
               kind);
}

// What Info-ZIP's empty start works on: an archive of one empty file, and a
// folder "empty" holding one.
std::string EmptyStart() {
  const std::filesystem::path parent = ScratchDir() / "peer-empty";
  if (!std::filesystem::exists(parent)) {
    std::filesystem::create_directories(parent / "empty");
    std::ofstream(parent / "empty" / "e", std::ios::binary);
    zip_test_data::Entry e;
    e.name = "e";
    e.method = 0;
    std::ofstream(parent / "empty.zip", std::ios::binary) << zip_test_data::Archive({e});
  }
  return "\"empty_archive\": " + Json(UnixPath(parent / "empty.zip")) +
         ", \"empty_parent\": " + Json(UnixPath(parent));
}

#if !defined(_WIN32)
// A shell command's standard output, when `keep`; else thrown away. Empty when it
// fails.
std::string Shell(const std::string& command, bool keep) {
  std::FILE* pipe = popen((command + (keep ? "" : " >/dev/null")).c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return pclose(pipe) == 0 ? out : std::string();
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }
#endif

std::list<ZipInput> toolInputs;
std::list<Value> toolValues;

// The cases that read what 7-Zip, bzip2 and xz read, against them, each tool run
// as a program (its start, a few milliseconds, counted against it): the large
// inputs four times over, as entries of one archive. Where they cannot run (under
// Wine), not run.
void RegisterToolPeers(const std::vector<Input>& inputs, bool oneIteration) {
#if defined(_WIN32)
  (void)inputs;
  (void)oneIteration;
  std::fprintf(stderr, "ZipArchiveQRT ReadEntry against 7z, bzip2 and xz: the tools do not "
                       "run here: not run\n");
#else
  if (std::system("command -v 7z >/dev/null && command -v bzip2 >/dev/null && "
                  "command -v xz >/dev/null") != 0) {
    std::fprintf(stderr, "ZipArchiveQRT ReadEntry against 7z, bzip2 and xz: a tool is "
                         "missing: not run\n");
    return;
  }
  Host& h = P().host;
  const std::filesystem::path folder = ScratchDir() / "tools";
  std::filesystem::create_directories(folder);
  const std::string password = "bench pa55 word";
  Input all{};
  all.name = std::string(kArchiveInput) + " x4";
  std::vector<std::string> files;
  for (int copy = 0; copy < 4; ++copy) {
    for (const Input& input : inputs) {
      if (input.small) continue;
      const std::string name = input.name + "-" + std::to_string(copy);
      std::ofstream(folder / name, std::ios::binary) << input.bytes;
      files.push_back(name);
      all.bytes += input.bytes;
    }
  }
  std::string names;
  for (const std::string& f : files) names += " " + Quoted(f);
  const std::string cd = "cd " + Quoted(folder.string()) + " && ";
  // 7-Zip's AES-256 archive, deflated at its default level; its entries keep the
  // order given.
  Shell(cd + "7z a -tzip -bso0 -bse0 -bsp0 -mem=AES256 -p" + Quoted(password) + " aes.zip" +
            names, false);
  // bzip2's and xz's streams of each file, as entries of a zip archive each.
  struct Method {
    const char* caseName;
    const char* pack;
    const char* unpack;
    const char* suffix;
    uint16_t method;
  };
  const Method methods[] = {{"ZipArchiveQRT ReadEntry bzip2 against bzip2 -d", "bzip2 -9 -c",
                             "bzip2 -d -c", ".bz2", 12},
                            {"ZipArchiveQRT ReadEntry XZ against xz -d", "xz -6 -c", "xz -d -c",
                             ".xz", 95}};
  ZipInput* input = &toolInputs.emplace_back();
  input->all = all;
  const int entries = static_cast<int>(files.size());
  const Value* secret = &toolValues.emplace_back(h.Str(password));
  HostFile* aesFile =
      &hostFiles.emplace_back(HostFile{h.Folder((folder / "aes.zip").string()), h.Str("r")});
  const std::string aesPath = (folder / "aes.zip").string();
  Register(
      "ZipArchiveQRT ReadEntry AES-256 against 7z t", input->all,
      Text([&h, aesFile, entries, secret](bool check) {
        return PluginZipRead(h, *aesFile, entries, check, nullptr, secret);
      }),
      [aesPath, password](bool check) {
        return check ? Shell("7z x -so -p" + Quoted(password) + " " + Quoted(aesPath), true)
                     : Shell("7z t -bso0 -p" + Quoted(password) + " " + Quoted(aesPath), false);
      },
      oneIteration);
  for (const Method& m : methods) {
    std::vector<zip_test_data::Entry> zipEntries;
    std::string streams;
    for (const std::string& f : files) {
      zip_test_data::Entry e;
      e.name = f;
      e.data = FileBytes((folder / f).string(), true);
      e.method = m.method;
      e.stored = Shell(cd + m.pack + " " + Quoted(f), true);
      std::ofstream(folder / (f + m.suffix), std::ios::binary) << *e.stored;
      streams += " " + Quoted(f + m.suffix);
      zipEntries.push_back(e);
    }
    const std::string zipPath = (folder / (std::string("method") + m.suffix + ".zip")).string();
    std::ofstream(zipPath, std::ios::binary) << zip_test_data::Archive(zipEntries);
    HostFile* file = &hostFiles.emplace_back(HostFile{h.Folder(zipPath), h.Str("r")});
    const std::string unpack = cd + m.unpack + streams;
    Register(
        m.caseName, input->all,
        Text([&h, file, entries](bool check) { return PluginZipRead(h, *file, entries, check); }),
        [unpack](bool check) { return Shell(unpack, check); }, oneIteration);
  }
#endif
}

// An LZMA entry's data: the framing (LZMA SDK 9.4, 5 property bytes), lc 3 lp 0 pb 2 and
// the dictionary of preset 6, then liblzma's raw LZMA1 of `data`, the marker at its end.
std::string LzmaEntry(const std::string& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out = {9, 4, 5, 0, static_cast<char>((options.pb * 5 + options.lp) * 9 + options.lc)};
  for (int i = 0; i < 4; ++i) out += static_cast<char>(options.dict_size >> (8 * i));
  const size_t header = out.size();
  out.resize(header + data.size() + data.size() / 8 + 4096);
  size_t written = header;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                             data.size(), reinterpret_cast<uint8_t*>(out.data()), &written,
                             out.size()) != LZMA_OK) {
    std::fprintf(stderr, "liblzma failed to compress a bench input\n");
    std::exit(1);
  }
  out.resize(written);
  return out;
}

// liblzma's side: each entry's raw LZMA1 decoded into a buffer of its size, by the
// properties of its header and to its marker, and its CRC-32, as the plug-in does.
std::string LiblzmaZipRead(const ZipInput& z, bool check) {
  static const std::vector<LocalEntry> entries = LocalEntries(z.archive, z.entries.size());
  std::FILE* f = std::fopen(z.path.c_str(), "rb");
  std::string out;
  for (const LocalEntry& e : entries) {
    std::unique_ptr<uint8_t[]> stored(new uint8_t[e.stored]);
    std::fseek(f, static_cast<long>(e.data), SEEK_SET);
    if (std::fread(stored.get(), 1, e.stored, f) != e.stored) break;
    std::unique_ptr<uint8_t[]> data(new uint8_t[e.size]);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    bool decoded = lzma_properties_decode(&filters[0], nullptr, stored.get() + 4, 5) == LZMA_OK &&
                   lzma_raw_decoder(&s, filters) == LZMA_OK;
    std::free(filters[0].options);
    s.next_in = stored.get() + 9;
    s.avail_in = e.stored - 9;
    s.next_out = data.get();
    s.avail_out = e.size;
    decoded = decoded && lzma_code(&s, LZMA_FINISH) == LZMA_STREAM_END && s.avail_out == 0;
    lzma_end(&s);
    if (!decoded) return "liblzma refuses an entry";  // differs: the case is reported
    benchmark::DoNotOptimize(crc32(0, data.get(), e.size));
    out += HostResult(data.get(), e.size, check);
  }
  std::fclose(f);
  return out;
}

// Reading the large inputs as LZMA entries against liblzma decoding them directly.
void RegisterLzma(ZipInput* z, bool oneIteration) {
  Host& h = P().host;
  ZipInput* lz = &zipInputs.emplace_back();
  lz->entries = z->entries;
  lz->all = z->all;
  std::vector<zip_test_data::Entry> entries;
  for (const Input* input : z->entries) {
    zip_test_data::Entry e;
    e.name = input->name;
    e.data = input->bytes;
    e.method = 14;
    e.flags = 2;  // the marker
    e.stored = LzmaEntry(input->bytes);
    entries.push_back(e);
  }
  lz->archive = zip_test_data::Archive(entries);
  lz->path = ScratchFile("lzma.zip");
  std::ofstream(lz->path, std::ios::binary) << lz->archive;
  const int count = static_cast<int>(lz->entries.size());
  HostFile* file = &hostFiles.emplace_back(HostFile{h.Folder(lz->path), h.Str("r")});
  Register(
      "ZipArchiveQRT ReadEntry LZMA", lz->all,
      Text([&h, file, count](bool check) { return PluginZipRead(h, *file, count, check); }),
      [lz](bool check) { return LiblzmaZipRead(*lz, check); }, oneIteration);
}

// The zip cases: reading every entry (against zlib's inflate of each, and in the
// report against CPython's zipfile), extracting all (against zlib writing each
// file, and Info-ZIP unzip), adding every entry to a new archive (zlib's bytes).
void RegisterZip(const std::vector<Input>& inputs, bool oneIteration) {
  Host& h = P().host;
  ZipInput* z = &zipInputs.emplace_back(MakeZipInput(inputs));
  z->path = ScratchFile("read.zip");
  std::ofstream(z->path, std::ios::binary) << z->archive;
  const int entries = static_cast<int>(z->entries.size());
  HostFile* file = &hostFiles.emplace_back(HostFile{h.Folder(z->path), h.Str("r")});
  const std::string archive = Json(UnixPath(z->path));
  Register(
      "ZipArchiveQRT ReadEntry", z->all,
      Text([&h, file, entries](bool check) { return PluginZipRead(h, *file, entries, check); }),
      [z](bool check) { return ZlibZipRead(*z, check); }, oneIteration,
      Peers({{"cpython", "\"kind\": \"zipfile-read\", \"archive\": " + archive}},
            "ReadEntry"));
  // Archive after archive (a new object each, as the case above), against libdeflate
  // in the "zlib" column: the goal is 0.95 of it. win32 reaches 0.98 here, where each of
  // its 27 Windows file calls a pass (the other side's: 15) is a trip into Wine.
  Register(
      "ZipArchiveQRT ReadEntry against libdeflate", z->all,
      Text([&h, file, entries](bool check) { return PluginZipRead(h, *file, entries, check); }),
      [z](bool check) { return LibdeflateZipRead(*z, check); }, oneIteration);
  RegisterDeflate64(z, oneIteration);
  RegisterToolPeers(inputs, oneIteration);
  RegisterLzma(z, oneIteration);

  const std::filesystem::path pluginFolder = ScratchDir() / "extract-plugin";
  const std::filesystem::path zlibFolder = ScratchDir() / "extract-zlib";
  std::filesystem::create_directories(pluginFolder);
  std::filesystem::create_directories(zlibFolder);
  HostFile* folder = &hostFiles.emplace_back(HostFile{h.Folder(pluginFolder.string()), Value()});
  // The peers replace every file too, each in a folder of its own.
  const std::string peerFolder = Json(UnixPath(ScratchDir() / "extract-peer"));
  Register(
      "ZipArchiveQRT ExtractAll", z->all,
      Text([&h, file, folder, z, pluginFolder](bool check) {
        return PluginZipExtract(h, *file, *folder, *z, pluginFolder, check);
      }),
      [z, zlibFolder](bool check) { return ZlibZipExtract(*z, zlibFolder, check); },
      oneIteration,
      Peers({{"infozip", "\"kind\": \"unzip\", \"archive\": " + archive +
                             ", \"folder\": " + peerFolder + ", \"fresh\": false, " +
                             EmptyStart()},
             {"cpython", "\"kind\": \"zipfile-extract\", \"archive\": " + archive +
                             ", \"folder\": " + peerFolder + ", \"fresh\": false"}},
            "ExtractAll"));

  const std::string pluginPath = ScratchFile("add-plugin.zip");
  const std::string zlibPath = ScratchFile("add-zlib.zip");
  HostFile* addFile = &hostFiles.emplace_back(HostFile{h.Folder(pluginPath), h.Str("w")});
  std::vector<Value>* names = &zipValues.emplace_back();
  std::vector<Value>* data = &zipValues.emplace_back();
  for (const Input* input : z->entries) {
    names->push_back(h.Str(input->name));
    data->push_back(h.Str(input->bytes));
  }
  // CPython's zipfile from strings (writestr), Info-ZIP zip from the files (-j).
  std::string files;
  for (const Input* input : z->entries) {
    files += (files.empty() ? "" : ", ") + Json(PeerInputFile(*input, ".raw"));
  }
  Extras extras = Peers(
      {{"cpython", "\"kind\": \"zipfile-write\", \"out\": " +
                       Json(UnixPath(ScratchDir() / "add-cpython.zip")) + ", \"files\": [" +
                       files + "]"},
       {"infozip", "\"kind\": \"zip\", \"out\": " + Json(UnixPath(ScratchDir() / "add-zip.zip")) +
                       ", \"files\": [" + files + "], " + EmptyStart()}},
      "AddString");
  extras.pluginBytes = [pluginPath] {
    return static_cast<double>(std::filesystem::file_size(pluginPath));
  };
  Register(
      "ZipArchiveQRT AddString level 6", z->all,
      Text([&h, addFile, names, data, pluginPath](bool check) {
        return PluginZipAdd(h, *addFile, *names, *data, pluginPath, check);
      }),
      [z, zlibPath](bool check) { return ZlibZipAdd(*z, zlibPath, check); }, oneIteration,
      extras);
}

// --- many small files ----------------------------------------------------------------

// A source tree's kind of folder: about 2,000 files of 1 to 50 KiB (as many of
// each size's order: a log-uniform spread), text with some binary among them, in
// about 110 folders three deep, under <scratch>/tree/src; and its archive, every
// file deflated at level 6 and every folder an entry, folder by folder. A fifth
// of that when every case runs once (a test that they run).
struct Tree {
  std::filesystem::path parent;          // holds "src"
  std::vector<std::string> names;        // "src/", "src/a/", "src/a/f3.c", ...
  std::vector<const std::string*> data;  // each file's bytes; null for a folder
  std::list<std::string> bytes;
  Input all;                             // every file's bytes: the MB/s base
  std::string archivePath;
};

Tree MakeTree(bool small) {
  Tree t;
  t.parent = ScratchDir() / "tree";
  const std::string text = test_data::EnglishText(4 << 20, 41);
  const std::string binary = test_data::BinaryRecords(1 << 20, 42);
  test_data::Rng rng(43);
  std::vector<zip_test_data::Entry> entries;
  const char* const suffixes[] = {".c", ".h", ".txt", ".html", ".bin"};
  std::function<void(const std::string&, int)> folder = [&](const std::string& name, int depth) {
    t.names.push_back(name);
    t.data.push_back(nullptr);
    entries.push_back({.name = name, .method = 0});
    std::filesystem::create_directories(t.parent / name);
    const uint32_t files = 5 + rng.Below(26);
    for (uint32_t i = 0; i < files; ++i) {
      // 1 KiB to 50 KiB, as many files of each order of size.
      const size_t size = static_cast<size_t>(1024 * std::exp(rng.Below(1000000) / 1e6 *
                                                              std::log(50.0)));
      const bool isBinary = rng.OneIn(7);
      const std::string& from = isBinary ? binary : text;
      const std::string& bytes =
          t.bytes.emplace_back(from.substr(rng.Below(static_cast<uint32_t>(from.size() - size)),
                                           size));
      const std::string file =
          name + "f" + std::to_string(i) + suffixes[isBinary ? 4 : rng.Below(4)];
      std::ofstream(t.parent / file, std::ios::binary) << bytes;
      t.names.push_back(file);
      t.data.push_back(&bytes);
      entries.push_back({.name = file, .data = bytes});
      t.all.bytes += bytes;
    }
    const uint32_t children = depth == 0   ? (small ? 2 : 10)
                              : depth == 1 ? 2 + rng.Below(5)
                              : depth == 2 ? rng.Below(4)
                                           : 0;
    for (uint32_t i = 0; i < children; ++i) folder(name + "d" + std::to_string(i) + "/", depth + 1);
  };
  folder("src/", 0);
  t.all.name = "many files";
  t.archivePath = ScratchFile("tree.zip");
  std::ofstream(t.archivePath, std::ios::binary) << zip_test_data::Archive(entries);
  return t;
}

std::list<Tree> trees;

// The data of every entry of a written archive, inflated, one after the other.
std::string ArchiveData(const std::string& path, size_t count) {
  const std::string archive = FileBytes(path, true);
  std::string out;
  for (const LocalEntry& e : LocalEntries(archive, count)) {
    if (e.size == 0) continue;
    std::string data(e.size, '\0');
    z_stream s{};
    inflateInit2(&s, -MAX_WBITS);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data() + e.data));
    s.avail_in = static_cast<uInt>(e.stored);
    s.next_out = reinterpret_cast<Bytef*>(data.data());
    s.avail_out = e.size;
    inflate(&s, Z_FINISH);
    inflateEnd(&s);
    out += data;
  }
  return out;
}

// The thread counts the zip rows run at: 1, 2, 4 and all of this machine's, once
// the class has a Threads property; otherwise one row (0: Threads left alone).
std::vector<int> ThreadCounts(Host& h) {
  if (h.GetClass("ZipArchiveQRT").FindProperty("Threads") == nullptr) return {0};
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts = {1, 2, 4};
  std::erase_if(counts, [&](int n) { return n >= all; });
  counts.push_back(all);
  return counts;
}

std::string ThreadsSuffix(int threads, int all) {
  if (threads == 0) return "";
  return threads == all ? ", threads all" : ", threads " + std::to_string(threads);
}

// Writing the tree (a host program's AddFolder and AddFile for each of its
// folders and files, in a sorted walk, then Close, the folder items and names
// made beforehand as the host program's walk would) against zip -6 -r and
// CPython's zipfile at level 6; extracting its archive into a fresh folder (made
// before each call, untimed, as the peers' are) against unzip -o -q and
// CPython's extractall.
void RegisterTree(bool oneIteration) {
  Host& h = P().host;
  const std::vector<int> counts = ThreadCounts(h);
  // The tree is made only where a row of it is wanted (Register asks each row's
  // whole name; a filter of "threads" or "-threads" picks these rows or the others).
  bool wanted = false;
  for (int threads : counts) {
    const std::string suffix = ThreadsSuffix(threads, counts.back());
    wanted = wanted || Wanted("ZipArchiveQRT AddFile tree + Close" + suffix + "/many files") ||
             Wanted("ZipArchiveQRT ExtractAll tree" + suffix + "/many files");
  }
  if (!wanted) return;
  Tree* t = &trees.emplace_back(MakeTree(oneIteration));
  std::vector<Value>* names = &zipValues.emplace_back();
  std::vector<Value>* items = &zipValues.emplace_back();
  for (size_t i = 0; i < t->names.size(); ++i) {
    names->push_back(h.Str(t->names[i]));
    items->push_back(t->data[i] ? h.Folder((t->parent / t->names[i]).string()) : Value());
  }
  const std::string expected = t->all.bytes;
  const std::string parent = Json(UnixPath(t->parent));
  for (int threads : counts) {
    const std::string suffix = ThreadsSuffix(threads, counts.back());
    const std::string out = ScratchFile("tree-plugin.zip");
    HostFile* outFile = &hostFiles.emplace_back(HostFile{h.Folder(out), h.Str("w")});
    Extras write = Peers(
        {{"infozip", "\"kind\": \"zip\", \"parent\": " + parent + ", \"top\": \"src\", " +
                         "\"out\": " + Json(UnixPath(ScratchDir() / "tree-zip.zip")) + ", " +
                         EmptyStart()},
         {"cpython", "\"kind\": \"zipfile-write\", \"parent\": " + parent +
                         ", \"top\": \"src\", \"out\": " +
                         Json(UnixPath(ScratchDir() / "tree-cpython.zip"))}},
        "AddFile tree");
    write.prepare = [out] { std::filesystem::remove(out); };
    write.pluginBytes = [out] { return static_cast<double>(std::filesystem::file_size(out)); };
    Register(
        "ZipArchiveQRT AddFile tree + Close" + suffix, t->all,
        Text([&h, t, names, items, outFile, out, threads](bool check) {
          const ZipMethods& m = Zip(h);
          standin::Object zip = h.NewObject("ZipArchiveQRT");
          void* self = h.Address(zip);
          if (threads != 0) h.SetProperty(zip, "Threads", threads);
          if (m.open(self, outFile->folder.AsFolderItem(), outFile->mode.AsString())) {
            for (size_t i = 0; i < names->size(); ++i) {
              if (t->data[i] == nullptr) {
                m.addFolder(self, (*names)[i].AsString());
              } else {
                m.addFile(self, (*names)[i].AsString(), (*items)[i].AsFolderItem(), 6);
              }
            }
          }
          m.close(self);
          h.Destroy(zip);
          h.DropFinished();
          return check ? ArchiveData(out, names->size()) : std::string();
        }),
        nullptr, oneIteration, write, std::optional<std::string>(expected));

    const std::filesystem::path into = ScratchDir() / "tree-extract-plugin";
    HostFile* archiveFile = &hostFiles.emplace_back(HostFile{h.Folder(t->archivePath), h.Str("r")});
    HostFile* folderItem = &hostFiles.emplace_back(HostFile{h.Folder(into.string()), Value()});
    const std::string archive = Json(UnixPath(t->archivePath));
    const std::string peerFolder = Json(UnixPath(ScratchDir() / "tree-extract-peer"));
    Extras extract = Peers(
        {{"infozip", "\"kind\": \"unzip\", \"archive\": " + archive + ", \"folder\": " +
                         peerFolder + ", \"fresh\": true, " + EmptyStart()},
         {"cpython", "\"kind\": \"zipfile-extract\", \"archive\": " + archive +
                         ", \"folder\": " + peerFolder + ", \"fresh\": true"}},
        "ExtractAll tree");
    extract.prepare = [into] {
      std::filesystem::remove_all(into);
      std::filesystem::create_directories(into);
    };
    Register(
        "ZipArchiveQRT ExtractAll tree" + suffix, t->all,
        Text([&h, t, archiveFile, folderItem, into, threads](bool check) {
          const ZipMethods& m = Zip(h);
          standin::Object zip = h.NewObject("ZipArchiveQRT");
          void* self = h.Address(zip);
          if (threads != 0) h.SetProperty(zip, "Threads", threads);
          if (m.open(self, archiveFile->folder.AsFolderItem(), archiveFile->mode.AsString())) {
            m.extractAll(self, folderItem->folder.AsFolderItem());
          }
          m.close(self);
          h.Destroy(zip);
          h.DropFinished();
          std::string out;
          if (!check) return out;
          for (size_t i = 0; i < t->names.size(); ++i) {
            if (t->data[i] != nullptr) out += FileBytes((into / t->names[i]).string(), true);
          }
          return out;
        }),
        nullptr, oneIteration, extract, std::optional<std::string>(expected));
  }
}

// --- short records --------------------------------------------------------------

// 64 records of 137 bytes, each its own stream of raw deflate (level 9, memory
// level 9: the recipe's settings) with a 32 KiB dictionary or none, through one
// object that starts each anew with InitZip2 and SetDictionary, as the recipe
// does, against one zlib stream started anew with deflateReset (inflateReset2)
// and the dictionary set again: zlib reusing its stream the same way.
struct Records {
  Input all;  // the records one after the other: the MB/s base
  std::string dict;
  std::vector<std::string> records, packed;
  Value dictValue;
  std::vector<Value> recordValues, packedValues;
  z_stream deflater{}, inflater{};
  Bytef *in = nullptr, *out = nullptr;  // the class's two buffers' stand-ins
  standin::Object compressor, decompressor;

  Records() = default;
  Records(const Records&) = delete;
  ~Records() {
    deflateEnd(&deflater);
    inflateEnd(&inflater);
    if (in != nullptr) FreeWorkBuffer(in);
    if (out != nullptr) FreeWorkBuffer(out);
  }
};

std::list<Records> recordSets;

std::string ZlibRecords(Records& r, bool compress, bool check) {
  std::string result;
  const std::vector<std::string>& from = compress ? r.records : r.packed;
  for (const std::string& record : from) {
    z_stream& s = compress ? r.deflater : r.inflater;
    if (compress) {
      deflateReset(&s);
      if (!r.dict.empty()) {
        deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(r.dict.data()),
                             static_cast<uInt>(r.dict.size()));
      }
    } else {
      inflateReset2(&s, -MAX_WBITS);
      if (!r.dict.empty()) {
        inflateSetDictionary(&s, reinterpret_cast<const Bytef*>(r.dict.data()),
                             static_cast<uInt>(r.dict.size()));
      }
    }
    std::memcpy(r.in, record.data(), record.size());
    s.next_in = r.in;
    s.avail_in = static_cast<uInt>(record.size());
    s.next_out = r.out;
    s.avail_out = 2 * kPiece;
    if (compress) {
      deflate(&s, Z_FINISH);
    } else {
      inflate(&s, Z_NO_FLUSH);
    }
    result += HostResult(r.out, 2 * kPiece - s.avail_out, check);
  }
  return result;
}

std::string PluginRecords(Host& h, Records& r, bool compress, bool check) {
  static StreamMethods compressMethods(h, "ZLibCompressQRT", true);
  static StreamMethods decompressMethods(h, "ZLibDecompressQRT", false);
  const StreamMethods& m = compress ? compressMethods : decompressMethods;
  standin::Object object = compress ? r.compressor : r.decompressor;
  void* self = h.Address(object);
  auto error = [&] { return h.ReadField(object, m.errorOffset); };
  std::string result;
  auto drain = [&] {
    if (StringObject* got = m.getOutput(self)) result += P().Take(got, check);
  };
  const std::vector<Value>& from = compress ? r.recordValues : r.packedValues;
  for (const Value& record : from) {
    if (compress) {
      m.compressInit2(self, 9, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
    } else {
      m.decompressInit2(self, -MAX_WBITS);
    }
    if (!r.dict.empty()) m.setDictionary(self, r.dictValue.AsString());
    m.setInput(self, record.AsString());
    if (compress) {
      m.process(self);
      do {
        drain();
        m.end(self);
      } while (error() == Z_BUF_ERROR);
      drain();
    } else {
      do {
        m.process(self);
        drain();
      } while (error() == Z_OK);
    }
  }
  return result;
}

void RegisterRecords(const Input& text, bool oneIteration) {
  Host& h = P().host;
  for (bool withDict : {true, false}) {
    Records* r = &recordSets.emplace_back();
    if (withDict) r->dict = text.bytes.substr(0, 32768);
    for (size_t i = 0; i < 64; ++i) r->records.push_back(text.bytes.substr(32768 + 137 * i, 137));
    deflateInit2(&r->deflater, 9, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
    inflateInit2(&r->inflater, -MAX_WBITS);
    r->in = static_cast<Bytef*>(WorkBuffer(kPiece));
    r->out = static_cast<Bytef*>(WorkBuffer(2 * kPiece));
    // Each record packed by a stream of its own.
    for (const std::string& record : r->records) {
      z_stream s{};
      deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
      if (withDict) {
        deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(r->dict.data()), 32768);
      }
      std::string packed(1024, '\0');
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(record.data()));
      s.avail_in = static_cast<uInt>(record.size());
      s.next_out = reinterpret_cast<Bytef*>(packed.data());
      s.avail_out = static_cast<uInt>(packed.size());
      deflate(&s, Z_FINISH);
      packed.resize(s.total_out);
      deflateEnd(&s);
      r->packed.push_back(packed);
      r->all.bytes += record;
      r->recordValues.push_back(h.Str(record));
      r->packedValues.push_back(h.Str(packed));
    }
    if (withDict) r->dictValue = h.Str(r->dict);
    r->compressor = h.NewObject("ZLibCompressQRT");
    r->decompressor = h.NewObject("ZLibDecompressQRT");
    r->all.name = "137 B records";
    const std::string dictionary = withDict ? ", 32 KiB dictionary" : "";
    Register(
        "ZLibCompressQRT a stream each" + dictionary, r->all,
        Text([&h, r](bool check) { return PluginRecords(h, *r, true, check); }),
        [r](bool check) { return ZlibRecords(*r, true, check); }, oneIteration);
    Register(
        "ZLibDecompressQRT a stream each" + dictionary, r->all,
        Text([&h, r](bool check) { return PluginRecords(h, *r, false, check); }),
        [r](bool check) { return ZlibRecords(*r, false, check); }, oneIteration);
  }
}

void RegisterAll(const std::vector<Input>& inputs, bool oneIteration) {
  Plugin& p = P();
  Host& h = p.host;
  for (const Input& input : inputs) {
    HostData* data = &hostData.emplace_back(
        HostData{h.Str(input.bytes), h.Str(input.z), Pieces(h, input.bytes), Pieces(h, input.z),
                 h.NewMemoryBlock(const_cast<char*>(input.bytes.data()), input.bytes.size())});
    const std::string& raw = input.bytes;
    const int32_t n = static_cast<int32_t>(raw.size());
    StringObject* whole = data->whole.AsString();
    StringObject* z = data->z.AsString();
    standin::MemoryBlockObject* block = data->block.AsMemoryBlock();
    auto* bytes = reinterpret_cast<const Bytef*>(raw.data());

    for (int level : {1, 6, 9}) {
      Register(
          "CompressZLibQRT level " + std::to_string(level), input,
          Text([&p, whole, level](bool check) { return p.Take(p.compress(whole, level), check); }),
          [&raw, level](bool check) { return ZlibCompressCall(raw, level, check); }, oneIteration);
    }
    Register(
        "DecompressZLibQRT", input,
        Text([&p, z, n](bool check) { return p.Take(p.decompress(z, n), check); }),
        [&input](bool check) { return ZlibDecompressCall(input.z, input.bytes.size(), check); },
        oneIteration, CPythonZlib("decompress", input));
    using GzipFn = StringObject* (*)(StringObject*, int32_t);
    using GunzipFn = StringObject* (*)(StringObject*);
    static const auto gzip = p.Global<GzipFn>("CompressGZipQRT");
    static const auto gunzip = p.Global<GunzipFn>("DecompressGZipQRT");
    Register(
        "CompressGZipQRT level 6", input,
        Text([&p, whole](bool check) { return p.Take(gzip(whole, 6), check); }),
        [&raw](bool check) { return ZlibGzipCall(raw, 6, check); }, oneIteration);
    const std::string* member = &gzipMembers.emplace_back(ZlibGzipCall(raw, 6, true));
    StringObject* gz = h.Str(*member).AsString();
    Register(
        "DecompressGZipQRT", input,
        Text([&p, gz](bool check) { return p.Take(gunzip(gz), check); }),
        [member](bool check) { return ZlibGunzipCall(*member, check); }, oneIteration);
    Register(
        "CRC32StringQRT", input,
        Sum([&p, whole](bool) { return static_cast<uint32_t>(p.crc32String(0, whole)); }),
        [bytes, n](bool) { return static_cast<uint32_t>(crc32(0, bytes, n)); }, oneIteration,
        CPythonZlib("crc32", input));
    Register(
        "Adler32StringQRT", input,
        Sum([&p, whole](bool) { return static_cast<uint32_t>(p.adler32String(1, whole)); }),
        [bytes, n](bool) { return static_cast<uint32_t>(adler32(1, bytes, n)); }, oneIteration,
        CPythonZlib("adler32", input));
    Register(
        "CRC32MemoryQRT", input,
        Sum([&p, block, n](bool) { return static_cast<uint32_t>(p.crc32Memory(0, block, 0, n)); }),
        [bytes, n](bool) { return static_cast<uint32_t>(crc32(0, bytes, n)); }, oneIteration);
    Register(
        "Adler32MemoryQRT", input, Sum([&p, block, n](bool) {
          return static_cast<uint32_t>(p.adler32Memory(1, block, 0, n));
        }),
        [bytes, n](bool) { return static_cast<uint32_t>(adler32(1, bytes, n)); }, oneIteration);
    if (input.small) continue;

    for (int level : {1, 6, 9}) {
      Register(
          "ZLibCompressQRT level " + std::to_string(level), input,
          Text([&h, data, level](bool check) {
            return PluginStream(h, "ZLibCompressQRT", data->pieces, level, check);
          }),
          [&raw, level](bool check) { return ZlibStream(raw, true, level, check); },
          oneIteration);
    }
    Register(
        "ZLibDecompressQRT", input, Text([&h, data](bool check) {
          return PluginStream(h, "ZLibDecompressQRT", data->zPieces, 0, check);
        }),
        [&input](bool check) { return ZlibStream(input.z, false, 0, check); }, oneIteration);
    // The other formats of InitZip2 at level 6: raw deflate and gzip written, and
    // read back, gzip also by the header (kFormatAuto).
    struct Form {
      const char* name;
      int make, read;
    };
    for (const Form& f : {Form{"raw", -15, -15}, Form{"gzip", 31, 31}, Form{"auto", 31, 47}}) {
      if (f.read == f.make) {
        Register(
            std::string("ZLibCompressQRT ") + f.name + " level 6", input,
            Text([&h, data, f](bool check) {
              return PluginStream(h, "ZLibCompressQRT", data->pieces, 6, check, f.make);
            }),
            [&raw, f](bool check) { return ZlibStream(raw, true, 6, check, f.make); },
            oneIteration);
      }
      const std::string* packed = &formStreams.emplace_back(ZlibStream(raw, true, 6, true, f.make));
      const std::vector<Value>* pieces = &formPieces.emplace_back(Pieces(h, *packed));
      Register(
          std::string("ZLibDecompressQRT ") + f.name, input,
          Text([&h, pieces, f](bool check) {
            return PluginStream(h, "ZLibDecompressQRT", *pieces, 0, check, f.read);
          }),
          [packed, f](bool check) { return ZlibStream(*packed, false, 0, check, f.read); },
          oneIteration);
    }
    // Each side writes its own files, which must come out byte for byte the same.
    for (int level : {1, 6, 9}) {
      const std::string mode = "wb" + std::to_string(level);
      const std::string stem = input.name + "-" + std::to_string(level);
      const std::string pluginPath = ScratchFile(stem + "-plugin.gz");
      const std::string zlibPath = ScratchFile(stem + "-zlib.gz");
      HostFile* pluginFile =
          &hostFiles.emplace_back(HostFile{h.Folder(pluginPath), h.Str(mode)});
      Register(
          "GZipFileQRT Write level " + std::to_string(level), input,
          Text([&h, data, pluginFile, pluginPath](bool check) {
            return PluginGzipWrite(h, data->pieces, *pluginFile, pluginPath, check);
          }),
          [&raw, zlibPath, mode](bool check) {
            return ZlibGzipWrite(raw, zlibPath, mode.c_str(), check);
          },
          oneIteration);
    }
    // Both sides read one file, written by zlib at level 6, which no case rewrites.
    const std::string readPath = ScratchFile(input.name + "-read.gz");
    ZlibGzipWrite(raw, readPath, "wb", false);
    HostFile* readFile = &hostFiles.emplace_back(HostFile{h.Folder(readPath), h.Str("rb")});
    Register(
        "GZipFileQRT Read", input,
        Text([&h, readFile](bool check) { return PluginGzipRead(h, *readFile, false, check); }),
        [readPath](bool check) { return ZlibGzipRead(readPath, check); }, oneIteration);
    Register(
        "GZipFileQRT ReadByte", input,
        Text([&h, readFile](bool check) { return PluginGzipRead(h, *readFile, true, check); }),
        [readPath](bool check) { return ZlibGzipReadBytes(readPath, check); }, oneIteration);
  }
  RegisterRecords(inputs[0], oneIteration);
  RegisterZip(inputs, oneIteration);
  RegisterTree(oneIteration);
}

}  // namespace

int main(int argc, char** argv) {
  bool oneIteration = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--one-iteration") {
      oneIteration = true;
      continue;
    }
    if (arg.rfind("--write-deflate64=", 0) == 0) {
      deflate64Written = arg.substr(std::strlen("--write-deflate64="));
      continue;
    }
    if (arg.rfind("--deflate64-archive=", 0) == 0) {
      deflate64Archive = FileBytes(arg.substr(std::strlen("--deflate64-archive=")), true);
      continue;
    }
    if (arg.rfind("--benchmark_filter=", 0) == 0) filter = arg.substr(19);
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  static const std::vector<Input> inputs = MakeInputs();
  if (deflate64Archive.empty()) deflate64Archive = SevenZipDeflate64(inputs);
  if (!deflate64Written.empty() && !deflate64Archive.empty()) {
    std::ofstream(deflate64Written, std::ios::binary) << deflate64Archive;
  }
  // The inputs' sizes, for the report's rows over all the large inputs together.
  for (const Input& input : inputs) {
    benchmark::AddCustomContext("input " + input.name, std::to_string(input.bytes.size()));
  }
  RegisterAll(inputs, oneIteration);
  if (!peerAbsent.empty()) std::fprintf(stderr, "no peer rows: %s\n", peerAbsent.c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (thePeer) thePeer->Stop();
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDir(), ignored);
  return failed ? 1 : 0;
}
