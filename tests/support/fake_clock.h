// SPDX-License-Identifier: MIT
// The one clock of the tests: it starts at 14 July 2003 09:05:33 (or where
// the test says) and moves only when the test moves it.
#pragma once

#include "core/datafile/datetime.h"
#include "core/datafile/io.h"

namespace trel::test {

class FakeClock : public Clock {
 public:
  FakeClock() : now_(EncodeDateTime({2003, 7, 14, 9, 5, 33, 0})) {}
  explicit FakeClock(double dateTime) : now_(dateTime) {}

  [[nodiscard]] double Now() const override { return now_; }
  void Set(const CivilTime& t) { now_ = EncodeDateTime(t); }
  void SetNow(double dateTime) { now_ = dateTime; }
  void AdvanceMs(double ms) { now_ += ms / 86400000.0; }
  void AdvanceSeconds(double seconds) { now_ += seconds / 86400.0; }

 private:
  double now_;
};

}  // namespace trel::test
