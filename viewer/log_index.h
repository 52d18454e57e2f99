// SPDX-License-Identifier: MIT
// The log viewer's compact index of a data file: one small entry per record
// (where it stands in the file, its code, family and timestamp), built by
// one pass of the verifier's walk. Rows are decoded from the file only when
// they are shown, by reading the one record again at its location.
//
// No Qt here: the index is built in a worker thread and tested on its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/datafile/format.h"
#include "core/datafile/io.h"
#include "core/datafile/record_walk.h"

namespace trel::viewer {

enum EntryFlag : std::uint8_t {
  kHasTime = 1,  // the timestamp is held (not for a record cut short in it)
  kDuress = 2,   // carries a duress receipt number
  kCut = 4,      // the last record, running past the end of the data
  kStop = 8,     // the row of what stopped the walk (a bad code, a block error)
};

// One record of the index as the window uses it; offsets are 64 bits wide
// (a file may be larger than 4 GiB). Built from the packed form on demand.
struct IndexEntry {
  std::uint64_t filePos = 0;  // file offset of the record's first byte
  std::uint64_t offset = 0;   // record offset
  std::uint32_t timestamp = 0;
  std::uint16_t code = 0;
  std::uint16_t extent = 0;  // bytes held from its first byte, a duress number included
  std::uint16_t toWord = kNoWord;
  RecordFamily family = RecordFamily::Bad;
  std::uint8_t flags = 0;
  std::optional<std::uint8_t> inputs;  // a status record's digital inputs
  std::optional<std::uint32_t> duressNumber;

  static constexpr std::uint16_t kNoWord = 0xFFFF;
  [[nodiscard]] bool Has(EntryFlag f) const { return (flags & f) != 0; }
  [[nodiscard]] RecordLocation Location() const {
    RecordLocation at;
    at.filePos = filePos;
    at.offset = static_cast<decltype(at.offset)>(offset);
    at.toWord = toWord == kNoWord ? RecordLocation::kNoWord : toWord;
    return at;
  }
};

// What the filter, the time order and the timeline read of a record, as it
// is kept: 10 bytes, so that 12 million records take 120 MB. Where the
// record stands is kept apart (EntryBlock), from a base per block; so are
// the rare long extents and the place of a block-length word inside a
// record.
struct PackedEntry {
  std::uint16_t posDelta = 0;  // file offset less the block's base
  std::uint16_t timeLow = 0;   // the timestamp, in 16-bit halves so that
  std::uint16_t timeHigh = 0;  // entries pack without padding
  std::uint16_t code = 0;
  // kLongExtent: see the block's longs. With kInputsHere: a whole status
  // record's digital inputs (its extent is the status record's own).
  std::uint8_t extent = 0;
  std::uint8_t bits = 0;  // EntryFlag in bits 0-3, the family in bits 4-6, kInputsHere

  static constexpr std::uint8_t kLongExtent = 0xFF;
  static constexpr std::uint8_t kInputsHere = 0x80;
  [[nodiscard]] bool Has(EntryFlag f) const { return (bits & f) != 0; }
  [[nodiscard]] RecordFamily family() const { return static_cast<RecordFamily>((bits >> 4) & 7); }
  [[nodiscard]] std::uint32_t timestamp() const {
    return std::uint32_t{timeLow} | std::uint32_t{timeHigh} << 16;
  }
  void SetTimestamp(std::uint32_t t) {
    timeLow = static_cast<std::uint16_t>(t);
    timeHigh = static_cast<std::uint16_t>(t >> 16);
  }
  // No bytes held: a stop row without a code (a block error).
  [[nodiscard]] bool noBytes() const { return extent == 0 && (bits & kInputsHere) == 0; }
  [[nodiscard]] bool inputsHere() const { return (bits & kInputsHere) != 0; }
};
static_assert(sizeof(PackedEntry) == 10);

// 0 for an entry without a held timestamp, else the timestamp + 1.
inline std::uint64_t TimeKey(const PackedEntry& e) {
  return e.Has(kHasTime) ? std::uint64_t{e.timestamp()} + 1 : 0;
}
inline std::uint64_t TimeKey(const IndexEntry& e) {
  return e.Has(kHasTime) ? std::uint64_t{e.timestamp} + 1 : 0;
}

// A run of entries in file order over at most 64 KiB of the file, never
// changed once handed on. The file offset is the block's base plus the
// entry's delta; the record offset is
// the file offset less a gap (the header and the block-length words before
// the record), which grows only where a word is passed: kept as runs.
struct EntryBlock {
  std::size_t first = 0;  // the index of its first entry in the whole index
  std::uint64_t basePos = 0;
  std::uint64_t baseGap = 0;
  std::vector<PackedEntry> entries;
  // (entry in the block, gap less baseGap) where the gap changes; the
  // first run starts at entry 0 with 0.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> gaps;
  // (entry, toWord) of the records a block-length word cuts; any other
  // record is read straight.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> words;
  // (entry, extent) of the records of kLongExtent bytes or more.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> longs;
  // (entry, number) of the duress receipts.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> duressNumbers;
  // A block holds this many entries at most (its side tables count in 16 bits).
  static constexpr std::size_t kMaxEntries = 0xFFFF;
  // The stop row's place, which follows no gap rule (a block error has no
  // record there); or that of an entry no gap can say, alone in its block.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> stopAt;  // filePos, offset

  // Appends `e` when it can be said from this block's bases; false when a
  // new block must take it.
  bool Add(const IndexEntry& e);
  [[nodiscard]] IndexEntry At(std::size_t i) const;
  [[nodiscard]] std::size_t MemoryBytes() const {
    return sizeof(*this) + entries.capacity() * sizeof(PackedEntry) +
           gaps.capacity() * sizeof(gaps[0]) + words.capacity() * sizeof(words[0]) +
           longs.capacity() * sizeof(longs[0]) +
           duressNumbers.capacity() * sizeof(duressNumbers[0]);
  }
};

// The whole index: blocks in file order, appended as the walk goes on.
class EntryIndex {
 public:
  EntryIndex() = default;
  // An index of the given entries (tests, small files).
  explicit EntryIndex(const std::vector<IndexEntry>& entries);

  void Append(std::shared_ptr<const EntryBlock> block);
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] IndexEntry operator[](std::size_t i) const;
  [[nodiscard]] IndexEntry back() const { return (*this)[size_ - 1]; }
  [[nodiscard]] const PackedEntry& Packed(std::size_t i) const;
  // The same, `hint` the block found last by this caller (lookups in a run
  // are mostly near): for loops on several threads at once.
  [[nodiscard]] const PackedEntry& Packed(std::size_t i, std::size_t& hint) const {
    if (hint >= blocks_.size() || i < firsts_[hint] ||
        i - firsts_[hint] >= blocks_[hint]->entries.size()) {
      hint = BlockOf(i, hint);
    }
    return blocks_[hint]->entries[i - firsts_[hint]];
  }
  [[nodiscard]] const std::vector<std::shared_ptr<const EntryBlock>>& blocks() const {
    return blocks_;
  }
  [[nodiscard]] std::size_t MemoryBytes() const;

  // Iterates the entries by value, in file order.
  class Iterator {
   public:
    using value_type = IndexEntry;
    using difference_type = std::ptrdiff_t;
    Iterator(const EntryIndex* index, std::size_t at) : index_(index), at_(at) {}
    IndexEntry operator*() const { return (*index_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const EntryIndex* index_;
    std::size_t at_;
  };
  [[nodiscard]] Iterator begin() const { return {this, 0}; }
  [[nodiscard]] Iterator end() const { return {this, size_}; }

 private:
  [[nodiscard]] std::size_t BlockOf(std::size_t i, std::size_t hint) const;
  std::vector<std::shared_ptr<const EntryBlock>> blocks_;
  std::vector<std::size_t> firsts_;
  std::size_t size_ = 0;
};

// Whether a status record's digital inputs are held, for the timeline
// (e.extent then holds them).
inline bool StatusInputsHeld(const PackedEntry& e) { return e.inputsHere() && e.Has(kHasTime); }

// The digital inputs of a status record at its time, for the timeline's lanes.
struct StatusSample {
  std::uint32_t timestamp = 0;
  std::uint8_t inputs = 0;
};

// How the walk ended, and what the file holds in all.
struct IndexSummary {
  WalkEvent end = WalkEvent::End;  // End: the walk ended well
  // The stopping step (end != End), without its bytes.
  WalkStep stop;
  bool cutLast = false;  // the last record runs past the end of the data
  std::uint32_t unitId = 0;
  bool unitIdHeld = false;
  std::uint64_t fileSize = 0;
  std::size_t records = 0;
  std::size_t duress = 0;
  std::uint32_t firstTime = 0;  // the span of the held timestamps
  std::uint32_t lastTime = 0;
  bool anyTime = false;
};

struct IndexCallbacks {
  // Called with each block, in order; the first comes after a few hundred
  // records so that the first rows show at once.
  std::function<void(std::shared_ptr<const EntryBlock>)> chunk;
  // Asked between chunks; true stops the build.
  const std::atomic<bool>* cancel = nullptr;
};

inline constexpr std::size_t kFirstChunk = 512;
inline constexpr std::size_t kChunk = 1u << 15;

// Walks the file once and hands the index on in chunks; returns the
// summary. A read error of the file (PlatformError) leaves it to the caller.
IndexSummary BuildIndex(InputFile& file, std::uint64_t fileSize, const IndexCallbacks& callbacks);

// The entries in time order (ties in file order), entries without a held
// timestamp first. Returns an empty vector when the file order already is
// the time order.
std::vector<std::uint32_t> TimeOrder(const EntryIndex& entries);
std::vector<std::uint32_t> TimeOrder(const std::vector<IndexEntry>& entries);

// The time order as the window keeps it. A log is mostly in time order
// already (a clock set back, a counter that wrapped break it a few times):
// then it is kept as its few sorted runs, merged as the table is filtered,
// and costs nothing per entry; else as the whole order.
struct TimeOrdering {
  std::vector<std::uint32_t> order;  // the whole order, or empty
  // [begin, end) of runs in time order each, in file order (with `order`
  // empty; one run or none: the file order is the time order).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  [[nodiscard]] bool inFileOrder() const { return order.empty() && runs.size() <= 1; }
  [[nodiscard]] std::size_t MemoryBytes() const {
    return order.capacity() * sizeof(std::uint32_t) + runs.capacity() * sizeof(runs[0]);
  }
};
inline constexpr std::size_t kMaxTimeRuns = 64;
TimeOrdering MakeTimeOrdering(const EntryIndex& entries);

// The bytes of one record again, block-length words taken out (at most
// entry.extent bytes).
void ReadEntryBytes(InputFile& file, const IndexEntry& entry, std::vector<std::uint8_t>& out);

}  // namespace trel::viewer
