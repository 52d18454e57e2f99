// SPDX-License-Identifier: MIT
// The filter bar's choices on the index: text over names and codes, family
// toggles, duress receipts only and a time range, each alone and together,
// in file and in time order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/record_filter.h"

namespace trel::viewer {
namespace {

// Runs ApplyFilter over eight fixed index entries, one table row per choice or combination of
// choices. Each case builds its FilterSpec through a function, and the test computes TimeOrder for
// the same entries and passes it in with the sort key and direction. The expected numbers are
// positions in Entries(), so adding or moving an entry there means going through every case again.
// A separate test covers what TimeOrder returns for a file already in order.
IndexEntry Entry(std::uint16_t code, std::optional<std::uint32_t> time, std::uint8_t flags = 0) {
  IndexEntry e;
  e.code = code;
  e.family = FamilyOf(code);
  // Only the kHasTime flag tells an entry without a time from one whose time is 0, so it is set
  // here and not left to the caller.
  if (time) {
    e.timestamp = *time;
    flags |= kHasTime;
  }
  e.flags = flags;
  e.extent = 20;
  return e;
}

// 0..7, times out of order on purpose.
const std::vector<IndexEntry>& Entries() {
  static const std::vector<IndexEntry> kEntries = {
      Entry(0x9C, 500),             // 0 status
      Entry(0xE002, 100),           // 1 "Speeding start"
      Entry(0xE003, 300, kDuress),  // 2 "Speeding start" with a duress receipt
      Entry(0xE209, 300, kDuress),  // 3 "Alarm:" with a duress receipt
      Entry(0xE371, 900),           // 4 "Digital Input 1 Low to High"
      Entry(0xE4F0, std::nullopt),  // 5 short, cut in its timestamp
      Entry(0xE105, 200, kStop),    // 6 the bad code that stopped the walk
      Entry(0xE012, 400),           // 7 "Log in Good with odometer"
  };
  return kEntries;
}

// The enumerator's value is the bit number, so it has to stay below 8: bitset::set throws
// std::out_of_range beyond that.
std::bitset<8> Only(std::initializer_list<RecordFamily> families) {
  std::bitset<8> b;
  for (const RecordFamily f : families) {
    b.set(static_cast<std::size_t>(f));
  }
  return b;
}

struct FilterCase {
  const char* name;
  FilterSpec (*spec)();  // a function: GCC 12 warns falsely on specs held by value here
  SortKey key;
  bool descending;
  // Positions in Entries() in the order shown, so a case checks the sorting as well as the choice
  // of rows.
  std::vector<std::uint32_t> rows;
};

// This and the next three helpers set one criterion and leave the others at their defaults, which
// the case "Nothing" shows to let all rows through.
FilterSpec Text(const char* text) {
  FilterSpec s;
  s.text = text;
  return s;
}
FilterSpec Families(std::bitset<8> families) {
  FilterSpec s;
  s.families = families;
  return s;
}
FilterSpec Duress() {
  FilterSpec s;
  s.duressOnly = true;
  return s;
}
// Both ends belong to the range: 300 to 500 keeps the rows at 300, 400 and 500.
FilterSpec Time(std::uint32_t from, std::uint32_t to) {
  FilterSpec s;
  s.time = TimeRange{from, to};
  return s;
}

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, ShowsTheMatchingRowsInOrder) {
  const FilterCase& c = GetParam();
  const std::vector<std::uint32_t> order = TimeOrder(Entries());
  EXPECT_EQ(ApplyFilter(Entries(), order, c.spec(), c.key, c.descending), c.rows);
}

// Each criterion has work to do or agree with: duress leaves rows 2 and 3, both at 300 and so
// inside 250 to 350, and the family then drops row 3.
FilterSpec DuressEventsInTime() {
  FilterSpec s = Duress();
  s.families = Only({RecordFamily::Event});
  s.time = TimeRange{250, 350};
  return s;
}

// Descending is the exact reverse of ascending, ties included: rows 2 and 3 share time 300 and
// come out as 3, 2, and row 5 without a time goes last. Codes match as four hex digits, so "009c"
// finds 0x9C, and "e20" finds E209 but not E002.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTest,
    ::testing::Values(
        FilterCase{"Nothing",
                   [] { return FilterSpec(); },
                   SortKey::Offset,
                   false,
                   {0, 1, 2, 3, 4, 5, 6, 7}},
        FilterCase{"NothingDescending",
                   [] { return FilterSpec(); },
                   SortKey::Offset,
                   true,
                   {7, 6, 5, 4, 3, 2, 1, 0}},
        // No timestamp first, then by time, ties in file order.
        FilterCase{
            "ByTime", [] { return FilterSpec(); }, SortKey::Time, false, {5, 1, 6, 2, 3, 7, 0, 4}},
        FilterCase{"ByTimeDescending",
                   [] { return FilterSpec(); },
                   SortKey::Time,
                   true,
                   {4, 0, 7, 3, 2, 6, 1, 5}},
        FilterCase{"NameIgnoresCase",
                   [] { return Text("speeding START"); },
                   SortKey::Offset,
                   false,
                   {1, 2}},
        FilterCase{"NamePart", [] { return Text("input 1"); }, SortKey::Offset, false, {4}},
        FilterCase{"CodeHex", [] { return Text("e20"); }, SortKey::Offset, false, {3}},
        FilterCase{"CodeWithPrefix", [] { return Text("0xE371"); }, SortKey::Offset, false, {4}},
        FilterCase{"OneByteCode", [] { return Text("009c"); }, SortKey::Offset, false, {0}},
        FilterCase{"BadCodeByItsCode", [] { return Text("E105"); }, SortKey::Offset, false, {6}},
        FilterCase{"TextMatchingNothing",
                   [] { return Text("nothing like it"); },
                   SortKey::Offset,
                   false,
                   {}},
        FilterCase{"BlanksAround", [] { return Text("  Alarm  "); }, SortKey::Offset, false, {3}},
        FilterCase{"EventsAndTk",
                   [] {
                     // Toggles add up: a row passes when its family is any one of those set.
                     return Families(Only({RecordFamily::Event, RecordFamily::TkTable}));
                   },
                   SortKey::Offset,
                   false,
                   {1, 2, 3, 7}},
        FilterCase{
            "NoFamily", [] { return Families(std::bitset<8>()); }, SortKey::Offset, false, {}},
        FilterCase{"BadOnly",
                   [] { return Families(Only({RecordFamily::Bad})); },
                   SortKey::Offset,
                   false,
                   {6}},
        FilterCase{"DuressOnly", [] { return Duress(); }, SortKey::Offset, false, {2, 3}},
        FilterCase{"TimeRangeBothEndsIn",
                   [] { return Time(300, 500); },
                   SortKey::Offset,
                   false,
                   {0, 2, 3, 7}},
        FilterCase{
            "TimeRangeOneSecond", [] { return Time(300, 300); }, SortKey::Time, false, {2, 3}},
        FilterCase{"TimeRangeLeavesOutNoTime",
                   [] { return Time(0, 0xFFFFFFFF); },
                   SortKey::Offset,
                   false,
                   {0, 1, 2, 3, 4, 6, 7}},
        FilterCase{"TimeRangeEmpty", [] { return Time(901, 2000); }, SortKey::Offset, false, {}},
        FilterCase{"AllTogether", DuressEventsInTime, SortKey::Offset, false, {2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeOrder, IsEmptyWhenTheFileIsInTimeOrder) {
  // A missing time in front, a tie and the largest 32-bit value all count as being in order, so no
  // separate order is needed.
  const std::vector<IndexEntry> sorted = {Entry(0x9C, std::nullopt), Entry(0x9C, 1), Entry(0x9C, 1),
                                          Entry(0x9C, 0xFFFFFFFF)};
  EXPECT_TRUE(TimeOrder(sorted).empty());
}

}  // namespace
}  // namespace trel::viewer

namespace trel::viewer {
namespace {

// A large log in a few sorted runs (a clock set back twice), with ties and
// untimed records: merged in parts, its time order is the whole order's.
TEST(TimeOrder, SortedRunsMergeAsTheWholeOrderDoes) {
  std::vector<IndexEntry> entries;
  std::uint64_t pos = 268;
  for (const std::uint32_t start : {5000u, 100u, 3000u}) {
    for (std::uint32_t k = 0; k < 120000; ++k) {
      IndexEntry e = Entry(k % 7 == 0 ? 0xE002 : 0x9C, start + k / 3, k % 11 == 0 ? kDuress : 0);
      e.filePos = pos;
      e.offset = pos - 268 - (pos / 235) * 4;
      pos += 21;
      entries.push_back(e);
    }
  }
  entries[1000].flags &= static_cast<std::uint8_t>(~kHasTime);  // an untimed record
  const EntryIndex index(entries);
  const TimeOrdering runs = MakeTimeOrdering(index);
  ASSERT_TRUE(runs.order.empty());
  ASSERT_GE(runs.runs.size(), 3u);
  TimeOrdering whole;
  whole.order = TimeOrder(index);
  ASSERT_EQ(whole.order.size(), entries.size());
  FilterSpec spec;
  FilterSpec duress;
  duress.duressOnly = true;
  FilterSpec range;
  range.time = TimeRange{3100, 5200};
  for (const FilterSpec& f : {spec, duress, range}) {
    for (const bool descending : {false, true}) {
      EXPECT_EQ(ApplyFilter(index, runs, f, SortKey::Time, descending),
                ApplyFilter(index, whole, f, SortKey::Time, descending))
          << f.duressOnly << descending;
    }
  }
  // Where each entry stands survives the packing.
  for (const std::size_t i : {std::size_t{0}, std::size_t{1000}, entries.size() - 1}) {
    EXPECT_EQ(index[i].filePos, entries[i].filePos);
    EXPECT_EQ(index[i].offset, entries[i].offset);
  }
}

// Offsets past 4 GiB: kept whole, not wrapped at 32 bits.
TEST(EntryIndex, KeepsOffsetsPastFourGiB) {
  std::vector<IndexEntry> entries(3, Entry(0x9C, 10));
  entries[0].filePos = 268;
  entries[0].offset = 0;
  entries[1].filePos = (std::uint64_t{5} << 30) + 268 + 4 * 1000;
  entries[1].offset = std::uint64_t{5} << 30;
  entries[2].filePos = (std::uint64_t{9} << 30) + 268 + 4 * 2000;
  entries[2].offset = std::uint64_t{9} << 30;
  const EntryIndex index(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(index[i].filePos, entries[i].filePos) << i;
    EXPECT_EQ(index[i].offset, entries[i].offset) << i;
  }
}

}  // namespace
}  // namespace trel::viewer
