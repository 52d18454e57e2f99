#include "core/datafile/record_walk.h"

#include <algorithm>
#include <cstring>

#include "core/datafile/tables.h"

namespace trel {

RecordWalker::RecordWalker(InputFile& file) : input_(file), buffer_(kArray) {}

WalkStep RecordWalker::Finish(WalkStep step) {
  over_ = true;
  return step;
}

bool RecordWalker::Start(WalkStep& step) {
  started_ = true;
  input_.Seek(kHeaderSize);
  std::uint8_t first[kBlockWordSize] = {};
  if (input_.Read(first) < kBlockWordSize) {
    step.event = WalkEvent::NoLogData;
    return false;
  }
  const std::uint32_t length = *LeBytes(first).U32(0);
  if (length > kVerifierBufferSize) {
    step.event = WalkEvent::HeaderBlockError;
    step.length = length;
    return false;
  }
  toWord_ = length;
  return true;
}

bool RecordWalker::TopUp(std::size_t want, std::size_t& got, WalkStep& step) {
  got = 0;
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
        step.event = WalkEvent::BlockError;
        step.offset = offset_;
        step.length = length;
        return false;
      }
      toWord_ = length;
    }
  }
  return true;
}

WalkStep RecordWalker::Next() {
  WalkStep step;
  if (over_) {
    return step;
  }
  if (!started_) {
    if (!Start(step)) {
      return Finish(step);
    }
  } else if (held_ + wordHeld_ == 0) {
    return Finish(step);  // the last record took the last buffered byte
  }

  if (start_ + kWindow > buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + start_, held_);
    start_ = 0;
  }
  const std::size_t want = kWindow - held_ - wordHeld_;
  std::size_t got = 0;
  if (!TopUp(want, got, step)) {
    return Finish(step);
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

  const LeBytes data(std::span<const std::uint8_t>(buffer_.data() + start_, held_));
  step.offset = offset_;
  step.bytes = data;
  step.pastData = true;
  const std::optional<std::uint8_t> lead = data.U8(0);
  if (!lead) {
    step.bytes = LeBytes();
    step.pastData = false;
    return Finish(step);
  }
  std::uint16_t code = *lead;
  if (*lead >= kTwoByteCodeLead) {
    const std::optional<std::uint8_t> second = data.U8(1);
    if (!second) {
      return Finish(step);  // cut short in its code
    }
    code = static_cast<std::uint16_t>((*lead << 8) | *second);
  }
  step.code = code;
  step.codeKnown = true;

  const unsigned low = code & 0xFFu;
  const unsigned index = low >> 1;
  const bool flagged = (low & 1u) != 0;
  std::uint32_t length = 0;
  bool duress = false;
  if (code == 0x00) {
    length = 1;
  } else if (code >= 0x80 && code <= 0xAB) {
    length = kStatusRecordSize;
  } else if (code >= 0xE000 && code <= 0xE0FF) {
    if (index >= EventTable.size()) {
      step.event = WalkEvent::BadCode;
      return Finish(step);
    }
    length = kEventStartSize + EventTable[index].payloadLength;
    duress = flagged;
  } else if (code >= 0xE100 && code <= 0xE1FF) {
    step.event = WalkEvent::BadE1Code;
    return Finish(step);
  } else if (code >= 0xE200 && code <= 0xE21F) {
    if (index >= TkTable.size()) {
      step.event = WalkEvent::BadCode;
      return Finish(step);
    }
    length = kEventStartSize + TkTable[index].payloadLength;
    duress = flagged;
  } else if (code >= 0xE220 && code <= 0xE2FF) {
    length = TkRecordLength(code);
    if (length == 0) {
      step.event = WalkEvent::TkNoLength;
      return Finish(step);
    }
  } else if (code >= 0xE300 && code <= 0xE3FF) {
    if (ExtRecordLengthNeeds(code) > held_) {
      return Finish(step);  // the bytes its length rule reads are not all here
    }
    length = ExtRecordLength(code, data.span());
    if (length == 0) {
      step.event = WalkEvent::BadExtCode;
      return Finish(step);
    }
  } else if (code >= 0xE400 && code <= 0xE9FF) {
    length = kShortRecordSize;
  } else {
    step.event = WalkEvent::BadCode;
    return Finish(step);
  }

  const std::size_t extent = length + (duress ? kDuressSize : 0);
  if (extent > held_) {
    return Finish(step);  // runs past the buffered data
  }
  if (duress) {
    step.duress = *data.U32(kEventStartSize);
  }
  step.event = WalkEvent::Record;
  step.length = length;
  step.bytes = data.Sub(0, extent);
  step.pastData = false;
  start_ += extent;
  held_ -= extent;
  offset_ += length;
  return step;
}

}  // namespace trel
