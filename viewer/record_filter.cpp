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

// 262144 entries; below this ApplyFilter does all the work on the calling thread.
constexpr std::size_t kParallelFrom = 1u << 18;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Only the haystack is lowered here, so the needle must come in lower case. An empty needle is
// found in every string.
bool Contains(std::string_view haystack, const std::string& lowerNeedle) {
  return Lower(haystack).find(lowerNeedle) != std::string::npos;
}

}  // namespace

namespace {

// A code as the filter's words give it: hexadecimal, "0x" allowed.
std::optional<std::uint16_t> HexCode(std::string_view s) {
  if (s.rfind("0x", 0) == 0) {
    s.remove_prefix(2);
  }
  if (s.empty() || s.size() > 4) {
    return std::nullopt;
  }
  unsigned v = 0;
  for (const char c : s) {
    const int d = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
                  : c >= 'a' && c <= 'f'                           ? c - 'a' + 10
                                                                   : -1;
    if (d < 0) {
      return std::nullopt;
    }
    v = v * 16 + static_cast<unsigned>(d);
  }
  return static_cast<std::uint16_t>(v);
}

std::optional<std::uint64_t> Decimal(std::string_view s) {
  if (s.empty() || s.size() > 10) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  for (const char c : s) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
      return std::nullopt;
    }
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Every code a row can have: one-byte codes and the two-byte ones.
template <typename Fn>
void ForEachCode(const Fn& fn) {
  for (unsigned code = 0; code < 0x100; ++code) {
    fn(static_cast<std::uint16_t>(code));
  }
  for (unsigned code = 0xE000; code <= 0xFFFF; ++code) {
    fn(static_cast<std::uint16_t>(code));
  }
}

}  // namespace

RecordFilter::RecordFilter(const FilterSpec& spec, const EntryIndex* entries) : spec_(spec) {
  const std::string text = Lower(spec_.text);
  spec_.text.clear();
  std::vector<std::string> wrong;
  codeMatches_.set();
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) {
      break;
    }
    const std::size_t end = std::min(text.find(' ', start), text.size());
    at = end;
    std::string_view word(text.data() + start, end - start);
    const bool negated = word.size() > 1 && word.front() == '-';
    if (negated) {
      word.remove_prefix(1);
    }
    // Codes this word takes, as a rule over each code.
    const auto codes = [&](const auto& takes) {
      codeTerms_ = true;
      ForEachCode([&](std::uint16_t c) {
        if (takes(c) == negated) {
          codeMatches_[c] = false;
        }
      });
    };
    const std::size_t colon = word.find(':');
    const std::string_view key = colon == std::string_view::npos ? "" : word.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? word : word.substr(colon + 1);
    const std::string original(
        spec.text.size() >= end ? std::string_view(spec.text).substr(start, end - start) : word);
    if (colon == std::string_view::npos) {
      // A plain word: the name or the code's digits.
      std::string digits(word);
      if (digits.rfind("0x", 0) == 0) {
        digits.erase(0, 2);
      }
      const std::string needle(word);
      codes([&](std::uint16_t c) {
        std::string hex;
        AppendHex(hex, c, 4);
        return (!digits.empty() && Contains(hex, digits)) || Contains(RecordName(c), needle);
      });
    } else if (key == "code") {
      const std::size_t dash = value.find('-');
      const std::optional<std::uint16_t> lo = HexCode(value.substr(0, dash));
      const std::optional<std::uint16_t> hi =
          dash == std::string_view::npos ? lo : HexCode(value.substr(dash + 1));
      if (!lo || !hi || *hi < *lo) {
        wrong.push_back("\"" + original + "\": a code is up to four hexadecimal digits, a range " +
                        "two codes with \"-\" between, the lower first (code:E002-E041)");
        continue;
      }
      codes([&](std::uint16_t c) { return c >= *lo && c <= *hi; });
    } else if (key == "family") {
      std::optional<RecordFamily> family;
      std::string names;
      for (const RecordFamily f : kRowFamilies) {
        names += (names.empty() ? "" : ", ") + std::string(FamilyName(f));
        if (value == FamilyName(f)) {
          family = f;
        }
      }
      if (!family) {
        wrong.push_back("\"" + original + "\": the families are " + names);
        continue;
      }
      std::bitset<8> only;
      only[static_cast<std::size_t>(*family)] = true;
      families_ &= negated ? ~only : only;
    } else if (key == "duress") {
      const std::optional<std::uint64_t> number = Decimal(value);
      if (!number || *number > 0xFFFFFFFFu) {
        wrong.push_back("\"" + original +
                        "\": a duress receipt number is a whole number (duress:1029384)");
        continue;
      }
      DuressTerm term;
      term.negated = negated;
      if (entries != nullptr) {
        for (const auto& block : entries->blocks()) {
          for (const auto& [k, n] : block->duressNumbers) {
            if (n == *number) {
              term.entries.push_back(static_cast<std::uint32_t>(block->first + k));
            }
          }
        }
      }
      duress_.push_back(std::move(term));
    } else if (key == "din") {
      const std::optional<std::uint64_t> bit = Decimal(value);
      if (!bit || *bit > 7) {
        wrong.push_back("\"" + original + "\": a digital input is 0 to 7 (din:3)");
        continue;
      }
      inputs_.push_back({static_cast<int>(*bit), negated});
    } else if (key == "name") {
      const std::string needle(value);
      codes([&](std::uint16_t c) { return Contains(RecordName(c), needle); });
    } else {
      wrong.push_back("\"" + original +
                      "\": no such field; the fields are code, family, duress, din and name");
    }
  }
  for (const std::string& w : wrong) {
    error_ += (error_.empty() ? "" : "; ") + w;
  }
}

std::string FilterTextError(const std::string& text) {
  FilterSpec spec;
  spec.text = text;
  return RecordFilter(spec).error();
}

bool RecordFilter::Matches(const PackedEntry& e, std::size_t index) const {
  const auto family = static_cast<std::size_t>(e.family());
  if (!spec_.families[family] || !families_[family]) {
    return false;
  }
  if (spec_.duressOnly && !e.Has(kDuress)) {
    return false;
  }
  if (spec_.time &&
      (!e.Has(kHasTime) || e.timestamp() < spec_.time->from || e.timestamp() > spec_.time->to)) {
    return false;
  }
  if (codeTerms_) {
    // A stop row without a code (a block error) has nothing to match.
    if ((e.Has(kStop) && e.noBytes()) || !codeMatches_[e.code]) {
      return false;
    }
  }
  for (const InputTerm& t : inputs_) {
    const bool set = e.inputsHere() && ((e.extent >> t.bit) & 1) != 0;
    if (set == t.negated) {
      return false;
    }
  }
  for (const DuressTerm& t : duress_) {
    const bool has =
        index != kNoIndex && e.Has(kDuress) &&
        std::binary_search(t.entries.begin(), t.entries.end(), static_cast<std::uint32_t>(index));
    if (has == t.negated) {
      return false;
    }
  }
  return true;
}

bool RecordFilter::Matches(const IndexEntry& e, std::size_t index) const {
  PackedEntry p;
  p.SetTimestamp(e.timestamp);
  p.code = e.code;
  p.extent = static_cast<std::uint8_t>(std::min<unsigned>(e.extent, PackedEntry::kLongExtent));
  p.bits = static_cast<std::uint8_t>((e.flags & 0x0F) | (static_cast<unsigned>(e.family) & 7) << 4);
  if (e.inputs) {
    p.bits |= PackedEntry::kInputsHere;
    p.extent = *e.inputs;
  }
  return Matches(p, index);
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
      if (filter.Matches(entries.Packed(i, hint), i)) {
        row(i);
      }
      push(r);
    }
  };
  return InParts(parts, part, entries.size(), false, nullptr);
}

}  // namespace

namespace {

// Sorts rows in file order stably by a small key (below `domain`) with a
// counting sort: two passes, no comparisons.
template <typename Key>
void SortByKey(std::vector<std::uint32_t>& rows, std::size_t domain, bool descending,
               const Key& key) {
  std::vector<std::size_t> count(domain + 1);
  for (const std::uint32_t i : rows) {
    const std::size_t k = key(i);
    ++count[(descending ? domain - 1 - k : k) + 1];
  }
  for (std::size_t k = 1; k <= domain; ++k) {
    count[k] += count[k - 1];
  }
  std::vector<std::uint32_t> out(rows.size());
  for (const std::uint32_t i : rows) {
    const std::size_t k = key(i);
    out[count[descending ? domain - 1 - k : k]++] = i;
  }
  rows.swap(out);
}

// The rank of every code's name in alphabetical order.
const std::vector<std::uint16_t>& NameRanks() {
  static const std::vector<std::uint16_t> kRanks = [] {
    std::vector<std::uint16_t> codes;
    ForEachCode([&](std::uint16_t c) { codes.push_back(c); });
    std::stable_sort(codes.begin(), codes.end(), [](std::uint16_t a, std::uint16_t b) {
      return Lower(RecordName(a)) < Lower(RecordName(b));
    });
    // Equal names share a rank, so that their rows keep the file order.
    std::vector<std::uint16_t> ranks(0x10000);
    std::uint16_t rank = 0;
    for (std::size_t r = 0; r < codes.size(); ++r) {
      if (r > 0 && Lower(RecordName(codes[r])) != Lower(RecordName(codes[r - 1]))) {
        ++rank;
      }
      ranks[codes[r]] = rank;
    }
    return ranks;
  }();
  return kRanks;
}

}  // namespace

std::vector<std::uint32_t> ApplyFilter(const EntryIndex& entries, const TimeOrdering& timeOrder,
                                       const FilterSpec& spec, SortKey key, bool descending,
                                       bool* every) {
  if (every != nullptr) {
    *every = false;
  }
  if (key != SortKey::Offset && key != SortKey::Time) {
    // A column of the index: the rows in file order, sorted by it; ties
    // keep the file order.
    std::vector<std::uint32_t> rows =
        ApplyFilter(entries, timeOrder, spec, SortKey::Offset, false, nullptr);
    std::size_t hint = 0;
    const auto packed = [&](std::uint32_t i) -> const PackedEntry& {
      return entries.Packed(i, hint);
    };
    switch (key) {
      case SortKey::Code:
        SortByKey(rows, 0x10000, descending, [&](std::uint32_t i) { return packed(i).code; });
        break;
      case SortKey::Family: {
        // By the family's name.
        std::array<std::size_t, 8> rank{};
        std::array<RecordFamily, kRowFamilies.size()> byName = kRowFamilies;
        std::sort(byName.begin(), byName.end(), [](RecordFamily a, RecordFamily b) {
          return std::string_view(FamilyName(a)) < std::string_view(FamilyName(b));
        });
        for (std::size_t r = 0; r < byName.size(); ++r) {
          rank[static_cast<std::size_t>(byName[r])] = r;
        }
        SortByKey(rows, 8, descending, [&](std::uint32_t i) {
          return rank[static_cast<std::size_t>(packed(i).family()) & 7];
        });
        break;
      }
      case SortKey::Name: {
        const std::vector<std::uint16_t>& ranks = NameRanks();
        SortByKey(rows, 0x10000, descending,
                  [&](std::uint32_t i) { return std::size_t{ranks[packed(i).code]}; });
        break;
      }
      case SortKey::DigitalIn:
        // Rows without inputs first.
        SortByKey(rows, 257, descending, [&](std::uint32_t i) {
          const PackedEntry& e = packed(i);
          return e.inputsHere() ? std::size_t{e.extent} + 1 : std::size_t{0};
        });
        break;
      case SortKey::Duress: {
        // Rows without a receipt first; the few with one by their number.
        std::vector<std::uint32_t> without;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> with;  // number, row
        for (const std::uint32_t i : rows) {
          if (packed(i).Has(kDuress)) {
            with.emplace_back(entries[i].duressNumber.value_or(0), i);
          } else {
            without.push_back(i);
          }
        }
        std::stable_sort(with.begin(), with.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        rows.clear();
        if (!descending) {
          rows = std::move(without);
        }
        if (descending) {
          for (auto it = with.rbegin(); it != with.rend(); ++it) {
            rows.push_back(it->second);
          }
          rows.insert(rows.end(), without.begin(), without.end());
        } else {
          for (const auto& w : with) {
            rows.push_back(w.second);
          }
        }
        break;
      }
      default:
        break;
    }
    return rows;
  }
  const RecordFilter filter(spec, &entries);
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
      if (filter.Matches(entries.Packed(i, hint), i)) {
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
