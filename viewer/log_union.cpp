// SPDX-License-Identifier: MIT
#include "viewer/log_union.h"

#include <algorithm>
#include <unordered_map>

namespace trel::viewer {
namespace {

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// FNV-1a over the unit and the record's bytes.
std::uint64_t RecordHash(std::uint32_t unit, const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  const auto add = [&h](std::uint8_t b) {
    h ^= b;
    h *= 0x100000001B3ULL;
  };
  for (int i = 0; i < 4; ++i) {
    add(static_cast<std::uint8_t>(unit >> (8 * i)));
  }
  for (const std::uint8_t b : bytes) {
    add(b);
  }
  return h;
}

}  // namespace

std::unique_ptr<UnionIndex> BuildUnionIndex(const std::vector<UnionSource>& sources,
                                            const std::atomic<bool>* cancel) {
  auto out = std::make_unique<UnionIndex>();
  std::vector<IndexEntry> kept;
  std::vector<std::uint32_t> units;  // per source
  // Identity key (hash of unit, bytes and occurrence) -> its entry in
  // `kept`; the bytes are compared again on a hit, so a hash collision
  // never hides a record.
  std::unordered_map<std::uint64_t, std::uint32_t> seen;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> earlier;
  IndexCallbacks callbacks;
  callbacks.cancel = cancel;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    EntryIndex walked;
    callbacks.chunk = [&](std::shared_ptr<const EntryBlock> block) {
      walked.Append(std::move(block));
    };
    InputFile& file = *sources[s].file;
    const IndexSummary summary = BuildIndex(file, sources[s].size, callbacks);
    if (cancel != nullptr && cancel->load()) {
      return nullptr;
    }
    units.push_back(summary.unitId);
    if (s == 0) {
      out->summary.unitId = summary.unitId;
      out->summary.unitIdHeld = summary.unitIdHeld;
    }
    out->summary.fileSize += summary.fileSize;
    // How often each record stood before in this file.
    std::unordered_map<std::uint64_t, std::uint32_t> occurrences;
    occurrences.reserve(walked.size());
    seen.reserve(seen.size() + walked.size());
    const std::uint64_t tag = std::uint64_t{s} << kSourceShift;
    for (IndexEntry e : walked) {
      if (e.Has(kStop) || e.Has(kCut)) {
        ++out->unlogged;
        continue;
      }
      ReadEntryBytes(file, e, bytes);
      const std::uint64_t base = RecordHash(summary.unitId, bytes);
      const std::uint64_t key = Mix(base ^ Mix(occurrences[base]++));
      e.filePos |= tag;
      const auto [it, fresh] = seen.try_emplace(key, static_cast<std::uint32_t>(kept.size()));
      if (!fresh) {
        const IndexEntry& first = kept[it->second];
        InputFile& firstFile = *sources[SourceOf(first.filePos)].file;
        IndexEntry at = first;
        at.filePos = PosInSource(first.filePos);
        ReadEntryBytes(firstFile, at, earlier);
        if (earlier == bytes && units[SourceOf(first.filePos)] == summary.unitId) {
          ++out->heldTwice;
          continue;
        }
        // Another record under the same key: kept, though not findable.
      }
      kept.push_back(e);
    }
  }
  // Time order, ties in the order the files were given and then file order.
  std::stable_sort(kept.begin(), kept.end(), [](const IndexEntry& a, const IndexEntry& b) {
    return TimeKey(a) < TimeKey(b);
  });
  IndexSummary& sum = out->summary;
  for (const IndexEntry& e : kept) {
    if (e.Has(kHasTime)) {
      if (!sum.anyTime) {
        sum.firstTime = e.timestamp;
        sum.anyTime = true;
      }
      sum.lastTime = e.timestamp;
    }
    sum.duress += e.Has(kDuress) ? 1 : 0;
  }
  sum.records = kept.size();
  out->entries = EntryIndex(kept);
  return out;
}

}  // namespace trel::viewer
