// SPDX-License-Identifier: MIT
#include "platform/win32_text.h"

#include <windows.h>

#include <climits>

namespace trel {

// Converts text both ways between UTF-8 and UTF-16, words a system error code as one line, and
// rebases a file time to 1970. Both conversions call the system twice, first to measure and then
// to fill a string of that size, and the error text goes through the second of them. Nothing is
// kept between calls.
std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  // The system call fails on a length of 0 and takes the length as an int, so both extremes leave
  // here.
  if (text.empty() || text.size() > INT_MAX) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::string Win32ErrorText(std::uint32_t error) {
  wchar_t* buffer = nullptr;
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // English where the system has it, as the rest of the program speaks.
  DWORD n = ::FormatMessageW(kFlags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Fails where the English text is not installed; language 0 then lets the system choose one.
  if (n == 0) {
    n = ::FormatMessageW(kFlags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                         nullptr);
  }
  std::string text;
  if (n > 0 && buffer != nullptr) {
    text = Utf8FromWide(std::wstring_view(buffer, n));
  }
  // The system allocated this buffer, so it is freed here, after its text has been copied.
  if (buffer != nullptr) {
    ::LocalFree(buffer);
  }
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) {
    text = "Windows error " + std::to_string(error);
  }
  return text;
}

std::int64_t UnixNsOfFileTime(std::uint32_t low, std::uint32_t high) {
  constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;
  const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
  // One tick past the start of 1970 gives 100; earlier times come out negative.
  return (ticks - kTicksFrom1601To1970) * 100;
}

}  // namespace trel
