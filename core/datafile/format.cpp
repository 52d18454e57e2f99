#include "core/datafile/format.h"

#include "core/datafile/tables.h"

namespace trel {

RecordFamily FamilyOf(std::uint16_t code) {
  const unsigned low = code & 0xFFu;
  if (code == 0x00) {
    return RecordFamily::Filler;
  }
  if (code >= 0x80 && code <= 0xAB) {
    return RecordFamily::Status;
  }
  if (code >= 0xE000 && code <= 0xE069) {
    return RecordFamily::Event;
  }
  if (code >= 0xE200 && code <= 0xE215) {
    return RecordFamily::TkTable;
  }
  if (code >= 0xE220 && code <= 0xE2FF) {
    return TkRecordLength(code) != 0 ? RecordFamily::TkComputed : RecordFamily::Bad;
  }
  if (code >= 0xE300 && code <= 0xE3FF) {
    return ExtTable[low].recordLength != 0 ? RecordFamily::Extended : RecordFamily::Bad;
  }
  if (code >= 0xE400 && code <= 0xE9FF) {
    return RecordFamily::Short;
  }
  return RecordFamily::Bad;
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
