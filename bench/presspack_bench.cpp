// Presspack's speed as a host program sees it: the built plug-in, loaded by the
// stand-in host and called through the functions it registered, against the same
// work done by calling zlib directly plus the copies the plug-in cannot avoid (its
// zero-filled work buffer, the stream's input buffer, the host's copy of each
// result string, made by the same host). Every case, <case>/<input>, times both in
// turn and reports each one's MB/s (plugin_MBps, zlib_MBps: 10^6 uncompressed
// bytes a second) and their ratio (zlib's time over the plug-in's).
//
// Inputs: four corpus files of different kinds when the corpus is there, else
// generated data of the same kinds and sizes; and two small inputs (64 B, 1 KiB)
// where the cost of a call shows.
//
// Options besides Google Benchmark's own:
//   --one-iteration        every case runs exactly once (a test that they run)
//   --write-inputs=DIR     writes each input as DIR/<input>.raw and its level-6
//                          zlib stream as DIR/<input>.z, and the zip archive of
//                          the large inputs as DIR/zip archive.zip, for the peers
//                          (CPython's zipfile, Info-ZIP unzip)
//   --deflate64-archive=PATH  7-Zip's Deflate64 archive of the large inputs, for the
//                          Deflate64 case where the bench cannot run 7z itself (under
//                          Wine); bench.sh gives the one the linux64 run wrote
// The zip cases work on one archive of the four large inputs, each an entry
// deflated at level 6 ("zip archive": MB/s of all its entries' bytes). The Deflate64
// case reads 7-Zip's archive of the same inputs (made with `7z a -mm=Deflate64` where
// 7z runs, or given) against zlib inflating that level-6 deflate.
// Before timing, every case checks once that the plug-in's answer is zlib's; a
// case that differs is reported as an error and the run exits with status 1.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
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
#include <string>
#include <type_traits>
#include <vector>

#include "standin_host.h"
#include "test_data.h"
#include "zip_test_data.h"

#if defined(_WIN32)
#include <windows.h>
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
  bool small;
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
  SetInput setInput;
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

// The run's own folder for its gzip files: other runs on the same machine (other
// targets, other checkouts) share the temp folder and remove theirs when done.
const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto d = std::filesystem::temp_directory_path() / ("presspack-bench-" + std::to_string(stamp));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string ScratchFile(const std::string& name) { return (ScratchDir() / name).string(); }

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
  Open open;
  Close close;
  Read readEntry;
  Extract extractAll;
  Add addString;
  explicit ZipMethods(Host& h)
      : open(Method<Open>(h, "ZipArchiveQRT", "Open")),
        close(Method<Close>(h, "ZipArchiveQRT", "Close")),
        readEntry(Method<Read>(h, "ZipArchiveQRT", "ReadEntry")),
        extractAll(Method<Extract>(h, "ZipArchiveQRT", "ExtractAll")),
        addString(Method<Add>(h, "ZipArchiveQRT", "AddString")) {}
};

const ZipMethods& Zip(Host& h) {
  static ZipMethods methods(h);
  return methods;
}

// Every entry through ReadEntry, from Open to Close, in the order of `indexes` when
// given; their bytes when checking.
std::string PluginZipRead(Host& h, const HostFile& file, int entries, bool check,
                          const std::vector<int32_t>* indexes = nullptr) {
  const ZipMethods& m = Zip(h);
  standin::Object z = h.NewObject("ZipArchiveQRT");
  void* self = h.Address(z);
  std::string out;
  if (m.open(self, file.folder.AsFolderItem(), file.mode.AsString())) {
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

// Each case is one benchmark that times both sides in turn, a turn each per
// iteration, the first of the two swapped every iteration: the plug-in and zlib
// are then timed within milliseconds of each other, on the same state of a shared
// machine, and each repetition gives its own ratio. Timed as two benchmarks, the
// two sides of a case ran up to minutes apart.
template <typename Answer>
void Register(const std::string& name, const Input& input, Work<Answer> plugin,
              std::type_identity_t<Work<Answer>> zlib, bool oneIteration) {
  const Answer pluginAnswer = plugin(true), zlibAnswer = zlib(true);
  const bool same = pluginAnswer == zlibAnswer;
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
      [plugin, zlib, bytes, same, callsPerTurn](benchmark::State& state) {
        if (!same) {
          state.SkipWithError("the plug-in's answer differs from zlib's");
          return;
        }
        using Clock = std::chrono::steady_clock;
        if (*callsPerTurn == 0) *callsPerTurn = CallsPerTurn(zlib, 50e-6);
        const int64_t calls = *callsPerTurn;
        Clock::duration spent[2] = {};  // the plug-in's, zlib's
        const Work<Answer>* sides[2] = {&plugin, &zlib};
        int first = 0;
        for (auto _ : state) {
          for (int turn = 0; turn < 2; ++turn) {
            const int side = first ^ turn;
            const Clock::time_point start = Clock::now();
            for (int64_t i = 0; i < calls; ++i) benchmark::DoNotOptimize((*sides[side])(false));
            spent[side] += Clock::now() - start;
          }
          first ^= 1;
        }
        const double done = bytes * static_cast<double>(calls * state.iterations());
        const double pluginSeconds = std::chrono::duration<double>(spent[0]).count();
        const double zlibSeconds = std::chrono::duration<double>(spent[1]).count();
        state.counters["plugin_MBps"] = done / pluginSeconds / 1e6;
        state.counters["zlib_MBps"] = done / zlibSeconds / 1e6;
        state.counters["ratio"] = zlibSeconds / pluginSeconds;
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
  Register(
      "ZipArchiveQRT ReadEntry", z->all,
      Text([&h, file, entries](bool check) { return PluginZipRead(h, *file, entries, check); }),
      [z](bool check) { return ZlibZipRead(*z, check); }, oneIteration);
  RegisterDeflate64(z, oneIteration);

  const std::filesystem::path pluginFolder = ScratchDir() / "extract-plugin";
  const std::filesystem::path zlibFolder = ScratchDir() / "extract-zlib";
  std::filesystem::create_directories(pluginFolder);
  std::filesystem::create_directories(zlibFolder);
  HostFile* folder = &hostFiles.emplace_back(HostFile{h.Folder(pluginFolder.string()), Value()});
  Register(
      "ZipArchiveQRT ExtractAll", z->all,
      Text([&h, file, folder, z, pluginFolder](bool check) {
        return PluginZipExtract(h, *file, *folder, *z, pluginFolder, check);
      }),
      [z, zlibFolder](bool check) { return ZlibZipExtract(*z, zlibFolder, check); },
      oneIteration);

  const std::string pluginPath = ScratchFile("add-plugin.zip");
  const std::string zlibPath = ScratchFile("add-zlib.zip");
  HostFile* addFile = &hostFiles.emplace_back(HostFile{h.Folder(pluginPath), h.Str("w")});
  std::vector<Value>* names = &zipValues.emplace_back();
  std::vector<Value>* data = &zipValues.emplace_back();
  for (const Input* input : z->entries) {
    names->push_back(h.Str(input->name));
    data->push_back(h.Str(input->bytes));
  }
  Register(
      "ZipArchiveQRT AddString level 6", z->all,
      Text([&h, addFile, names, data, pluginPath](bool check) {
        return PluginZipAdd(h, *addFile, *names, *data, pluginPath, check);
      }),
      [z, zlibPath](bool check) { return ZlibZipAdd(*z, zlibPath, check); }, oneIteration);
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
        oneIteration);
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
        [bytes, n](bool) { return static_cast<uint32_t>(crc32(0, bytes, n)); }, oneIteration);
    Register(
        "Adler32StringQRT", input,
        Sum([&p, whole](bool) { return static_cast<uint32_t>(p.adler32String(1, whole)); }),
        [bytes, n](bool) { return static_cast<uint32_t>(adler32(1, bytes, n)); }, oneIteration);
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
  RegisterZip(inputs, oneIteration);
}

void WriteInputs(const std::vector<Input>& inputs, const std::string& dir) {
  std::filesystem::create_directories(dir);
  for (const Input& input : inputs) {
    std::ofstream(std::filesystem::path(dir) / (input.name + ".raw"), std::ios::binary)
        << input.bytes;
    std::ofstream(std::filesystem::path(dir) / (input.name + ".z"), std::ios::binary) << input.z;
  }
  std::ofstream(std::filesystem::path(dir) / (std::string(kArchiveInput) + ".zip"),
                std::ios::binary)
      << MakeZipInput(inputs).archive;
  if (!deflate64Archive.empty()) {
    std::ofstream(std::filesystem::path(dir) / "deflate64.zip", std::ios::binary)
        << deflate64Archive;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool oneIteration = false;
  std::string inputsDir;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--one-iteration") {
      oneIteration = true;
    } else if (arg.rfind("--write-inputs=", 0) == 0) {
      inputsDir = arg.substr(std::strlen("--write-inputs="));
    } else if (arg.rfind("--deflate64-archive=", 0) == 0) {
      deflate64Archive = FileBytes(arg.substr(std::strlen("--deflate64-archive=")), true);
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  static const std::vector<Input> inputs = MakeInputs();
  if (deflate64Archive.empty()) deflate64Archive = SevenZipDeflate64(inputs);
  if (!inputsDir.empty()) WriteInputs(inputs, inputsDir);
  RegisterAll(inputs, oneIteration);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDir(), ignored);
  return failed ? 1 : 0;
}
