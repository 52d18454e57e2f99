#include "core/datafile/timestamp.h"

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
DayMonthYear DateOf(std::uint32_t seconds) {
  const std::uint32_t days = seconds / 86400u;
  const std::uint32_t d = days + 1037u;
  std::uint32_t year = (4u * d) / 1461u + 1967u;
  std::uint32_t r = d % 1461u;
  r = ((4u * r) % 1461u) / 4u;
  std::uint32_t month = (5u * r + 461u) / 153u;
  const std::uint32_t day = r - (153u * month - 457u) / 5u + 1u;
  if (month > 12u) {
    month -= 12u;
    year += 1u;
  }
  return {day, month, year};
}

// Two or four digits; every value here is below 10000.
char* PutDigits(char* out, std::uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10u);
    value /= 10u;
  }
  return out + width;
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
  const DayMonthYear date = DateOf(seconds);
  return ZeroPad(static_cast<std::int32_t>(date.day), 2) + "/" +
         ZeroPad(static_cast<std::int32_t>(date.month), 2) + "/" +
         ZeroPad(static_cast<std::int32_t>(date.year), 4);
}

std::string TimeText(std::uint32_t seconds) {
  const std::uint32_t s = seconds % 86400u;
  return ZeroPad(static_cast<std::int32_t>(s / 3600u), 2) + ":" +
         ZeroPad(static_cast<std::int32_t>((s / 60u) % 60u), 2) + ":" +
         ZeroPad(static_cast<std::int32_t>(s % 60u), 2);
}

char* PutDateText(char* out, std::uint32_t seconds) {
  const DayMonthYear date = DateOf(seconds);
  out = PutDigits(out, date.day, 2);
  *out++ = '/';
  out = PutDigits(out, date.month, 2);
  *out++ = '/';
  return PutDigits(out, date.year, 4);
}

char* PutTimeText(char* out, std::uint32_t seconds) {
  const std::uint32_t s = seconds % 86400u;
  out = PutDigits(out, s / 3600u, 2);
  *out++ = ':';
  out = PutDigits(out, (s / 60u) % 60u, 2);
  *out++ = ':';
  return PutDigits(out, s % 60u, 2);
}

void AppendDateText(std::string& out, std::uint32_t seconds) {
  char text[10];
  out.append(text, static_cast<std::size_t>(PutDateText(text, seconds) - text));
}

void AppendTimeText(std::string& out, std::uint32_t seconds) {
  char text[8];
  out.append(text, static_cast<std::size_t>(PutTimeText(text, seconds) - text));
}

}  // namespace trel
