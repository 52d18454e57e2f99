// SPDX-License-Identifier: MIT
#include "core/datafile/report.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/datafile/byte_reader.h"
#include "core/datafile/format.h"
#include "core/datafile/piece_crew.h"
#include "core/datafile/read_ahead.h"
#include "core/datafile/tables.h"
#include "core/datafile/text_format.h"
#include "core/datafile/threads.h"
#include "core/datafile/timestamp.h"

namespace trel {
namespace {

// What a record's first byte makes of it. The first three are records of
// one or two bytes: a filler, a "Dont know" code of one byte, and one of
// two bytes outside the two tables.
enum class Lead : std::uint8_t { Filler, DontKnow, Other, Status, OldStatus, Event, TkTable };

constexpr std::array<Lead, 256> MakeLeads() {
  std::array<Lead, 256> leads{};
  for (unsigned b = 0; b < 256; ++b) {
    Lead lead = Lead::DontKnow;
    if (b == 0x00) {
      lead = Lead::Filler;
    } else if (b >= 0x9C && b <= 0x9F) {
      lead = Lead::Status;
    } else if (b >= 0x80 && b <= 0xAB) {
      lead = Lead::OldStatus;
    } else if (b == 0xE0) {
      lead = Lead::Event;
    } else if (b == 0xE2) {
      lead = Lead::TkTable;
    } else if (b >= kTwoByteCodeLead) {
      lead = Lead::Other;  // a two-byte code of no table: "Dont know"
    }
    leads[b] = lead;
  }
  return leads;
}

constexpr std::array<Lead, 256> kLeads = MakeLeads();

constexpr bool IsShortRecord(std::uint8_t lead) { return kLeads[lead] <= Lead::Other; }

// Walks the fillers and "Dont know" records that start at front[at] and on,
// before `bound`, and calls dontKnow(at, code, timestamp) for each "Dont
// know" record, its fields read as the walk reads them; gives where they
// end. A damaged log has long runs of them, taken in this loop of their
// own.
template <typename DontKnow>
inline std::int64_t ForShortRecords(const std::uint8_t* front, std::int64_t at, std::int64_t bound,
                                    const DontKnow& dontKnow) {
  while (at < bound && IsShortRecord(front[at])) {
    const std::uint8_t* p = front + at;
    // One code byte or two, in no order: worked out without a branch.
    const auto two = static_cast<unsigned>(p[0] >= kTwoByteCodeLead);
    const std::int64_t size = 1 + two;
    if (p[0] != 0x00) {
      const auto code = static_cast<std::uint16_t>(((p[0] << 8) | p[1]) >> (8 * (1 - two)));
      const std::uint8_t* t = p + size;
      dontKnow(at, code,
               static_cast<std::uint32_t>(t[0]) | (static_cast<std::uint32_t>(t[1]) << 8) |
                   (static_cast<std::uint32_t>(t[2]) << 16) |
                   (static_cast<std::uint32_t>(t[3]) << 24));
    }
    at += size;
  }
  return at;
}

// Record offsets as PutDecimal writes them, for lines made one at a time.
struct DecimalOffsets {
  static char* Put(char* out, std::uint32_t offset) { return PutDecimal(out, offset); }
};

// "0000" to "9999": the last four digits of a record offset, which change
// on every line and are read in order.
struct FourDigits {
  char text[10000][4];
};

constexpr FourDigits MakeFourDigits() {
  FourDigits digits{};
  for (std::uint32_t i = 0; i < 10000; ++i) {
    digits.text[i][0] = static_cast<char>('0' + i / 1000u);
    digits.text[i][1] = static_cast<char>('0' + i / 100u % 10u);
    digits.text[i][2] = static_cast<char>('0' + i / 10u % 10u);
    digits.text[i][3] = static_cast<char>('0' + i % 10u);
  }
  return digits;
}

constexpr FourDigits kFourDigits = MakeFourDigits();

// The record offsets of a report's lines in decimal. An offset is a few
// bytes on from the one before, so it is written from the digits of an
// earlier one: the last four digits as that offset's four plus the
// difference, the digits before them as kept text. The digits before the
// last four are worked out anew only when the four would carry over.
class CarriedOffsets {
 public:
  char* Put(char* out, std::uint32_t offset) {
    // While the offset is not below the base, low cannot wrap: it is at
    // most the offset.
    std::uint32_t low = low_ + (offset - base_);
    if (offset < base_ || low >= kLow) {
      Rebase(offset);
      low = low_;
    }
    if (highLength_ == 0) {
      return PutDecimal(out, low);
    }
    const std::uint64_t high = high_;
    std::memcpy(out, &high, sizeof high);  // the rest is written over
    out += highLength_;
    std::memcpy(out, kFourDigits.text[low], 4);
    return out + 4;
  }

 private:
  static constexpr std::uint32_t kLow = 10000;

  void Rebase(std::uint32_t offset) {
    base_ = offset;
    low_ = offset % kLow;
    char text[sizeof high_] = {};
    highLength_ =
        offset < kLow ? 0 : static_cast<std::uint32_t>(PutDecimal(text, offset / kLow) - text);
    std::memcpy(&high_, text, sizeof text);
  }

  std::uint32_t base_ = 0;
  std::uint32_t low_ = 0;         // the number base_'s last four digits make
  std::uint64_t high_ = 0;        // base_'s digits before the last four, as bytes
  std::uint32_t highLength_ = 0;  // how many of them
};

template <ReportLineKind K>
using KindTag = std::integral_constant<ReportLineKind, K>;

// What follows the offset in a line of kind K, but a status line: "] CODE:"
// and the rest.
template <ReportLineKind K>
char* PutAfterOffset(char* end, const ReportRecord& record) {
  end = PutLiteral(end, "] ");
  end = PutHex(end, record.code, 4);
  if constexpr (K == ReportLineKind::DontKnow) {
    return PutLiteral(end, ": Dont know");
  } else {
    end = PutLiteral(end, ":   ");
    end = PutTimeDateText(end, record.timestamp);
    *end++ = ' ';
    if constexpr (K == ReportLineKind::OldStatus) {
      return PutLiteral(end, "Old buf rec");
    } else if constexpr (K == ReportLineKind::BadCode) {
      return PutLiteral(end, "Bad code");
    } else {
      const std::size_t n = std::min<std::size_t>(record.name.size(), 96);
      if (n > 0) {
        std::memcpy(end, record.name.data(), n);
      }
      end += n;
      if (K == ReportLineKind::Event && record.fields) {
        const std::array<std::uint8_t, 4>& f = *record.fields;
        end = PutDecimal(end, f[0]);
        end = PutLiteral(end, "  ");
        end = PutDecimal(end, f[1]);
        *end++ = ' ';
        end = PutHex(end, f[2], 2);
        end = PutLiteral(end, "  ");
        end = PutHex(end, f[3], 2);
      }
      return end;
    }
  }
}

char* PutStatusLine(char* end, const ReportRecord& record) {
  const std::array<std::uint8_t, 4> f = record.fields.value_or(std::array<std::uint8_t, 4>{});
  end = PutHex(end, record.code, 4);
  end = PutLiteral(end, ":   ");
  end = PutTimeDateText(end, record.timestamp);
  end = PutLiteral(end, " DigIn:");
  end = PutHex(end, f[0], 2);
  end = PutLiteral(end, " DigOut:");
  end = PutHex(end, f[1], 2);
  end = PutLiteral(end, " DigInLtch:");
  end = PutHex(end, f[2], 2);
  end = PutLiteral(end, " Anthr:");
  return PutHex(end, f[3], 2);
}

// The line of a record of kind K, its offset written by `offsets`; returns
// its end.
template <ReportLineKind K, typename Offsets>
inline char* PutLine(char* end, const ReportRecord& record, Offsets& offsets) {
  if constexpr (K == ReportLineKind::Status) {
    return PutStatusLine(end, record);
  } else {
    *end++ = '[';
    end = offsets.Put(end, record.offset);
    return PutAfterOffset<K>(end, record);
  }
}

// The same by the record's kind.
template <typename Offsets>
char* PutLine(char* end, const ReportRecord& record, Offsets& offsets) {
  switch (record.kind) {
    case ReportLineKind::Event:
      return PutLine<ReportLineKind::Event>(end, record, offsets);
    case ReportLineKind::TkTable:
      return PutLine<ReportLineKind::TkTable>(end, record, offsets);
    case ReportLineKind::Status:
      return PutLine<ReportLineKind::Status>(end, record, offsets);
    case ReportLineKind::OldStatus:
      return PutLine<ReportLineKind::OldStatus>(end, record, offsets);
    case ReportLineKind::BadCode:
      return PutLine<ReportLineKind::BadCode>(end, record, offsets);
    case ReportLineKind::DontKnow:
      break;
  }
  return PutLine<ReportLineKind::DontKnow>(end, record, offsets);
}

// The lines are built straight into one block and handed on together: a
// report has millions of short lines, and a call and a copy for each was
// much of its time. A message box sends the lines before it first. The
// walk writes the lines of a run of records through Lines, without a call
// for each.
class TextReport final : public ReportHandler {
 public:
  explicit TextReport(ReaderSink& sink) : sink_(sink), block_(kBlock) {}

  void OnRecord(const ReportRecord& record) override {
    Lines lines = BeginLines();
    lines.Add(record);
    EndLines(lines);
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

  // The lines of a run of records, written on from where the block stands;
  // EndLines puts the block's new end back.
  class Lines {
   public:
    template <ReportLineKind K>
    void Add(KindTag<K> /*kind*/, const ReportRecord& record) {
      Room();
      end_ = PutLine<K>(end_, record, offsets_);
      *end_++ = '\n';
    }
    void Add(const ReportRecord& record) {
      Room();
      end_ = PutLine(end_, record, offsets_);
      *end_++ = '\n';
    }
    // The lines of the fillers and "Dont know" records from front[at] on,
    // before `bound`; gives where they end. The state is held in locals for
    // the loop: through end_, a character written could be that state.
    std::int64_t ShortRecords(const std::uint8_t* front, std::int64_t at, std::int64_t bound,
                              std::uint32_t firstOffset) {
      char* end = end_;
      char* const last = last_;
      CarriedOffsets offsets = offsets_;
      at = ForShortRecords(
          front, at, bound, [&](std::int64_t recordAt, std::uint16_t code, std::uint32_t) {
            if (end > last) {
              end_ = end;
              Room();
              end = end_;
            }
            *end++ = '[';
            end = offsets.Put(end, firstOffset + static_cast<std::uint32_t>(recordAt));
            end = PutLiteral(end, "] ");
            end = PutHex(end, code, 4);
            end = PutLiteral(end, ": Dont know\n");
          });
      end_ = end;
      offsets_ = offsets;
      return at;
    }

   private:
    friend class TextReport;
    Lines(TextReport& report, char* end, char* last, const CarriedOffsets& offsets)
        : report_(&report), end_(end), last_(last), offsets_(offsets) {}
    void Room() {
      if (end_ > last_) {
        report_->held_ = static_cast<std::size_t>(end_ - report_->block_.data());
        report_->Flush();
        end_ = report_->block_.data();
      }
    }
    TextReport* report_;
    char* end_;
    char* last_;  // the last place a line may start
    CarriedOffsets offsets_;
  };

  Lines BeginLines() {
    return {*this, block_.data() + held_, block_.data() + (kBlock - kReportLineMax - 1), offsets_};
  }
  void EndLines(const Lines& lines) {
    held_ = static_cast<std::size_t>(lines.end_ - block_.data());
    offsets_ = lines.offsets_;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{256} * 1024;
  ReaderSink& sink_;
  std::vector<char> block_;
  std::size_t held_ = 0;
  CarriedOffsets offsets_;
};

// The lines of a run for any other handler: one OnRecord call each.
class RecordCalls {
 public:
  explicit RecordCalls(ReportHandler& handler) : handler_(&handler) {}
  template <ReportLineKind K>
  void Add(KindTag<K> /*kind*/, const ReportRecord& record) {
    handler_->OnRecord(record);
  }
  std::int64_t ShortRecords(const std::uint8_t* front, std::int64_t at, std::int64_t bound,
                            std::uint32_t firstOffset) {
    return ForShortRecords(front, at, bound,
                           [&](std::int64_t recordAt, std::uint16_t code, std::uint32_t timestamp) {
                             ReportRecord record;
                             record.offset = firstOffset + static_cast<std::uint32_t>(recordAt);
                             record.code = code;
                             record.timestamp = timestamp;
                             record.kind = ReportLineKind::DontKnow;
                             handler_->OnRecord(record);
                           });
  }

 private:
  ReportHandler* handler_;
};

// How the walk writes the lines of a run, by the handler it has.
RecordCalls BeginLines(ReportHandler& handler) { return RecordCalls(handler); }
void EndLines(ReportHandler& /*handler*/, const RecordCalls& /*lines*/) {}
TextReport::Lines BeginLines(TextReport& report) { return report.BeginLines(); }
void EndLines(TextReport& report, const TextReport::Lines& lines) { report.EndLines(lines); }

constexpr std::int64_t kBuffer = kReportBufferSize;

struct NoLine {};  // what a filler makes

// Fixed fields are read at most this far into a record.
constexpr std::int64_t kFieldReach = 26;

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
constexpr int kReportPaused = -1;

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
SkippedLines BeginLines(Skipper& /*handler*/) { return {}; }
void EndLines(Skipper& /*handler*/, const SkippedLines& /*lines*/) {}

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

}  // namespace

int WalkReport(InputFile& file, ReportHandler& handler) {
  ReportWalk<ReportHandler> walk(file, handler);
  return walk.Run();
}

std::size_t PutReportLine(char* text, const ReportRecord& record) {
  DecimalOffsets offsets;
  return static_cast<std::size_t>(PutLine(text, record, offsets) - text);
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

namespace {

// The lines and boxes of one piece, as the sink would have had them.
struct ReportPiece {
  std::shared_ptr<const ReportMark> from;  // none: the header
  std::shared_ptr<const ReportMark> to;    // none: the walk's end
  std::string text;
  std::vector<std::pair<std::size_t, std::string>> boxes;  // where in text, and what
  bool reached = false;                                    // it stood at `to` exactly
  std::optional<int> result;                               // the walk ended in it
  std::optional<ReportMark> stoodAt;  // where it stopped instead (the file changed)
  std::exception_ptr error;
  bool done = false;
};

// Takes what the report sends into the piece being written.
class PieceSink final : public ReaderSink {
 public:
  void AddLine(std::string_view line) override {
    piece->text.append(line);
    piece->text.push_back('\n');
  }
  void AddLines(std::string_view lines) override { piece->text.append(lines); }
  void ShowMessage(std::string_view text) override {
    piece->boxes.emplace_back(piece->text.size(), text);
  }
  ReportPiece* piece = nullptr;
};

struct ReportWorker {
  std::unique_ptr<PieceSink> sink = std::make_unique<PieceSink>();
  std::unique_ptr<TextReport> report = std::make_unique<TextReport>(*sink);
};

void WritePiece(ReportPiece& piece, ReportWorker& worker, InputFile& file) {
  SharedInput view(file);
  worker.sink->piece = &piece;
  try {
    ReportWalk<TextReport> walk(view, *worker.report);
    const int result = piece.from == nullptr ? walk.Run(piece.to.get())
                                             : walk.RunFrom(*piece.from, piece.to.get());
    worker.report->Flush();
    if (result != kReportPaused) {
      piece.result = result;
    } else if (ReportMark here = walk.Mark(); here == *piece.to) {
      piece.reached = true;
    } else {
      piece.stoodAt = std::move(here);
    }
  } catch (...) {
    worker.report->Flush();  // the lines before a read error still go out
    piece.error = std::current_exception();
  }
}

// The lines and boxes of a piece, in their order.
void HandOn(const ReportPiece& piece, ReaderSink& sink) {
  std::size_t at = 0;
  for (const auto& [where, text] : piece.boxes) {
    if (where > at) {
      sink.AddLines(std::string_view(piece.text).substr(at, where - at));
      at = where;
    }
    sink.ShowMessage(text);
  }
  if (at < piece.text.size()) {
    sink.AddLines(std::string_view(piece.text).substr(at));
  }
}

// A mark that counts itself while it is held.
struct CountedMark {
  CountedMark(ReportMark&& m, std::atomic<std::size_t>& count) : mark(std::move(m)), held(count) {
    ++held;
  }
  CountedMark(const CountedMark&) = delete;
  CountedMark& operator=(const CountedMark&) = delete;
  ~CountedMark() { --held; }
  ReportMark mark;
  std::atomic<std::size_t>& held;
};

// Ends the walk that finds the marks, once the pieces are no longer wanted.
struct NoMorePieces {};

// The report in pieces, as `plan` says; none, and nothing written, where
// the file is too small or cannot be read at any offset. One thread walks
// ahead and notes the marks; the pieces between them are written on other
// threads as the marks come.
std::optional<int> ReportInPieces(InputFile& file, ReaderSink& sink, TextReport& report,
                                  const ReportPlan& plan) {
  const std::optional<std::uint64_t> size = file.SharedSize();
  if (!size || *size < plan.least || plan.pieceBytes == 0) {
    return std::nullopt;
  }
  // The walk that finds the marks is the slowest part: more than four
  // threads that write pieces only take processors from it. Under three
  // usable cores the finder and one writer are no faster than one walk.
  constexpr unsigned kMostWriters = 4;
  const unsigned cores = plan.inlinePieces || plan.threads != 0 ? 0 : UsableCores();
  if (cores != 0 && cores < 3) {
    return std::nullopt;
  }
  const unsigned threads = plan.inlinePieces   ? 1
                           : plan.threads != 0 ? plan.threads
                                               : std::min(cores, kMostWriters + 1) - 1;
  std::vector<ReportWorker> workers(threads);
  std::atomic<std::size_t> held = 0;  // marks held now, and at most
  std::atomic<std::size_t> most = 0;
  const std::size_t ahead = plan.ahead != 0 ? plan.ahead : std::size_t{2} * threads;
  PieceCrew<ReportPiece, ReportWorker> crew(
      ahead,
      [&file](ReportPiece& piece, ReportWorker& worker) { WritePiece(piece, worker, file); });
  // A mark is held by the pieces it begins and ends, and goes with them.
  std::shared_ptr<const ReportMark> lastMark;
  std::atomic<bool> unwanted = false;
  const auto find = [&] {
    try {
      SharedInput view(file);
      Skipper skipper;
      ReportWalk<Skipper> first(view, skipper);
      first.NoteMarks(
          [&](ReportMark&& mark) {
            // The finder stays a few pieces ahead of those handed on, so
            // that the marks held stay within a bound; on one thread every
            // piece is found first.
            if (unwanted || (!plan.inlinePieces && !crew.WaitForRoom(ahead + 2))) {
              throw NoMorePieces{};
            }
            std::shared_ptr<const ReportMark> from = std::move(lastMark);
            const auto counted = std::make_shared<const CountedMark>(std::move(mark), held);
            most = std::max(most.load(), held.load());
            lastMark = std::shared_ptr<const ReportMark>(counted, &counted->mark);
            crew.Add([&](ReportPiece& piece) {
              piece.from = std::move(from);
              piece.to = lastMark;
            });
          },
          plan.pieceBytes);
      first.Run();
      crew.Add([&](ReportPiece& piece) { piece.from = lastMark; });
    } catch (...) {
      // A read error: the pieces so far stand, and the walk on from the
      // last of them meets it in its place; NoMorePieces: none is wanted.
    }
    crew.Finish();
  };
  std::thread finder;
  if (!plan.inlinePieces) {
    crew.Start(workers);
    try {
      finder = std::thread(find);
    } catch (const std::system_error&) {
      find();
    }
  } else {
    find();
  }
  // The finder ends before what it writes to goes away; one that waits for
  // room is woken by the crew's stop.
  struct JoinFinder {
    std::thread& thread;
    std::atomic<bool>& unwanted;
    PieceCrew<ReportPiece, ReportWorker>& crew;
    ~JoinFinder() {
      unwanted = true;
      crew.Stop();
      if (thread.joinable()) {
        thread.join();
      }
    }
  } joinFinder{finder, unwanted, crew};

  std::size_t count = 0;
  std::optional<ReportMark> goOn;
  bool fromHeader = true;  // no piece was handed on whole
  for (ReportPiece* piece = crew.Get(0, workers.front()); piece != nullptr;
       piece = crew.Get(count, workers.front())) {
    ++count;
    HandOn(*piece, sink);
    if (piece->error) {
      std::rethrow_exception(piece->error);
    }
    if (piece->result) {
      if (plan.pieces != nullptr) {
        *plan.pieces = count;
      }
      if (plan.mostMarks != nullptr) {
        *plan.mostMarks = most;
      }
      return piece->result;
    }
    if (!piece->reached) {
      goOn = std::move(piece->stoodAt);
      fromHeader = false;
      break;
    }
    goOn = *piece->to;
    fromHeader = false;
    piece->boxes.clear();
    crew.Written(count, std::move(piece->text));
  }
  if (plan.pieces != nullptr) {
    *plan.pieces = count;
  }
  if (plan.mostMarks != nullptr) {
    *plan.mostMarks = most;
  }
  // Where a piece's walk did not stand where the first walk stood (the
  // file changed), or the first walk met a read error, the report goes on
  // from there on this thread.
  unwanted = true;
  crew.Stop();
  ReportWalk<TextReport> walk(file, report);
  return fromHeader ? walk.Run() : walk.RunFrom(*goOn, nullptr);
}

}  // namespace

int ReportDataFile(InputFile& file, ReaderSink& sink) {
  return ReportDataFile(file, sink, ReportPlan{.pieceBytes = 0});
}

int ReportDataFile(InputFile& file, ReaderSink& sink, const ReportPlan& plan) {
  sink.AddLine("----------------------------------------");
  TextReport report(sink);
  int result = kReportComplete;
  try {
    if (const std::optional<int> inPieces = ReportInPieces(file, sink, report, plan)) {
      result = *inPieces;
    } else {
      if (plan.pieces != nullptr) {
        *plan.pieces = 0;
      }
      ReportWalk<TextReport> walk(file, report);
      result = walk.Run();
    }
  } catch (...) {
    report.Flush();  // the lines before a read error still go out
    throw;
  }
  report.Flush();
  return result;
}

}  // namespace trel
