// SPDX-License-Identifier: MIT
// The date-time form of the data file header and of the download's clock:
// a double count of days since 30 December 1899 00:00, the time of day as
// the fraction, in local wall-clock time.
#pragma once

namespace trel {

struct CivilTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

double EncodeDateTime(const CivilTime& t);
// Splits a date-time into its fields; the inverse of EncodeDateTime to the
// millisecond.
CivilTime DecodeDateTime(double dateTime);

}  // namespace trel
