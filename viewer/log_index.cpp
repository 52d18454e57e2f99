// SPDX-License-Identifier: MIT
#include "viewer/log_index.h"

#include <algorithm>
#include <array>
#include <limits>

namespace trel::viewer {
namespace {

// Walks a log file record by record and keeps a compact row for each one, along with totals for
// the whole file. BuildIndex turns every walk step into an IndexEntry and passes it to a
// Collector, which updates the summary and packs the entry into the current EntryBlock. Full
// blocks go out through the chunk callback, and EntryIndex strings such blocks together so that a
// row number leads back to an unpacked entry. The time functions at the end read the packed rows
// in file order and work out a time order only where the file is not already sorted.
constexpr std::size_t kStatusInputs = 17;
// The bytes shown of a bad code: the code and what a length rule could read.
constexpr std::uint16_t kStopBytesShown = 26;  // status record byte: digital inputs
constexpr std::size_t kMaxExtent = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kMaxPosDelta = std::numeric_limits<std::uint16_t>::max();

// Packing and unpacking both rely on this length: a status row that carries its inputs stores no
// extent, so EntryBlock::At recomputes it here from the duress flag.
constexpr std::uint16_t WholeStatusExtent(bool duress) {
  return static_cast<std::uint16_t>(kStatusRecordSize + (duress ? 4 : 0));
}

// Saturates instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464.
std::uint16_t Narrow16(std::size_t n) {
  return static_cast<std::uint16_t>(std::min(n, kMaxExtent));
}

IndexEntry EntryOf(const WalkStep& step) {
  IndexEntry e;
  e.filePos = step.filePos;
  e.offset = step.offset;
  e.code = step.code;
  e.family = step.codeKnown ? FamilyOf(step.code) : RecordFamily::Bad;
  e.extent = Narrow16(step.bytes.size());
  e.toWord = step.toWord >= IndexEntry::kNoWord ? IndexEntry::kNoWord
                                                : static_cast<std::uint16_t>(step.toWord);
  // The timestamp follows the code directly, so it starts at byte 1 for codes below 0x100 and at
  // byte 2 for the rest. An unknown code gives no timestamp, and a record too short to hold one
  // leaves kHasTime unset.
  const std::size_t codeSize = step.code >= 0x100 ? 2 : 1;
  if (const std::optional<std::uint32_t> t =
          step.codeKnown ? step.bytes.U32(codeSize) : std::nullopt) {
    e.timestamp = *t;
    e.flags |= kHasTime;
  }
  if (step.duress) {
    e.flags |= kDuress;
    e.duressNumber = step.duress;
  }
  if (e.family == RecordFamily::Status) {
    e.inputs = step.bytes.U8(kStatusInputs);
  }
  return e;
}

class Collector {
 public:
  Collector(const IndexCallbacks& callbacks, IndexSummary& summary)
      : callbacks_(callbacks), summary_(summary) {
    Begin();
  }

  void Add(const IndexEntry& e) {
    if (e.Has(kHasTime)) {
      if (!summary_.anyTime) {
        summary_.firstTime = summary_.lastTime = e.timestamp;
        summary_.anyTime = true;
      } else {
        summary_.firstTime = std::min(summary_.firstTime, e.timestamp);
        summary_.lastTime = std::max(summary_.lastTime, e.timestamp);
      }
    }
    summary_.duress += e.Has(kDuress) ? 1 : 0;
    // The entry must not be counted yet when a refusal forces the flush: Begin numbers the new
    // block from summary_.records, which at this point is the index of this very entry.
    if (!block_->Add(e)) {
      Flush();
      block_->Add(e);  // a new block takes any entry
    }
    ++summary_.records;
    if (block_->entries.size() >= Due()) {
      Flush();
    }
  }

  // Closes the current block and starts the next. The spare capacity is released first, since the
  // receiver may hold the block for long. Without a chunk callback the rows are dropped and only
  // the summary is built.
  void Flush() {
    if (block_->entries.empty()) {
      return;
    }
    flushed_ += block_->entries.size();
    block_->entries.shrink_to_fit();
    block_->gaps.shrink_to_fit();
    block_->words.shrink_to_fit();
    block_->longs.shrink_to_fit();
    block_->duressNumbers.shrink_to_fit();
    if (callbacks_.chunk) {
      callbacks_.chunk(std::move(block_));
    }
    Begin();
  }

  [[nodiscard]] bool Cancelled() const {
    return callbacks_.cancel != nullptr && callbacks_.cancel->load(std::memory_order_relaxed);
  }

 private:
  void Begin() {
    block_ = std::make_shared<EntryBlock>();
    block_->first = summary_.records;
    // A block spans 64 KiB of the file at most: a few thousand records.
    block_->entries.reserve(std::min<std::size_t>(Due(), 4096));
  }
  // The first block is small, so that the first rows show at once; then
  // blocks grow, so that the receiver is not flooded.
  [[nodiscard]] std::size_t Due() const { return flushed_ == 0 ? kFirstChunk : kChunk; }

  const IndexCallbacks& callbacks_;
  IndexSummary& summary_;
  std::shared_ptr<EntryBlock> block_;
  std::size_t flushed_ = 0;
};

}  // namespace

// Packs one entry, or returns false when it does not fit this block. Every refusal comes before
// the first change to the block, so the caller can offer the same entry to a fresh one; an empty
// block accepts whatever it is given.
bool EntryBlock::Add(const IndexEntry& e) {
  PackedEntry p;
  p.SetTimestamp(e.timestamp);
  p.code = e.code;
  p.extent = static_cast<std::uint8_t>(std::min<unsigned>(e.extent, PackedEntry::kLongExtent));
  // The low four bits hold the flags and the next three the family: flags 1 with family 2 gives
  // 0x21. Flags above 0x0F would be lost.
  p.bits = static_cast<std::uint8_t>((e.flags & 0x0F) | (static_cast<unsigned>(e.family) & 7) << 4);
  // A whole status record's extent is known from its duress flag: its byte
  // holds the digital inputs instead.
  if (e.inputs && e.extent == WholeStatusExtent(e.Has(kDuress))) {
    p.bits |= PackedEntry::kInputsHere;
    p.extent = *e.inputs;
  }
  const auto at = static_cast<std::uint32_t>(entries.size());
  // What only a few records need, kept beside them.
  const auto keep = [&] {
    // An extent at or above kLongExtent does not fit the byte, which then holds kLongExtent as a
    // marker telling At to look in this list. Rows are added in rising order, so the side lists
    // stay sorted for its binary searches.
    if (e.extent >= PackedEntry::kLongExtent) {
      longs.emplace_back(static_cast<std::uint16_t>(at), e.extent);
    }
    // A word position outside the record is not stored and reads back as kNoWord.
    if (e.toWord < e.extent) {
      words.emplace_back(static_cast<std::uint16_t>(at), e.toWord);
    }
    if (e.duressNumber) {
      duressNumbers.emplace_back(static_cast<std::uint16_t>(at), *e.duressNumber);
    }
    entries.push_back(p);
  };
  // The stop row's position is stored in full rather than as a delta, so it can join a block
  // however far it lies from the base.
  if (e.Has(kStop)) {
    stopAt = std::make_pair(e.filePos, e.offset);
    keep();
    return true;
  }
  if (stopAt) {
    return false;  // nothing follows the stop row in its block
  }
  const bool valid = e.offset <= e.filePos;
  const std::uint64_t gap = valid ? e.filePos - e.offset : 0;
  if (entries.empty()) {
    if (!valid) {
      // No gap says it: kept as the stop row is, alone in its block.
      stopAt = std::make_pair(e.filePos, e.offset);
      keep();
      return true;
    }
    basePos = e.filePos;
    baseGap = gap;
    keep();
    return true;
  }
  // The comparisons with basePos and baseGap come before the subtractions because the values are
  // unsigned: a smaller value would wrap to a huge delta.
  if (!valid || e.filePos < basePos || e.filePos - basePos > kMaxPosDelta || gap < baseGap ||
      gap - baseGap > kMaxPosDelta || entries.size() >= kMaxEntries) {
    return false;
  }
  const auto gapDelta = static_cast<std::uint16_t>(gap - baseGap);
  // A run is noted only where the gap changes. With basePos 1000 and baseGap 100, an entry at file
  // position 1300 and offset 1190 has gap 110, so it opens a run with delta 10 and gets posDelta
  // 300. Later entries with the same gap add nothing.
  if (gapDelta != (gaps.empty() ? 0 : gaps.back().second)) {
    if (!gaps.empty() && gapDelta < gaps.back().second) {
      return false;  // runs only grow
    }
    gaps.emplace_back(static_cast<std::uint16_t>(at), gapDelta);
  }
  p.posDelta = static_cast<std::uint16_t>(e.filePos - basePos);
  keep();
  return true;
}

// Reverses Add; i must be below entries.size(), as it is not checked.
IndexEntry EntryBlock::At(std::size_t i) const {
  const PackedEntry& p = entries[i];
  const auto at = static_cast<std::uint32_t>(i);
  const auto find = [at](const std::vector<std::pair<std::uint16_t, std::uint16_t>>& side)
      -> std::optional<std::uint16_t> {
    const auto it = std::lower_bound(side.begin(), side.end(), at,
                                     [](const auto& s, std::uint32_t k) { return s.first < k; });
    if (it != side.end() && it->first == at) {
      return it->second;
    }
    return std::nullopt;
  };
  IndexEntry e;
  e.timestamp = p.timestamp();
  e.code = p.code;
  e.extent = p.extent;
  if (p.inputsHere()) {
    e.extent = WholeStatusExtent(p.Has(kDuress));
    e.inputs = p.extent;
  } else if (p.extent == PackedEntry::kLongExtent) {
    e.extent = find(longs).value_or(p.extent);
  }
  e.toWord = find(words).value_or(IndexEntry::kNoWord);
  if (p.Has(kDuress)) {
    const auto it = std::lower_bound(duressNumbers.begin(), duressNumbers.end(), at,
                                     [](const auto& d, std::uint32_t k) { return d.first < k; });
    if (it != duressNumbers.end() && it->first == at) {
      e.duressNumber = it->second;
    }
  }
  e.family = p.family();
  e.flags = static_cast<std::uint8_t>(p.bits & 0x0F);
  // The size test catches a lone entry whose offset lies past its file position: it uses stopAt
  // without having the kStop flag.
  if (stopAt && (p.Has(kStop) || entries.size() == 1)) {
    e.filePos = stopAt->first;
    e.offset = stopAt->second;
    return e;
  }
  e.filePos = basePos + p.posDelta;
  // Finds the first run that starts after this row, so the one before it applies. A row ahead of
  // every run has the base gap.
  const auto run = std::upper_bound(gaps.begin(), gaps.end(), at,
                                    [](std::uint32_t k, const auto& g) { return k < g.first; });
  const std::uint64_t gap = baseGap + (run == gaps.begin() ? 0 : std::prev(run)->second);
  e.offset = e.filePos - gap;
  return e;
}

EntryIndex::EntryIndex(const std::vector<IndexEntry>& entries) {
  auto block = std::make_shared<EntryBlock>();
  for (const IndexEntry& e : entries) {
    if (!block->Add(e)) {
      Append(std::move(block));
      block = std::make_shared<EntryBlock>();
      block->first = size_;
      block->Add(e);
    }
  }
  if (!block->entries.empty()) {
    Append(std::move(block));
  }
}

void EntryIndex::Append(std::shared_ptr<const EntryBlock> block) {
  if (!block || block->entries.empty()) {
    return;
  }
  // The size before the addition is the new block's first row, so this must precede the next line.
  // Empty blocks were turned away above, which keeps firsts_ strictly rising, as the search in
  // BlockOf needs.
  firsts_.push_back(size_);
  size_ += block->entries.size();
  blocks_.push_back(std::move(block));
}

// Tries the hinted block first, which spares neighbouring rows the search. With blocks of 3 and 5
// rows firsts_ is {0, 3}: row 2 gives block 0 and row 3 block 1. The row must exist; on an empty
// index the final subtraction would wrap.
std::size_t EntryIndex::BlockOf(std::size_t i, std::size_t hint) const {
  if (hint < blocks_.size() && i >= firsts_[hint] &&
      i < firsts_[hint] + blocks_[hint]->entries.size()) {
    return hint;
  }
  const auto it = std::upper_bound(firsts_.begin(), firsts_.end(), i);
  return static_cast<std::size_t>(it - firsts_.begin()) - 1;
}

IndexEntry EntryIndex::operator[](std::size_t i) const {
  // blocks_.size() is no valid block, so it serves as "no hint".
  const std::size_t b = BlockOf(i, blocks_.size());
  return blocks_[b]->At(i - firsts_[b]);
}

const PackedEntry& EntryIndex::Packed(std::size_t i) const {
  const std::size_t b = BlockOf(i, blocks_.size());
  return blocks_[b]->entries[i - firsts_[b]];
}

std::size_t EntryIndex::MemoryBytes() const {
  std::size_t n =
      blocks_.capacity() * sizeof(blocks_[0]) + firsts_.capacity() * sizeof(std::size_t);
  for (const auto& b : blocks_) {
    n += b->MemoryBytes();
  }
  return n;
}

IndexSummary BuildIndex(InputFile& file, std::uint64_t fileSize, const IndexCallbacks& callbacks) {
  IndexSummary summary;
  summary.fileSize = fileSize;
  std::array<std::uint8_t, 4> unit{};
  file.Seek(0);
  if (file.Read(unit) == unit.size()) {
    summary.unitId = *LeBytes(unit).U32(0);
    summary.unitIdHeld = true;
  }

  Collector out(callbacks, summary);
  RecordWalker walker(file);
  for (std::size_t n = 0;; ++n) {
    // Checked at the first step and then every 65536 steps. A cancelled walk also reports End and
    // still flushes its rows, so the caller must consult its own flag to tell it from a complete
    // one.
    if ((n & 0xFFFF) == 0 && out.Cancelled()) {
      summary.end = WalkEvent::End;
      break;
    }
    const WalkEvent event = walker.Next();
    const WalkStep& step = walker.step();
    if (event == WalkEvent::Record) {
      out.Add(EntryOf(step));
      continue;
    }
    summary.end = event;
    if (event == WalkEvent::End) {
      if (step.pastData) {
        IndexEntry e = EntryOf(step);
        e.flags |= kCut;
        summary.cutLast = true;
        out.Add(e);
      }
      break;
    }
    // The step that stopped the walk gets a row, as in the export.
    summary.stop = step;
    // The summary outlives the walker, so the kept step carries no bytes from it.
    summary.stop.bytes = LeBytes();
    IndexEntry e;
    e.offset = step.offset;
    e.flags = kStop;
    e.family = RecordFamily::Bad;
    if (event != WalkEvent::NoLogData && event != WalkEvent::HeaderBlockError &&
        event != WalkEvent::BlockError) {
      e = EntryOf(step);
      // The bytes after a bad code are no timestamp: the row keeps no time,
      // so the span, the timeline, the time order and the time filter
      // leave it out.
      e.flags = kStop;
      e.timestamp = 0;
      e.inputs.reset();
      e.family = RecordFamily::Bad;
      e.extent = std::min<std::uint16_t>(e.extent, kStopBytesShown);
    }
    // The stop row passes through the same count, so summary.records includes it.
    out.Add(e);
    break;
  }
  out.Flush();
  return summary;
}

namespace {

// Radix sort by the 33-bit key, 11 bits a pass: stable, so ties keep the
// file order. `key(i)` is entry i's TimeKey.
template <typename Key>
std::vector<std::uint32_t> SortByTime(std::size_t n, const Key& key) {
  std::vector<std::uint32_t> order(n);
  std::vector<std::uint32_t> other(n);
  for (std::size_t i = 0; i < n; ++i) {
    order[i] = static_cast<std::uint32_t>(i);
  }
  constexpr int kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  std::vector<std::size_t> count(kBuckets);
  // Three passes, at shifts 0, 11 and 22, cover the 33 bits. Each pass must keep the order left by
  // the one before, or the lower digits would be undone.
  for (int shift = 0; shift < 33; shift += kBits) {
    std::fill(count.begin(), count.end(), 0);
    for (const std::uint32_t i : order) {
      ++count[(key(i) >> shift) & (kBuckets - 1)];
    }
    std::size_t sum = 0;
    // Turns counts into start positions: {2, 0, 3} becomes {0, 2, 2}.
    for (std::size_t& c : count) {
      const std::size_t here = c;
      c = sum;
      sum += here;
    }
    for (const std::uint32_t i : order) {
      other[count[(key(i) >> shift) & (kBuckets - 1)]++] = i;
    }
    order.swap(other);
  }
  return order;
}

}  // namespace

// An empty result means that file order is already time order, not that there are no rows. Equal
// keys count as sorted.
std::vector<std::uint32_t> TimeOrder(const EntryIndex& entries) {
  // Already in time order (the usual case): nothing is kept.
  std::uint64_t last = 0;
  bool sorted = true;
  for (const auto& block : entries.blocks()) {
    for (const PackedEntry& e : block->entries) {
      const std::uint64_t k = TimeKey(e);
      if (k < last) {
        sorted = false;
        break;
      }
      last = k;
    }
    if (!sorted) {
      break;
    }
  }
  if (sorted) {
    return {};
  }
  std::size_t hint = 0;
  return SortByTime(entries.size(),
                    [&](std::uint32_t i) { return TimeKey(entries.Packed(i, hint)); });
}

// Splits the rows into half-open runs that are each in time order. Keys 5, 7, 3, 4, 6, 2 give
// (0,2), (2,5) and (5,6). When no key drops, both runs and order stay empty.
TimeOrdering MakeTimeOrdering(const EntryIndex& entries) {
  TimeOrdering t;
  std::uint64_t last = 0;
  std::uint32_t begin = 0;
  std::uint32_t i = 0;
  for (const auto& block : entries.blocks()) {
    for (const PackedEntry& e : block->entries) {
      const std::uint64_t k = TimeKey(e);
      if (k < last) {
        t.runs.emplace_back(begin, i);
        begin = i;
        // With this many runs closed and another just begun, the runs are given up for one full
        // order; a result holds one or the other, not both.
        if (t.runs.size() >= kMaxTimeRuns) {
          t.runs.clear();
          t.order = TimeOrder(entries);
          return t;
        }
      }
      last = k;
      ++i;
    }
  }
  if (!t.runs.empty()) {
    t.runs.emplace_back(begin, i);
  }
  return t;
}

std::vector<std::uint32_t> TimeOrder(const std::vector<IndexEntry>& entries) {
  return TimeOrder(EntryIndex(entries));
}

// The buffer is cleared first, so an entry without bytes leaves it empty and the file untouched.
// Extents are capped at 65535, so no more than that is requested for a longer record.
void ReadEntryBytes(InputFile& file, const IndexEntry& entry, std::vector<std::uint8_t>& out) {
  out.clear();
  if (entry.extent == 0) {
    return;
  }
  ReadRecordBytes(file, entry.Location(), entry.extent, out);
}

}  // namespace trel::viewer
