// SPDX-License-Identifier: MIT
#include "core/datafile/export_formats.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/datafile/tables.h"
#include "core/datafile/text_format.h"
#include "core/datafile/timestamp.h"
#include "core/text/json_string.h"
#include "core/text/shown_text.h"

namespace trel {
namespace {

// Room for every field of a row but the file's and the note: the longest
// table name is under 64 characters.
constexpr std::size_t kRowText = 512;

// The hh:mm:ss of a time_utc text already written at `utc`.
char* CopyTimeOfUtc(char* out, const char* utc) {
  std::memcpy(out, utc + 11, 8);
  return out + 8;
}

char* PutText(char* out, std::string_view text) {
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
    const std::size_t room = fileField_.size() + kRowText + 2;
    if (!row.note.empty() || room > kBlock) {
      // A note may be of any length: the row is built as a string.
      line_.assign(fileField_);
      char text[kRowText];
      line_.append(text, static_cast<std::size_t>(PutRow(row, text) - text));
      AppendNote(row, line_);
      Hold(line_);
      return;
    }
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
    held_ = static_cast<std::size_t>(p - block_.data());
  }
  void EndFile(int /*result*/) override { Flush(); }
  void End() override { Flush(); }
  [[nodiscard]] std::unique_ptr<ExportModule> RowWriter(LineSink& out) const override {
    std::unique_ptr<LineExport> writer = NewLike(out);
    writer->fileField_ = fileField_;
    return writer;
  }
  void Rendered(std::string_view lines) override {
    Flush();
    if (!lines.empty()) {
      out_.AddLines(lines);
    }
  }
  void Flush() override {
    if (held_ > 0) {
      const std::size_t n = held_;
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
  void Hold(std::string_view line) {
    if (held_ + line.size() + 1 > kBlock) {
      Flush();
    }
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
  void Begin() override { out_.AddLine(kExportCsvHeader); }

 private:
  [[nodiscard]] std::unique_ptr<LineExport> NewLike(LineSink& out) const override {
    return std::make_unique<CsvExport>(out);
  }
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
      char* utc = p;
      p = PutUtcText(p, *row.timestamp);
      *p++ = ',';
      p = PutDateText(p, *row.timestamp);
      *p++ = ',';
      p = CopyTimeOfUtc(p, utc);
    } else {
      p = PutLiteral(p, ",,,");
    }
    *p++ = ',';
    p = PutText(p, row.name);
    *p++ = ',';
    if (row.duress) {
      p = PutDecimal(p, *row.duress);
    }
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

// The columns of the table, from the left: where each starts; every one but
// the last is followed by a space. 100 columns in all: the longest event
// name (40 characters) fits its column, and the longer names of extended
// records, which carry neither a duress number nor inputs, run on into
// theirs.
constexpr std::size_t kTimeAt = 0;     // YYYY-MM-DD hh:mm:ss
constexpr std::size_t kCodeAt = 20;    // four hex digits
constexpr std::size_t kFamilyAt = 25;  // "tk-computed" the longest
constexpr std::size_t kNameAt = 37;
constexpr std::size_t kDuressAt = 78;  // ten digits, to the right
constexpr std::size_t kInputsAt = 89;  // four status bytes in hex
constexpr std::size_t kTableWidth = 100;
static_assert(kTimeAt == 0, "the time opens each line");

// Spaces up to `column` of the line that starts at `line`.
char* PadTo(char* p, const char* line, std::size_t column) {
  while (static_cast<std::size_t>(p - line) < column) {
    *p++ = ' ';
  }
  return p;
}

// One aligned line per record, for reading: no path or offset on a row, a
// line naming the file and its unit and the column heads above its rows.
class TableExport final : public LineExport {
 public:
  using LineExport::LineExport;
  void BeginFile(const ExportSource& source) override {
    LineExport::BeginFile(source);
    if (files_++ > 0) {
      Hold("");
    }
    std::string heading;
    if (!source.file.empty()) {
      heading = ShownText(source.file) + ", ";
    }
    heading += "unit ";
    if (source.unitId) {
      AppendDecimal(heading, *source.unitId);
    } else {
      heading += "unknown";
    }
    Hold(heading);
    char head[kTableWidth];
    char* p = PutLiteral(head, "time (UTC)");
    p = PutLiteral(PadTo(p, head, kCodeAt), "code");
    p = PutLiteral(PadTo(p, head, kFamilyAt), "family");
    p = PutLiteral(PadTo(p, head, kNameAt), "name");
    p = PutLiteral(PadTo(p, head, kDuressAt + 4), "duress");
    p = PutLiteral(PadTo(p, head, kInputsAt), "inputs");
    Hold(std::string_view(head, static_cast<std::size_t>(p - head)));
  }

 private:
  [[nodiscard]] std::unique_ptr<LineExport> NewLike(LineSink& out) const override {
    return std::make_unique<TableExport>(out);
  }
  void FormatFile(const ExportSource& /*source*/, std::string& /*out*/) override {}

  char* PutRow(const ExportRow& row, char* p) override {
    const char* line = p;
    if (row.timestamp) {
      char* utc = p;
      p = PutUtcText(p, *row.timestamp);  // YYYY-MM-DDThh:mm:ssZ
      utc[10] = ' ';
      --p;
    }
    if (row.code) {
      p = PutHex(PadTo(p, line, kCodeAt), *row.code, 4);
    }
    if (row.family) {
      p = PutText(PadTo(p, line, kFamilyAt), FamilyName(*row.family));
    }
    if (!row.name.empty()) {
      p = PutText(PadTo(p, line, kNameAt), row.name);
    }
    if (row.duress) {
      char digits[12];
      const auto n = static_cast<std::size_t>(PutDecimal(digits, *row.duress) - digits);
      p = PadTo(p, line, kDuressAt + 10 - n);
      std::memcpy(p, digits, n);
      p += n;
    }
    if (row.status) {
      p = PadTo(p, line, kInputsAt);
      for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
          *p++ = ' ';
        }
        p = PutHex(p, (*row.status)[i], 2);
      }
    }
    return p;
  }

  // The note on a line of its own, under the name.
  void AppendNote(const ExportRow& row, std::string& out) override {
    if (!out.empty()) {
      out += '\n';
    }
    out.append(kNameAt, ' ');
    const std::string note = "! " + ShownText(row.note);
    out.append(note, 0, kTableWidth - kNameAt);
  }

  std::size_t files_ = 0;
};

}  // namespace

std::unique_ptr<ExportModule> MakeCsvExport(LineSink& out) {
  return std::make_unique<CsvExport>(out);
}

std::unique_ptr<ExportModule> MakeJsonLinesExport(LineSink& out) {
  return std::make_unique<JsonLinesExport>(out);
}

std::unique_ptr<ExportModule> MakeTableExport(LineSink& out) {
  return std::make_unique<TableExport>(out);
}

namespace {

// One row a format, in the enum's order (checked below).
constexpr std::array<ExportFormatInfo, kExportFormatCount> kFormats = {{
    {ExportFormat::Csv,
     "csv",
     "CSV",
     {"csv"},
     true,
     MakeCsvExport,
     "one header row, then a row per record that names its file (as given) and the unit of its "
     "header; with several files the header row is written once"},
    {ExportFormat::JsonLines,
     "jsonl",
     "JSON lines",
     {"jsonl", "json"},
     true,
     MakeJsonLinesExport,
     "one object per record, the CSV's columns as keys, left out where the field is empty"},
    {ExportFormat::Table,
     "table",
     "Table",
     {"txt"},
     true,
     MakeTableExport,
     "one aligned line per record for reading, 100 columns wide: UTC time, code, family, name, "
     "duress number and the inputs of status records, under a line that names the file and "
     "its unit"},
}};

constexpr bool InTheEnumsOrder() {
  for (std::size_t i = 0; i < kFormats.size(); ++i) {
    if (static_cast<std::size_t>(kFormats[i].format) != i) {
      return false;
    }
  }
  return true;
}
static_assert(InTheEnumsOrder(), "the registry's rows follow ExportFormat");

}  // namespace

const std::array<ExportFormatInfo, kExportFormatCount>& ExportFormats() { return kFormats; }

const ExportFormatInfo& ExportFormatRow(ExportFormat format) {
  return kFormats[static_cast<std::size_t>(format)];
}

const ExportFormatInfo* FindExportFormat(std::string_view id) {
  for (const ExportFormatInfo& info : kFormats) {
    if (info.id == id) {
      return &info;
    }
  }
  return nullptr;
}

const ExportFormatInfo* ExportFormatOfPath(std::string_view path) {
  for (const ExportFormatInfo& info : kFormats) {
    for (const std::string_view extension : info.extensions) {
      if (!extension.empty() && path.size() > extension.size() && path.ends_with(extension) &&
          path[path.size() - extension.size() - 1] == '.') {
        return &info;
      }
    }
  }
  return nullptr;
}

std::unique_ptr<ExportModule> MakeExportModule(ExportFormat format, LineSink& out) {
  return ExportFormatRow(format).make(out);
}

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

}  // namespace trel
