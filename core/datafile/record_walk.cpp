#include "core/datafile/record_walk.h"

#include <algorithm>
#include <cstring>

#include "core/datafile/tables.h"

namespace trel {

RecordWalker::RecordWalker(InputFile& file, bool withFillers)
    : input_(file), buffer_(kArray), withFillers_(withFillers) {}

WalkEvent RecordWalker::Stop(WalkEvent event) {
  over_ = true;
  step_.event = event;
  return event;
}

WalkEvent RecordWalker::EndWell(bool pastData) {
  step_.pastData = pastData;
  if (!pastData) {
    step_.bytes = LeBytes();
  }
  return Stop(WalkEvent::End);
}

bool RecordWalker::Start() {
  started_ = true;
  input_.Seek(kHeaderSize);
  std::uint8_t first[kBlockWordSize] = {};
  if (input_.Read(first) < kBlockWordSize) {
    step_.event = WalkEvent::NoLogData;
    return false;
  }
  const std::uint32_t length = *LeBytes(first).U32(0);
  if (length > kVerifierBufferSize) {
    step_.event = WalkEvent::HeaderBlockError;
    step_.length = length;
    return false;
  }
  toWord_ = length;
  return true;
}

bool RecordWalker::TopUp() {
  if (start_ + kWindow > buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + start_, held_);
    start_ = 0;
  }
  const std::size_t want = kWindow - held_ - wordHeld_;
  if (want == 0) {
    return true;
  }
  // Most top-ups are a few bytes of plain record data.
  if (wordHeld_ == 0 && want <= toWord_) {
    const std::span<const std::uint8_t> raw = input_.Peek();
    if (raw.size() >= want) {
      std::memcpy(buffer_.data() + start_ + held_, raw.data(), want);
      input_.Consume(want);
      held_ += want;
      toWord_ -= static_cast<std::uint32_t>(want);
      return true;
    }
  }
  return TopUpSlowly(want);
}

bool RecordWalker::TopUpSlowly(std::size_t want) {
  std::size_t got = 0;
  while (got < want) {
    const std::span<const std::uint8_t> raw = input_.Peek();
    if (raw.empty()) {
      break;
    }
    std::size_t n = std::min(raw.size(), want - got);
    if (wordHeld_ == 0 && toWord_ > 0) {
      n = std::min<std::size_t>(n, toWord_);
      std::memcpy(buffer_.data() + start_ + held_, raw.data(), n);
      held_ += n;
      toWord_ -= static_cast<std::uint32_t>(n);
    } else {
      n = std::min(n, kBlockWordSize - wordHeld_);
      std::memcpy(word_ + wordHeld_, raw.data(), n);
      wordHeld_ += n;
    }
    input_.Consume(n);
    got += n;
    if (wordHeld_ == kBlockWordSize) {
      wordHeld_ = 0;
      const std::uint32_t length = *LeBytes(word_).U32(0);
      if (length > kVerifierBufferSize) {
        step_.offset = offset_;
        step_.length = length;
        return false;
      }
      toWord_ = length;
    }
  }
  if (got < want) {
    fileEnded_ = true;
  }
  if (fileEnded_ && wordHeld_ > 0) {
    // A word cut off by the end of the file is record data.
    std::memcpy(buffer_.data() + start_ + held_, word_, wordHeld_);
    held_ += wordHeld_;
    wordHeld_ = 0;
  }
  return true;
}

std::size_t RecordWalker::FillerRun() const {
  const LeBytes data(std::span<const std::uint8_t>(buffer_.data() + start_, held_));
  std::size_t limit = held_;
  if (!fileEnded_) {
    if (wordHeld_ > 0) {
      return 1;  // the next top-up completes a word
    }
    // Leave one byte held, so that the walk does not end where one cycle
    // per filler would have read on, and read no word in the top-up.
    limit = std::min<std::size_t>(held_ - 1, toWord_);
  }
  const std::uint8_t* front = data.span().data();  // k stays below limit <= held_
  std::size_t k = 1;
  while (k < limit && front[k] == 0) {
    ++k;
  }
  return k;
}

WalkEvent RecordWalker::Next() {
  step_ = WalkStep();
  if (over_) {
    return WalkEvent::End;
  }
  if (!started_) {
    if (!Start()) {
      return Stop(step_.event);
    }
  } else if (held_ + wordHeld_ == 0) {
    return EndWell(false);  // the last record took the last buffered byte
  }

  for (;;) {
    if (!TopUp()) {
      return Stop(WalkEvent::BlockError);
    }
    const LeBytes data(std::span<const std::uint8_t>(buffer_.data() + start_, held_));
    step_.offset = offset_;
    step_.bytes = data;
    const std::optional<std::uint8_t> first = data.U8(0);
    if (!first) {
      return EndWell(false);
    }
    const std::uint8_t lead = *first;
    if (lead == 0x00) {
      const std::size_t run = withFillers_ ? 1 : FillerRun();
      start_ += run;
      held_ -= run;
      offset_ += static_cast<std::uint32_t>(run);
      if (withFillers_) {
        step_.code = 0;
        step_.codeKnown = true;
        step_.length = 1;
        step_.bytes = data.Sub(0, 1);
        step_.event = WalkEvent::Record;
        return WalkEvent::Record;
      }
      if (held_ + wordHeld_ == 0) {
        return EndWell(false);
      }
      continue;
    }

    std::uint16_t code = lead;
    if (lead >= kTwoByteCodeLead) {
      const std::optional<std::uint8_t> second = data.U8(1);
      if (!second) {
        return EndWell(true);  // cut short in its code
      }
      code = static_cast<std::uint16_t>((lead << 8) | *second);
    }
    step_.code = code;
    step_.codeKnown = true;

    const unsigned low = code & 0xFFu;
    const unsigned index = low >> 1;
    const bool flagged = (low & 1u) != 0;
    std::uint32_t length = 0;
    bool duress = false;
    if (code < 0x100) {
      if (code < 0x80 || code > 0xAB) {
        return Stop(WalkEvent::BadCode);
      }
      length = kStatusRecordSize;
    } else {
      switch (code >> 8) {
        case 0xE0:
          if (index >= EventTable.size()) {
            return Stop(WalkEvent::BadCode);
          }
          length = kEventStartSize + EventTable[index].payloadLength;
          duress = flagged;
          break;
        case 0xE1:
          return Stop(WalkEvent::BadE1Code);
        case 0xE2:
          if (low < 0x20) {
            if (index >= TkTable.size()) {
              return Stop(WalkEvent::BadCode);
            }
            length = kEventStartSize + TkTable[index].payloadLength;
            duress = flagged;
          } else {
            length = TkRecordLength(code);
            if (length == 0) {
              return Stop(WalkEvent::TkNoLength);
            }
          }
          break;
        case 0xE3:
          if (ExtRecordLengthNeeds(code) > held_) {
            return EndWell(true);  // the bytes its length rule reads are not all here
          }
          length = ExtRecordLength(code, data.span());
          if (length == 0) {
            return Stop(WalkEvent::BadExtCode);
          }
          break;
        case 0xE4:
        case 0xE5:
        case 0xE6:
        case 0xE7:
        case 0xE8:
        case 0xE9:
          length = kShortRecordSize;
          break;
        default:
          return Stop(WalkEvent::BadCode);
      }
    }

    const std::size_t extent = length + (duress ? kDuressSize : 0);
    if (extent > held_) {
      return EndWell(true);  // runs past the buffered data
    }
    if (duress) {
      step_.duress = *data.U32(kEventStartSize);
    }
    step_.event = WalkEvent::Record;
    step_.length = length;
    step_.bytes = data.Sub(0, extent);
    start_ += extent;
    held_ -= extent;
    offset_ += length;
    return WalkEvent::Record;
  }
}

}  // namespace trel
