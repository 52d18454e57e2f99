// SPDX-License-Identifier: MIT
#include "viewer/timeline_data.h"

#include <algorithm>

namespace trel::viewer {
namespace {

constexpr std::uint32_t kMin = 60;
constexpr std::uint32_t kHour = 3600;
constexpr std::uint32_t kDay = 86400;

}  // namespace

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

int FamilySlot(RecordFamily family) {
  for (std::size_t i = 0; i < kRowFamilies.size(); ++i) {
    if (kRowFamilies[i] == family) {
      return static_cast<int>(i);
    }
  }
  return kFamilySlots - 1;  // fillers get no row and never come here
}

namespace {

// `forEach(fn)` calls fn(timeKey, family) for every entry in file order;
// `forEachSample(fn)` fn(sample) for every status record's inputs in file
// order.
template <typename Entries, typename Samples>
TimelineData Bin(const Entries& forEach, const Samples& forEachSample, std::uint32_t first,
                 std::uint32_t last) {
  TimelineData data;
  data.first = first;
  data.last = std::max(first, last);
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
    const std::uint64_t origin = data.first / step.seconds * std::uint64_t{step.seconds};
    const std::uint64_t bins = (data.last - origin) / step.seconds + 1;
    if (bins > kMaxBins && &step != &kBinSteps.back()) {
      continue;
    }
    TimelineBins& b = data.steps.emplace_back();
    b.seconds = step.seconds;
    b.origin = origin;
    b.counts.assign(static_cast<std::size_t>(bins), {});
    const auto base = static_cast<std::uint32_t>(origin);
    forEach([&](std::uint64_t key, RecordFamily family) {
      if (key != 0) {
        const auto t = static_cast<std::uint32_t>(key - 1);
        ++b.counts[(t - base) / step.seconds][slot[static_cast<std::size_t>(family) & 7]];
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
      forEachSample([&](const StatusSample& s) {
        const auto bin = static_cast<std::int64_t>((s.timestamp - base) / step.seconds);
        const std::uint8_t state =
            ((s.inputs >> data.laneBits[lane]) & 1) != 0 ? kLaneHigh : kLaneLow;
        for (std::int64_t k = lastBin + 1; lastBin >= 0 && k < bin; ++k) {
          states[static_cast<std::size_t>(k)] |= lastState;
        }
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

TimelineData BuildTimeline(const EntryIndex& entries, const std::vector<std::uint8_t>& inputs,
                           std::uint32_t first, std::uint32_t last) {
  const auto forEach = [&](const auto& fn) {
    for (const auto& block : entries.blocks()) {
      for (const PackedEntry& e : block->entries) {
        fn(TimeKey(e), e.family());
      }
    }
  };
  const auto forEachSample = [&](const auto& fn) {
    std::size_t i = 0;
    for (const auto& block : entries.blocks()) {
      for (const PackedEntry& e : block->entries) {
        if (StatusInputsHeld(e) && i < inputs.size()) {
          fn(StatusSample{e.timestamp(), inputs[i]});
        }
        ++i;
      }
    }
  };
  return Bin(forEach, forEachSample, first, last);
}

TimelineData BuildTimeline(const std::vector<IndexEntry>& entries,
                           const std::vector<StatusSample>& samples, std::uint32_t first,
                           std::uint32_t last) {
  const auto forEach = [&](const auto& fn) {
    for (const IndexEntry& e : entries) {
      fn(TimeKey(e), e.family);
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
