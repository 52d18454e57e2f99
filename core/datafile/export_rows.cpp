// SPDX-License-Identifier: MIT
#include "core/datafile/export_rows.h"

#include "core/datafile/tables.h"
#include "core/datafile/text_format.h"

namespace trel {
namespace {

// Turns walked records, and the step a walk ended on, into export rows. DecodeRecordRow does the
// decoding for both whole and cut-short records, so it leaves a field empty where the bytes do not
// reach it. ReadExportRow first measures a record from its front bytes, then reads it again at
// full extent and passes it to DecodeRecordRow.
constexpr std::uint16_t kCrossingCode = 0xE03A;  // and 0xE03B with a duress number

// The name of a code whose family is known already.
std::string_view NameInFamily(std::uint16_t code, RecordFamily family) {
  // The family keeps the index in range, so it must be the code's own: event codes end at 0xE069,
  // which gives row 0x69 >> 1 = 52 at most.
  const unsigned low = code & 0xFFu;
  switch (family) {
    case RecordFamily::Event:
      // Bit 0 is the duress flag, so a pair of codes shares one row: 0x3A >> 1 and 0x3B >> 1 are
      // both 29.
      return EventTable[low >> 1].name;
    case RecordFamily::TkTable:
      return TkTable[low >> 1].name;
    case RecordFamily::Extended:
      return ExtTable[low].name;
    default:
      return {};
  }
}

}  // namespace

std::string_view RecordName(std::uint16_t code) { return NameInFamily(code, FamilyOf(code)); }

ExportRow PastDataRow(const WalkStep& step) {
  ExportRow row;
  row.offset = step.offset;
  if (!step.codeKnown) {
    row.note = "record cut short in its code";
    return row;
  }
  // This replaces the whole row, so the note has to be set after it. A status record cut to 10
  // bytes keeps its code and timestamp but gets no status bytes.
  row = DecodeRecordRow(step.bytes, step.offset);
  row.note = "record runs past the end of the data";
  return row;
}

ExportRow StopRow(const WalkStep& step) {
  ExportRow row;
  row.offset = step.offset;
  // No record code stands behind these three events, so code and family stay empty rather than
  // showing a code of 0.
  switch (step.event) {
    case WalkEvent::NoLogData:
    case WalkEvent::HeaderBlockError:
    case WalkEvent::BlockError:
      break;
    default:
      row.code = step.code;
      row.family = RecordFamily::Bad;
      break;
  }
  row.note = DescribeStop(step).text;
  // A box's two lines make one note.
  if (const std::size_t at = row.note.find("\r\n"); at != std::string::npos) {
    row.note.replace(at, 2, ": ");
  }
  return row;
}

ExportRow DecodeRecordRow(LeBytes bytes, std::uint64_t offset) {
  ExportRow row;
  row.offset = offset;
  const std::optional<std::uint8_t> lead = bytes.U8(0);
  if (!lead) {
    return row;
  }
  std::uint16_t code = *lead;
  std::size_t codeSize = 1;
  if (*lead >= kTwoByteCodeLead) {
    code = static_cast<std::uint16_t>((*lead << 8) | bytes.U8Or0(1));
    codeSize = 2;
  }
  const CodeInfo& info = ClassifyCode(code);
  const RecordFamily family = FamilyOfClass(info.cls);
  row.code = code;
  row.family = family;
  row.name = NameInFamily(code, family);
  // The timestamp follows the code directly, at byte 1 or byte 2.
  row.timestamp = bytes.U32(codeSize);
  if (info.duress) {
    row.duress = bytes.U32(kEventStartSize);
  }
  // 17 + 4 is the full 21 bytes of a status record, so a cut one skips the reads below.
  if (family == RecordFamily::Status && bytes.Holds(17, 4)) {
    row.status =
        std::array<std::uint8_t, 4>{*bytes.U8(17), *bytes.U8(18), *bytes.U8(19), *bytes.U8(20)};
  }
  if ((code & 0xFFFEu) == kCrossingCode) {
    // The payload starts at byte 22, or at 22 + 4 = 26 behind a duress receipt number.
    const std::size_t at = kEventStartSize + (info.duress ? kDuressSize : 0);
    if (bytes.Holds(at, 2)) {
      row.crossing = std::array<std::uint8_t, 2>{*bytes.U8(at), *bytes.U8(at + 1)};
    }
  }
  return row;
}

std::optional<ExportRow> ReadExportRow(InputFile& file, const RecordLocation& at,
                                       std::vector<std::uint8_t>& scratch) {
  constexpr std::size_t kMeasure = 26;
  const std::size_t got = ReadRecordBytes(file, at, kMeasure, scratch);
  const LeBytes front(std::span<const std::uint8_t>(scratch.data(), got));
  const std::optional<std::uint8_t> lead = front.U8(0);
  // A lead byte of 0 is a filler, which gets no row here.
  if (!lead || *lead == 0) {
    return std::nullopt;
  }
  std::uint16_t code = *lead;
  if (*lead >= kTwoByteCodeLead) {
    const std::optional<std::uint8_t> second = front.U8(1);
    if (!second) {
      return std::nullopt;
    }
    code = static_cast<std::uint16_t>((*lead << 8) | *second);
  }
  const CodeInfo& info = ClassifyCode(code);
  std::size_t length = info.length;
  switch (info.cls) {
    case CodeClass::Status:
    case CodeClass::Event:
    case CodeClass::TkTable:
    case CodeClass::TkComputed:
    case CodeClass::Short:
      break;
    case CodeClass::Extended:
      // A length of 0 here means the rule must compute it, and that needs the first ruleReach
      // bytes.
      if (length == 0) {
        if (info.ruleReach > got) {
          return std::nullopt;
        }
        length = ExtRecordLength(code, front.span());
      }
      break;
    default:
      return std::nullopt;
  }
  const std::size_t extent = length + (info.duress ? kDuressSize : 0);
  if (length == 0 || extent > RecordWalker::kWindow) {
    return std::nullopt;
  }
  // This overwrites the front bytes in scratch, so the length must be settled before it.
  if (ReadRecordBytes(file, at, extent, scratch) < extent) {
    return std::nullopt;
  }
  ExportRow row =
      DecodeRecordRow(LeBytes(std::span<const std::uint8_t>(scratch.data(), extent)), at.offset);
  row.location = at;
  row.bytes = std::span<const std::uint8_t>(scratch.data(), extent);
  return row;
}

std::optional<std::uint32_t> ReadUnitId(InputFile& file) {
  std::uint8_t id[4] = {};
  file.Seek(kHeaderUnitIdOffset);
  std::size_t got = 0;
  // Read may return fewer bytes than asked for; only 0 means the end of the file.
  while (got < sizeof id) {
    const std::size_t n = file.Read(std::span<std::uint8_t>(id + got, sizeof id - got));
    if (n == 0) {
      return std::nullopt;
    }
    got += n;
  }
  return LeBytes(id).U32(0);
}

}  // namespace trel
