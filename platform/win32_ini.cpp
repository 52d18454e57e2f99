// SPDX-License-Identifier: MIT
// libinih's rules as Debian builds it: ";" and "#" start a comment line,
// " ;" an inline one; an indented line goes on with the previous key's
// value; a UTF-8 byte order mark is skipped; sections and the continued
// key's name are kept to 49 bytes; every line is read, the first fault's
// number returned.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/win32/ini.h"

namespace {

constexpr std::size_t kMaxSection = 50;
constexpr std::size_t kMaxName = 50;

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

char* RightStrip(char* s) {
  char* p = s + std::strlen(s);
  while (p > s && IsSpace(p[-1])) {
    *--p = '\0';
  }
  return s;
}

char* LeftSkip(char* s) {
  while (*s != '\0' && IsSpace(*s)) {
    ++s;
  }
  return s;
}

// The first of `chars` (any when null) or of an inline comment (";" after
// white space), or the end.
char* FindCharsOrComment(char* s, const char* chars) {
  bool wasSpace = false;
  while (*s != '\0' && (chars == nullptr || std::strchr(chars, *s) == nullptr) &&
         !(wasSpace && *s == ';')) {
    wasSpace = IsSpace(*s);
    ++s;
  }
  return s;
}

void CopyCut(char* to, const char* from, std::size_t size) {
  const std::size_t n = std::min(std::strlen(from), size - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

}  // namespace

extern "C" int ini_parse_stream(ini_reader reader, void* stream, ini_handler handler, void* user) {
  char line[INI_MAX_LINE];
  char section[kMaxSection] = "";
  char prevName[kMaxName] = "";
  int lineno = 0;
  int error = 0;
  while (reader(line, INI_MAX_LINE, stream) != nullptr) {
    ++lineno;
    char* start = line;
    if (lineno == 1 && static_cast<unsigned char>(start[0]) == 0xEF &&
        static_cast<unsigned char>(start[1]) == 0xBB &&
        static_cast<unsigned char>(start[2]) == 0xBF) {
      start += 3;
    }
    start = LeftSkip(RightStrip(start));
    if (*start == ';' || *start == '#' || *start == '\0') {
      continue;  // a comment or an empty line
    }
    if (prevName[0] != '\0' && start > line) {
      // Indented: the previous key's value goes on.
      char* end = FindCharsOrComment(start, nullptr);
      *end = '\0';
      RightStrip(start);
      if (handler(user, section, prevName, start) == 0 && error == 0) {
        error = lineno;
      }
    } else if (*start == '[') {
      char* end = FindCharsOrComment(start + 1, "]");
      if (*end == ']') {
        *end = '\0';
        CopyCut(section, start + 1, sizeof section);
        prevName[0] = '\0';
      } else if (error == 0) {
        error = lineno;
      }
    } else {
      char* end = FindCharsOrComment(start, "=:");
      if (*end == '=' || *end == ':') {
        *end = '\0';
        char* name = RightStrip(start);
        char* value = end + 1;
        end = FindCharsOrComment(value, nullptr);
        *end = '\0';
        value = RightStrip(LeftSkip(value));
        CopyCut(prevName, name, sizeof prevName);
        if (handler(user, section, name, value) == 0 && error == 0) {
          error = lineno;
        }
      } else if (error == 0) {
        error = lineno;
      }
    }
  }
  return error;
}
