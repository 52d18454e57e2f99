// SPDX-License-Identifier: MIT
#include "viewer/log_index.h"

#include <algorithm>
#include <array>
#include <limits>

namespace trel::viewer {
namespace {

constexpr std::size_t kStatusInputs = 17;
// The bytes shown of a bad code: the code and what a length rule could read.
constexpr std::uint16_t kStopBytesShown = 26;  // status record byte: digital inputs
constexpr std::size_t kMaxExtent = std::numeric_limits<std::uint16_t>::max();
// Entries address the file with 32 bits.
constexpr std::uint64_t kMaxFilePos = std::numeric_limits<std::uint32_t>::max();

std::uint16_t Narrow16(std::size_t n) {
  return static_cast<std::uint16_t>(std::min(n, kMaxExtent));
}

IndexEntry EntryOf(const WalkStep& step) {
  IndexEntry e;
  e.filePos = static_cast<std::uint32_t>(step.filePos);
  e.offset = step.offset;
  e.code = step.code;
  e.family = step.codeKnown ? FamilyOf(step.code) : RecordFamily::Bad;
  e.extent = Narrow16(step.bytes.size());
  e.toWord = step.toWord >= IndexEntry::kNoWord ? IndexEntry::kNoWord
                                                : static_cast<std::uint16_t>(step.toWord);
  const std::size_t codeSize = step.code >= 0x100 ? 2 : 1;
  if (const std::optional<std::uint32_t> t =
          step.codeKnown ? step.bytes.U32(codeSize) : std::nullopt) {
    e.timestamp = *t;
    e.flags |= kHasTime;
  }
  if (step.duress) {
    e.flags |= kDuress;
  }
  return e;
}

class Collector {
 public:
  Collector(const IndexCallbacks& callbacks, IndexSummary& summary)
      : callbacks_(callbacks), summary_(summary) {}

  void Add(const IndexEntry& e, const WalkStep& step) {
    if (e.Has(kHasTime)) {
      if (!summary_.anyTime) {
        summary_.firstTime = summary_.lastTime = e.timestamp;
        summary_.anyTime = true;
      } else {
        summary_.firstTime = std::min(summary_.firstTime, e.timestamp);
        summary_.lastTime = std::max(summary_.lastTime, e.timestamp);
      }
      if (e.family == RecordFamily::Status) {
        if (const std::optional<std::uint8_t> in = step.bytes.U8(kStatusInputs)) {
          chunk_.samples.push_back({e.timestamp, *in});
        }
      }
    }
    summary_.duress += e.Has(kDuress) ? 1 : 0;
    chunk_.entries.push_back(e);
    ++summary_.records;
    if (chunk_.entries.size() >= Due()) {
      Flush();
    }
  }

  void Flush() {
    if (chunk_.entries.empty() && chunk_.samples.empty()) {
      return;
    }
    const std::size_t n = chunk_.entries.size();
    if (callbacks_.chunk) {
      callbacks_.chunk(std::move(chunk_));
    }
    chunk_ = IndexChunk();
    chunk_.first = summary_.records;
    flushed_ += n;
    chunk_.entries.reserve(Due());
  }

  [[nodiscard]] bool Cancelled() const {
    return callbacks_.cancel != nullptr && callbacks_.cancel->load(std::memory_order_relaxed);
  }

 private:
  // The first chunk is small, so that the first rows show at once; then
  // chunks grow, so that the receiver is not flooded.
  [[nodiscard]] std::size_t Due() const { return flushed_ == 0 ? kFirstChunk : kChunk; }

  const IndexCallbacks& callbacks_;
  IndexSummary& summary_;
  IndexChunk chunk_;
  std::size_t flushed_ = 0;
};

}  // namespace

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
    if ((n & 0xFFFF) == 0 && out.Cancelled()) {
      summary.end = WalkEvent::End;
      break;
    }
    const WalkEvent event = walker.Next();
    const WalkStep& step = walker.step();
    if (step.filePos > kMaxFilePos) {
      summary.truncated = true;
      break;
    }
    if (event == WalkEvent::Record) {
      out.Add(EntryOf(step), step);
      continue;
    }
    summary.end = event;
    if (event == WalkEvent::End) {
      if (step.pastData) {
        IndexEntry e = EntryOf(step);
        e.flags |= kCut;
        summary.cutLast = true;
        out.Add(e, step);
      }
      break;
    }
    // The step that stopped the walk gets a row, as in the export.
    summary.stop = step;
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
      e.family = RecordFamily::Bad;
      e.extent = std::min<std::uint16_t>(e.extent, kStopBytesShown);
    }
    out.Add(e, step);
    break;
  }
  out.Flush();
  return summary;
}

std::vector<std::uint32_t> TimeOrder(const std::vector<IndexEntry>& entries) {
  std::vector<std::uint64_t> keys;
  keys.reserve(entries.size());
  for (const IndexEntry& e : entries) {
    keys.push_back(TimeKey(e));
  }
  return TimeOrderOfKeys(keys);
}

std::vector<std::uint32_t> TimeOrderOfKeys(const std::vector<std::uint64_t>& keys) {
  if (std::is_sorted(keys.begin(), keys.end())) {
    return {};
  }
  // Radix sort by the 33-bit key, 11 bits a pass: stable, so ties keep the
  // file order.
  const std::size_t n = keys.size();
  std::vector<std::uint32_t> order(n);
  std::vector<std::uint32_t> other(n);
  for (std::size_t i = 0; i < n; ++i) {
    order[i] = static_cast<std::uint32_t>(i);
  }
  constexpr int kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  std::vector<std::size_t> count(kBuckets);
  for (int shift = 0; shift < 33; shift += kBits) {
    std::fill(count.begin(), count.end(), 0);
    for (const std::uint32_t i : order) {
      ++count[(keys[i] >> shift) & (kBuckets - 1)];
    }
    std::size_t sum = 0;
    for (std::size_t& c : count) {
      const std::size_t here = c;
      c = sum;
      sum += here;
    }
    for (const std::uint32_t i : order) {
      other[count[(keys[i] >> shift) & (kBuckets - 1)]++] = i;
    }
    order.swap(other);
  }
  return order;
}

void ReadEntryBytes(InputFile& file, const IndexEntry& entry, std::vector<std::uint8_t>& out) {
  out.clear();
  if (entry.extent == 0) {
    return;
  }
  ReadRecordBytes(file, entry.Location(), entry.extent, out);
}

}  // namespace trel::viewer
