// SPDX-License-Identifier: MIT
// Small number formatters for the readers' lines. The Put forms write into a
// character array with room and return the new end; the Append forms add to
// a string.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace trel {

namespace text_format_detail {
inline constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline char* PutPair(char* p, std::uint32_t pair) {
  std::memcpy(p, kPairs + std::size_t{pair} * 2, 2);
  return p;
}
}  // namespace text_format_detail

// At most 20 characters; two digits at a time, written in place from the
// back once the count of digits is known. Values that fit in 32 bits (all
// but a few) take 32-bit steps of four digits, whose two halves do not
// wait on each other.
inline char* PutDecimal(char* out, std::uint64_t value) {
  using text_format_detail::PutPair;
  if (value > 0xFFFFFFFFu) {
    int digits = 10;
    for (std::uint64_t bound = 10000000000u; digits < 20 && value >= bound; bound *= 10) {
      ++digits;
    }
    char* end = out + digits;
    char* p = end;
    while (value >= 100) {
      p -= 2;
      PutPair(p, static_cast<std::uint32_t>(value % 100));
      value /= 100;
    }
    if (value >= 10) {
      PutPair(p - 2, static_cast<std::uint32_t>(value));
    } else {
      *--p = static_cast<char>('0' + value);
    }
    return end;
  }
  auto v = static_cast<std::uint32_t>(value);
  const int digits = 1 + static_cast<int>(v >= 10u) + static_cast<int>(v >= 100u) +
                     static_cast<int>(v >= 1000u) + static_cast<int>(v >= 10000u) +
                     static_cast<int>(v >= 100000u) + static_cast<int>(v >= 1000000u) +
                     static_cast<int>(v >= 10000000u) + static_cast<int>(v >= 100000000u) +
                     static_cast<int>(v >= 1000000000u);
  char* end = out + digits;
  char* p = end;
  while (v >= 10000u) {
    const std::uint32_t high = v / 10000u;
    const std::uint32_t low = v - high * 10000u;
    p -= 4;
    PutPair(p, low / 100u);
    PutPair(p + 2, low % 100u);
    v = high;
  }
  if (v >= 100u) {
    p -= 2;
    PutPair(p, v % 100u);
    v /= 100u;
  }
  if (v >= 10u) {
    PutPair(p - 2, v);
  } else {
    *--p = static_cast<char>('0' + v);
  }
  return end;
}

// Copies a text of known length; for literals the copy is inlined.
template <std::size_t N>
inline char* PutLiteral(char* out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);  // NOLINT(bugprone-not-null-terminated-result): not a C string
  return out + (N - 1);
}

namespace text_format_detail {
// "000102...FF": the two hexadecimal digits of every byte.
struct HexPairs {
  char text[512];
};
constexpr HexPairs MakeHexPairs() {
  constexpr char kDigits[] = "0123456789ABCDEF";
  HexPairs pairs{};
  for (std::size_t b = 0; b < 256; ++b) {
    pairs.text[2 * b] = kDigits[b >> 4];
    pairs.text[2 * b + 1] = kDigits[b & 0xFu];
  }
  return pairs;
}
inline constexpr HexPairs kHexPairs = MakeHexPairs();

inline char* PutHexPair(char* out, std::uint32_t byte) {
  std::memcpy(out, kHexPairs.text + std::size_t{byte & 0xFFu} * 2, 2);
  return out + 2;
}
}  // namespace text_format_detail

// Upper-case hexadecimal with exactly `width` digits (the low ones).
inline char* PutHex(char* out, std::uint32_t value, int width) {
  using text_format_detail::PutHexPair;
  if (width == 4) {  // the common widths a byte at a time
    return PutHexPair(PutHexPair(out, value >> 8), value);
  }
  if (width == 2) {
    return PutHexPair(out, value);
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) {
    *out++ = kDigits[(value >> shift) & 0xFu];
  }
  return out;
}

inline void AppendDecimal(std::string& out, std::uint64_t value) {
  char text[20];
  out.append(text, static_cast<std::size_t>(PutDecimal(text, value) - text));
}

inline void AppendHex(std::string& out, std::uint32_t value, int width) {
  char text[8];
  out.append(text, static_cast<std::size_t>(PutHex(text, value, width > 8 ? 8 : width) - text));
}

}  // namespace trel
