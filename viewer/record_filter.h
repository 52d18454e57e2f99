// SPDX-License-Identifier: MIT
// The filter bar's choices applied to the index: which records the table
// shows, in which order. Works on the index alone (codes, families, flags,
// timestamps), never on decoded rows, so it keeps up as the user types.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viewer/log_index.h"

namespace trel::viewer {

// The families a row can have (fillers get no row).
inline constexpr std::array<RecordFamily, 7> kRowFamilies = {
    RecordFamily::Status,   RecordFamily::Event, RecordFamily::TkTable, RecordFamily::TkComputed,
    RecordFamily::Extended, RecordFamily::Short, RecordFamily::Bad};

struct TimeRange {
  std::uint32_t from = 0;  // both ends included
  std::uint32_t to = 0;
  bool operator==(const TimeRange&) const = default;
};

struct FilterSpec {
  // Matched, ignoring case, against the record's name and its code as four
  // hexadecimal digits ("E003"; a leading "0x" is ignored).
  std::string text;
  std::bitset<8> families = std::bitset<8>().set();  // by RecordFamily
  bool duressOnly = false;
  std::optional<TimeRange> time;  // records without a timestamp fall outside any range

  bool operator==(const FilterSpec&) const = default;
};

enum class SortKey { Offset, Time };

class RecordFilter {
 public:
  explicit RecordFilter(const FilterSpec& spec);
  [[nodiscard]] bool Matches(const PackedEntry& e) const;
  [[nodiscard]] bool Matches(const IndexEntry& e) const;

 private:
  FilterSpec spec_;
  std::bitset<0x10000> codeMatches_;  // only filled when there is a text
};

// The entry numbers the table shows. `timeOrder` is MakeTimeOrdering() of
// the entries, or below TimeOrder() (empty: the file order is the time
// order). With `every`, a filter that shows every entry in file order
// returns nothing and says so there.
std::vector<std::uint32_t> ApplyFilter(const EntryIndex& entries, const TimeOrdering& timeOrder,
                                       const FilterSpec& spec, SortKey key, bool descending,
                                       bool* every = nullptr);
std::vector<std::uint32_t> ApplyFilter(const std::vector<IndexEntry>& entries,
                                       const std::vector<std::uint32_t>& timeOrder,
                                       const FilterSpec& spec, SortKey key, bool descending);

}  // namespace trel::viewer
