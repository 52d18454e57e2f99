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
  const std::size_t at = std::size_t{pair} * 2;
  p[0] = kPairs[at];
  p[1] = kPairs[at + 1];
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

// Upper-case hexadecimal with exactly `width` digits (the low ones).
inline char* PutHex(char* out, std::uint32_t value, int width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (width == 4) {  // the common widths written out
    out[0] = kDigits[(value >> 12) & 0xFu];
    out[1] = kDigits[(value >> 8) & 0xFu];
    out[2] = kDigits[(value >> 4) & 0xFu];
    out[3] = kDigits[value & 0xFu];
    return out + 4;
  }
  if (width == 2) {
    out[0] = kDigits[(value >> 4) & 0xFu];
    out[1] = kDigits[value & 0xFu];
    return out + 2;
  }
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
