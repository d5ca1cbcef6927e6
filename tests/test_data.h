// Test data that the tests make themselves: small, deterministic generators of the
// kinds of input that drive a compressor differently, and the optional corpus of
// real files. Plain C++ with no test framework, so fuzzers and benchmarks can use
// it too. Every generator gives the same bytes for the same size and seed on every
// target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace test_data {

// A small pseudo-random generator (splitmix64) whose sequence is the same on every
// compiler and word size, unlike the standard library's distributions.
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed) {}
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound); bound > 0.
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>((Next() >> 32) % bound); }
  // True with probability 1 / n.
  bool OneIn(uint32_t n) { return Below(n) == 0; }
};

// Incompressible bytes: deflate stores them and the output is slightly larger.
inline std::string RandomBytes(size_t n, uint32_t seed = 1) {
  Rng rng(seed);
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t word = rng.Next();
    for (size_t k = 0; k < 8 && i + k < n; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
  }
  return bytes;
}

// A one-byte input, the shortest that is not empty.
inline std::string OneByte(char c = 'a') { return std::string(1, c); }

// English-like text: sentences of words drawn from a vocabulary of a few thousand
// with a skewed (Zipf-like) frequency, wrapped into lines of about 70 columns with
// CRLF endings and paragraphs, and now and then a phrase repeated from earlier on.
// Compresses about as well as English prose, with matches of many lengths at
// distances from a few bytes to the whole 32 KiB window.
inline std::string EnglishText(size_t n, uint32_t seed = 1) {
  static const char* const kCommon[] = {
      "the", "and", "to", "of", "a", "she", "it", "said", "in", "was", "you", "that",
      "as", "her", "at", "on", "all", "with", "had", "but", "for", "so", "be", "not",
      "very", "what", "this", "they", "little", "he", "out", "is", "down", "one",
      "up", "his", "if", "about", "then", "no", "know", "like", "were", "would",
      "went", "could", "there", "again", "herself", "thought", "time", "queen",
      "into", "began", "head", "way", "looked", "off", "voice", "never", "round",
      "quite", "turtle", "hatter", "rabbit", "first", "great", "round", "large",
      "garden", "door", "table", "question", "moment", "nothing", "something"};
  static const char* const kSyllables[] = {
      "ba", "ter", "mon", "ri", "ca", "lo", "sen", "di", "pa", "ro", "ven", "tu",
      "mar", "el", "in", "or", "ta", "ge", "ly", "ness", "ment", "ing", "ed", "er"};
  constexpr size_t kCommonCount = sizeof(kCommon) / sizeof(kCommon[0]);
  constexpr size_t kSyllableCount = sizeof(kSyllables) / sizeof(kSyllables[0]);
  constexpr size_t kVocabulary = 3000;

  Rng rng(seed);
  std::vector<std::string> words(kCommon, kCommon + kCommonCount);
  while (words.size() < kVocabulary) {
    std::string word;
    for (uint32_t s = 0, count = 1 + rng.Below(4); s < count; ++s)
      word += kSyllables[rng.Below(kSyllableCount)];
    words.push_back(word);
  }
  // Rank r is drawn with weight 1 / (r + 1).
  std::vector<double> cumulative(kVocabulary);
  double total = 0;
  for (size_t r = 0; r < kVocabulary; ++r) cumulative[r] = (total += 1.0 / double(r + 1));
  auto word_at_random = [&]() -> const std::string& {
    double x = double(rng.Next() >> 11) / double(1ull << 53) * total;
    size_t lo = 0, hi = kVocabulary - 1;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (cumulative[mid] < x) lo = mid + 1; else hi = mid;
    }
    return words[lo];
  };

  std::string text;
  text.reserve(n + 128);
  size_t column = 0;
  auto put_word = [&](const std::string& word, bool capital) {
    if (column + word.size() + 1 > 70) {
      text += "\r\n";
      column = 0;
    } else if (column > 0) {
      text += ' ';
      ++column;
    }
    size_t start = text.size();
    text += word;
    if (capital) text[start] = static_cast<char>(text[start] - 'a' + 'A');
    column += word.size();
  };
  while (text.size() < n) {
    if (text.size() > 256 && rng.OneIn(6)) {
      // A phrase said before: a copy from up to 32 KiB back.
      size_t distance = 16 + rng.Below(static_cast<uint32_t>(std::min<size_t>(text.size(), 32768) - 16));
      size_t length = 12 + rng.Below(48);
      size_t from = text.size() - distance;
      for (size_t k = 0; k < length; ++k) text += text[from + k];
      column = 0;
      for (size_t k = text.size(); k > 0 && text[k - 1] != '\n'; --k) ++column;
      continue;
    }
    uint32_t sentence = 4 + rng.Below(14);
    for (uint32_t w = 0; w < sentence; ++w) {
      put_word(word_at_random(), w == 0);
      if (w + 1 < sentence && rng.OneIn(9)) {
        text += ',';
        ++column;
      }
    }
    text += rng.OneIn(8) ? '?' : '.';
    ++column;
    if (rng.OneIn(7)) {
      text += "\r\n\r\n";
      column = 0;
    }
  }
  text.resize(n);
  return text;
}

// Structured binary records, like a spreadsheet's cells: fixed 24-byte records of a
// little-endian row and column number, a type tag, a value from a slowly moving
// series or a small set, and a short label padded with NULs. Much of it is NUL
// bytes and near-repeats at the record's stride.
inline std::string BinaryRecords(size_t n, uint32_t seed = 1) {
  static const char* const kLabels[] = {"", "total", "net", "Q1", "Q2", "Q3", "Q4", "n/a"};
  Rng rng(seed);
  std::string bytes;
  bytes.reserve(n + 24);
  uint32_t row = 0, column = 0;
  int64_t series = 1000;
  auto put = [&bytes](uint64_t value, int size) {
    for (int k = 0; k < size; ++k) bytes += static_cast<char>(value >> (8 * k));
  };
  while (bytes.size() < n) {
    put(row, 4);
    put(column, 2);
    uint32_t type = rng.OneIn(5) ? 2 : (rng.OneIn(3) ? 1 : 0);
    put(type, 2);
    if (type == 0) {
      series += static_cast<int64_t>(rng.Below(21)) - 10;
      put(static_cast<uint64_t>(series), 8);
    } else if (type == 1) {
      put(rng.Below(4) * 250, 8);
    } else {
      put(0, 8);
    }
    const char* label = kLabels[rng.Below(8)];
    char padded[8] = {};
    std::memcpy(padded, label, std::strlen(label));
    bytes.append(padded, sizeof padded);
    if (++column == 12) {
      column = 0;
      ++row;
    }
  }
  bytes.resize(n);
  return bytes;
}

// Long runs with rare changes, like a black-and-white fax image: rows of 216 bytes
// (1728 pixels), most of them blank, the others repeating the row above with now
// and then a run of dark pixels starting or ending.
inline std::string SparseRuns(size_t n, uint32_t seed = 1) {
  constexpr size_t kRow = 216;
  Rng rng(seed);
  std::string bytes;
  bytes.reserve(n + kRow);
  std::string row(kRow, '\0');
  while (bytes.size() < n) {
    if (rng.OneIn(60)) {
      row.assign(kRow, '\0');  // back to white
    } else {
      for (uint32_t change = 0, count = rng.Below(4); change < count; ++change) {
        size_t start = rng.Below(kRow);
        size_t length = 1 + rng.Below(12);
        char ink = rng.OneIn(3) ? '\0' : static_cast<char>(rng.OneIn(2) ? 0xFF : rng.Below(256));
        for (size_t k = start; k < kRow && k < start + length; ++k) row[k] = ink;
      }
    }
    bytes += row;
  }
  bytes.resize(n);
  return bytes;
}

// One named sample of each kind, for tables of cases that should hold for any
// input; `n` is the size of the larger samples.
struct Sample {
  const char* name;
  std::string bytes;
};
inline std::vector<Sample> SamplesOfEachKind(size_t n, uint32_t seed = 1) {
  return {{"English-like text", EnglishText(n, seed)},
          {"binary records", BinaryRecords(n, seed)},
          {"sparse runs", SparseRuns(n, seed)},
          {"random bytes", RandomBytes(n, seed)},
          {"one byte", OneByte()}};
}

// The optional corpus of real files (the Canterbury and Calgary corpora). Its folder
// is CORPUS_DIR as the build defines it, or one given by the caller. It is an extra:
// when the folder is absent, the cases that use it do not run.
#ifdef CORPUS_DIR
inline const char* const kCorpusDir = CORPUS_DIR;
#else
inline const char* const kCorpusDir = "";
#endif

// Empty when the corpus folder is there; otherwise why corpus cases cannot run.
inline std::string CorpusAbsentReason(const std::string& dir = kCorpusDir) {
  if (dir.empty()) return "corpus absent: no corpus folder was configured (PLUGIN_CORPUS_DIR)";
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error))
    return "corpus absent: no folder " + dir + " (set PLUGIN_CORPUS_DIR to the corpus folder)";
  return "";
}

// A corpus file's bytes, read in binary mode; `name` is relative to the corpus
// folder, such as "canterbury/alice29.txt". Empty when the file cannot be read.
inline std::optional<std::string> CorpusFile(const std::string& name,
                                             const std::string& dir = kCorpusDir) {
  std::ifstream in(std::filesystem::path(dir) / name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Corpus files of every kind: English, a play, HTML, C and LISP sources, a manual
// page, a spreadsheet, a fax image, object code, and the one-byte file.
inline const std::vector<std::string>& CorpusFileNames() {
  static const std::vector<std::string> names = {
      "canterbury/alice29.txt", "canterbury/asyoulik.txt", "canterbury/cp.html",
      "canterbury/fields.c",    "canterbury/grammar.lsp",  "canterbury/xargs.1",
      "canterbury/kennedy.xls", "canterbury/ptt5",         "canterbury/sum",
      "calgary/obj2",           "calgary/geo",             "artificial/a.txt"};
  return names;
}

}  // namespace test_data
