// SPDX-License-Identifier: MIT
#include "core/datafile/record_walk.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/datafile/record_walk_parts.h"
#include "core/datafile/tables.h"

namespace trel {
using walk_parts::kMeasureReach;
using walk_parts::ZeroRun;

namespace {

constexpr std::size_t kReadAhead = std::size_t{64} * 1024;

}  // namespace

void RecordWalker::Window::Start(std::uint64_t at) {
  file_.Seek(at);
  base_ = at;
  end_ = 0;
  eof_ = false;
}

std::uint32_t RecordWalker::Window::Le32At(std::uint64_t at) const {
  return *LeBytes(std::span<const std::uint8_t>(At(at), 4)).U32(0);
}

std::size_t RecordWalker::Window::Ensure(std::uint64_t keep, std::uint64_t at, std::size_t n) {
  const std::uint64_t need = at + n;
  if (need <= base_ + end_) {
    return n;
  }
  if (!eof_) {
    Refill(keep, need);
  }
  const std::uint64_t held = base_ + end_;
  return held <= at ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, held - at));
}

void RecordWalker::Window::Cut(std::uint64_t keep, std::uint64_t from, std::uint64_t to) {
  // The bytes from `to` on keep their place; those from `keep` to `from`
  // move up to meet them (a record's first bytes at most), and what
  // stood before them is no longer held.
  const auto n = static_cast<std::size_t>(to - from);
  const auto at = static_cast<std::size_t>(keep - base_);
  std::memmove(buffer_.get() + at + n, buffer_.get() + at, static_cast<std::size_t>(from - keep));
}

std::size_t RecordWalker::Window::Refill(std::uint64_t keep, std::uint64_t need) {
  if (keep > base_ && buffer_) {
    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(keep - base_, end_));
    std::memmove(buffer_.get(), buffer_.get() + drop, end_ - drop);
    end_ -= drop;
    base_ += drop;
  }
  const std::size_t want = static_cast<std::size_t>(need - base_);
  if (size_ < std::max(want, kReadAhead)) {
    // Grown without zeroing: only bytes read from the file are ever read.
    const std::size_t size = std::max({want, kReadAhead, size_ * 2});
    std::unique_ptr<std::uint8_t[]> grown = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (end_ > 0) {
      std::memcpy(grown.get(), buffer_.get(), end_);
    }
    buffer_ = std::move(grown);
    size_ = size;
  }
  while (base_ + end_ < need) {
    const std::size_t got = file_.Read(std::span<std::uint8_t>(buffer_.get() + end_, size_ - end_));
    if (got == 0) {
      eof_ = true;
      break;
    }
    end_ += std::min(got, size_ - end_);
  }
  return end_;
}

RecordWalker::RecordWalker(InputFile& file, bool withFillers, std::uint64_t firstWord,
                           std::uint64_t firstRecord)
    : window_(file),
      scratch_(kWindow),
      codes_(CodeInfoTable()),
      withFillers_(withFillers),
      firstWord_(firstWord),
      firstRecord_(firstRecord) {}

WalkEvent RecordWalker::Stop(WalkEvent event) {
  over_ = true;
  step_.event = event;
  return event;
}

WalkEvent RecordWalker::Pause() {
  step_.event = WalkEvent::Record;
  return WalkEvent::Record;
}

WalkState RecordWalker::State() const {
  return {start_, end_, word_, nextWord_, fill_, fileEnded_, chainEnded_};
}

namespace {
std::uint64_t HeldBytesDigest(const std::uint8_t* bytes, std::size_t n) {
  // FNV-1a over eight bytes at a time, then the rest: changed bytes are
  // found, not forged ones; a few kilobytes a mark.
  constexpr std::uint64_t kPrime = 0x100000001B3u;
  std::uint64_t h = 0xCBF29CE484222325u ^ n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, bytes + i, 8);
    h = (h ^ eight) * kPrime;
    h ^= h >> 29;
  }
  for (; i < n; ++i) {
    h = (h ^ bytes[i]) * kPrime;
  }
  return h;
}
}  // namespace

std::uint64_t RecordWalker::HeldDigest() const {
  if (!started_ || end_ <= start_ || start_ < window_.Base() || end_ > window_.HeldEnd()) {
    return 0;
  }
  return HeldBytesDigest(window_.At(start_), static_cast<std::size_t>(end_ - start_));
}

bool RecordWalker::Resume(const WalkState& state, std::uint64_t offset, std::uint64_t heldDigest) {
  started_ = true;
  step_ = WalkStep();
  over_ = true;
  if (state.end < state.start) {
    return false;
  }
  // All that walk reads again lies from the record start to the buffer's end.
  window_.Start(state.start);
  const auto held = static_cast<std::size_t>(state.end - state.start);
  if (window_.Ensure(state.start, state.start, held) < held) {
    return false;
  }
  if ((held == 0 ? 0 : HeldBytesDigest(window_.At(state.start), held)) != heldDigest) {
    return false;
  }
  start_ = state.start;
  end_ = state.end;
  word_ = state.word;
  nextWord_ = state.next;
  fill_ = state.fill;
  fileEnded_ = state.fileEnded;
  chainEnded_ = state.chainEnded;
  offset_ = offset;
  over_ = false;
  return true;
}

WalkEvent RecordWalker::EndWell(bool pastData, std::size_t held) {
  step_.pastData = pastData;
  step_.bytes = pastData ? Gather(held) : LeBytes();
  return Stop(WalkEvent::End);
}

bool RecordWalker::Start() {
  started_ = true;
  window_.Start(firstWord_);
  if (window_.Ensure(firstWord_, firstWord_, kBlockWordSize) < kBlockWordSize) {
    step_.event = WalkEvent::NoLogData;
    return false;
  }
  const std::uint32_t length = window_.Le32At(firstWord_);
  if (length > kVerifierBufferSize) {
    step_.event = WalkEvent::HeaderBlockError;
    step_.length = length;
    return false;
  }
  start_ = end_ = firstWord_ + kBlockWordSize;
  word_ = nextWord_ = start_ + length;
  if (firstRecord_ > start_ && firstRecord_ < nextWord_) {
    start_ = end_ = firstRecord_;
  }
  return true;
}

bool RecordWalker::TopUp() {
  for (;;) {
    const auto want = static_cast<std::size_t>(static_cast<std::int64_t>(kWindow) - fill_);
    if (want > 0 && !fileEnded_) {
      const std::size_t got = window_.Ensure(start_, end_, want);
      if (got < want) {
        fileEnded_ = true;
      }
      end_ += got;
      fill_ += static_cast<std::int64_t>(got);
    }
    // The words of 0 just taken out, in a row up to word_.
    std::uint64_t zerosFrom = UINT64_MAX;
    bool tookZero = false;
    while (!chainEnded_ && word_ + kBlockWordSize <= end_) {
      const std::uint32_t length = window_.Le32At(word_);
      if (length > kVerifierBufferSize) {
        // No record stands behind a faulty word: nothing of the last record
        // walked stays in the step, so every walk that meets it says the same.
        step_.offset = offset_;
        step_.length = length;
        step_.code = 0;
        step_.bytes = LeBytes();
        return false;
      }
      if (length == 0) {
        // A run of them at once: every four bytes of 0 from here on are one.
        const auto run = static_cast<std::size_t>(
            ZeroRun(window_.At(word_), static_cast<std::size_t>(end_ - word_)) / kBlockWordSize);
        zerosFrom = std::min(zerosFrom, word_);
        tookZero = true;
        fill_ -= static_cast<std::int64_t>(run * kBlockWordSize);
        word_ += run * kBlockWordSize;
        continue;
      }
      zerosFrom = UINT64_MAX;
      fill_ -= static_cast<std::int64_t>(kBlockWordSize);
      word_ += kBlockWordSize + length;
    }
    if (fileEnded_) {
      chainEnded_ = true;  // a word cut off by the end of the file is data
    }
    // A word of 0 takes no room in the buffer: a top-up that took one out
    // tops up again before a record is read, so a run of them, however
    // long, is read through. Files without such words are walked as ever.
    // Nothing but words taken out: read on too, rather than end with file
    // bytes unread.
    if ((fill_ > 0 && !tookZero) || fileEnded_) {
      break;
    }
    if (zerosFrom != UINT64_MAX) {
      DropWords(zerosFrom, word_);
    }
  }
  SkipWordsAtStart();
  return true;
}

void RecordWalker::DropWords(std::uint64_t from, std::uint64_t to) {
  // The held bytes before the run move up to it, and the walk's places
  // there with them, so that what is held stays within the buffer's reach
  // however long the run; a record begun before the run keeps where it
  // stands in the file (FilePos).
  if (from < start_ || to <= from || to > window_.HeldEnd()) {
    return;  // not a run behind the record start (never in a walk of one file): kept as it is
  }
  const std::uint64_t n = to - from;
  window_.Cut(start_, from, to);
  if (start_ < from) {
    if (!cuts_.empty() && cuts_.back().end == from) {
      cuts_.back() = {to, cuts_.back().size + n};
    } else {
      for (Cut& cut : cuts_) {
        cut.end += n;  // it stands before the run, and moves up with the rest
      }
      cuts_.push_back({to, n});
    }
  }
  start_ += n;
  if (nextWord_ <= from) {
    nextWord_ += n;
  }
}

std::uint64_t RecordWalker::FilePos(std::uint64_t at) {
  while (!cuts_.empty() && cuts_.front().end <= at) {
    cuts_.erase(cuts_.begin());
  }
  std::uint64_t shift = 0;
  for (const Cut& cut : cuts_) {
    shift += cut.size;
  }
  return at - shift;
}

void RecordWalker::SkipWordsAtStart() {
  while (WordAhead() && start_ == nextWord_) {
    start_ = nextWord_ + kBlockWordSize;
    nextWord_ = start_ + window_.Le32At(nextWord_);
  }
}

LeBytes RecordWalker::Gather(std::size_t n) {
  if (!WordAhead() || start_ + n <= nextWord_) {
    return LeBytes(std::span<const std::uint8_t>(window_.At(start_), n));
  }
  if (scratch_.size() < n) {
    scratch_.resize(n);
  }
  std::uint64_t at = start_;
  std::uint64_t word = nextWord_;
  std::size_t got = 0;
  while (got < n) {
    std::size_t run = n - got;
    if (word < word_ && at + run > word) {
      run = static_cast<std::size_t>(word - at);
    }
    std::memcpy(scratch_.data() + got, window_.At(at), run);
    got += run;
    at += run;
    if (got < n) {
      at = word + kBlockWordSize;
      word = at + window_.Le32At(word);
    }
  }
  return LeBytes(std::span<const std::uint8_t>(scratch_.data(), n));
}

void RecordWalker::Consume(std::uint32_t length, std::size_t extent, std::size_t contiguous) {
  offset_ += length;
  fill_ -= static_cast<std::int64_t>(extent);
  if (extent < contiguous) {
    start_ += extent;
  } else {
    AdvanceAcrossWords(extent);
  }
}

void RecordWalker::AdvanceAcrossWords(std::size_t n) {
  std::uint64_t left = n;
  while (WordAhead() && start_ + left > nextWord_) {
    left -= nextWord_ - start_;
    start_ = nextWord_ + kBlockWordSize;
    nextWord_ = start_ + window_.Le32At(nextWord_);
  }
  start_ += left;
}

WalkEvent RecordWalker::Next() { return Walk<true>(); }

WalkEvent RecordWalker::SkipRecords(RecordTally* tally) { return SkipRecordsTo(UINT64_MAX, tally); }

WalkEvent RecordWalker::SkipRecordsTo(std::uint64_t at, RecordTally* tally) {
  tally_ = tally;
  pauseAt_ = at;
  const WalkEvent event = Walk<false>();
  tally_ = nullptr;
  pauseAt_ = UINT64_MAX;
  return event;
}

void RecordWalker::Tally(LeBytes record, std::size_t codeSize, bool duress) {
  RecordTally& t = *tally_;
  ++t.records;
  if (const std::optional<std::uint32_t> time = record.U32(codeSize)) {
    t.firstTime = std::min(t.firstTime.value_or(*time), *time);
    t.lastTime = std::max(t.lastTime.value_or(*time), *time);
  }
  t.duress += duress ? 1 : 0;
}

void RecordWalker::MarkPosition() {
  step_.offset = offset_;
  step_.filePos = cuts_.empty() ? start_ : FilePos(start_);
  step_.toWord = WordAhead() || !chainEnded_ ? static_cast<std::uint32_t>(nextWord_ - start_)
                                             : RecordLocation::kNoWord;
}

// kSteps: every record is a step of its own, with its details in step_;
// otherwise records are walked on until the walk ends or stops.
template <bool kSteps>
WalkEvent RecordWalker::Walk() {
  step_.duress.reset();
  step_.pastData = false;
  step_.codeKnown = false;
  step_.length = 0;
  if (over_) {
    step_ = WalkStep();
    return WalkEvent::End;
  }
  if (!started_) {
    if (!Start()) {
      return Stop(step_.event);
    }
  } else if (fill_ <= 0) {
    return EndWell(false, 0);  // the last record took the last buffered byte
  }

  for (;;) {
    // Most cycles top up a few bytes that are read ahead already and
    // complete no block-length word.
    const auto want = static_cast<std::uint64_t>(static_cast<std::int64_t>(kWindow) - fill_);
    if (!fileEnded_ && end_ + want <= window_.HeldEnd() && word_ + kBlockWordSize > end_ + want) {
      end_ += want;
      fill_ = static_cast<std::int64_t>(kWindow);
      if (start_ == nextWord_ && WordAhead()) {
        SkipWordsAtStart();
      }
    } else if (!TopUp()) {
      const std::uint32_t length = step_.length;
      MarkPosition();
      step_.length = length;
      return Stop(WalkEvent::BlockError);
    }
    if constexpr (!kSteps) {
      if (!fileEnded_ && fill_ >= static_cast<std::int64_t>(kBlockWordSize)) {
        // The walk of most records, in four forms, so that a walk that
        // neither counts nor pauses pays for neither.
        const bool pause = pauseAt_ != UINT64_MAX;
        const RunEnd run = tally_ != nullptr
                               ? (pause ? RunInPlace<true, true>() : RunInPlace<true, false>())
                               : (pause ? RunInPlace<false, true>() : RunInPlace<false, false>());
        if (run == RunEnd::TopUpFirst) {
          continue;
        }
        if (run == RunEnd::Paused) {
          return Pause();
        }
      }
    }
    // A word only partly buffered while the file goes on is not data.
    std::int64_t heldBytes = fill_;
    if (!chainEnded_ && word_ < end_) {
      heldBytes -= static_cast<std::int64_t>(end_ - word_);
    }
    if (heldBytes <= 0) {
      MarkPosition();
      return EndWell(false, 0);
    }
    const auto held = static_cast<std::size_t>(heldBytes);
    const std::size_t contiguous =
        WordAhead() ? std::min<std::size_t>(held, nextWord_ - start_) : held;
    const std::uint8_t* at = window_.At(start_);

    const std::uint8_t lead = at[0];
    if (lead == 0x00 && (!kSteps || !withFillers_)) {
      // A run of fillers at once, where that reads exactly as one cycle per
      // filler: each later cycle tops up one byte, so none may complete a
      // word or need bytes not read ahead yet.
      std::size_t limit = 1;
      if (fileEnded_) {
        limit = contiguous;
      } else if (fill_ == static_cast<std::int64_t>(kWindow)) {
        limit = static_cast<std::size_t>(std::min<std::uint64_t>(
            {contiguous, word_ + kBlockWordSize - end_, window_.HeldEnd() - end_ + 1}));
      }
      const std::size_t run = ZeroRun(at, limit);
      offset_ += static_cast<std::uint32_t>(run);
      if (fileEnded_) {
        fill_ -= static_cast<std::int64_t>(run);
      } else {
        end_ += run - 1;
        fill_ -= 1;
      }
      if (run < contiguous) {
        start_ += run;
      } else {
        AdvanceAcrossWords(run);
      }
      if (fill_ <= 0) {
        MarkPosition();
        return EndWell(false, 0);
      }
      continue;
    }
    if (lead == 0x00) {
      MarkPosition();
      offset_ += 1;
      fill_ -= 1;
      if (contiguous > 1) {
        start_ += 1;
      } else {
        AdvanceAcrossWords(1);
      }
      {
        step_.code = 0;
        step_.codeKnown = true;
        step_.length = 1;
        step_.bytes = LeBytes(std::span<const std::uint8_t>(at, 1));
        step_.event = WalkEvent::Record;
        return WalkEvent::Record;
      }
    }

    // The record's first bytes as one run: where a word splits them, a copy.
    LeBytes front(std::span<const std::uint8_t>(at, contiguous));
    std::uint16_t code = lead;
    std::size_t index = lead;
    if (lead >= kTwoByteCodeLead) {
      if (contiguous < 2) {
        if (held < 2) {
          MarkPosition();
          return EndWell(true, held);  // cut short in its code
        }
        front = Gather(std::min(held, kMeasureReach));
      }
      const std::uint8_t second = front.span()[1];
      code = static_cast<std::uint16_t>((lead << 8) | second);
      index =
          kCodeTableTwoByteBase + (static_cast<std::size_t>(lead - kTwoByteCodeLead) << 8) + second;
    }
    const CodeInfo& info = codes_[index];
    std::uint32_t length = info.length;
    if (length == 0) {
      MarkPosition();
      step_.code = code;
      step_.codeKnown = true;
      switch (info.cls) {
        case CodeClass::Extended:
          if (info.ruleReach > held) {
            return EndWell(true, held);  // the bytes its length rule reads are not all here
          }
          if (info.ruleReach > front.size()) {
            front = Gather(std::min(held, kMeasureReach));
          }
          length = ExtRecordLength(code, front.span());
          if (length == 0) {
            return Stop(WalkEvent::BadExtCode);
          }
          break;
        case CodeClass::E1:
          return Stop(WalkEvent::BadE1Code);
        case CodeClass::TkNoLength:
          return Stop(WalkEvent::TkNoLength);
        case CodeClass::ExtUnused:
          return Stop(WalkEvent::BadExtCode);
        default:
          return Stop(WalkEvent::BadCode);
      }
    }

    const std::size_t extent = length + (info.duress ? kDuressSize : 0);
    if (extent > held) {
      MarkPosition();
      step_.code = code;
      step_.codeKnown = true;
      return EndWell(true, held);  // runs past the buffered data
    }
    if constexpr (!kSteps) {
      if (tally_ != nullptr) {
        Tally(extent <= contiguous ? LeBytes(std::span<const std::uint8_t>(at, extent))
                                   : Gather(std::min(extent, kMeasureReach)),
              lead >= kTwoByteCodeLead ? 2 : 1, info.duress);
      }
      Consume(length, extent, contiguous);
      if (fill_ <= 0) {
        return EndWell(false, 0);  // as a step would on its next call
      }
      if (start_ >= pauseAt_ && info.cls != CodeClass::Filler) {
        return Pause();
      }
      continue;
    }
    MarkPosition();
    step_.code = code;
    step_.codeKnown = true;
    step_.bytes =
        extent <= contiguous ? LeBytes(std::span<const std::uint8_t>(at, extent)) : Gather(extent);
    if (info.duress) {
      step_.duress = *step_.bytes.U32(kEventStartSize);
    }
    step_.event = WalkEvent::Record;
    step_.length = length;
    Consume(length, extent, contiguous);
    return WalkEvent::Record;
  }
}

}  // namespace trel
