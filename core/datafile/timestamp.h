// SPDX-License-Identifier: MIT
// Record timestamps as text: seconds since 1 January 1970, shown as stored.
#pragma once

#include <cstdint>
#include <string>

namespace trel {

std::string ZeroPad(std::int32_t value, int width);
std::string DateText(std::uint32_t seconds);  // DD/MM/YYYY by its own day count
std::string TimeText(std::uint32_t seconds);  // HH:MM:SS

// The same texts appended to `out`, for lines built in a reused string.
void AppendDateText(std::string& out, std::uint32_t seconds);
void AppendTimeText(std::string& out, std::uint32_t seconds);
// The same texts written into a character array with room (10 and 8
// characters); they return the new end.
char* PutDateText(char* out, std::uint32_t seconds);
char* PutTimeText(char* out, std::uint32_t seconds);
// "HH:MM:SS DD/MM/YYYY" (19 characters), as a report line shows them.
char* PutTimeDateText(char* out, std::uint32_t seconds);

// The count as a UTC time in ISO 8601, YYYY-MM-DDThh:mm:ssZ (20
// characters), by the Gregorian calendar (unlike DateText from 2100 on).
char* PutUtcText(char* out, std::uint32_t seconds);
void AppendUtcText(std::string& out, std::uint32_t seconds);

}  // namespace trel
