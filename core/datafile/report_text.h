// SPDX-License-Identifier: MIT
// The text report's writing: what a record's first byte makes of it, the
// lines of the records built straight into one block (TextReport), and
// the same lines as calls for any other handler (RecordCalls). The
// report's walk (report_walk.h) writes through these.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/datafile/format.h"
#include "core/datafile/report.h"
#include "core/datafile/tables.h"
#include "core/datafile/text_format.h"
#include "core/datafile/timestamp.h"

namespace trel::report_parts {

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

inline constexpr std::array<Lead, 256> kLeads = MakeLeads();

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

inline constexpr FourDigits kFourDigits = MakeFourDigits();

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

inline char* PutStatusLine(char* end, const ReportRecord& record) {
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
inline RecordCalls BeginLines(ReportHandler& handler) { return RecordCalls(handler); }
inline void EndLines(ReportHandler& /*handler*/, const RecordCalls& /*lines*/) {}
inline TextReport::Lines BeginLines(TextReport& report) { return report.BeginLines(); }
inline void EndLines(TextReport& report, const TextReport::Lines& lines) { report.EndLines(lines); }

}  // namespace trel::report_parts
