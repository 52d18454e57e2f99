// SPDX-License-Identifier: MIT
// The report's walk, pass by pass (ReportWalk), where it stands between
// passes (ReportMark), and a handler that writes nothing (Skipper), for
// the one walk and for the report in pieces alike.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/datafile/byte_reader.h"
#include "core/datafile/format.h"
#include "core/datafile/io.h"
#include "core/datafile/read_ahead.h"
#include "core/datafile/report_text.h"

namespace trel::report_parts {

inline constexpr std::int64_t kBuffer = kReportBufferSize;

struct NoLine {};  // what a filler makes

// Fixed fields are read at most this far into a record.
inline constexpr std::int64_t kFieldReach = 26;

// Where the report's walk stood before a pass: all that decides how it goes
// on, so that a walk of the same file stood there goes on alike.
struct ReportMark {
  std::uint64_t pass = 0;     // passes before it
  std::uint64_t filePos = 0;  // the next byte of the file it reads
  std::vector<std::uint8_t> held;
  std::array<std::uint8_t, kFieldReach> leftovers{};
  std::int64_t wordDistance = 0;
  std::uint32_t offset = 0;
  bool fileEnded = false;
  bool operator==(const ReportMark&) const = default;
};

// A pass at which the walk stops, as it was asked.
inline constexpr int kReportPaused = -1;

// A walk that only finds where it goes: no lines, no boxes.
struct Skipper {
  void OnRecord(const ReportRecord& /*record*/) {}
  void OnMessage(std::string_view /*text*/) {}
};
struct SkippedLines {
  template <ReportLineKind K>
  void Add(KindTag<K> /*kind*/, const ReportRecord& /*record*/) {}
  std::int64_t ShortRecords(const std::uint8_t* front, std::int64_t at, std::int64_t bound,
                            std::uint32_t /*firstOffset*/) {
    return ForShortRecords(front, at, bound, [](std::int64_t, std::uint16_t, std::uint32_t) {});
  }
};
inline SkippedLines BeginLines(Skipper& /*handler*/) { return {}; }
inline void EndLines(Skipper& /*handler*/, const SkippedLines& /*lines*/) {}

// The report's walk, pass by pass. It behaves as one 2048-byte buffer whose
// rest is moved to the front after every record, but keeps a read position
// into a larger array instead of moving the bytes. A record cut short by the
// end of the data reads its fixed fields from the buffer positions past the
// buffered count, as they would stand in that one buffer: zero at the
// start, afterwards what earlier passes left there. Such reads lie within
// the first 26 positions, so those positions' leftovers are kept aside as
// they fall out of the buffered count.
//
// The text report walks with its own handler type, so that a line is
// written where its record is read; any other handler is called through
// ReportHandler. Most records are walked in runs (see TakeRun).
template <typename Handler>
class ReportWalk {
 public:
  ReportWalk(InputFile& file, Handler& handler)
      : input_(file), handler_(handler), array_(kArray + 16) {}

  // The walk from the header; it stops before pass `until->pass` where given.
  int Run(const ReportMark* until = nullptr) {
    until_ = until;
    input_.Seek(kHeaderSize);
    std::uint8_t first[kBlockWordSize] = {};
    // Bytes missing at the end of the file count as zero.
    pos_ = kHeaderSize + input_.Read(first);
    const std::uint32_t firstWord = *LeBytes(first).U32(0);
    if (firstWord > kReportBufferSize) {
      std::string text = "BlockError (header)\r\nBlock larger than buffer (";
      AppendDecimal(text, firstWord);
      text += ")";
      handler_.OnMessage(text);
      return kReportBlockError;
    }
    wordDistance_ = firstWord;
    return Passes();
  }

  // The walk from where another walk of the file stood, to `until` (none:
  // to its end).
  int RunFrom(const ReportMark& from, const ReportMark* until) {
    until_ = until;
    input_.Seek(from.filePos);
    pos_ = from.filePos;
    pass_ = from.pass;
    start_ = 0;
    count_ = static_cast<std::int64_t>(from.held.size());
    std::copy(from.held.begin(), from.held.end(), array_.begin());
    std::copy(from.leftovers.begin(), from.leftovers.end(), leftovers_);
    wordDistance_ = from.wordDistance;
    offset_ = from.offset;
    fileEnded_ = from.fileEnded;
    return Passes();
  }

  // Where it stands before its next pass.
  [[nodiscard]] ReportMark Mark() const {
    ReportMark mark;
    mark.pass = pass_;
    mark.filePos = pos_;
    const auto* held = array_.data() + start_;
    mark.held.assign(held, held + count_);
    std::copy(leftovers_, leftovers_ + kFieldReach, mark.leftovers.begin());
    mark.wordDistance = wordDistance_;
    mark.offset = offset_;
    mark.fileEnded = fileEnded_;
    return mark;
  }

  // Hands a mark to `marks` before the first pass at or past every `every`
  // bytes of the file.
  void NoteMarks(std::function<void(ReportMark&&)> marks, std::uint64_t every) {
    marks_ = std::move(marks);
    markEvery_ = every;
    nextMark_ = kHeaderSize + every;
  }

 private:
  int Passes() {
    for (;;) {
      if (until_ != nullptr && pass_ == until_->pass) {
        return kReportPaused;
      }
      if (marks_ && pos_ >= nextMark_) {
        marks_(Mark());
        nextMark_ = pos_ + markEvery_;
      }
      ++pass_;
      if (start_ + kReportBufferSize > kArray) {
        std::memmove(array_.data(), array_.data() + start_, static_cast<std::size_t>(count_));
        start_ = 0;
      }
      const std::int64_t want = kBuffer - count_;
      const std::size_t got = Refill(array_.data() + start_ + static_cast<std::size_t>(count_),
                                     static_cast<std::size_t>(want));
      count_ += static_cast<std::int64_t>(got);
      pos_ += got;
      if (static_cast<std::int64_t>(got) < want) {
        fileEnded_ = true;
      }
      position_ = 0;
      startOffset_ = offset_;
      if (!TakeOutWords()) {
        return kReportBlockError;
      }
      // Words of 0 take no room in the buffer: a pass that took one out
      // reads on before it reads a record, as the verifier's walk does (a
      // file without such words is walked as ever). A buffer of nothing but
      // words reads on too.
      if ((count_ == 0 || tookZero_) && !fileEnded_) {
        continue;
      }
      if (!TakeRun()) {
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

  static constexpr std::size_t kArray = std::size_t{16} * kReportBufferSize;

  // In the one buffer every record takes a pass. While no block-length word
  // is completed by the bytes that refill the buffer after the records of
  // a run, the passes for them read what one pass over the run, followed by
  // one read of all their bytes, does: each record reads only bytes held
  // now, and the refills read the same bytes of the file, however few it
  // has left. With at least kFieldReach bytes left held, no leftover
  // changes. So such a run is walked in place, record after record, its
  // lines written as they come. A duress receipt number is taken out of
  // the buffer where it stands: the passes after it would have read four
  // bytes more each, so the next word stands four bytes nearer.
  bool TakeRun() {
    const std::uint8_t* front = array_.data() + start_;
    auto lines = BeginLines(handler_);
    std::int64_t at = 0;
    for (;;) {
      // The refill before a record that starts here or later completes the
      // next word.
      const std::int64_t startBound =
          wordDistance_ + static_cast<std::int64_t>(kBlockWordSize) - kBuffer;
      // Records of the run end here at the latest.
      const std::int64_t endBound = count_ - kFieldReach;
      at = lines.ShortRecords(front, at, std::min(startBound, endBound - 1), startOffset_);
      if (at >= startBound) {
        break;
      }
      ReportRecord record;
      record.offset = startOffset_ + static_cast<std::uint32_t>(at);
      const auto take = [&](auto kind, std::int64_t length, bool duress) {
        if (at + length + (duress ? 4 : 0) > endBound) {
          return false;
        }
        if (duress) {
          EndLines(handler_, lines);
          TakeDuressNumber(record, at);
          lines = BeginLines(handler_);
          front = array_.data() + start_;
        }
        if constexpr (!std::is_same_v<decltype(kind), NoLine>) {
          lines.Add(kind, record);
        }
        at += length;
        return true;
      };
      if (!ReadRecord(HeldBytes{front + at}, record, take)) {
        break;
      }
    }
    EndLines(handler_, lines);
    if (at == 0) {
      return false;
    }
    Advance(at);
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
    tookZero_ = false;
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
      tookZero_ = tookZero_ || word == 0;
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

  // A record's bytes where all of them are held, from its first byte on.
  struct HeldBytes {
    const std::uint8_t* p;
    [[nodiscard]] std::uint8_t At(std::int64_t i) const { return p[i]; }
    [[nodiscard]] std::uint32_t U32At(std::int64_t i) const {
      return static_cast<std::uint32_t>(p[i]) | (static_cast<std::uint32_t>(p[i + 1]) << 8) |
             (static_cast<std::uint32_t>(p[i + 2]) << 16) |
             (static_cast<std::uint32_t>(p[i + 3]) << 24);
    }
  };

  // The buffer's bytes for the record at its front, leftovers included.
  struct BufferBytes {
    const ReportWalk& walk;
    [[nodiscard]] std::uint8_t At(std::int64_t i) const { return walk.At(i); }
    [[nodiscard]] std::uint32_t U32At(std::int64_t i) const { return walk.U32At(i); }
  };

  template <typename Bytes>
  static void ReadCode(const Bytes& bytes, ReportRecord& record, std::int64_t size) {
    record.code =
        size == 1 ? bytes.At(0) : static_cast<std::uint16_t>((bytes.At(0) << 8) | bytes.At(1));
    record.timestamp = bytes.U32At(size);
  }

  // Reads the record that `bytes` gives from its first byte on into
  // `record`, and returns take(kind, length, duress): kind is NoLine for a
  // filler, else the KindTag of its line. `duress` marks a table record
  // with a duress receipt number, read as if it had none: its number is
  // still in place.
  template <typename Bytes, typename Take>
  static bool ReadRecord(const Bytes& bytes, ReportRecord& record, const Take& take) {
    constexpr auto kStatusLength = static_cast<std::int64_t>(kStatusRecordSize);
    switch (kLeads[bytes.At(0)]) {
      case Lead::Filler:
        return take(NoLine{}, 1, false);
      case Lead::DontKnow:
        ReadCode(bytes, record, 1);
        record.kind = ReportLineKind::DontKnow;
        return take(KindTag<ReportLineKind::DontKnow>{}, 1, false);
      case Lead::Status:
        ReadCode(bytes, record, 1);
        record.kind = ReportLineKind::Status;
        record.fields =
            std::array<std::uint8_t, 4>{bytes.At(17), bytes.At(18), bytes.At(19), bytes.At(20)};
        return take(KindTag<ReportLineKind::Status>{}, kStatusLength, false);
      case Lead::OldStatus:
        ReadCode(bytes, record, 1);
        record.kind = ReportLineKind::OldStatus;
        return take(KindTag<ReportLineKind::OldStatus>{}, kStatusLength, false);
      case Lead::Event:
        return TableRecord<ReportLineKind::Event>(bytes, record, EventTable, take);
      case Lead::TkTable:
        return TableRecord<ReportLineKind::TkTable>(bytes, record, TkTable, take);
      case Lead::Other:
        break;
    }
    ReadCode(bytes, record, 2);
    record.kind = ReportLineKind::DontKnow;
    return take(KindTag<ReportLineKind::DontKnow>{}, 2, false);
  }

  template <ReportLineKind K, typename Bytes, std::size_t N, typename Take>
  static bool TableRecord(const Bytes& bytes, ReportRecord& record,
                          const std::array<EventRow, N>& table, const Take& take) {
    ReadCode(bytes, record, 2);
    const unsigned low = record.code & 0xFFu;
    const unsigned index = low >> 1;
    if (index >= N) {
      record.kind = ReportLineKind::BadCode;
      return take(KindTag<ReportLineKind::BadCode>{}, 3, false);
    }
    record.kind = K;
    record.name = table[index].name;
    if (K == ReportLineKind::Event && index == kCrossingRow) {
      record.fields =
          std::array<std::uint8_t, 4>{bytes.At(kTableFields), bytes.At(kTableFields + 1),
                                      bytes.At(kTableFields + 2), bytes.At(kTableFields + 3)};
    }
    return take(KindTag<K>{}, kTableFields + table[index].payloadLength, (low & 1u) != 0);
  }

  void DecodeRecord() {
    ReportRecord record;
    record.offset = startOffset_;
    ReadRecord(BufferBytes{*this}, record, [&](auto kind, std::int64_t length, bool duress) {
      if (duress) {
        TakeDuressNumber(record, 0);
      }
      Advance(length);
      if constexpr (!std::is_same_v<decltype(kind), NoLine>) {
        handler_.OnRecord(record);
      }
      return true;
    });
  }

  // Takes the duress receipt number of the table record at `at` out of the
  // buffer and shows it. The number follows the timestamp and the 16 bytes
  // after it; the record's fields are those behind it.
  void TakeDuressNumber(ReportRecord& record, std::int64_t at) {
    const std::int64_t numberAt = at + kTableFields;
    const std::uint32_t number = U32At(numberAt);
    RemoveFour(numberAt);
    wordDistance_ -= 4;
    record.duress = number;
    message_.assign("Duress recept number:");
    AppendDecimal(message_, number);
    handler_.OnMessage(message_);
    if (record.fields) {
      record.fields = std::array<std::uint8_t, 4>{At(numberAt), At(numberAt + 1), At(numberAt + 2),
                                                  At(numberAt + 3)};
    }
  }

  // A table record's two code bytes, timestamp and the 16 bytes after it.
  static constexpr std::int64_t kTableFields = 22;
  static constexpr unsigned kCrossingRow = 29;  // "State boarder crossing"

  ReadAhead input_;
  Handler& handler_;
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
  bool tookZero_ = false;   // the last pass took out a word of 0
  std::uint64_t pos_ = 0;   // the next byte of the file it reads
  std::uint64_t pass_ = 0;  // passes walked
  const ReportMark* until_ = nullptr;
  std::function<void(ReportMark&&)> marks_;
  std::uint64_t markEvery_ = 0;
  std::uint64_t nextMark_ = 0;
};

}  // namespace trel::report_parts
