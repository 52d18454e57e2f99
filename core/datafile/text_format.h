// Small number formatters for the readers' lines. The Put forms write into a
// character array with room and return the new end; the Append forms add to
// a string.
#pragma once

#include <cstdint>
#include <string>

namespace trel {

// At most 20 characters; two digits at a time.
inline char* PutDecimal(char* out, std::uint64_t value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[20];
  char* p = digits + sizeof digits;
  while (value >= 100) {
    const auto pair = static_cast<unsigned>(value % 100) * 2;
    value /= 100;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  if (value >= 10) {
    const auto pair = static_cast<unsigned>(value) * 2;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  } else {
    *--p = static_cast<char>('0' + value);
  }
  while (p < digits + sizeof digits) {
    *out++ = *p++;
  }
  return out;
}

// Upper-case hexadecimal with exactly `width` digits (the low ones).
inline char* PutHex(char* out, std::uint32_t value, int width) {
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
