// Scenarios of reading gzip files with zlib's own functions, written once and
// compiled against two zlibs: the one built into Presspack (zlib_prefixed, the
// same sources with Z_PREFIX) and the one Debian installs. Each gives a
// transcript of what zlib answered; the two must be the same. This covers what
// the plug-in's class never calls (gzclearerr, gzungetc, gzgets, gzdirect,
// gzoffset, SEEK_CUR) and reading on as a file grows.
//
// Include after zlib.h, <cstdio>, <filesystem>, <string> and test_data.h, with
// ZLIB_SCENARIOS_NAMESPACE defined.
namespace ZLIB_SCENARIOS_NAMESPACE {

inline std::string ReadingScenarios(const std::filesystem::path& dir) {
  std::string log;
  auto note = [&log](const std::string& what, long long value) { log += what + " " + std::to_string(value) + "\n"; };
  auto put = [](const std::filesystem::path& path, const std::string& bytes, const char* how) {
    FILE* f = std::fopen(path.string().c_str(), how);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  auto gzipped = [&dir](const std::string& data, const char* mode) {
    const std::filesystem::path path = dir / "made.gz";
    gzFile w = gzopen(path.string().c_str(), mode);
    gzwrite(w, data.data(), static_cast<unsigned>(data.size()));
    gzclose(w);
    FILE* f = std::fopen(path.string().c_str(), "rb");
    std::string bytes;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, got);
    std::fclose(f);
    return bytes;
  };
  // Reads until gzread gives 0 or less; notes the count, the error and gzeof.
  auto readOn = [&note](gzFile file, const std::string& what, unsigned piece) {
    std::string buffer(piece, '\0');
    long long total = 0;
    unsigned long long sum = 0;
    int got;
    while ((got = gzread(file, buffer.data(), piece)) > 0) {
      total += got;
      for (int i = 0; i < got; ++i) sum = sum * 31 + static_cast<unsigned char>(buffer[static_cast<size_t>(i)]);
    }
    int error = 0;
    gzerror(file, &error);
    note(what + ": read", total);
    note(what + ": digest", static_cast<long long>(sum % 1000000007));
    note(what + ": last", got);
    note(what + ": error", error);
    note(what + ": eof", gzeof(file));
  };

  const std::string text = test_data::EnglishText(70000, 31);
  const std::string runs = test_data::SparseRuns(90000, 32);
  const std::filesystem::path path = dir / "grow.gz";

  // A file that grows while it is read: cut in the middle of a member, then at
  // the end of a member, then as plain data; each time gzclearerr and on.
  for (unsigned piece : {4096u, 65536u}) {
    const std::string p = "piece " + std::to_string(piece) + ", ";
    const std::string member = gzipped(text, "wb6");
    const std::string second = gzipped(runs, "wb1");
    put(path, member.substr(0, member.size() / 3), "wb");
    gzFile file = gzopen(path.string().c_str(), "rb");
    readOn(file, p + "a third of a member", piece);
    put(path, member.substr(member.size() / 3, member.size() / 3), "ab");
    gzclearerr(file);
    readOn(file, p + "two thirds", piece);
    put(path, member.substr(2 * (member.size() / 3)), "ab");
    gzclearerr(file);
    readOn(file, p + "the whole member", piece);
    put(path, second.substr(0, 5), "ab");
    gzclearerr(file);
    readOn(file, p + "five bytes of a second", piece);
    put(path, second.substr(5), "ab");
    gzclearerr(file);
    readOn(file, p + "the second member", piece);
    note(p + "offset", static_cast<long long>(gzoffset(file)));
    note(p + "tell", static_cast<long long>(gztell(file)));
    note(p + "close", gzclose(file));

    put(path, text.substr(0, 1000), "wb");
    file = gzopen(path.string().c_str(), "rb");
    readOn(file, p + "plain data", piece);
    note(p + "direct", gzdirect(file));
    put(path, text.substr(1000, 60000), "ab");
    gzclearerr(file);
    readOn(file, p + "plain data, grown", piece);
    note(p + "plain close", gzclose(file));
  }

  // gzungetc, gzgets, SEEK_CUR and gzdirect on a whole file.
  put(path, gzipped(text, "wb9"), "wb");
  gzFile file = gzopen(path.string().c_str(), "rb");
  note("getc", gzgetc(file));
  note("ungetc", gzungetc('Q', file));
  note("getc after ungetc", gzgetc(file));
  char line[200];
  note("gets", gzgets(file, line, sizeof line) != nullptr ? static_cast<long long>(std::string(line).size()) : -1);
  note("seek cur", static_cast<long long>(gzseek(file, 20000, SEEK_CUR)));
  note("getc there", gzgetc(file));
  note("seek cur back", static_cast<long long>(gzseek(file, -15000, SEEK_CUR)));
  note("getc back", gzgetc(file));
  note("seek end", static_cast<long long>(gzseek(file, 0, SEEK_END)));
  note("direct", gzdirect(file));
  readOn(file, "rest", 4096);
  note("close", gzclose(file));

  // Files whose endings Presspack's zlib reads otherwise (see
  // zlib_reading_test.cpp): a lone 0x1F, and bytes after a member that start no
  // member; and padding, which both read alike. Through gzread, gzgetc with
  // gzungetc, gzdirect, gzoffset and gzclose.
  const std::string member = gzipped(text, "wb6");
  const std::string second = gzipped(runs, "wb1");
  const struct {
    const char* what;
    std::string bytes;
  } endings[] = {
      {"lone 0x1F", "\x1f"},
      {"member, lone 0x1F", member + "\x1f"},
      {"member, damaged magic", member + "\x1f\x8c" + second.substr(2)},
      {"member, text", member + "GARBAGE"},
      {"member, ten zeros, member", member + std::string(10, '\0') + second},
      {"member, 200000 zeros", member + std::string(200000, '\0')},
  };
  for (const auto& ending : endings) {
    const std::string e = std::string(ending.what) + ", ";
    put(path, ending.bytes, "wb");
    gzFile file = gzopen(path.string().c_str(), "rb");
    readOn(file, e + "piece 4096", 4096);
    note(e + "direct", gzdirect(file));
    note(e + "offset", static_cast<long long>(gzoffset(file)));
    note(e + "close", gzclose(file));
    file = gzopen(path.string().c_str(), "rb");
    const long lastByte = static_cast<long>(text.size()) - 1;
    note(e + "seek", static_cast<long long>(gzseek(file, lastByte, SEEK_SET)));
    const int last = gzgetc(file);
    note(e + "getc", last);
    note(e + "ungetc", gzungetc(last, file));
    readOn(file, e + "after ungetc", 65536);
    note(e + "close after ungetc", gzclose(file));
  }

  // gzclearerr after damage: the error comes back at the next read.
  std::string damaged = gzipped(text, "wb6");
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 1);
  put(path, damaged, "wb");
  file = gzopen(path.string().c_str(), "rb");
  readOn(file, "damaged", 4096);
  gzclearerr(file);
  readOn(file, "damaged, cleared", 4096);
  note("damaged close", gzclose(file));
  std::filesystem::remove(path);
  std::filesystem::remove(dir / "made.gz");
  return log;
}

}  // namespace ZLIB_SCENARIOS_NAMESPACE
