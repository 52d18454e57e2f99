// SPDX-License-Identifier: MIT
// What a walk that stopped says, and a record read again from where a walk
// found it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/datafile/byte_reader.h"
#include "core/datafile/format.h"
#include "core/datafile/record_walk.h"
#include "core/datafile/text_format.h"

namespace trel {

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
      // The box's own form: its offset counts in 32 bits, as it always did.
      AppendDecimal(out.text, static_cast<std::uint32_t>(step.offset));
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
