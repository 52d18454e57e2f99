// SPDX-License-Identifier: MIT
#include "viewer/record_filter.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <thread>

#include "core/datafile/export.h"
#include "core/datafile/text_format.h"
#include "core/datafile/threads.h"

namespace trel::viewer {
namespace {

constexpr std::size_t kParallelFrom = 1u << 18;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool Contains(std::string_view haystack, const std::string& lowerNeedle) {
  return Lower(haystack).find(lowerNeedle) != std::string::npos;
}

}  // namespace

RecordFilter::RecordFilter(const FilterSpec& spec) : spec_(spec) {
  std::string needle = Lower(spec_.text);
  needle.erase(0, needle.find_first_not_of(' '));
  needle.erase(needle.find_last_not_of(' ') + 1);
  spec_.text = needle;
  if (needle.empty()) {
    return;
  }
  std::string codeNeedle = needle;
  if (codeNeedle.rfind("0x", 0) == 0) {
    codeNeedle.erase(0, 2);
  }
  const auto judge = [&](unsigned code) {
    std::string hex;
    AppendHex(hex, code, 4);
    const auto c = static_cast<std::uint16_t>(code);
    codeMatches_[code] =
        (!codeNeedle.empty() && Contains(hex, codeNeedle)) || Contains(RecordName(c), needle);
  };
  for (unsigned code = 0; code < 0x100; ++code) {
    judge(code);
  }
  for (unsigned code = 0xE000; code <= 0xFFFF; ++code) {
    judge(code);
  }
}

bool RecordFilter::Matches(const PackedEntry& e) const {
  if (!spec_.families[static_cast<std::size_t>(e.family())]) {
    return false;
  }
  if (spec_.duressOnly && !e.Has(kDuress)) {
    return false;
  }
  if (spec_.time &&
      (!e.Has(kHasTime) || e.timestamp() < spec_.time->from || e.timestamp() > spec_.time->to)) {
    return false;
  }
  if (!spec_.text.empty()) {
    // A stop row without a code (a block error) has nothing to match.
    if ((e.Has(kStop) && e.noBytes()) || !codeMatches_[e.code]) {
      return false;
    }
  }
  return true;
}

bool RecordFilter::Matches(const IndexEntry& e) const {
  PackedEntry p;
  p.SetTimestamp(e.timestamp);
  p.code = e.code;
  p.extent = static_cast<std::uint8_t>(std::min<unsigned>(e.extent, PackedEntry::kLongExtent));
  p.bits = static_cast<std::uint8_t>((e.flags & 0x0F) | (static_cast<unsigned>(e.family) & 7) << 4);
  return Matches(p);
}

namespace {

// Runs the parts on a few threads (the first on the caller's) twice: once
// to count each part's rows, then to write them into their places, so that
// no part's rows are held twice.
// `part(p, row)` calls row(i) for each entry i part p shows, in order.
// `every`: set (and nothing kept) when every one of `n` entries is shown in
// file order (`fileOrder`).
template <typename Part>
std::vector<std::uint32_t> InParts(std::size_t parts, const Part& part, std::size_t n,
                                   bool fileOrder, bool* every) {
  const auto onThreads = [parts](const std::function<void(std::size_t)>& job) {
    std::vector<std::thread> helpers;
    for (std::size_t p = 1; p < parts; ++p) {
      helpers.emplace_back(job, p);
    }
    job(0);
    for (std::thread& t : helpers) {
      t.join();
    }
  };
  std::vector<std::size_t> counts(parts + 1);
  onThreads([&](std::size_t p) {
    std::size_t n = 0;
    part(p, [&n](std::uint32_t) { ++n; });
    counts[p + 1] = n;
  });
  for (std::size_t p = 1; p <= parts; ++p) {
    counts[p] += counts[p - 1];
  }
  if (every != nullptr) {
    *every = fileOrder && counts[parts] == n;
    if (*every) {
      return {};
    }
  }
  std::vector<std::uint32_t> rows(counts[parts]);
  onThreads([&](std::size_t p) {
    std::uint32_t* out = rows.data() + counts[p];
    part(p, [&out](std::uint32_t i) { *out++ = i; });
  });
  return rows;
}

// The time order of sorted runs, merged: ties go to the earlier run (the
// file order), the other way round when descending. Each part takes the
// keys from its split to the next, so the parts join in order.
std::vector<std::uint32_t> MergeRuns(
    const EntryIndex& entries, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs,
    const RecordFilter& filter, const FilterSpec& spec, bool descending, std::size_t parts) {
  // A time range shows keys [from + 1, to + 1] only: the rest is not walked.
  const std::uint64_t lowest = spec.time ? std::uint64_t{spec.time->from} + 1 : 0;
  const std::uint64_t highest =
      spec.time ? std::uint64_t{spec.time->to} + 2 : std::numeric_limits<std::uint64_t>::max();
  const auto keyAt = [&](std::uint32_t i, std::size_t& hint) {
    return TimeKey(entries.Packed(i, hint));
  };
  // The first entry of `run` with a key >= k.
  const auto lowerBound = [&](const std::pair<std::uint32_t, std::uint32_t>& run, std::uint64_t k) {
    std::uint32_t lo = run.first;
    std::uint32_t hi = run.second;
    std::size_t hint = 0;
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (keyAt(mid, hint) < k) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  };
  // Splits at the keys of the longest run, which stand for the whole.
  std::size_t longest = 0;
  for (std::size_t r = 1; r < runs.size(); ++r) {
    if (runs[r].second - runs[r].first > runs[longest].second - runs[longest].first) {
      longest = r;
    }
  }
  std::vector<std::uint64_t> splits = {lowest};
  {
    std::size_t hint = 0;
    const auto& run = runs[longest];
    for (std::size_t p = 1; p < parts; ++p) {
      const std::uint32_t at =
          run.first + static_cast<std::uint32_t>(std::uint64_t{run.second - run.first} * p / parts);
      splits.push_back(std::min(highest, std::max(splits.back(), keyAt(at, hint))));
    }
    splits.push_back(highest);
  }
  const auto part = [&](std::size_t p, const auto& row) {
    // Descending: the last key range first.
    const std::size_t range = descending ? parts - 1 - p : p;
    const std::uint64_t from = splits[range];
    const std::uint64_t to = splits[range + 1];
    struct Head {
      std::uint32_t at;   // next position (ascending) or one past it (descending)
      std::uint32_t end;  // the bound to stop at
      std::size_t hint;
    };
    std::vector<Head> heads;
    for (const auto& run : runs) {
      const std::uint32_t a = lowerBound(run, from);
      const std::uint32_t b =
          to == std::numeric_limits<std::uint64_t>::max() ? run.second : lowerBound(run, to);
      heads.push_back(descending ? Head{b, a, 0} : Head{a, b, 0});
    }
    // (key, run) of each head, in a heap: the smallest first, or the
    // largest when descending; ties by run order.
    using Item = std::pair<std::uint64_t, std::size_t>;
    const auto later = [descending](const Item& x, const Item& y) {
      return descending ? x < y : x > y;
    };
    std::vector<Item> heap;
    const auto push = [&](std::size_t r) {
      Head& h = heads[r];
      if (h.at == h.end) {
        return;
      }
      const std::uint32_t i = descending ? h.at - 1 : h.at;
      heap.emplace_back(keyAt(i, h.hint), r);
      std::push_heap(heap.begin(), heap.end(), later);
    };
    for (std::size_t r = 0; r < heads.size(); ++r) {
      push(r);
    }
    std::size_t hint = 0;
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), later);
      const std::size_t r = heap.back().second;
      heap.pop_back();
      Head& h = heads[r];
      const std::uint32_t i = descending ? --h.at : h.at++;
      if (filter.Matches(entries.Packed(i, hint))) {
        row(i);
      }
      push(r);
    }
  };
  return InParts(parts, part, entries.size(), false, nullptr);
}

}  // namespace

std::vector<std::uint32_t> ApplyFilter(const EntryIndex& entries, const TimeOrdering& timeOrder,
                                       const FilterSpec& spec, SortKey key, bool descending,
                                       bool* every) {
  if (every != nullptr) {
    *every = false;
  }
  const RecordFilter filter(spec);
  const std::size_t n = entries.size();
  // A large index is filtered in parts on a few threads, so that the
  // window's thread waits a few milliseconds, not tens.
  const std::size_t parts = n < kParallelFrom ? 1 : std::size_t{PoolThreads(0, 4)};
  if (key == SortKey::Time && timeOrder.runs.size() > 1) {
    return MergeRuns(entries, timeOrder.runs, filter, spec, descending, parts);
  }
  const bool byTime = key == SortKey::Time && !timeOrder.order.empty();
  const auto part = [&](std::size_t p, const auto& row) {
    std::size_t hint = 0;
    for (std::size_t k = n * p / parts; k < n * (p + 1) / parts; ++k) {
      const std::size_t at = descending ? n - 1 - k : k;
      const auto i = byTime ? timeOrder.order[at] : static_cast<std::uint32_t>(at);
      if (filter.Matches(entries.Packed(i, hint))) {
        row(i);
      }
    }
  };
  return InParts(parts, part, n, !byTime && !descending, every);
}

std::vector<std::uint32_t> ApplyFilter(const std::vector<IndexEntry>& entries,
                                       const std::vector<std::uint32_t>& timeOrder,
                                       const FilterSpec& spec, SortKey key, bool descending) {
  TimeOrdering ordering;
  ordering.order = timeOrder;
  return ApplyFilter(EntryIndex(entries), ordering, spec, key, descending);
}

}  // namespace trel::viewer
