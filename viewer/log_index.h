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
#include <string>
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

// 20 bytes a record: 2.5 million records of a 64 MiB log take 50 MB.
struct IndexEntry {
  std::uint32_t filePos = 0;  // file offset of the record's first byte
  std::uint32_t offset = 0;   // record offset
  std::uint32_t timestamp = 0;
  std::uint16_t code = 0;
  std::uint16_t extent = 0;  // bytes held from its first byte, a duress number included
  std::uint16_t toWord = kNoWord;
  RecordFamily family = RecordFamily::Bad;
  std::uint8_t flags = 0;

  static constexpr std::uint16_t kNoWord = 0xFFFF;
  [[nodiscard]] bool Has(EntryFlag f) const { return (flags & f) != 0; }
  [[nodiscard]] RecordLocation Location() const {
    return {filePos, offset, toWord == kNoWord ? RecordLocation::kNoWord : toWord};
  }
};

// The digital inputs of a status record, for the timeline's lanes.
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
  bool truncated = false;  // the file is larger than the index can address
};

// A chunk of entries as the builder hands them on; `first` is the index of
// its first entry in the whole index.
struct IndexChunk {
  std::size_t first = 0;
  std::vector<IndexEntry> entries;
  std::vector<StatusSample> samples;
};

struct IndexCallbacks {
  // Called with each chunk, in order; the first comes after a few hundred
  // records so that the first rows show at once.
  std::function<void(IndexChunk&&)> chunk;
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
std::vector<std::uint32_t> TimeOrder(const std::vector<IndexEntry>& entries);
// The same from each entry's TimeKey, for a builder that keeps only those.
std::vector<std::uint32_t> TimeOrderOfKeys(const std::vector<std::uint64_t>& keys);
// 0 for an entry without a held timestamp, else the timestamp + 1.
inline std::uint64_t TimeKey(const IndexEntry& e) {
  return e.Has(kHasTime) ? std::uint64_t{e.timestamp} + 1 : 0;
}

// The bytes of one record again, block-length words taken out (at most
// entry.extent bytes).
void ReadEntryBytes(InputFile& file, const IndexEntry& entry, std::vector<std::uint8_t>& out);

}  // namespace trel::viewer
