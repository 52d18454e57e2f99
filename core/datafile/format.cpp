// SPDX-License-Identifier: MIT
#include "core/datafile/format.h"

#include <array>

#include "core/datafile/tables.h"

namespace trel {
namespace {

// One-byte codes at [0, 256); two-byte codes at 256 + (code - 0xE000).
constexpr std::size_t kTwoByteBase = kCodeTableTwoByteBase;
// The 0x2000 two-byte slots cover 0xE000 to 0xFFFF, so 0xFFFF lands on index 8447, the last one.
constexpr std::size_t kCodeTableSize = kTwoByteBase + 0x2000;

// Starts from a default CodeInfo, which is Bad with length 0, and fills in only what a branch
// establishes, so a code that no branch claims stays Bad.
CodeInfo Measure(std::uint16_t code) {
  CodeInfo info;
  const unsigned low = code & 0xFFu;
  // Event and table-form TK codes come in pairs that share a row: 0xE002 and 0xE003 both give row
  // 1, and the odd one is flagged.
  const unsigned index = low >> 1;
  const bool flagged = (low & 1u) != 0;
  if (code < 0x100) {
    if (code == 0) {
      info.cls = CodeClass::Filler;
      info.length = 1;
    } else if (code >= 0x80 && code <= 0xAB) {
      info.cls = CodeClass::Status;
      info.length = kStatusRecordSize;
    }
    return info;
  }
  switch (code >> 8) {
    case 0xE0:
      // The row can be as high as 127 (0xE0FF), so it is checked before the table is indexed.
      if (index >= EventTable.size()) {
        info.cls = CodeClass::EventNoRow;
      } else {
        info.cls = CodeClass::Event;
        info.duress = flagged;
        // The duress receipt number is left out even when flagged; the record walk adds its 4
        // bytes itself.
        info.length = static_cast<std::uint16_t>(kEventStartSize + EventTable[index].payloadLength);
      }
      break;
    case 0xE1:
      info.cls = CodeClass::E1;
      break;
    case 0xE2:
      if (low < 0x20) {
        if (index >= TkTable.size()) {
          info.cls = CodeClass::TkNoRow;
        } else {
          info.cls = CodeClass::TkTable;
          info.duress = flagged;
          info.length = static_cast<std::uint16_t>(kEventStartSize + TkTable[index].payloadLength);
        }
      } else {
        info.length = TkRecordLength(code);
        info.cls = info.length != 0 ? CodeClass::TkComputed : CodeClass::TkNoLength;
      }
      break;
    case 0xE3: {
      const std::int16_t length = ExtTable[low].recordLength;
      if (length == 0) {
        info.cls = CodeClass::ExtUnused;
      } else {
        info.cls = CodeClass::Extended;
        // A negative table length means that the length depends on the record's bytes; it is
        // stored as 0, which sends the record walk to ExtRecordLength.
        info.length = length > 0 ? static_cast<std::uint16_t>(length) : 0;
        info.ruleReach = static_cast<std::uint8_t>(ExtRecordLengthNeeds(code));
      }
      break;
    }
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7:
    case 0xE8:
    case 0xE9:
      info.cls = CodeClass::Short;
      info.length = kShortRecordSize;
      break;
    default:
      break;
  }
  return info;
}

const std::array<CodeInfo, kCodeTableSize>& CodeTable() {
  // Built on the first call; the language makes that initialization happen once even with several
  // threads, and the table is only read afterwards.
  static const std::array<CodeInfo, kCodeTableSize> table = [] {
    std::array<CodeInfo, kCodeTableSize> t{};
    for (unsigned c = 0; c < 256; ++c) {
      t[c] = Measure(static_cast<std::uint16_t>(c));
    }
    // The counter is wider than 16 bits because a std::uint16_t would wrap from 0xFFFF to 0 and
    // the loop would not end.
    for (unsigned c = 0xE000; c <= 0xFFFF; ++c) {
      t[kTwoByteBase + (c - 0xE000)] = Measure(static_cast<std::uint16_t>(c));
    }
    return t;
  }();
  return table;
}

}  // namespace

const CodeInfo& ClassifyCode(std::uint16_t code) {
  // Static because it is returned by reference; it answers for 0x0100 to 0xDFFF, which have no
  // slot in the table.
  static const CodeInfo kImpossible;
  const std::array<CodeInfo, kCodeTableSize>& table = CodeTable();
  if (code < 0x100) {
    return table[code];
  }
  if (code >= 0xE000) {
    // For example, 0xE203 is found at 256 + 0x203 = 771.
    return table[kTwoByteBase + (code - 0xE000u)];
  }
  return kImpossible;
}

const CodeInfo* CodeInfoTable() { return CodeTable().data(); }

RecordFamily FamilyOfClass(CodeClass cls) {
  switch (cls) {
    case CodeClass::Filler:
      return RecordFamily::Filler;
    case CodeClass::Status:
      return RecordFamily::Status;
    case CodeClass::Event:
      return RecordFamily::Event;
    case CodeClass::TkTable:
      return RecordFamily::TkTable;
    case CodeClass::TkComputed:
      return RecordFamily::TkComputed;
    case CodeClass::Extended:
      return RecordFamily::Extended;
    case CodeClass::Short:
      return RecordFamily::Short;
    // The kinds of bad code that CodeClass tells apart all become one family here.
    default:
      return RecordFamily::Bad;
  }
}

const char* FamilyName(RecordFamily family) {
  switch (family) {
    case RecordFamily::Filler:
      return "filler";
    case RecordFamily::Status:
      return "status";
    case RecordFamily::Event:
      return "event";
    case RecordFamily::TkTable:
      return "tk-table";
    case RecordFamily::TkComputed:
      return "tk-computed";
    case RecordFamily::Extended:
      return "extended";
    case RecordFamily::Short:
      return "short";
    case RecordFamily::Bad:
      break;
  }
  return "bad";
}

}  // namespace trel
