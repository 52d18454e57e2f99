// Small number formatters that append to a string, for the readers' lines.
#pragma once

#include <cstdint>
#include <string>

namespace trel {

inline void AppendDecimal(std::string& out, std::uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) {
    out.push_back(digits[--n]);
  }
}

// Upper-case hexadecimal with exactly `width` digits (the low ones).
inline void AppendHex(std::string& out, std::uint32_t value, int width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kDigits[(value >> shift) & 0xFu]);
  }
}

}  // namespace trel
