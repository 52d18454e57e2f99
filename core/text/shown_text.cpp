// SPDX-License-Identifier: MIT
#include "core/text/shown_text.h"

namespace trel {

std::string ShownText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of 0x80 and up pass through, so UTF-8 text stays whole; a tab becomes \x09.
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown.push_back(kHex[byte >> 4]);
      shown.push_back(kHex[byte & 0xF]);
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

std::string WithFullStop(std::string text) {
  // The cast lets bytes of 0x80 and up count as above '.', even where char is signed.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') {
    text.push_back('.');
  }
  return text;
}

std::string PlainLineBreaks(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The '\n' follows on the next pass; a lone '\r' stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    plain.push_back(text[i]);
  }
  return plain;
}

}  // namespace trel
