// SPDX-License-Identifier: MIT
// The working-week log: five shifts of a delivery vehicle with a
// refrigerated body. Records are laid out by the generator's own knowledge
// of the format (RecordLength), never by the core's tables.
#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "tools/generator/generator.h"
#include "tools/generator/rng.h"

namespace trel::gen {
namespace {

constexpr std::uint32_t kMinute = 60;
constexpr std::uint32_t kHour = 3600;
constexpr std::uint32_t kDay = 86400;
constexpr std::uint32_t kWeek = 7 * kDay;

// Digital inputs of the status records.
constexpr std::uint8_t kIgnition = 0x01;
constexpr std::uint8_t kDoor = 0x02;
constexpr std::uint8_t kReefer = 0x04;

// Codes, by what they say (names from the record tables).
enum Code : std::uint16_t {
  kLogInOdometer = 0xE012,   // "Log in Good with odometer"
  kLogOutOdometer = 0xE016,  // "Log out with odometer"
  kSpeedingStart = 0xE002,
  kSpeedingEnd = 0xE040,
  kIdle = 0xE00C,
  kMovingAgain = 0xE00E,
  kRestTime = 0xE034,  // "Driver rest time"
  kTkConnection = 0xE202,
  kTkDisconnection = 0xE204,
  kTkTimedLog = 0xE206,
  kTkAlarm = 0xE208,  // "Alarm:", the door alarm
  kTkUnitId = 0xE20A,
  kTkSetPoint = 0xE20E,
  kTkStatus = 0xE220,     // computed form, 16 bytes
  kGpsPosition = 0xE300,  // "GPS Position without speed"
  kOdometer = 0xE307,
  kEngineStart = 0xE308,
  kEngineStop = 0xE309,
  kEnterRegion = 0xE310,
  kExitRegion = 0xE311,
  kPowerOn = 0xE325,
  kPowerOff = 0xE326,
  kDigitalInputs = 0xE340,  // "Current Digital Input", 2 * count + 16 bytes
  kDoorOpened = 0xE371,     // "Digital Input 1 Low to High"
  kDoorClosed = 0xE391,     // "Digital Input 1 High to Low"
};

class WeekWriter {
 public:
  WeekWriter(std::uint32_t seed, std::size_t size) : rng_(seed), size_(size) {
    odometer_ = 120000 + rng_.Below(80000);
    duressNumber_ = 700000 + rng_.Below(100000);
  }

  // Writes shifts on the weekdays from the day of `firstMidnight` on: seven
  // days (size 0), or until the size is reached. Nothing after `end`, when
  // given: the log stops there. Gives the number of shifts begun.
  std::size_t Write(std::uint32_t firstMidnight, std::optional<std::uint32_t> end) {
    end_ = end;
    std::size_t shifts = 0;
    for (std::uint32_t day = firstMidnight; !full_; day += kDay) {
      if (size_ == 0 && day >= firstMidnight + kWeek) {
        break;
      }
      if (end_ && day > *end_) {
        break;
      }
      if (IsWeekday(day)) {
        Shift(day, shifts == 0);
        ++shifts;
      }
    }
    return shifts;
  }

  Log Finish() {
    if (size_ != 0) {
      log_.bytes.resize(size_, 0);  // the tail: fillers
    }
    return std::move(log_);
  }

  // Monday to Friday (1 January 1970 was a Thursday).
  static bool IsWeekday(std::uint32_t time) {
    const std::uint32_t weekday = (time / kDay + 4) % 7;  // 0 Sunday
    return weekday >= 1 && weekday <= 5;
  }

 private:
  void Shift(std::uint32_t midnight, bool first) {
    now_ = std::max(now_, midnight + 6 * kHour + rng_.Below(90) * kMinute + rng_.Below(60));
    const std::uint32_t end = now_ + 8 * kHour + rng_.Below(120) * kMinute;
    inputs_ = kIgnition;
    Put(kPowerOn);
    PutDigitalInputs();
    Put(kLogInOdometer, rng_.Below(40) == 0, Odometer());
    Step(1);
    Put(kEngineStart);
    Put(kTkConnection);
    if (first) {
      Put(kTkUnitId);
    }
    inputs_ |= kReefer;
    if (rng_.Below(3) == 0) {
      Put(kTkSetPoint);
    }
    Put(kExitRegion);  // leaves the depot
    bool rested = false;
    while (!full_ && now_ < end) {
      Drive(25 + rng_.Below(45));
      if (!rested && now_ > end - 4 * kHour) {
        Put(kRestTime);
        Step(30);
        rested = true;
      }
      Stop(5 + rng_.Below(15));
    }
    Put(kEnterRegion);  // back at the depot
    Put(kOdometer);
    Put(kEngineStop);
    inputs_ = 0;  // ignition and refrigeration off
    Step(1);
    PutStatus();
    Put(kTkDisconnection);
    Put(kLogOutOdometer, false, Odometer());
    Put(kPowerOff);
  }

  // Minutes of driving: status records every few minutes, positions and
  // the controller's data log now and then, sometimes a speeding spell.
  void Drive(std::uint32_t minutes) {
    const std::uint32_t until = now_ + minutes * kMinute;
    const std::uint32_t speedingAt = rng_.Below(3) == 0 ? rng_.Below(minutes) : minutes;
    std::uint32_t minute = 0;
    bool speeding = false;
    while (!full_ && now_ < until) {
      const std::uint32_t step = 6 + rng_.Below(6);
      Step(step);
      minute += step;
      odometer_ += step * (50 + rng_.Below(40)) / 60;
      PutStatus();
      if (!speeding && minute >= speedingAt && minute < minutes) {
        Put(kSpeedingStart, false, 100 + rng_.Below(30));
        speeding = true;
      } else if (speeding && rng_.Below(2) == 0) {
        Put(kSpeedingEnd, false, 80 + rng_.Below(10));
        speeding = false;
      }
      if (rng_.Below(8) == 0) {
        Put(kGpsPosition);
      }
      if (rng_.Below(8) == 0) {
        Put(kTkTimedLog);
        Put(kTkStatus);
      }
    }
    if (speeding) {
      Put(kSpeedingEnd, false, 80 + rng_.Below(10));
    }
  }

  // A delivery stop: the engine idles, the cargo door opens (the
  // controller raises its door alarm, sometimes with a duress receipt
  // number) and closes again.
  void Stop(std::uint32_t minutes) {
    Put(kIdle);
    Step(1);
    inputs_ |= kDoor;
    Put(kDoorOpened);
    Put(kTkAlarm, rng_.Below(6) == 0);
    const std::uint32_t until = now_ + minutes * kMinute;
    while (!full_ && now_ < until) {
      Step(4 + rng_.Below(4));
      PutStatus();
    }
    inputs_ &= static_cast<std::uint8_t>(~kDoor);
    Put(kDoorClosed);
    Step(1);
    Put(kMovingAgain);
  }

  void Step(std::uint32_t minutes) { now_ += minutes * kMinute + rng_.Below(20); }

  std::uint32_t Odometer() const { return odometer_; }

  void PutStatus() {
    std::array<std::uint8_t, 21> r{};
    r[0] = static_cast<std::uint8_t>(0x9C + rng_.Below(4));
    PutTime(r.data() + 1);
    r[17] = inputs_;
    r[18] = (inputs_ & kReefer) != 0 ? 0x01 : 0x00;  // output: reefer relay
    latched_ |= inputs_;
    r[19] = latched_;
    r[20] = 0;
    Emit(r.data(), r.size(), r[0], false);
  }

  void PutDigitalInputs() {
    std::array<std::uint8_t, 18> r{};
    r[0] = kDigitalInputs >> 8;
    r[1] = kDigitalInputs & 0xFF;
    PutTime(r.data() + 2);
    r[15] = 1;  // one input word follows
    r[16] = inputs_;
    Emit(r.data(), r.size(), kDigitalInputs, false);
  }

  // A two-byte-code record of a fixed length; `value` goes to the first
  // payload bytes of event and TK records (odometer, speed).
  void Put(std::uint16_t code, bool duress = false, std::uint32_t value = 0) {
    std::array<std::uint8_t, 64> r{};
    const std::uint16_t c = duress ? static_cast<std::uint16_t>(code | 1u) : code;
    r[0] = static_cast<std::uint8_t>(c >> 8);
    r[1] = static_cast<std::uint8_t>(c);
    PutTime(r.data() + 2);
    const std::uint32_t length = RecordLength(r.data(), r.size());
    if (length == 0 || length > r.size()) {
      throw std::logic_error("working week: a code without a short fixed length");
    }
    std::size_t payload = 22;
    if (duress) {
      PutU32(r.data() + 22, duressNumber_++);
      payload += 4;
    }
    if ((c >> 8) == 0xE0 || (c >> 8) == 0xE2) {
      for (std::size_t i = 0; i < 4 && payload + i < length; ++i) {
        r[payload + i] = static_cast<std::uint8_t>(value >> (8 * i));
      }
    }
    Emit(r.data(), length, c, duress);
  }

  void PutTime(std::uint8_t* at) const { PutU32(at, now_); }
  static void PutU32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      at[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }

  void Emit(const std::uint8_t* bytes, std::size_t length, std::uint16_t code, bool duress) {
    if (full_ || (size_ != 0 && log_.bytes.size() + length > size_) || (end_ && now_ > *end_)) {
      full_ = true;
      return;
    }
    Record rec;
    rec.start = static_cast<std::uint32_t>(log_.bytes.size());
    rec.length = static_cast<std::uint32_t>(length);
    rec.code = code;
    rec.family = FamilyOfCode(code);
    rec.duress = duress;
    log_.records.push_back(rec);
    log_.bytes.insert(log_.bytes.end(), bytes, bytes + length);
  }

  static Family FamilyOfCode(std::uint16_t code) {
    if (code < 0x100) {
      return Family::Status;
    }
    switch (code >> 8) {
      case 0xE0:
        return Family::Event;
      case 0xE2:
        return (code & 0xFF) < 0x20 ? Family::TkTable : Family::TkComputed;
      default:
        return code == kDigitalInputs ? Family::ExtComputed : Family::ExtFixed;
    }
  }

  Rng rng_;
  std::size_t size_;
  Log log_;
  bool full_ = false;
  std::optional<std::uint32_t> end_;
  std::uint32_t now_ = 0;
  std::uint32_t odometer_ = 0;
  std::uint32_t duressNumber_ = 0;
  std::uint8_t inputs_ = 0;
  std::uint8_t latched_ = 0;
};

}  // namespace

Log WorkingWeekWithRecords(std::uint32_t seed, std::size_t size) {
  return WorkingWeekFrom(seed, size, kWorkingWeekStart);
}

Bytes WorkingWeekLog(std::uint32_t seed, std::size_t size) {
  return WorkingWeekWithRecords(seed, size).bytes;
}

Log WorkingWeekFrom(std::uint32_t seed, std::size_t size, std::uint32_t start) {
  WeekWriter writer(seed, size);
  writer.Write(start - start % kDay, std::nullopt);
  return writer.Finish();
}

Log WorkingWeekEndingAt(std::uint32_t seed, std::size_t size, std::uint32_t end) {
  const std::uint32_t today = end - end % kDay;
  std::uint32_t first = today - 6 * kDay;
  if (size != 0) {
    // As many weekdays back as the shifts that fill the size when nothing
    // stops them; the shifts are the same whatever their dates.
    const std::size_t shifts = WeekWriter(seed, size).Write(kWorkingWeekStart, std::nullopt);
    std::size_t weekdays = 0;
    for (first = today; first >= kDay; first -= kDay) {
      weekdays += WeekWriter::IsWeekday(first) ? 1 : 0;
      if (weekdays >= shifts) {
        break;
      }
    }
  }
  WeekWriter writer(seed, size);
  writer.Write(first, end);
  return writer.Finish();
}

}  // namespace trel::gen
