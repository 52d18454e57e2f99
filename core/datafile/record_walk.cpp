// SPDX-License-Identifier: MIT
#include "core/datafile/record_walk.h"

#include <algorithm>
#include <cstring>

#include "core/datafile/tables.h"
#include "core/datafile/text_format.h"

namespace trel {
namespace {

constexpr std::size_t kReadAhead = std::size_t{64} * 1024;
// A record is measured from at most this many of its first bytes.
constexpr std::size_t kMeasureReach = 26;

}  // namespace

StopText DescribeStop(const WalkStep& step) {
  StopText out;
  out.form = StopText::Form::Line;
  switch (step.event) {
    case WalkEvent::NoLogData:
      out.text = "Error: No log data in file";
      break;
    case WalkEvent::HeaderBlockError:
      out.text = "BlockError (header)Block larger than buffer (";
      AppendDecimal(out.text, step.length);
      out.text += ")";
      break;
    case WalkEvent::BlockError:
      out.form = StopText::Form::Box;
      out.text = "BlockError\r\nBlock larger than buffer ([";
      AppendDecimal(out.text, step.offset);
      out.text += "]:";
      AppendDecimal(out.text, step.length);
      out.text += ")";
      break;
    case WalkEvent::BadCode:
      out.text = "Bad code detected";
      break;
    case WalkEvent::BadE1Code:
      out.text = "Bad code detected - Code=$";
      AppendHex(out.text, step.code, 4);
      break;
    case WalkEvent::BadExtCode:
      out.text = "Bad code detected - $e3";
      AppendHex(out.text, step.code, 2);
      break;
    case WalkEvent::TkNoLength:
      // The verifier says nothing here; the other readers say this.
      out.form = StopText::Form::Silent;
      out.text = "Bad code detected - no length for $";
      AppendHex(out.text, step.code, 4);
      break;
    case WalkEvent::Record:
    case WalkEvent::End:
      out.form = StopText::Form::Silent;
      break;
  }
  return out;
}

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

RecordWalker::RecordWalker(InputFile& file, bool withFillers)
    : window_(file), scratch_(kWindow), codes_(CodeInfoTable()), withFillers_(withFillers) {}

WalkEvent RecordWalker::Stop(WalkEvent event) {
  over_ = true;
  step_.event = event;
  return event;
}

WalkEvent RecordWalker::EndWell(bool pastData, std::size_t held) {
  step_.pastData = pastData;
  step_.bytes = pastData ? Gather(held) : LeBytes();
  return Stop(WalkEvent::End);
}

bool RecordWalker::Start() {
  started_ = true;
  window_.Start(kHeaderSize);
  if (window_.Ensure(kHeaderSize, kHeaderSize, kBlockWordSize) < kBlockWordSize) {
    step_.event = WalkEvent::NoLogData;
    return false;
  }
  const std::uint32_t length = window_.Le32At(kHeaderSize);
  if (length > kVerifierBufferSize) {
    step_.event = WalkEvent::HeaderBlockError;
    step_.length = length;
    return false;
  }
  start_ = end_ = kHeaderSize + kBlockWordSize;
  word_ = nextWord_ = start_ + length;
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
    while (!chainEnded_ && word_ + kBlockWordSize <= end_) {
      const std::uint32_t length = window_.Le32At(word_);
      if (length > kVerifierBufferSize) {
        step_.offset = offset_;
        step_.length = length;
        return false;
      }
      fill_ -= static_cast<std::int64_t>(kBlockWordSize);
      word_ += kBlockWordSize + length;
    }
    if (fileEnded_) {
      chainEnded_ = true;  // a word cut off by the end of the file is data
    }
    // Nothing but words taken out: read on rather than end with file
    // bytes unread.
    if (fill_ > 0 || fileEnded_) {
      break;
    }
  }
  SkipWordsAtStart();
  return true;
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

WalkEvent RecordWalker::SkipRecords(RecordTally* tally) {
  tally_ = tally;
  const WalkEvent event = Walk<false>();
  tally_ = nullptr;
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
  step_.filePos = start_;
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
      std::size_t run = 1;
      // Eight bytes at a time: the first byte that is not 0 ends the run.
      while (run + 8 <= limit) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, at + run, 8);
        if (eight != 0) {
          break;
        }
        run += 8;
      }
      while (run < limit && at[run] == 0) {
        ++run;
      }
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

std::size_t ReadRecordBytes(InputFile& file, const RecordLocation& at, std::size_t count,
                            std::vector<std::uint8_t>& out) {
  out.resize(count);
  file.Seek(at.filePos);
  std::size_t got = 0;
  std::uint64_t toWord = at.toWord;
  while (got < count) {
    std::size_t run = count - got;
    if (toWord < run) {
      run = static_cast<std::size_t>(toWord);
    }
    const std::size_t n = file.Read(std::span<std::uint8_t>(out.data() + got, run));
    got += n;
    toWord -= n;
    if (n < run) {
      break;
    }
    if (got < count) {
      std::uint8_t word[kBlockWordSize] = {};
      const std::size_t w = file.Read(word);
      if (w < kBlockWordSize) {
        // A word cut off by the end of the file is record data.
        const std::size_t keep = std::min(w, count - got);
        std::memcpy(out.data() + got, word, keep);
        got += keep;
        break;
      }
      toWord = *LeBytes(word).U32(0);
    }
  }
  out.resize(got);
  return got;
}

}  // namespace trel
