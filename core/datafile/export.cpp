// SPDX-License-Identifier: MIT
#include "core/datafile/export.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/datafile/export_pieces.h"
#include "core/datafile/tables.h"
#include "core/datafile/text_format.h"
#include "core/datafile/timestamp.h"

namespace trel {
namespace {

// Turns the records of a data file into rows and writes the rows as CSV or JSON Lines text.
// ExportFile puts a file's rows between BeginFile and EndFile, and tries a walk in pieces before
// it falls back on a single one. DecodeRecordRow builds the row of a record, PastDataRow and
// StopRow the last row of a walk that ended otherwise. LineExport gathers lines in one block,
// while its two subclasses supply the text of the fields. ReadExportRow stands apart from the walk
// and fetches one record again from its location.
constexpr std::uint16_t kCrossingCode = 0xE03A;  // and 0xE03B with a duress number

// Room for every field of a row but the file's and the note: the longest
// table name is under 64 characters.
constexpr std::size_t kRowText = 512;

// The hh:mm:ss of a time_utc text already written at `utc`.
char* CopyTimeOfUtc(char* out, const char* utc) {
  // The caller must have written at least 19 characters at `utc`: 11 are skipped and the next 8
  // are copied.
  std::memcpy(out, utc + 11, 8);
  return out + 8;
}

char* PutText(char* out, std::string_view text) {
  // The cut at 96 characters limits how much of kRowText a single name can take up.
  const std::size_t n = std::min<std::size_t>(text.size(), 96);
  if (n > 0) {  // an empty view may hold no pointer at all
    std::memcpy(out, text.data(), n);
  }
  return out + n;
}

// Writes the rows it is given as lines; a file's own fields are formatted
// once per file. Rows are built straight into one block that goes to the
// sink whole at the end of each file (or when full): an export has millions
// of short rows, and a call and a copy for each was much of its time.
class LineExport : public ExportModule {
 public:
  explicit LineExport(LineSink& out) : out_(out), block_(kBlock) {}
  void BeginFile(const ExportSource& source) override {
    fileField_.clear();
    FormatFile(source, fileField_);
  }
  void Record(const ExportRow& row) override {
    // An upper bound, not the row's real length: PutRow does no checking of its own, so kRowText
    // must cover its longest output. The newline comes out of the 2 added.
    const std::size_t room = fileField_.size() + kRowText + 2;
    if (!row.note.empty() || room > kBlock) {
      // A note may be of any length: the row is built as a string.
      line_.assign(fileField_);
      // PutRow returns the end of what it wrote, so the distance from `text` is the length to
      // append.
      char text[kRowText];
      line_.append(text, static_cast<std::size_t>(PutRow(row, text) - text));
      AppendNote(row, line_);
      Hold(line_);
      return;
    }
    // The check comes before any byte is written, so a line is never split between two blocks.
    if (held_ + room > kBlock) {
      Flush();
    }
    char* p = block_.data() + held_;
    if (!fileField_.empty()) {
      std::memcpy(p, fileField_.data(), fileField_.size());
      p += fileField_.size();
    }
    p = PutRow(row, p);
    *p++ = '\n';
    // Only now does the row count as held; a Flush sends just the bytes below held_.
    held_ = static_cast<std::size_t>(p - block_.data());
  }
  void EndFile(int /*result*/) override { Flush(); }
  void End() override { Flush(); }
  // The copied fileField_ stands in for a BeginFile call on the writer, so BeginFile must already
  // have run on this module for the same file.
  [[nodiscard]] std::unique_ptr<ExportModule> RowWriter(LineSink& out) const override {
    std::unique_ptr<LineExport> writer = NewLike(out);
    writer->fileField_ = fileField_;
    return writer;
  }
  // Rows this module still holds came earlier than `lines`, so they must go out first to keep the
  // order of the file.
  void Rendered(std::string_view lines) override {
    Flush();
    if (!lines.empty()) {
      out_.AddLines(lines);
    }
  }
  void Flush() override {
    if (held_ > 0) {
      const std::size_t n = held_;
      // Cleared before the sink is called: if AddLines throws, the Flush in ExportFile's handler
      // finds nothing held and does not send the same block twice.
      held_ = 0;
      out_.AddLines(std::string_view(block_.data(), n));
    }
  }

 protected:
  [[nodiscard]] virtual std::unique_ptr<LineExport> NewLike(LineSink& out) const = 0;
  // The file's own fields, with what separates them from the rest.
  virtual void FormatFile(const ExportSource& source, std::string& out) = 0;
  // The fields of a row after the file's, into room for kRowText
  // characters; all of the row when it has no note, else up to the note.
  virtual char* PutRow(const ExportRow& row, char* p) = 0;
  // The note and the rest of a row that has one.
  virtual void AppendNote(const ExportRow& row, std::string& out) = 0;
  // Takes a line without its newline and adds one when it copies the line into the block.
  void Hold(std::string_view line) {
    if (held_ + line.size() + 1 > kBlock) {
      Flush();
    }
    // A line too long even for an empty block goes to the sink on its own. The check above has
    // then already flushed, so it still follows the earlier rows.
    if (line.size() + 1 > kBlock) {
      out_.AddLine(line);
      return;
    }
    std::memcpy(block_.data() + held_, line.data(), line.size());
    held_ += line.size();
    block_[held_++] = '\n';
  }
  LineSink& out_;
  std::string fileField_;

 private:
  static constexpr std::size_t kBlock = std::size_t{256} * 1024;
  std::string line_;
  std::vector<char> block_;
  std::size_t held_ = 0;
};

class CsvExport final : public LineExport {
 public:
  using LineExport::LineExport;
  // The header goes straight to the sink, past the block, so Begin has to come before any row is
  // sent on. Writers made by RowWriter do not repeat it as long as Begin is not called on them.
  void Begin() override { out_.AddLine(kExportCsvHeader); }

 private:
  [[nodiscard]] std::unique_ptr<LineExport> NewLike(LineSink& out) const override {
    return std::make_unique<CsvExport>(out);
  }
  // Both fields end in a comma, so PutRow can start directly with the offset; a missing unit
  // leaves an empty field.
  void FormatFile(const ExportSource& source, std::string& out) override {
    AppendCsvField(out, source.file);
    out.push_back(',');
    if (source.unitId) {
      AppendDecimal(out, *source.unitId);
    }
    out.push_back(',');
  }

  char* PutRow(const ExportRow& row, char* p) override {
    // Table and family names hold no character that needs quoting (a test
    // checks every one), so they are written as they are.
    p = PutDecimal(p, row.offset);
    *p++ = ',';
    if (row.code) {
      p = PutHex(PutLiteral(p, "0x"), *row.code, 4);
    }
    *p++ = ',';
    if (row.family) {
      p = PutText(p, FamilyName(*row.family));
    }
    *p++ = ',';
    if (row.timestamp) {
      p = PutDecimal(p, *row.timestamp);
      *p++ = ',';
      // Remembers where the UTC text starts, so that the time column can be copied from it and
      // need not be worked out again.
      char* utc = p;
      p = PutUtcText(p, *row.timestamp);
      *p++ = ',';
      p = PutDateText(p, *row.timestamp);
      *p++ = ',';
      p = CopyTimeOfUtc(p, utc);
    } else {
      // Four columns depend on the timestamp; the three commas between them are written even
      // without one, so that later columns keep their places.
      p = PutLiteral(p, ",,,");
    }
    *p++ = ',';
    p = PutText(p, row.name);
    *p++ = ',';
    if (row.duress) {
      p = PutDecimal(p, *row.duress);
    }
    // Commas are written here and in the next loop whether or not there are values. With the two
    // from FormatFile a row has 17 commas for the 18 columns of kExportCsvHeader.
    for (std::size_t i = 0; i < 4; ++i) {
      *p++ = ',';
      if (row.status) {
        p = PutDecimal(p, (*row.status)[i]);
      }
    }
    for (std::size_t i = 0; i < 2; ++i) {
      *p++ = ',';
      if (row.crossing) {
        p = PutDecimal(p, (*row.crossing)[i]);
      }
    }
    *p++ = ',';
    // The row ends in the comma before the note: the last field stays empty unless AppendNote
    // fills it.
    return p;
  }

  void AppendNote(const ExportRow& row, std::string& out) override {
    AppendCsvField(out, row.note);
  }
};

class JsonLinesExport final : public LineExport {
 public:
  using LineExport::LineExport;

 private:
  [[nodiscard]] std::unique_ptr<LineExport> NewLike(LineSink& out) const override {
    return std::make_unique<JsonLinesExport>(out);
  }
  // Opens the JSON object and leaves it open; since the file key is always there, every later key
  // can begin with a comma.
  void FormatFile(const ExportSource& source, std::string& out) override {
    out += "{\"file\":";
    AppendJsonString(out, source.file);
    if (source.unitId) {
      out += ",\"unit_id\":";
      AppendDecimal(out, *source.unitId);
    }
  }

  char* PutRow(const ExportRow& row, char* p) override {
    p = PutDecimal(PutLiteral(p, ",\"offset\":"), row.offset);
    if (row.code) {
      p = PutHex(PutLiteral(p, ",\"code\":\"0x"), *row.code, 4);
      *p++ = '"';
    }
    if (row.family) {
      p = PutText(PutLiteral(p, ",\"family\":\""), FamilyName(*row.family));
      *p++ = '"';
    }
    if (row.timestamp) {
      p = PutDecimal(PutLiteral(p, ",\"timestamp\":"), *row.timestamp);
      // `utc` points past the key and the opening quote, at the text itself, because CopyTimeOfUtc
      // counts from its first character.
      char* utc = PutLiteral(p, ",\"time_utc\":\"");
      p = PutUtcText(utc, *row.timestamp);
      p = PutDateText(PutLiteral(p, "\",\"date\":\""), *row.timestamp);
      p = CopyTimeOfUtc(PutLiteral(p, "\",\"time\":\""), utc);
      *p++ = '"';
    }
    if (row.code && row.note.empty()) {
      // Table names need no escaping (a test checks them).
      p = PutText(PutLiteral(p, ",\"name\":\""), row.name);
      *p++ = '"';
    }
    if (row.duress) {
      p = PutDecimal(PutLiteral(p, ",\"duress\":"), *row.duress);
    }
    if (row.status) {
      const std::array<std::uint8_t, 4>& b = *row.status;
      p = PutDecimal(PutLiteral(p, ",\"digital_in\":"), b[0]);
      p = PutDecimal(PutLiteral(p, ",\"digital_out\":"), b[1]);
      p = PutDecimal(PutLiteral(p, ",\"digital_in_latched\":"), b[2]);
      p = PutDecimal(PutLiteral(p, ",\"status_4\":"), b[3]);
    }
    if (row.crossing) {
      p = PutDecimal(PutLiteral(p, ",\"crossing\":["), (*row.crossing)[0]);
      *p++ = ',';
      p = PutDecimal(p, (*row.crossing)[1]);
      *p++ = ']';
    }
    // With a note the object stays open here, and AppendNote adds the last key and the closing
    // brace.
    if (row.note.empty()) {
      *p++ = '}';
    }
    return p;
  }

  void AppendNote(const ExportRow& row, std::string& out) override {
    out += ",\"note\":";
    AppendJsonString(out, row.note);
    out.push_back('}');
  }
};

}  // namespace

namespace {

// The name of a code whose family is known already.
std::string_view NameInFamily(std::uint16_t code, RecordFamily family) {
  // In two of the tables an even code and the odd one after it share a row: low bytes 0x3A and
  // 0x3B both give row 29. ExtTable has a row for each low byte.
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

}  // namespace

std::string_view RecordName(std::uint16_t code) { return NameInFamily(code, FamilyOf(code)); }

ExportRow PastDataRow(const WalkStep& step) {
  ExportRow row;
  row.offset = step.offset;
  // With the code itself incomplete there is nothing to decode, so the row carries only its offset
  // and the note.
  if (!step.codeKnown) {
    row.note = "record cut short in its code";
    return row;
  }
  // This replaces the whole row, offset included, so the note has to be set afterwards. The
  // location stays empty, and isRecord() is therefore false.
  row = DecodeRecordRow(step.bytes, step.offset);
  row.note = "record runs past the end of the data";
  return row;
}

ExportRow StopRow(const WalkStep& step) {
  ExportRow row;
  row.offset = step.offset;
  // These three events are not about a particular code, so code and family stay empty; other stops
  // report the code they met, with the family Bad.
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
    // Only the first line break is replaced, so a text of "A", a break and "B" becomes "A: B".
    row.note.replace(at, 2, ": ");
  }
  return row;
}

// Also used for records cut short by the end of the data: each field is filled only if all its
// bytes are held, and is otherwise left empty.
ExportRow DecodeRecordRow(LeBytes bytes, std::uint32_t offset) {
  ExportRow row;
  row.offset = offset;
  const std::optional<std::uint8_t> lead = bytes.U8(0);
  if (!lead) {
    return row;
  }
  std::uint16_t code = *lead;
  std::size_t codeSize = 1;
  if (*lead >= kTwoByteCodeLead) {
    // A missing second byte reads as 0 here; PastDataRow avoids that case by checking codeKnown
    // first.
    code = static_cast<std::uint16_t>((*lead << 8) | bytes.U8Or0(1));
    codeSize = 2;
  }
  const CodeInfo& info = ClassifyCode(code);
  const RecordFamily family = FamilyOfClass(info.cls);
  row.code = code;
  row.family = family;
  row.name = NameInFamily(code, family);
  // The timestamp follows the code directly, at offset 1 or 2 depending on the code's size.
  row.timestamp = bytes.U32(codeSize);
  if (info.duress) {
    row.duress = bytes.U32(kEventStartSize);
  }
  // The check for 4 bytes from 17 on is what makes the four dereferences below valid; the record
  // must hold at least 21 bytes.
  if (family == RecordFamily::Status && bytes.Holds(17, 4)) {
    row.status =
        std::array<std::uint8_t, 4>{*bytes.U8(17), *bytes.U8(18), *bytes.U8(19), *bytes.U8(20)};
  }
  // Masking the lowest bit matches both codes: 0xE03B & 0xFFFE is 0xE03A. With a duress number the
  // payload moves back by kDuressSize.
  if ((code & 0xFFFEu) == kCrossingCode) {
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
  // A first short read, enough to find the code and measure the record; near the end of the file
  // it may yield fewer bytes than asked for.
  const std::size_t got = ReadRecordBytes(file, at, kMeasure, scratch);
  const LeBytes front(std::span<const std::uint8_t>(scratch.data(), got));
  const std::optional<std::uint8_t> lead = front.U8(0);
  // A leading 0 does not start a record that gets a row.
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
      // A length of 0 means that it must be computed from the record's own bytes; ruleReach says
      // how many of them the rule looks at, and all must have been read.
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
  // The duress number is not part of `length`, so it is added to get the bytes the record takes up
  // in the file.
  const std::size_t extent = length + (info.duress ? kDuressSize : 0);
  if (length == 0 || extent > RecordWalker::kWindow) {
    return std::nullopt;
  }
  // This fills `scratch` again, and `front` looks into that buffer, so `front` must not be used
  // from here on.
  if (ReadRecordBytes(file, at, extent, scratch) < extent) {
    return std::nullopt;
  }
  ExportRow row =
      DecodeRecordRow(LeBytes(std::span<const std::uint8_t>(scratch.data(), extent)), at.offset);
  // Setting the location is what makes isRecord() true for this row.
  row.location = at;
  return row;
}

std::unique_ptr<ExportModule> MakeCsvExport(LineSink& out) {
  return std::make_unique<CsvExport>(out);
}

std::unique_ptr<ExportModule> MakeJsonLinesExport(LineSink& out) {
  return std::make_unique<JsonLinesExport>(out);
}

std::unique_ptr<ExportModule> MakeExportModule(ExportFormat format, LineSink& out) {
  if (format == ExportFormat::Csv) {
    return MakeCsvExport(out);
  }
  return MakeJsonLinesExport(out);
}

void AppendCsvField(std::string& out, std::string_view field) {
  // Plain fields are copied unchanged; otherwise the field is wrapped in quotes and each inner
  // quote doubled, so a"b, comes out as "a""b,".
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
    // Where char is signed, bytes from 0x80 up would be negative; the cast lets the range test and
    // the hex digits work on 0 to 255.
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
        // Each byte is escaped separately, so a two-byte UTF-8 letter turns into two escaped
        // characters.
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

std::optional<std::uint32_t> ReadUnitId(InputFile& file) {
  std::uint8_t id[4] = {};
  file.Seek(kHeaderUnitIdOffset);
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so reading goes on until all four are in; a read
  // of 0 bytes means the file is too short.
  while (got < sizeof id) {
    const std::size_t n = file.Read(std::span<std::uint8_t>(id + got, sizeof id - got));
    if (n == 0) {
      return std::nullopt;
    }
    got += n;
  }
  return LeBytes(id).U32(0);
}

int ExportFile(InputFile& file, const ExportSource& source, ExportModule& module,
               const ExportPlan& plan) {
  module.BeginFile(source);
  int result = kExportComplete;
  try {
    // No value means the file was not taken in pieces and no row has been handed to `module` yet,
    // so the single walk can start from the beginning without duplicates.
    if (const std::optional<int> inPieces = ExportInPieces(file, source, module, plan)) {
      result = *inPieces;
    } else {
      if (plan.pieces != nullptr) {
        *plan.pieces = 0;
      }
      RecordWalker walker(file);
      result = ExportRows(walker, source, module);
    }
  } catch (...) {
    // EndFile is not called on this path, so the held rows need this Flush before the error goes
    // on to the caller.
    module.Flush();  // the rows before a read error still go out
    throw;
  }
  module.EndFile(result);
  return result;
}

int ExportDataFile(InputFile& file, ExportFormat format, LineSink& out) {
  const std::unique_ptr<ExportModule> module = MakeExportModule(format, out);
  // The unit is read before Begin, so an error in reading it leaves the output without even a
  // header row.
  const ExportSource source{{}, ReadUnitId(file)};
  module->Begin();
  const int result = ExportFile(file, source, *module);
  module->End();
  return result;
}

}  // namespace trel
