// SPDX-License-Identifier: MIT
#include "core/datafile/timestamp.h"

#include <array>
#include <cstring>

#include "core/datafile/text_format.h"

namespace trel {
namespace {

struct DayMonthYear {
  std::uint32_t day;
  std::uint32_t month;
  std::uint32_t year;
};

// The day count runs from 1 March 1967 in 1461-day cycles, so every fourth
// year is a leap year; from 1 March 2100 on the date is one day behind the
// Gregorian one, and that is the date the report shows.
constexpr std::uint32_t kCycle = 1461u;
constexpr std::uint32_t kDaysBefore1970 = 1037u;  // from 1 March 1967

// The date of day `d` of the count.
constexpr DayMonthYear DateOfCount(std::uint32_t d) {
  std::uint32_t year = (4u * d) / kCycle + 1967u;
  std::uint32_t r = d % kCycle;
  r = ((4u * r) % kCycle) / 4u;
  std::uint32_t month = (5u * r + 461u) / 153u;
  const std::uint32_t day = r - (153u * month - 457u) / 5u + 1u;
  if (month > 12u) {
    month -= 12u;
    year += 1u;
  }
  return {day, month, year};
}

// "DD/MM/" of each day of a cycle, and the years from the cycle's first
// year to the day's. Dates are written from this table: a report has
// millions of them, in no order where the records are damaged.
struct CycleDay {
  char text[6];
  std::uint8_t years;
};

constexpr std::array<CycleDay, kCycle> MakeCycleDays() {
  std::array<CycleDay, kCycle> days{};
  for (std::uint32_t i = 0; i < kCycle; ++i) {
    const DayMonthYear date = DateOfCount(i);
    CycleDay& out = days[i];
    out.text[0] = static_cast<char>('0' + date.day / 10u);
    out.text[1] = static_cast<char>('0' + date.day % 10u);
    out.text[2] = '/';
    out.text[3] = static_cast<char>('0' + date.month / 10u);
    out.text[4] = static_cast<char>('0' + date.month % 10u);
    out.text[5] = '/';
    out.years = static_cast<std::uint8_t>(date.year - 1967u);
  }
  return days;
}

constexpr std::array<CycleDay, kCycle> kCycleDays = MakeCycleDays();

// DD/MM/YYYY of a day of the count from 1 January 1970.
char* PutDateOfDay(char* out, std::uint32_t day) {
  using text_format_detail::PutPair;
  const std::uint32_t d = day + kDaysBefore1970;
  const CycleDay& cycleDay = kCycleDays[d % kCycle];
  std::memcpy(out, cycleDay.text, sizeof cycleDay.text);
  const std::uint32_t year = 1967u + 4u * (d / kCycle) + cycleDay.years;
  PutPair(out + 6, year / 100u);
  PutPair(out + 8, year % 100u);
  return out + 10;
}

// HH:MM:SS of a second of the day.
char* PutTimeOfDay(char* out, std::uint32_t second) {
  using text_format_detail::PutPair;
  const std::uint32_t minutes = second / 60u;
  const std::uint32_t hours = minutes / 60u;
  PutPair(out, hours);
  out[2] = ':';
  PutPair(out + 3, minutes - hours * 60u);
  out[5] = ':';
  PutPair(out + 6, second - minutes * 60u);
  return out + 8;
}

// Two or four digits; every value here is below 10000. By pairs of digits,
// so that no digit waits on the one after it.
char* PutDigits(char* out, std::uint32_t value, int width) {
  using text_format_detail::PutPair;
  if (width == 4) {
    PutPair(out, (value / 100u) % 100u);
    PutPair(out + 2, value % 100u);
    return out + 4;
  }
  PutPair(out, value % 100u);
  return out + 2;
}

// Records come in time order, so most lines fall on the day of the line
// before: each thread keeps the text of the last day it wrote.
struct DayText {
  std::uint32_t day = 0xFFFFFFFFu;
  char text[10] = {};
};

// YYYY-MM-DD by the Gregorian calendar, counted in 400-year eras from
// 1 March 0000 (all values here are positive).
const char* UtcDateOfDay(std::uint32_t seconds) {
  thread_local DayText cached;
  const std::uint32_t day = seconds / 86400u;
  if (cached.day != day) {
    cached.day = day;
    const std::uint32_t z = day + 719468u;
    const std::uint32_t era = z / 146097u;
    const std::uint32_t doe = z - era * 146097u;
    const std::uint32_t yoe = (doe - doe / 1460u + doe / 36524u - doe / 146096u) / 365u;
    const std::uint32_t doy = doe - (365u * yoe + yoe / 4u - yoe / 100u);
    const std::uint32_t mp = (5u * doy + 2u) / 153u;
    const std::uint32_t dd = doy - (153u * mp + 2u) / 5u + 1u;
    const std::uint32_t month = mp < 10u ? mp + 3u : mp - 9u;
    const std::uint32_t year = yoe + era * 400u + (month <= 2u ? 1u : 0u);
    char* out = PutDigits(cached.text, year, 4);
    *out++ = '-';
    out = PutDigits(out, month, 2);
    *out++ = '-';
    PutDigits(out, dd, 2);
  }
  return cached.text;
}

}  // namespace

std::string ZeroPad(std::int32_t value, int width) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < width) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  }
  return text;
}

std::string DateText(std::uint32_t seconds) {
  char text[10];
  return {text, PutDateText(text, seconds)};
}

std::string TimeText(std::uint32_t seconds) {
  const std::uint32_t s = seconds % 86400u;
  return ZeroPad(static_cast<std::int32_t>(s / 3600u), 2) + ":" +
         ZeroPad(static_cast<std::int32_t>((s / 60u) % 60u), 2) + ":" +
         ZeroPad(static_cast<std::int32_t>(s % 60u), 2);
}

char* PutDateText(char* out, std::uint32_t seconds) { return PutDateOfDay(out, seconds / 86400u); }

char* PutTimeText(char* out, std::uint32_t seconds) { return PutTimeOfDay(out, seconds % 86400u); }

char* PutTimeDateText(char* out, std::uint32_t seconds) {
  const std::uint32_t day = seconds / 86400u;
  out = PutTimeOfDay(out, seconds - day * 86400u);
  *out++ = ' ';
  return PutDateOfDay(out, day);
}

void AppendDateText(std::string& out, std::uint32_t seconds) {
  char text[10];
  out.append(text, static_cast<std::size_t>(PutDateText(text, seconds) - text));
}

void AppendTimeText(std::string& out, std::uint32_t seconds) {
  char text[8];
  out.append(text, static_cast<std::size_t>(PutTimeText(text, seconds) - text));
}

char* PutUtcText(char* out, std::uint32_t seconds) {
  std::memcpy(out, UtcDateOfDay(seconds), 10);
  out += 10;
  *out++ = 'T';
  out = PutTimeText(out, seconds);
  *out++ = 'Z';
  return out;
}

void AppendUtcText(std::string& out, std::uint32_t seconds) {
  char text[20];
  out.append(text, static_cast<std::size_t>(PutUtcText(text, seconds) - text));
}

}  // namespace trel
