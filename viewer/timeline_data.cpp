// SPDX-License-Identifier: MIT
#include "viewer/timeline_data.h"

#include <algorithm>
#include <bitset>
#include <string_view>

#include "core/datafile/export_rows.h"

namespace trel::viewer {
namespace {

constexpr std::uint32_t kMin = 60;
constexpr std::uint32_t kHour = 3600;
constexpr std::uint32_t kDay = 86400;

}  // namespace

// Must stay sorted from fine to coarse: Rebin() takes the first step that fits and treats the last
// as its fallback. Widths must differ, since a step is looked up by its seconds. The formats get
// coarser with the bins, as a time of day says nothing on bins of a day or more.
const std::array<BinStep, 14> kBinSteps = {{
    {kMin, "1 minute", "HH:mm"},
    {5 * kMin, "5 minutes", "HH:mm"},
    {15 * kMin, "15 minutes", "ddd HH:mm"},
    {30 * kMin, "30 minutes", "ddd HH:mm"},
    {kHour, "1 hour", "ddd d MMM HH:mm"},
    {3 * kHour, "3 hours", "ddd d MMM HH:mm"},
    {6 * kHour, "6 hours", "d MMM HH:mm"},
    {12 * kHour, "12 hours", "d MMM yyyy"},
    {kDay, "1 day", "d MMM yyyy"},
    {7 * kDay, "1 week", "d MMM yyyy"},
    {30 * kDay, "30 days", "MMM yyyy"},
    {91 * kDay, "91 days", "MMM yyyy"},
    {365 * kDay, "365 days", "yyyy"},
    {5 * 365 * kDay, "5 years", "yyyy"},
}};

// The names are searched once, on the first call, and later calls only read a bit; this runs for
// every record binned. Codes below 0xE000 are never alarms.
bool IsAlarmCode(std::uint16_t code) {
  static const std::bitset<0x10000> kAlarms = [] {
    std::bitset<0x10000> alarms;
    // The counter is wider than 16 bits, or it would wrap after 0xFFFF and the loop would not end.
    for (unsigned c = 0xE000; c <= 0xFFFF; ++c) {
      const std::string_view name = RecordName(static_cast<std::uint16_t>(c));
      alarms[c] = name.find("Alarm") != std::string_view::npos;
    }
    return alarms;
  }();
  return kAlarms[code];
}

// Fills `count` bins from `origin` for one view. A null filter counts every record with a time in
// the span. `seconds` must not be zero.
TimelineBins BinView(const EntryIndex& entries, const TimeOrdering& order,
                     const std::vector<int>& laneBits, const RecordFilter* filter,
                     std::uint64_t origin, std::uint32_t seconds, std::size_t count) {
  TimelineBins b;
  b.seconds = seconds;
  b.origin = origin;
  b.counts.assign(count, {});
  b.marks.assign(count, 0);
  b.lanes.assign(laneBits.size(), std::vector<std::uint8_t>(count));
  // Family to slot, worked out once instead of searched for with every record.
  std::array<std::uint8_t, 8> slot{};
  for (std::size_t f = 0; f < slot.size(); ++f) {
    slot[f] = static_cast<std::uint8_t>(FamilySlot(static_cast<RecordFamily>(f)));
  }
  const std::uint64_t end = origin + std::uint64_t{seconds} * count;  // exclusive
  // Lane states by the last sample seen in each bin, in time order of bins.
  std::vector<std::int64_t> sampleBin(laneBits.size(), -1);
  const auto take = [&](const PackedEntry& e, std::size_t index) {
    if (!e.Has(kHasTime) || e.timestamp() < origin || e.timestamp() >= end) {
      return;
    }
    // Below count, because times at or past the end were turned away above.
    const std::size_t bin = (e.timestamp() - origin) / seconds;
    // The lanes are filled before the filter is asked, so the signals look the same whatever
    // records the table shows.
    if (StatusInputsHeld(e)) {
      for (std::size_t lane = 0; lane < laneBits.size(); ++lane) {
        b.lanes[lane][bin] |= ((e.extent >> laneBits[lane]) & 1) != 0 ? kLaneHigh : kLaneLow;
      }
    }
    if (filter != nullptr && !filter->Matches(e, index)) {
      return;
    }
    ++b.counts[bin][slot[static_cast<std::size_t>(e.family()) & 7]];
    b.marks[bin] |= static_cast<std::uint8_t>((e.Has(kDuress) ? kMarkDuress : 0) |
                                              (IsAlarmCode(e.code) ? kMarkAlarm : 0));
  };
  std::size_t hint = 0;
  // With entries sorted by time within each run, two binary searches per run find the view, and
  // only its entries are read. Any other order needs the full scan below.
  if (order.runs.size() > 1 || order.inFileOrder()) {
    // Sorted runs (or the file itself): only the entries of the view.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs = order.runs;
    // File order without runs is treated as one run over the whole index.
    if (runs.empty()) {
      runs.emplace_back(0, static_cast<std::uint32_t>(entries.size()));
    }
    // Finds the first index in [lo, hi) whose key is not less than `key`, or hi if there is none.
    const auto lowerBound = [&](std::uint32_t lo, std::uint32_t hi, std::uint64_t key) {
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (TimeKey(entries.Packed(mid, hint)) < key) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      return lo;
    };
    for (const auto& [first, last] : runs) {
      // A time key is the timestamp plus one, with 0 for entries without a time. A view from 960
      // to 2040 therefore takes the keys 961 to 2040, and untimed entries fall out even when the
      // origin is 0.
      const std::uint32_t from = lowerBound(first, last, origin + 1);
      const std::uint32_t to = lowerBound(from, last, end + 1);
      for (std::uint32_t i = from; i < to; ++i) {
        take(entries.Packed(i, hint), i);
      }
    }
  } else {
    for (const auto& block : entries.blocks()) {
      for (std::size_t k = 0; k < block->entries.size(); ++k) {
        take(block->entries[k], block->first + k);
      }
    }
  }
  for (const auto& bin : b.counts) {
    std::uint32_t sum = 0;
    for (const std::uint32_t c : bin) {
      sum += c;
    }
    // The tallest bin over all families together, which sets the scale of the stacked histogram.
    b.maxCount = std::max(b.maxCount, sum);
  }
  // A bin without a sample keeps the state of the one before it.
  for (auto& states : b.lanes) {
    // A bin holding both levels does not tell which came last, so the level from before it is
    // carried on: low, both, empty becomes low, both, low. Bins ahead of the first sample stay 0
    // and are not drawn.
    std::uint8_t last = 0;
    for (std::uint8_t& s : states) {
      if (s == 0) {
        s = last;
      } else {
        last = (s & kLaneHigh) != 0 && (s & kLaneLow) == 0   ? kLaneHigh
               : (s & kLaneLow) != 0 && (s & kLaneHigh) == 0 ? kLaneLow
                                                             : last;
      }
    }
  }
  return b;
}

// The inverse of kRowFamilies: the position found is the index into a bin's counts.
int FamilySlot(RecordFamily family) {
  for (std::size_t i = 0; i < kRowFamilies.size(); ++i) {
    if (kRowFamilies[i] == family) {
      return static_cast<int>(i);
    }
  }
  return kFamilySlots - 1;  // fillers get no row and never come here
}

namespace {

// `forEach(fn)` calls fn(timeKey, family, marks) for every entry in file order;
// `forEachSample(fn)` fn(sample) for every status record's inputs in file
// order.
template <typename Entries, typename Samples>
TimelineData Bin(const Entries& forEach, const Samples& forEachSample, std::uint32_t first,
                 std::uint32_t last) {
  // Bins the whole file once per step, so that the widget can change width without reading records
  // again. `first` and `last` must enclose every time passed in, because bin indices are not
  // checked.
  TimelineData data;
  data.first = first;
  // Never before first, which keeps the bin count below from wrapping.
  data.last = std::max(first, last);
  // An input that is never high in the file gets no lane; one that is high even once does.
  std::uint8_t seen = 0;
  forEachSample([&](const StatusSample& s) { seen |= s.inputs; });
  for (int bit = 0; bit < 8; ++bit) {
    if (((seen >> bit) & 1) != 0) {
      data.laneBits.push_back(bit);
    }
  }
  std::array<std::uint8_t, 8> slot{};
  for (std::size_t f = 0; f < slot.size(); ++f) {
    slot[f] = static_cast<std::uint8_t>(FamilySlot(static_cast<RecordFamily>(f)));
  }
  for (const BinStep& step : kBinSteps) {
    // Bins start at multiples of their width. For times 1000 to 5000 in bins of 300, the origin is
    // 900 and (5000 - 900) / 300 + 1 gives 14 bins.
    const std::uint64_t origin = data.first / step.seconds * std::uint64_t{step.seconds};
    const std::uint64_t bins = (data.last - origin) / step.seconds + 1;
    // Steps too fine for the span are left out, but the coarsest is always kept, so there is at
    // least one step to show.
    if (bins > kMaxBins && &step != &kBinSteps.back()) {
      continue;
    }
    TimelineBins& b = data.steps.emplace_back();
    b.seconds = step.seconds;
    b.origin = origin;
    b.counts.assign(static_cast<std::size_t>(bins), {});
    const auto base = static_cast<std::uint32_t>(origin);
    b.marks.assign(static_cast<std::size_t>(bins), 0);
    forEach([&](std::uint64_t key, RecordFamily family, std::uint8_t mark) {
      // Key 0 marks an entry without a time, which has no bin; the others carry their timestamp
      // plus one.
      if (key != 0) {
        const auto t = static_cast<std::uint32_t>(key - 1);
        const std::size_t bin = (t - base) / step.seconds;
        ++b.counts[bin][slot[static_cast<std::size_t>(family) & 7]];
        b.marks[bin] |= mark;
      }
    });
    for (const auto& bin : b.counts) {
      std::uint32_t sum = 0;
      for (const std::uint32_t c : bin) {
        sum += c;
      }
      b.maxCount = std::max(b.maxCount, sum);
    }
    // Lanes: each sample holds until the next; samples that run back in
    // time mark their own bin and carry nothing backwards.
    b.lanes.assign(data.laneBits.size(), std::vector<std::uint8_t>(static_cast<std::size_t>(bins)));
    for (std::size_t lane = 0; lane < data.laneBits.size(); ++lane) {
      std::vector<std::uint8_t>& states = b.lanes[lane];
      std::int64_t lastBin = -1;
      std::uint8_t lastState = 0;
      // Runs through the samples again for each lane and step, carrying only the last bin and
      // level along.
      forEachSample([&](const StatusSample& s) {
        const auto bin = static_cast<std::int64_t>((s.timestamp - base) / step.seconds);
        const std::uint8_t state =
            ((s.inputs >> data.laneBits[lane]) & 1) != 0 ? kLaneHigh : kLaneLow;
        // Fills the bins between two samples with the older level, once there is one. After high
        // in bin 2, a low sample in bin 5 makes 3 and 4 high and 5 low.
        for (std::int64_t k = lastBin + 1; lastBin >= 0 && k < bin; ++k) {
          states[static_cast<std::size_t>(k)] |= lastState;
        }
        // Or-ed in, so two levels in the same bin leave both bits set and are drawn as a filled
        // bar.
        states[static_cast<std::size_t>(bin)] |= state;
        if (bin >= lastBin) {
          lastBin = bin;
          lastState = state;
        }
      });
    }
  }
  return data;
}

}  // namespace

// Wraps the two walks over the index blocks as callables, so both overloads share Bin(). They are
// called repeatedly and must give the same entries each time.
TimelineData BuildTimeline(const EntryIndex& entries, std::uint32_t first, std::uint32_t last) {
  const auto forEach = [&](const auto& fn) {
    for (const auto& block : entries.blocks()) {
      for (const PackedEntry& e : block->entries) {
        fn(TimeKey(e), e.family(),
           static_cast<std::uint8_t>((e.Has(kDuress) ? kMarkDuress : 0) |
                                     (IsAlarmCode(e.code) ? kMarkAlarm : 0)));
      }
    }
  };
  const auto forEachSample = [&](const auto& fn) {
    for (const auto& block : entries.blocks()) {
      for (const PackedEntry& e : block->entries) {
        if (StatusInputsHeld(e)) {
          fn(StatusSample{e.timestamp(), e.extent});
        }
      }
    }
  };
  return Bin(forEach, forEachSample, first, last);
}

// The same from plain vectors. The samples come separately here and must be in file order, as each
// level is held until the next sample.
TimelineData BuildTimeline(const std::vector<IndexEntry>& entries,
                           const std::vector<StatusSample>& samples, std::uint32_t first,
                           std::uint32_t last) {
  const auto forEach = [&](const auto& fn) {
    for (const IndexEntry& e : entries) {
      fn(TimeKey(e), e.family,
         static_cast<std::uint8_t>((e.Has(kDuress) ? kMarkDuress : 0) |
                                   (IsAlarmCode(e.code) ? kMarkAlarm : 0)));
    }
  };
  const auto forEachSample = [&](const auto& fn) {
    for (const StatusSample& s : samples) {
      fn(s);
    }
  };
  return Bin(forEach, forEachSample, first, last);
}

}  // namespace trel::viewer
