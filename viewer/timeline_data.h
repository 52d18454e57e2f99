// SPDX-License-Identifier: MIT
// What the timeline draws, binned once in the loader's worker thread: for
// every bin width from a minute to five years that gives a drawable number
// of bins over the file's span, the records per bin and family, and the
// state of each digital input of the status records per bin. The window's
// thread then only picks the width that suits its size.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "viewer/log_index.h"
#include "viewer/record_filter.h"

namespace trel::viewer {

struct BinStep {
  std::uint32_t seconds;
  const char* words;
  const char* labelFormat;  // QDateTime format of the axis labels
};
extern const std::array<BinStep, 14> kBinSteps;

inline constexpr std::size_t kMaxBins = 4096;
inline constexpr int kFamilySlots = static_cast<int>(kRowFamilies.size());

// Lane states of a bin: bit 0 the input was seen low, bit 1 seen high.
inline constexpr std::uint8_t kLaneLow = 1;
inline constexpr std::uint8_t kLaneHigh = 2;

struct TimelineBins {
  std::uint32_t seconds = 0;  // bin width
  std::uint64_t origin = 0;   // start of the first bin
  std::vector<std::array<std::uint32_t, kRowFamilies.size()>> counts;
  std::uint32_t maxCount = 0;  // the fullest bin
  // Per lane (as TimelineData::laneBits), per bin. A bin without a status
  // record keeps the state of the one before it.
  std::vector<std::vector<std::uint8_t>> lanes;
  // Per bin: kMarkDuress, kMarkAlarm where such a record falls in it.
  std::vector<std::uint8_t> marks;
};

inline constexpr std::uint8_t kMarkDuress = 1;
inline constexpr std::uint8_t kMarkAlarm = 2;
// Whether a code is an alarm's (its name says so).
bool IsAlarmCode(std::uint16_t code);

struct TimelineData {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::vector<int> laneBits;        // the digital inputs ever seen high
  std::vector<TimelineBins> steps;  // by growing width
};

// The slot of a family in kRowFamilies.
int FamilySlot(RecordFamily family);

// From the index: each entry's time and family, and the digital inputs of
// its status records.
TimelineData BuildTimeline(const EntryIndex& entries, std::uint32_t first, std::uint32_t last);
// `count` bins of `seconds` from `origin` over the entries the filter
// shows (all without one), for a view the precomputed steps do not have: a
// zoom, or the table's filter. Reads only the entries of the view where the
// time order is kept as runs.
TimelineBins BinView(const EntryIndex& entries, const TimeOrdering& order,
                     const std::vector<int>& laneBits, const RecordFilter* filter,
                     std::uint64_t origin, std::uint32_t seconds, std::size_t count);

// From whole entries and the inputs apart (tests, small files).
TimelineData BuildTimeline(const std::vector<IndexEntry>& entries,
                           const std::vector<StatusSample>& samples, std::uint32_t first,
                           std::uint32_t last);

}  // namespace trel::viewer
