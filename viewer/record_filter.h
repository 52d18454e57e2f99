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
  // Words, all of which a record must match (a leading "-": must not),
  // ignoring case: a plain word against the record's name and its code as
  // four hexadecimal digits ("E003"; a leading "0x" is ignored); or one of
  //   code:E002  code:E002-E041   the code, or a range of codes
  //   family:event                the family
  //   duress:1029384              the duress receipt number
  //   din:3                       digital input 3 set (a status record)
  //   name:speed                  the name holds the text
  std::string text;
  std::bitset<8> families = std::bitset<8>().set();  // by RecordFamily
  bool duressOnly = false;
  std::optional<TimeRange> time;  // records without a timestamp fall outside any range

  bool operator==(const FilterSpec&) const = default;
};

// What the rows are sorted by. The columns read from the record itself
// (out, latched inputs, bytes, note) keep the order they are in.
enum class SortKey { Offset, Time, Code, Family, Name, Duress, DigitalIn };

class RecordFilter {
 public:
  // `entries`: the index the entry numbers given to Matches() count in (for
  // duress receipt numbers, which the entries do not hold themselves).
  explicit RecordFilter(const FilterSpec& spec, const EntryIndex* entries = nullptr);
  // `index`: the entry's number in the index (npos: not known).
  [[nodiscard]] bool Matches(const PackedEntry& e, std::size_t index = kNoIndex) const;
  [[nodiscard]] bool Matches(const IndexEntry& e, std::size_t index = kNoIndex) const;
  // What is wrong with the filter's words; empty when nothing is. Words
  // that are wrong are left out of the filter.
  [[nodiscard]] const std::string& error() const { return error_; }

  static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

 private:
  struct InputTerm {
    int bit = 0;
    bool negated = false;
  };
  struct DuressTerm {
    std::vector<std::uint32_t> entries;  // sorted
    bool negated = false;
  };
  FilterSpec spec_;
  bool codeTerms_ = false;
  std::bitset<0x10000> codeMatches_;  // where there are code terms: all of them hold
  std::bitset<8> families_ = std::bitset<8>().set();
  std::vector<InputTerm> inputs_;
  std::vector<DuressTerm> duress_;
  std::string error_;
};

// What is wrong with a filter's words ("" when nothing is), as shown under
// the filter box.
std::string FilterTextError(const std::string& text);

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
