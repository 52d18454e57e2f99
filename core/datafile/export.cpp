#include "core/datafile/export.h"

#include <array>
#include <optional>

#include "core/datafile/format.h"
#include "core/datafile/record_walk.h"
#include "core/datafile/tables.h"
#include "core/datafile/text_format.h"
#include "core/datafile/timestamp.h"

namespace trel {
namespace {

struct Row {
  std::uint32_t offset = 0;
  std::optional<std::uint16_t> code;
  std::string_view family;
  std::optional<std::uint32_t> timestamp;
  std::string_view name;
  std::optional<std::uint32_t> duress;
  std::optional<std::array<std::uint8_t, 4>> status;
  std::optional<std::array<std::uint8_t, 2>> crossing;
  std::string note;
};

constexpr std::uint16_t kCrossingCode = 0xE03A;  // and 0xE03B with a duress number

std::string_view NameOf(std::uint16_t code, RecordFamily family) {
  const unsigned low = code & 0xFFu;
  switch (family) {
    case RecordFamily::Event:
      return EventTable[low >> 1].name;
    case RecordFamily::TkTable:
      return TkTable[low >> 1].name;
    case RecordFamily::Extended:
      return ExtTable[low].name;
    default:
      return {};
  }
}

// The fields of a walked record, or of the held part of one that runs past
// the data.
Row RowOf(const WalkStep& step) {
  Row row;
  row.offset = step.offset;
  if (!step.codeKnown) {
    row.note = "record cut short in its code";
    return row;
  }
  const std::uint16_t code = step.code;
  const RecordFamily family = FamilyOf(code);
  row.code = code;
  row.family = FamilyName(family);
  row.name = NameOf(code, family);
  const std::size_t codeSize = code >= 0x100 ? 2 : 1;
  if (const std::optional<std::uint32_t> t = step.bytes.U32(codeSize)) {
    row.timestamp = *t;
  }
  row.duress = step.duress;
  if (family == RecordFamily::Status && step.bytes.Holds(17, 4)) {
    row.status = std::array<std::uint8_t, 4>{*step.bytes.U8(17), *step.bytes.U8(18),
                                             *step.bytes.U8(19), *step.bytes.U8(20)};
  }
  if ((code & 0xFFFEu) == kCrossingCode) {
    const std::size_t at = kEventStartSize + ((code & 1u) != 0 ? kDuressSize : 0);
    if (step.bytes.Holds(at, 2)) {
      row.crossing = std::array<std::uint8_t, 2>{*step.bytes.U8(at), *step.bytes.U8(at + 1)};
    }
  }
  if (step.event == WalkEvent::End) {
    row.note = "record runs past the end of the data";
  }
  return row;
}

Row StopRow(const WalkStep& step) {
  Row row;
  row.offset = step.offset;
  switch (step.event) {
    case WalkEvent::NoLogData:
      row.note = "Error: No log data in file";
      return row;
    case WalkEvent::HeaderBlockError:
      row.note = "BlockError (header)Block larger than buffer (";
      AppendDecimal(row.note, step.length);
      row.note += ")";
      return row;
    case WalkEvent::BlockError:
      row.note = "BlockError: Block larger than buffer ([";
      AppendDecimal(row.note, step.offset);
      row.note += "]:";
      AppendDecimal(row.note, step.length);
      row.note += ")";
      return row;
    default:
      break;
  }
  row.code = step.code;
  row.family = FamilyName(RecordFamily::Bad);
  switch (step.event) {
    case WalkEvent::BadE1Code:
      row.note = "Bad code detected - Code=$";
      AppendHex(row.note, step.code, 4);
      break;
    case WalkEvent::BadExtCode:
      row.note = "Bad code detected - $e3";
      AppendHex(row.note, step.code, 2);
      break;
    case WalkEvent::TkNoLength:
      row.note = "Bad code detected - no length for $";
      AppendHex(row.note, step.code, 4);
      break;
    default:
      row.note = "Bad code detected";
      break;
  }
  return row;
}

void AppendCode(std::string& out, std::uint16_t code) {
  out += "0x";
  AppendHex(out, code, 4);
}

void WriteCsv(const Row& row, std::string& out) {
  out.clear();
  AppendDecimal(out, row.offset);
  out.push_back(',');
  if (row.code) {
    AppendCode(out, *row.code);
  }
  out.push_back(',');
  AppendCsvField(out, row.family);
  out.push_back(',');
  if (row.timestamp) {
    AppendDecimal(out, *row.timestamp);
    out.push_back(',');
    AppendDateText(out, *row.timestamp);
    out.push_back(',');
    AppendTimeText(out, *row.timestamp);
  } else {
    out += ",,";
  }
  out.push_back(',');
  AppendCsvField(out, row.name);
  out.push_back(',');
  if (row.duress) {
    AppendDecimal(out, *row.duress);
  }
  for (int i = 0; i < 4; ++i) {
    out.push_back(',');
    if (row.status) {
      AppendDecimal(out, (*row.status)[static_cast<std::size_t>(i)]);
    }
  }
  for (int i = 0; i < 2; ++i) {
    out.push_back(',');
    if (row.crossing) {
      AppendDecimal(out, (*row.crossing)[static_cast<std::size_t>(i)]);
    }
  }
  out.push_back(',');
  AppendCsvField(out, row.note);
}

// Opens the object at its first key, separates the later ones.
void JsonKey(std::string& out, std::string_view key) {
  out.push_back(out.empty() ? '{' : ',');
  out.push_back('"');
  out += key;
  out += "\":";
}

void WriteJson(const Row& row, std::string& out) {
  out.clear();
  JsonKey(out, "offset");
  AppendDecimal(out, row.offset);
  if (row.code) {
    JsonKey(out, "code");
    out.push_back('"');
    AppendCode(out, *row.code);
    out.push_back('"');
  }
  if (!row.family.empty()) {
    JsonKey(out, "family");
    AppendJsonString(out, row.family);
  }
  if (row.timestamp) {
    JsonKey(out, "timestamp");
    AppendDecimal(out, *row.timestamp);
    JsonKey(out, "date");
    out.push_back('"');
    AppendDateText(out, *row.timestamp);
    out.push_back('"');
    JsonKey(out, "time");
    out.push_back('"');
    AppendTimeText(out, *row.timestamp);
    out.push_back('"');
  }
  if (row.code && row.note.empty()) {
    JsonKey(out, "name");
    AppendJsonString(out, row.name);
  }
  if (row.duress) {
    JsonKey(out, "duress");
    AppendDecimal(out, *row.duress);
  }
  if (row.status) {
    static constexpr std::string_view kKeys[] = {"digital_in", "digital_out", "digital_in_latched",
                                                 "status_4"};
    for (std::size_t i = 0; i < 4; ++i) {
      JsonKey(out, kKeys[i]);
      AppendDecimal(out, (*row.status)[i]);
    }
  }
  if (row.crossing) {
    JsonKey(out, "crossing");
    out.push_back('[');
    AppendDecimal(out, (*row.crossing)[0]);
    out.push_back(',');
    AppendDecimal(out, (*row.crossing)[1]);
    out.push_back(']');
  }
  if (!row.note.empty()) {
    JsonKey(out, "note");
    AppendJsonString(out, row.note);
  }
  out.push_back('}');
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out.push_back('"');
  for (const char c : field) {
    if (c == '"') {
      out.push_back('"');
    }
    out.push_back(c);
  }
  out.push_back('"');
}

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          out += "\\u00";
          AppendHex(out, c, 2);
        } else {
          out.push_back(ch);
        }
        break;
    }
  }
  out.push_back('"');
}

int ExportDataFile(InputFile& file, ExportFormat format, LineSink& out) {
  std::string line;
  const auto write = [&](const Row& row) {
    if (format == ExportFormat::Csv) {
      WriteCsv(row, line);
    } else {
      WriteJson(row, line);
    }
    out.AddLine(line);
  };
  if (format == ExportFormat::Csv) {
    out.AddLine(kExportCsvHeader);
  }
  RecordWalker walker(file);
  for (;;) {
    const WalkEvent event = walker.Next();
    const WalkStep& step = walker.step();
    switch (event) {
      case WalkEvent::Record:
        write(RowOf(step));
        continue;
      case WalkEvent::End:
        if (step.pastData) {
          write(RowOf(step));
        }
        return kExportComplete;
      default:
        write(StopRow(step));
        return kExportStopped;
    }
  }
}

}  // namespace trel
