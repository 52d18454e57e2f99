// SPDX-License-Identifier: MIT
// Several data files opened together: one index of their records in time
// order, each logged record once. A record that overlapping downloads both
// hold is known as the fleet database knows it: by its unit, its bytes (its
// code and timestamp among them) and how often the very same record stands
// before it in the same file. The rows where a walk stopped and a record
// cut off by the end are no logged records and are left out (each file
// shows them when opened alone).
//
// An entry's file position holds its file's number in the top bits, so the
// rows are read through one input over all the files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/datafile/io.h"
#include "viewer/log_index.h"

namespace trel::viewer {

inline constexpr unsigned kSourceShift = 48;
inline constexpr std::uint64_t kPosMask = (std::uint64_t{1} << kSourceShift) - 1;
inline std::uint64_t PosInSource(std::uint64_t filePos) { return filePos & kPosMask; }
inline std::size_t SourceOf(std::uint64_t filePos) {
  return static_cast<std::size_t>(filePos >> kSourceShift);
}

// Reads file SourceOf(pos) at PosInSource(pos).
class UnionInput final : public InputFile {
 public:
  explicit UnionInput(std::vector<std::unique_ptr<InputFile>> files) : files_(std::move(files)) {}
  std::size_t Read(std::span<std::uint8_t> into) override {
    return current_ < files_.size() ? files_[current_]->Read(into) : 0;
  }
  void Seek(std::uint64_t offset) override {
    current_ = SourceOf(offset);
    if (current_ < files_.size()) {
      files_[current_]->Seek(PosInSource(offset));
    }
  }

 private:
  std::vector<std::unique_ptr<InputFile>> files_;
  std::size_t current_ = 0;
};

struct UnionSource {
  InputFile* file = nullptr;
  std::uint64_t size = 0;
};

struct UnionIndex {
  EntryIndex entries;  // in time order, entries without a time first
  IndexSummary summary;
  std::size_t heldTwice = 0;  // records left out as held by an earlier file
  std::size_t unlogged = 0;   // stop rows and cut-off records left out
};

// Walks each file in turn (in the order given: the first to hold a record
// is where it is shown from). Null when cancelled.
std::unique_ptr<UnionIndex> BuildUnionIndex(const std::vector<UnionSource>& sources,
                                            const std::atomic<bool>* cancel);

}  // namespace trel::viewer
