// SPDX-License-Identifier: MIT
#include "viewer/record_filter.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <thread>

#include "core/datafile/export.h"
#include "core/datafile/text_format.h"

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

// Judges every code once, so that Matches needs a single bit lookup per entry instead of a text
// search. The trimmed, lowered text replaces the one in spec_, and Matches takes an empty one as
// no text filter.
RecordFilter::RecordFilter(const FilterSpec& spec) : spec_(spec) {
  std::string needle = Lower(spec_.text);
  // For a text of spaces only, the first erase removes everything. The search below then returns
  // npos, npos + 1 wraps to 0, and erase(0) on the empty string does nothing.
  needle.erase(0, needle.find_first_not_of(' '));
  needle.erase(needle.find_last_not_of(' ') + 1);
  spec_.text = needle;
  if (needle.empty()) {
    return;
  }
  std::string codeNeedle = needle;
  // Only the code comparison drops the "0x"; names are searched for the text as typed. A bare "0x"
  // leaves codeNeedle empty, and judge has to test for that or every code would match.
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
  // Codes between the two ranges keep a clear bit and never match a text. The counter is wider
  // than 16 bits because a 16-bit one could not pass 0xFFFF and the loop would not end.
  for (unsigned code = 0xE000; code <= 0xFFFF; ++code) {
    judge(code);
  }
}

// The conditions are joined by "and"; the first that fails rejects the entry.
bool RecordFilter::Matches(const IndexEntry& e) const {
  if (!spec_.families[static_cast<std::size_t>(e.family)]) {
    return false;
  }
  if (spec_.duressOnly && !e.Has(kDuress)) {
    return false;
  }
  if (spec_.time &&
      (!e.Has(kHasTime) || e.timestamp < spec_.time->from || e.timestamp > spec_.time->to)) {
    return false;
  }
  if (!spec_.text.empty()) {
    // A stop row without a code (a block error) has nothing to match.
    if ((e.Has(kStop) && e.extent == 0) || !codeMatches_[e.code]) {
      return false;
    }
  }
  return true;
}

std::vector<std::uint32_t> ApplyFilter(const std::vector<IndexEntry>& entries,
                                       const std::vector<std::uint32_t>& timeOrder,
                                       const FilterSpec& spec, SortKey key, bool descending) {
  const RecordFilter filter(spec);
  // Without a time order, sorting by time walks the entries by their position in the file.
  const bool byTime = key == SortKey::Time && !timeOrder.empty();
  const std::size_t n = entries.size();
  // Positions [from, to) of the shown order, into `rows`.
  const auto run = [&](std::size_t from, std::size_t to, std::vector<std::uint32_t>& rows) {
    for (std::size_t k = from; k < to; ++k) {
      // Descending reads the same order from its end: with n = 5, k = 0 gives position 4 and k = 4
      // gives position 0.
      const std::size_t at = descending ? n - 1 - k : k;
      const auto i = byTime ? timeOrder[at] : static_cast<std::uint32_t>(at);
      if (filter.Matches(entries[i])) {
        rows.push_back(i);
      }
    }
  };
  // A large index is filtered in parts on a few threads, so that the
  // window's thread waits a few milliseconds, not tens.
  const std::size_t parts =
      n < kParallelFrom ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  // Sized before the threads start, so that the references handed to them stay valid. Each thread
  // writes only its own piece, and the filter and entries are only read.
  std::vector<std::vector<std::uint32_t>> pieces(parts);
  std::vector<std::thread> helpers;
  for (std::size_t p = 1; p < parts; ++p) {
    // Each part ends where the next begins, so no entry is missed or taken twice. For n = 300001
    // and four parts the edges are 0, 75000, 150000, 225000 and 300001.
    helpers.emplace_back(run, n * p / parts, n * (p + 1) / parts, std::ref(pieces[p]));
  }
  // The calling thread takes the first part itself, so four parts need three helpers.
  run(0, n / parts, pieces[0]);
  for (std::thread& t : helpers) {
    t.join();
  }
  std::vector<std::uint32_t> rows = std::move(pieces[0]);
  // Joining the pieces by part number restores the shown order, whichever thread finished first.
  for (std::size_t p = 1; p < parts; ++p) {
    rows.insert(rows.end(), pieces[p].begin(), pieces[p].end());
  }
  return rows;
}

}  // namespace trel::viewer
