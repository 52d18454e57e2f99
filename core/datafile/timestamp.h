// Record timestamps as text: seconds since 1 January 1970, shown as stored.
#pragma once

#include <cstdint>
#include <string>

namespace trel {

std::string ZeroPad(std::int32_t value, int width);
std::string DateText(std::uint32_t seconds);  // DD/MM/YYYY by its own day count
std::string TimeText(std::uint32_t seconds);  // HH:MM:SS

}  // namespace trel
