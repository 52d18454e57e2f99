// SPDX-License-Identifier: MIT
#include "core/datafile/report.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/datafile/byte_reader.h"
#include "core/datafile/format.h"
#include "core/datafile/read_ahead.h"
#include "core/datafile/tables.h"
#include "core/datafile/text_format.h"
#include "core/datafile/timestamp.h"

namespace trel {
namespace {

constexpr std::int64_t kBuffer = kReportBufferSize;

// The report's walk, pass by pass. It behaves as one 2048-byte buffer whose
// rest is moved to the front after every record, but keeps a read position
// into a larger array instead of moving the bytes. A record cut short by the
// end of the data reads its fixed fields from the buffer positions past the
// buffered count, as they would stand in that one buffer: zero at the
// start, afterwards what earlier passes left there. Such reads lie within
// the first 26 positions, so those positions' leftovers are kept aside as
// they fall out of the buffered count.
class ReportWalk {
 public:
  ReportWalk(InputFile& file, ReportHandler& handler)
      : input_(file), handler_(handler), array_(kArray + 16) {}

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
      if (start_ + kReportBufferSize > kArray) {
        std::memmove(array_.data(), array_.data() + start_, static_cast<std::size_t>(count_));
        start_ = 0;
      }
      const std::int64_t want = kBuffer - count_;
      const std::size_t got = Refill(array_.data() + start_ + static_cast<std::size_t>(count_),
                                     static_cast<std::size_t>(want));
      count_ += static_cast<std::int64_t>(got);
      if (static_cast<std::int64_t>(got) < want) {
        fileEnded_ = true;
      }
      position_ = 0;
      startOffset_ = offset_;
      if (!TakeOutWords()) {
        return kReportBlockError;
      }
      if (count_ == 0 && !fileEnded_) {
        continue;  // nothing but block-length words (words of 0): read on
      }
      if (!TakeFillerRun()) {
        DecodeRecord();
      }
      // A record that reached into a block-length word of which only a part
      // is buffered has run past the buffered data: the report ends, and
      // the word is never read as record data.
      if (!fileEnded_ && wordDistance_ < position_ && position_ < count_) {
        return kReportComplete;
      }
      const std::int64_t left = count_ - position_;
      KeepLeftovers(left);
      if (left > 0) {
        start_ += static_cast<std::size_t>(position_);
      }
      wordDistance_ -= position_;
      count_ = left;
      if (count_ <= 0) {
        return kReportComplete;
      }
    }
  }

 private:
  static constexpr std::size_t kArray = std::size_t{16} * kReportBufferSize;
  // Fixed fields are read at most this far into a record.
  static constexpr std::int64_t kFieldReach = 26;

  // Fillers make no line and take one pass each. While the buffer is full
  // and the bytes that refill a run of them can complete no block-length
  // word, k passes of one filler read exactly what one pass over k fillers
  // followed by one read of k bytes does; and with at least kFieldReach
  // bytes left held, no leftover changes. So such a run is taken at once.
  bool TakeFillerRun() {
    if (fileEnded_ || count_ != kBuffer) {
      return false;
    }
    const std::int64_t limit =
        std::min<std::int64_t>(wordDistance_ - (kBuffer - 3), kBuffer - kFieldReach);
    const std::uint8_t* front = array_.data() + start_;
    std::int64_t k = 0;
    while (k < limit && front[k] == 0) {
      ++k;
    }
    if (k < 2) {
      return false;
    }
    Advance(k);
    return true;
  }

  // Before the buffered count drops to `newCount`: the positions that fall
  // out of it keep the bytes they hold now.
  void KeepLeftovers(std::int64_t newCount) {
    const std::int64_t from = newCount < 0 ? 0 : newCount;
    const std::int64_t to = count_ < kFieldReach ? count_ : kFieldReach;
    for (std::int64_t i = from; i < to; ++i) {
      leftovers_[static_cast<std::size_t>(i)] = array_[start_ + static_cast<std::size_t>(i)];
    }
  }

  // The byte at a buffer position, held or left over.
  [[nodiscard]] std::uint8_t At(std::int64_t i) const {
    if (i < count_) {
      return array_[start_ + static_cast<std::size_t>(i)];
    }
    return i < kFieldReach ? leftovers_[static_cast<std::size_t>(i)] : std::uint8_t{0};
  }

  [[nodiscard]] std::uint32_t U32At(std::int64_t i) const {
    if (i + 4 <= count_) {
      const std::uint8_t* p = array_.data() + start_ + static_cast<std::size_t>(i);
      return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
             (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    return static_cast<std::uint32_t>(At(i)) | (static_cast<std::uint32_t>(At(i + 1)) << 8) |
           (static_cast<std::uint32_t>(At(i + 2)) << 16) |
           (static_cast<std::uint32_t>(At(i + 3)) << 24);
  }

  // Reads `want` bytes to `to`. Most passes top the buffer up by a few
  // bytes: those are copied 16 at a time while the read-ahead holds enough
  // (array_ has room past every buffer end for the last copy's overshoot).
  std::size_t Refill(std::uint8_t* to, std::size_t want) {
    const std::size_t rounded = (want + 15u) & ~std::size_t{15};
    const std::span<const std::uint8_t> held = input_.Peek();
    if (want > 64u || held.size() < rounded) {
      return input_.Read(std::span<std::uint8_t>(to, want));
    }
    for (std::size_t i = 0; i < rounded; i += 16u) {
      std::memcpy(to + i, held.data() + i, 16u);
    }
    input_.Consume(want);
    return want;
  }

  bool TakeOutWords() {
    while (wordDistance_ >= 0 && count_ >= wordDistance_ + 4) {
      const std::uint32_t word = U32At(wordDistance_);
      if (word > kReportBufferSize) {
        std::string text = "BlockError\r\nBlock larger than buffer ([";
        AppendDecimal(text, offset_);
        text += "]:";
        AppendDecimal(text, word);
        text += ")";
        handler_.OnMessage(text);
        return false;
      }
      RemoveFour(wordDistance_);
      wordDistance_ += word;
    }
    return true;
  }

  // Takes the 4 bytes at `at` out of the buffered bytes; those behind move
  // up by 4. Done by moving whichever side is shorter.
  void RemoveFour(std::int64_t at) {
    KeepLeftovers(count_ - 4);
    const std::int64_t behind = count_ - at - 4;
    if (behind > 0) {
      std::uint8_t* front = array_.data() + start_;
      if (at <= behind) {
        std::memmove(front + 4, front, static_cast<std::size_t>(at));
        start_ += 4;
      } else {
        std::memmove(front + at, front + at + 4, static_cast<std::size_t>(behind));
      }
    }
    count_ -= 4;
  }

  void Advance(std::int64_t n) {
    position_ += n;
    offset_ += static_cast<std::uint32_t>(n);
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
    record.timestamp = U32At(position_);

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
      const std::uint32_t number = U32At(position_);
      RemoveFour(position_);
      wordDistance_ -= 4;
      record.duress = number;
      message_.assign("Duress recept number:");
      AppendDecimal(message_, number);
      handler_.OnMessage(message_);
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

  ReadAhead input_;
  ReportHandler& handler_;
  std::vector<std::uint8_t> array_;
  std::string message_;    // reused for the duress boxes
  std::size_t start_ = 0;  // buffer position 0 in array_
  std::uint8_t leftovers_[kFieldReach] = {};
  std::int64_t count_ = 0;
  std::int64_t wordDistance_ = 0;
  std::int64_t position_ = 0;
  std::uint32_t offset_ = 0;
  std::uint32_t startOffset_ = 0;
  bool fileEnded_ = false;  // a read got fewer bytes than it asked for
};

// "[offset] CODE:   hh:mm:ss DD/MM/YYYY " (at most 41 characters).
char* PutPrefix(char* out, const ReportRecord& record) {
  *out++ = '[';
  out = PutDecimal(out, record.offset);
  *out++ = ']';
  *out++ = ' ';
  out = PutHex(out, record.code, 4);
  std::memcpy(out, ":   ", 4);  // NOLINT(bugprone-not-null-terminated-result): not a C string
  out = PutTimeText(out + 4, record.timestamp);
  *out++ = ' ';
  out = PutDateText(out, record.timestamp);
  *out++ = ' ';
  return out;
}

// The lines are built straight into one block and handed on together: a
// report has millions of short lines, and a call and a copy for each was
// much of its time. A message box sends the lines before it first.
class TextReport : public ReportHandler {
 public:
  explicit TextReport(ReaderSink& sink) : sink_(sink), block_(kBlock) {}
  void OnRecord(const ReportRecord& record) override {
    if (held_ + kReportLineMax + 1 > kBlock) {
      Flush();
    }
    char* text = block_.data() + held_;
    const std::size_t n = PutReportLine(text, record);
    text[n] = '\n';
    held_ += n + 1;
  }
  void OnMessage(std::string_view text) override {
    Flush();
    sink_.ShowMessage(text);
  }
  void Flush() {
    if (held_ > 0) {
      const std::size_t n = held_;
      held_ = 0;
      sink_.AddLines(std::string_view(block_.data(), n));
    }
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{256} * 1024;
  ReaderSink& sink_;
  std::vector<char> block_;
  std::size_t held_ = 0;
};

}  // namespace

int WalkReport(InputFile& file, ReportHandler& handler) {
  ReportWalk walk(file, handler);
  return walk.Run();
}

std::size_t PutReportLine(char* text, const ReportRecord& record) {
  char* end = text;
  switch (record.kind) {
    case ReportLineKind::Event:
    case ReportLineKind::TkTable:
      end = PutPrefix(end, record);
      {
        const std::size_t n = std::min<std::size_t>(record.name.size(), 96);
        if (n > 0) {
          std::memcpy(end, record.name.data(), n);
        }
        end += n;
      }
      if (record.kind == ReportLineKind::Event && record.fields) {
        const std::array<std::uint8_t, 4>& f = *record.fields;
        end = PutDecimal(end, f[0]);
        end = PutLiteral(end, "  ");
        end = PutDecimal(end, f[1]);
        *end++ = ' ';
        end = PutHex(end, f[2], 2);
        end = PutLiteral(end, "  ");
        end = PutHex(end, f[3], 2);
      }
      break;
    case ReportLineKind::Status: {
      const std::array<std::uint8_t, 4> f = record.fields.value_or(std::array<std::uint8_t, 4>{});
      end = PutHex(end, record.code, 4);
      end = PutLiteral(end, ":   ");
      end = PutTimeText(end, record.timestamp);
      *end++ = ' ';
      end = PutDateText(end, record.timestamp);
      end = PutLiteral(end, " DigIn:");
      end = PutHex(end, f[0], 2);
      end = PutLiteral(end, " DigOut:");
      end = PutHex(end, f[1], 2);
      end = PutLiteral(end, " DigInLtch:");
      end = PutHex(end, f[2], 2);
      end = PutLiteral(end, " Anthr:");
      end = PutHex(end, f[3], 2);
      break;
    }
    case ReportLineKind::OldStatus:
      end = PutLiteral(PutPrefix(end, record), "Old buf rec");
      break;
    case ReportLineKind::BadCode:
      end = PutLiteral(PutPrefix(end, record), "Bad code");
      break;
    case ReportLineKind::DontKnow:
      *end++ = '[';
      end = PutDecimal(end, record.offset);
      end = PutLiteral(end, "] ");
      end = PutHex(end, record.code, 4);
      end = PutLiteral(end, ": Dont know");
      break;
  }
  return static_cast<std::size_t>(end - text);
}

void FormatReportLine(const ReportRecord& record, std::string& out) {
  char text[kReportLineMax];
  out.assign(text, PutReportLine(text, record));
}

std::string FormatReportLine(const ReportRecord& record) {
  std::string line;
  FormatReportLine(record, line);
  return line;
}

int ReportDataFile(InputFile& file, ReaderSink& sink) {
  sink.AddLine("----------------------------------------");
  TextReport report(sink);
  int result = kReportComplete;
  try {
    result = WalkReport(file, report);
  } catch (...) {
    report.Flush();  // the lines before a read error still go out
    throw;
  }
  report.Flush();
  return result;
}

}  // namespace trel
