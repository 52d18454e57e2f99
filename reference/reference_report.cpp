// SPDX-License-Identifier: MIT
#include "reference/reference_report.h"

#include <cstring>

#include "core/datafile/byte_reader.h"
#include "core/datafile/format.h"
#include "core/datafile/tables.h"
#include "core/datafile/text_format.h"

namespace trel::reference {
namespace {

constexpr std::int64_t kBuffer = kReportBufferSize;

// The report's walk written the plain way, as a yardstick for the fast
// one: pass by pass, on one 2048-byte buffer whose rest is moved to the
// front after every record. A record cut short by the end of
// the data reads its fixed fields from the bytes past the buffered count as
// they stand: zero at the start, afterwards what earlier passes left there.
// All such reads lie within the first 26 bytes, inside the buffer.
class PlainReportWalk {
 public:
  PlainReportWalk(InputFile& file, ReportHandler& handler) : input_(file), handler_(handler) {}

  int Run() {
    input_.Seek(kHeaderSize);
    std::uint8_t first[kBlockWordSize] = {};
    input_.Read(first);  // bytes missing at the end of the file count as zero
    const std::uint32_t firstWord = *LeBytes(first).U32(0);
    if (firstWord > kReportBufferSize) {
      std::string text = "BlockError (header)\r\nBlock larger than buffer (";
      AppendDecimal(text, firstWord);
      text += ")";
      handler_.OnMessage(text);
      return kReportBlockError;
    }
    wordDistance_ = firstWord;
    for (;;) {
      const std::int64_t want = kBuffer - count_;
      const std::size_t got =
          input_.Read(std::span<std::uint8_t>(buffer_ + count_, static_cast<std::size_t>(want)));
      count_ += static_cast<std::int64_t>(got);
      if (static_cast<std::int64_t>(got) < want) {
        fileEnded_ = true;
      }
      position_ = 0;
      startOffset_ = offset_;
      if (!TakeOutWords()) {
        return kReportBlockError;
      }
      if ((count_ == 0 || tookZero_) && !fileEnded_) {
        continue;  // nothing but words, or a word of 0 taken out: read on
      }
      DecodeRecord();
      // A record that reached into a block-length word of which only a part
      // is buffered has run past the buffered data: the report ends, and
      // the word is never read as record data.
      if (!fileEnded_ && wordDistance_ < position_ && position_ < count_) {
        return kReportComplete;
      }
      if (position_ < count_) {
        std::memmove(buffer_, buffer_ + position_, static_cast<std::size_t>(count_ - position_));
      }
      wordDistance_ -= position_;
      count_ -= position_;
      if (count_ <= 0) {
        return kReportComplete;
      }
    }
  }

 private:
  bool TakeOutWords() {
    tookZero_ = false;
    while (wordDistance_ >= 0 && count_ >= wordDistance_ + 4) {
      const auto at = static_cast<std::size_t>(wordDistance_);
      const std::uint32_t word = Whole().U32Or0(at);
      if (word > kReportBufferSize) {
        std::string text = "BlockError\r\nBlock larger than buffer ([";
        AppendDecimal(text, offset_);
        text += "]:";
        AppendDecimal(text, word);
        text += ")";
        handler_.OnMessage(text);
        return false;
      }
      RemoveFour(at);
      wordDistance_ += word;
      tookZero_ = tookZero_ || word == 0;
    }
    return true;
  }

  // Takes 4 bytes at `at` out of the buffered bytes; those behind move up.
  void RemoveFour(std::size_t at) {
    const std::int64_t behind = count_ - static_cast<std::int64_t>(at) - 4;
    if (behind > 0) {
      std::memmove(buffer_ + at, buffer_ + at + 4, static_cast<std::size_t>(behind));
    }
    count_ -= 4;
  }

  [[nodiscard]] LeBytes Whole() const {
    return LeBytes(std::span<const std::uint8_t>(buffer_, sizeof buffer_));
  }

  void Advance(std::int64_t n) {
    position_ += n;
    offset_ += static_cast<std::uint32_t>(n);
  }

  [[nodiscard]] std::uint8_t At(std::int64_t i) const {
    return Whole().U8Or0(static_cast<std::size_t>(i));
  }

  void DecodeRecord() {
    ReportRecord record;
    record.offset = startOffset_;
    const std::uint8_t lead = At(position_);
    Advance(1);
    std::uint16_t code = lead;
    if (lead >= kTwoByteCodeLead) {
      code = static_cast<std::uint16_t>((lead << 8) | At(position_));
      Advance(1);
    }
    record.code = code;
    record.timestamp = Whole().U32Or0(static_cast<std::size_t>(position_));

    if (code == 0x00) {
      return;  // a filler: no line
    }
    if (code >= 0xE000 && code <= 0xE0FF) {
      TableRecord(record, EventTable, ReportLineKind::Event, true);
    } else if (code >= 0xE200 && code <= 0xE2FF) {
      TableRecord(record, TkTable, ReportLineKind::TkTable, false);
    } else if (code >= 0x9C && code <= 0x9F) {
      record.kind = ReportLineKind::Status;
      record.fields = std::array<std::uint8_t, 4>{At(17), At(18), At(19), At(20)};
      Advance(static_cast<std::int64_t>(kStatusRecordSize) - position_);
      handler_.OnRecord(record);
    } else if (code >= 0x80 && code <= 0xAB) {
      record.kind = ReportLineKind::OldStatus;
      Advance(static_cast<std::int64_t>(kStatusRecordSize) - position_);
      handler_.OnRecord(record);
    } else {
      record.kind = ReportLineKind::DontKnow;
      handler_.OnRecord(record);
    }
  }

  template <std::size_t N>
  void TableRecord(ReportRecord& record, const std::array<EventRow, N>& table, ReportLineKind kind,
                   bool eventTable) {
    const unsigned low = record.code & 0xFFu;
    const unsigned index = low >> 1;
    if (index >= N) {
      record.kind = ReportLineKind::BadCode;
      Advance(1);
      handler_.OnRecord(record);
      return;
    }
    Advance(20);  // the timestamp and the 16 bytes after it
    if ((low & 1u) != 0) {
      const auto at = static_cast<std::size_t>(position_);
      const std::uint32_t number = Whole().U32Or0(at);
      RemoveFour(at);
      wordDistance_ -= 4;
      record.duress = number;
      std::string text = "Duress recept number:";
      AppendDecimal(text, number);
      handler_.OnMessage(text);
    }
    record.kind = kind;
    record.name = table[index].name;
    if (eventTable && index == kCrossingRow) {
      record.fields = std::array<std::uint8_t, 4>{At(position_), At(position_ + 1),
                                                  At(position_ + 2), At(position_ + 3)};
    }
    Advance(table[index].payloadLength);
    handler_.OnRecord(record);
  }

  static constexpr unsigned kCrossingRow = 29;  // "State boarder crossing"

  InputFile& input_;
  ReportHandler& handler_;
  std::uint8_t buffer_[kReportBufferSize] = {};
  std::int64_t count_ = 0;
  std::int64_t wordDistance_ = 0;
  std::int64_t position_ = 0;
  std::uint32_t offset_ = 0;
  std::uint32_t startOffset_ = 0;
  bool fileEnded_ = false;  // a read got fewer bytes than it asked for
  bool tookZero_ = false;   // the last pass took out a word of 0
};

}  // namespace

int ReferenceReport(InputFile& file, ReportHandler& handler) {
  PlainReportWalk walk(file, handler);
  return walk.Run();
}

}  // namespace trel::reference
