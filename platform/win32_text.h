// SPDX-License-Identifier: MIT
// Text at the Win32 boundary: the program keeps UTF-8, the system calls
// take UTF-16; and the system's own words for an error code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trel {

// UTF-8 to UTF-16 and back; bytes that are not UTF-8 become U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// What the system says of the error code (GetLastError), in one line
// without the closing full stop, e.g. "Access is denied".
std::string Win32ErrorText(std::uint32_t error);

// A FILETIME (100 ns since 1601) as nanoseconds since 1970.
std::int64_t UnixNsOfFileTime(std::uint32_t low, std::uint32_t high);

}  // namespace trel
