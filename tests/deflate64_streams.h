// Deflate64 streams made bit by bit, for the cases 7-Zip never writes (its matches
// stop at 257 bytes, so it never uses length code 285's 16 extra bits) and for every
// invalid construct: a bit writer, canonical codes, and stored, fixed and dynamic
// blocks of literals and matches, with each dynamic block's header open to changes
// before it is written. The bytes a valid stream stands for are worked out here from
// its literals and matches (Expand), as any LZ77 reader would. Plain C++, so that
// the fuzz targets can seed from it too.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace deflate64_streams {

// A literal (length 0, `value` the byte) or a match of `length` bytes `value` back.
// `as285`: the length written as code 285 with 16 extra bits, whatever its size.
struct Symbol {
  uint32_t length = 0;
  uint32_t value = 0;
  bool as285 = false;
};
inline Symbol Literal(uint8_t byte) { return {0, byte, false}; }
inline Symbol Match(uint32_t length, uint32_t distance, bool as285 = false) {
  return {length, distance, as285};
}
inline std::vector<Symbol> Literals(const std::string& text) {
  std::vector<Symbol> out;
  for (char c : text) out.push_back(Literal(static_cast<uint8_t>(c)));
  return out;
}

// The bytes that `symbols` stand for, after `before` (what earlier blocks gave).
inline std::string Expand(const std::vector<Symbol>& symbols, std::string before = "") {
  for (const Symbol& s : symbols) {
    if (s.length == 0) {
      before += static_cast<char>(s.value);
    } else {
      for (uint32_t i = 0; i < s.length; ++i) before += before[before.size() - s.value];
    }
  }
  return before;
}

// Bits from the lowest up, as deflate packs them.
struct Bits {
  std::string bytes;
  uint64_t pending = 0;
  int count = 0;

  void Put(uint32_t value, int bits) {
    pending |= static_cast<uint64_t>(value) << count;
    count += bits;
    while (count >= 8) {
      bytes += static_cast<char>(pending & 0xFF);
      pending >>= 8;
      count -= 8;
    }
  }
  // A Huffman code, its first bit the code's highest.
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1, 1);
  }
  void Align() {
    if (count > 0) Put(0, 8 - count);
  }
  std::string Finish() {
    Align();
    return bytes;
  }
};

// The canonical codes of code lengths (0: no code).
inline std::vector<uint32_t> Canonical(const std::vector<uint8_t>& lengths) {
  uint32_t counts[16] = {}, next[16] = {};
  for (uint8_t l : lengths) ++counts[l];
  counts[0] = 0;
  uint32_t code = 0;
  for (int bits = 1; bits <= 15; ++bits) {
    code = (code + counts[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
  }
  return codes;
}

// Deflate64's length and distance symbols: symbol, extra bits and their value.
struct Coded {
  int symbol;
  int extraBits;
  uint32_t extra;
};
inline Coded LengthCode(uint32_t length, bool as285) {
  static const uint16_t base[28] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19, 23,
                                    27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
  static const uint8_t extra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                    2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  if (as285 || length > 258) return {285, 16, length - 3};
  int i = 27;
  while (base[i] > length) --i;
  return {257 + i, extra[i], length - base[i]};
}
inline Coded DistanceCode(uint32_t distance) {
  for (int s = 0; s < 32; ++s) {
    const int bits = s < 4 ? 0 : (s - 2) / 2;
    const uint32_t start = s < 4 ? static_cast<uint32_t>(s) + 1
                                 : ((2u + (s & 1)) << bits) + 1;
    if (start <= distance && distance < start + (1u << bits)) return {s, bits, distance - start};
  }
  return {-1, 0, 0};
}

// Writes symbols with the given literal/length and distance code lengths, then the
// end of block unless `endOfBlock` is false.
inline void Body(Bits& out, const std::vector<Symbol>& symbols, const std::vector<uint8_t>& lit,
                 const std::vector<uint8_t>& dist, bool endOfBlock = true) {
  const std::vector<uint32_t> litCodes = Canonical(lit), distCodes = Canonical(dist);
  for (const Symbol& s : symbols) {
    if (s.length == 0) {
      out.Code(litCodes[s.value], lit[s.value]);
      continue;
    }
    const Coded l = LengthCode(s.length, s.as285), d = DistanceCode(s.value);
    out.Code(litCodes[l.symbol], lit[l.symbol]);
    out.Put(l.extra, l.extraBits);
    out.Code(distCodes[d.symbol], dist[d.symbol]);
    out.Put(d.extra, d.extraBits);
  }
  if (endOfBlock) out.Code(litCodes[256], lit[256]);
}

inline std::vector<uint8_t> FixedLiteralLengths() {
  std::vector<uint8_t> lengths(288);
  for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return lengths;
}

inline void Fixed(Bits& out, const std::vector<Symbol>& symbols, bool final) {
  out.Put(final ? 1 : 0, 1);
  out.Put(1, 2);
  Body(out, symbols, FixedLiteralLengths(), std::vector<uint8_t>(32, 5));
}

inline void Stored(Bits& out, const std::string& data, bool final) {
  out.Put(final ? 1 : 0, 1);
  out.Put(0, 2);
  out.Align();
  out.Put(static_cast<uint32_t>(data.size()), 16);
  out.Put(static_cast<uint32_t>(~data.size() & 0xFFFF), 16);
  out.bytes += data;
}

// Code lengths of a complete code over the symbols marked in `used`, all of about
// the same length (a lone symbol gets one bit, an incomplete code deflate allows).
inline std::vector<uint8_t> EvenLengths(const std::vector<bool>& used) {
  size_t k = 0;
  for (bool u : used) k += u;
  std::vector<uint8_t> lengths(used.size());
  if (k == 0) return lengths;
  int depth = 0;
  while ((size_t{1} << depth) < k) ++depth;
  if (depth == 0) depth = 1;
  // 2^depth - k symbols one bit shorter, the rest at depth: complete for k >= 2.
  size_t shorter = k >= 2 ? (size_t{1} << depth) - k : 0;
  for (size_t i = 0; i < used.size(); ++i) {
    if (!used[i]) continue;
    lengths[i] = static_cast<uint8_t>(shorter > 0 ? depth - 1 : depth);
    if (shorter > 0) --shorter;
  }
  return lengths;
}

// A dynamic block's header as it will be written, each part open to change.
struct Dynamic {
  std::vector<uint8_t> lit;   // 257..288 code lengths (HLIT + 257 of them)
  std::vector<uint8_t> dist;  // 1..32 (HDIST + 1)
  std::vector<uint8_t> lengthCodeLengths = std::vector<uint8_t>(19);  // by symbol 0..18
  std::vector<std::pair<int, uint32_t>> lengthSymbols;  // code-length symbols, extra values
  int lengthCount = 19;  // HCLEN + 4
};

constexpr int kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

inline void CodeLengthSymbols(Dynamic& d);

// The code-length symbols for `lengths` (runs of zeros as 17 and 18, repeats as 16),
// and the code lengths' code for them.
inline void EncodeLengths(Dynamic& d) {
  std::vector<uint8_t> all = d.lit;
  all.insert(all.end(), d.dist.begin(), d.dist.end());
  d.lengthSymbols.clear();
  for (size_t i = 0; i < all.size();) {
    size_t run = 1;
    while (i + run < all.size() && all[i + run] == all[i]) ++run;
    if (all[i] == 0 && run >= 11) {
      const size_t n = run < 138 ? run : 138;
      d.lengthSymbols.push_back({18, static_cast<uint32_t>(n - 11)});
      i += n;
    } else if (all[i] == 0 && run >= 3) {
      const size_t n = run < 10 ? run : 10;
      d.lengthSymbols.push_back({17, static_cast<uint32_t>(n - 3)});
      i += n;
    } else if (run >= 4) {
      const size_t n = run - 1 < 6 ? run - 1 : 6;
      d.lengthSymbols.push_back({all[i], 0});
      d.lengthSymbols.push_back({16, static_cast<uint32_t>(n - 3)});
      i += 1 + n;
    } else {
      d.lengthSymbols.push_back({all[i], 0});
      ++i;
    }
  }
  CodeLengthSymbols(d);
}

// The code lengths' code for the code-length symbols `d` has, HCLEN to match.
inline void CodeLengthSymbols(Dynamic& d) {
  std::vector<bool> used(19);
  for (const auto& s : d.lengthSymbols) used[s.first] = true;
  int distinct = 0;
  for (bool u : used) distinct += u;
  // A lone symbol still gets a complete code: one more of one bit beside it.
  if (distinct == 1) used[used[0] ? 1 : 0] = true;
  d.lengthCodeLengths = EvenLengths(used);
  d.lengthCount = 19;
  while (d.lengthCount > 4 && d.lengthCodeLengths[kLengthOrder[d.lengthCount - 1]] == 0) {
    --d.lengthCount;
  }
}

// The honest header for `symbols`: every literal, length and distance they use
// gets a code, the end of block too.
inline Dynamic Plan(const std::vector<Symbol>& symbols) {
  std::vector<bool> litUsed(286), distUsed(32);
  litUsed[256] = true;
  for (const Symbol& s : symbols) {
    if (s.length == 0) {
      litUsed[s.value] = true;
    } else {
      litUsed[LengthCode(s.length, s.as285).symbol] = true;
      distUsed[DistanceCode(s.value).symbol] = true;
    }
  }
  Dynamic d;
  d.lit = EvenLengths(litUsed);
  while (d.lit.size() > 257 && d.lit.back() == 0) d.lit.pop_back();
  d.dist = EvenLengths(distUsed);
  while (d.dist.size() > 1 && d.dist.back() == 0) d.dist.pop_back();
  EncodeLengths(d);
  return d;
}

// The header as `d` has it, then the symbols in its codes.
inline void WriteDynamic(Bits& out, const Dynamic& d, const std::vector<Symbol>& symbols,
                         bool final, bool endOfBlock = true) {
  out.Put(final ? 1 : 0, 1);
  out.Put(2, 2);
  out.Put(static_cast<uint32_t>(d.lit.size() - 257), 5);
  out.Put(static_cast<uint32_t>(d.dist.size() - 1), 5);
  out.Put(static_cast<uint32_t>(d.lengthCount - 4), 4);
  for (int i = 0; i < d.lengthCount; ++i) out.Put(d.lengthCodeLengths[kLengthOrder[i]], 3);
  const std::vector<uint32_t> codes = Canonical(d.lengthCodeLengths);
  for (const auto& [symbol, extra] : d.lengthSymbols) {
    out.Code(codes[symbol], d.lengthCodeLengths[symbol]);
    if (symbol == 16) out.Put(extra, 2);
    if (symbol == 17) out.Put(extra, 3);
    if (symbol == 18) out.Put(extra, 7);
  }
  Body(out, symbols, d.lit, d.dist, endOfBlock);
}

inline void DynamicBlock(Bits& out, const std::vector<Symbol>& symbols, bool final) {
  WriteDynamic(out, Plan(symbols), symbols, final);
}

}  // namespace deflate64_streams
