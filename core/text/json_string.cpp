// SPDX-License-Identifier: MIT
#include "core/text/json_string.h"

#include <cstddef>
#include <cstdint>

namespace trel {
namespace {

// Builds a JSON string literal in one pass over the input, taking ASCII byte by byte and anything
// from 0x80 up as a whole sequence. AppendJsonString asks Utf8Length how many bytes belong
// together, then copies, escapes or replaces them. No state is kept between calls, and `out` is
// only appended to.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

void AppendEscape(std::string& out, std::uint32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u00";
  out += kHex[(c >> 4) & 0xF];
  out += kHex[c & 0xF];
}

// The length of the valid UTF-8 sequence at the start of `s`, 0 when there
// is none (RFC 3629: no overlong forms, no surrogates, nothing past
// U+10FFFF).
std::size_t Utf8Length(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Needs a non-empty `s`; the caller's loop condition ensures it.
  const unsigned char lead = at(0);
  std::size_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    // The second byte alone rules out bad ranges: E0 80 would begin an overlong form, ED A0 the
    // surrogate U+D800.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // The size test comes first so that at(1), and the loop below, never read past the end.
  if (s.size() < n || at(1) < low || at(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < n; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) {
      return 0;
    }
  }
  return n;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = Utf8Length(text.substr(i));
      if (n == 0) {
        out += kReplacement;  // one for each byte that starts no valid sequence
        // Stepping one byte lets reading resume at once: E2 82 41 gives two replacements, then
        // "A".
        ++i;
      } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        AppendEscape(out, static_cast<unsigned char>(text[i + 1]));  // a C1 control
        i += 2;
      } else {
        out.append(text, i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendEscape(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
        break;
    }
    // Only ASCII gets here; the branch above has already moved `i`.
    ++i;
  }
  out.push_back('"');
}

}  // namespace trel
