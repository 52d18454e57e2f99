// SPDX-License-Identifier: MIT
#include "viewer/log_rows.h"

#include <QFileInfo>
#include <QSaveFile>
#include <memory>

#include "core/datafile/record_walk.h"

namespace trel::viewer {
namespace {

// Lines into a file, through a buffer of its own.
class FileLines : public LineSink {
 public:
  // At most kFlushAt - 1 bytes wait when a line comes in, so the spare 4096 take a line of 4096
  // bytes and its newline without the buffer growing.
  explicit FileLines(QSaveFile& file) : file_(file) { buffer_.reserve(kFlushAt + 4096); }
  void AddLine(std::string_view line) override {
    buffer_.append(line);
    buffer_.push_back('\n');
    if (buffer_.size() >= kFlushAt) {
      Flush();
    }
  }
  // A failure sticks: after one short write, later calls write nothing, still empty the buffer and
  // return false. AddLine reports nothing, so the last Flush is where the caller learns of a
  // failure anywhere in the output.
  bool Flush() {
    const auto size = static_cast<qint64>(buffer_.size());
    ok_ = ok_ && file_.write(buffer_.data(), size) == size;
    buffer_.clear();
    return ok_;
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;
  QSaveFile& file_;
  std::string buffer_;
  bool ok_ = true;
};

// The whole file in memory, so that rows in any order are read without a
// system call each.
std::vector<std::uint8_t> ReadAll(const QString& path, QString& error) {
  QFile in(path);
  std::vector<std::uint8_t> bytes;
  if (!in.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("Cannot open file %1").arg(path);
    return bytes;
  }
  bytes.resize(static_cast<std::size_t>(in.size()));
  // A short read counts as an error. The vector keeps its full size even then, so the caller must
  // look at `error` before using the bytes.
  if (in.read(reinterpret_cast<char*>(bytes.data()), in.size()) != in.size()) {
    error = QStringLiteral("Read error on file %1").arg(path);
  }
  return bytes;
}

}  // namespace

// Reads the record again and decodes it; nullopt means the file no longer agrees with the index.
// `bytes` is scratch space that each call overwrites, passed in so that a loop over many rows can
// reuse its memory.
std::optional<ExportRow> RowOfEntry(const LoadedLog& log, InputFile& file, const IndexEntry& entry,
                                    std::vector<std::uint8_t>& bytes) {
  ReadEntryBytes(file, entry, bytes);
  const LeBytes held(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
  // Stop and cut rows are settled before the length and code checks below, so they do not come
  // back as nullopt.
  if (entry.Has(kStop)) {
    return StopRow(log.summary.stop);
  }
  if (entry.Has(kCut)) {
    WalkStep step;
    step.event = WalkEvent::End;
    step.pastData = true;
    step.offset = static_cast<decltype(step.offset)>(entry.offset);
    step.code = entry.code;
    // A first byte of kTwoByteCodeLead or more needs a second byte to make the code. With one byte
    // held, the code is known only if that byte is below the lead; with none held it is not known.
    step.codeKnown = !held.span().empty() && (held.U8Or0(0) < kTwoByteCodeLead || held.size() >= 2);
    step.bytes = held;
    return PastDataRow(step);
  }
  if (bytes.size() < entry.extent) {
    return std::nullopt;
  }
  ExportRow row = DecodeRecordRow(held, entry.Location().offset);
  if (row.code != entry.code) {
    return std::nullopt;  // the file changed under the index
  }
  // The decoder was given the record offset alone; the file position and the block-length word's
  // place come from the index.
  row.location = entry.Location();
  return row;
}

// Writes the entries numbered in `rows`, in that order, and returns an empty string on success.
// QSaveFile puts the output in place only at commit, so a cancelled or failed export leaves an
// existing file at `path` as it was.
QString WriteRows(const LoadedLog& log, const std::vector<std::uint32_t>& rows, ExportFormat format,
                  const QString& path, const std::function<void(std::size_t)>& progress,
                  const std::atomic<bool>* cancel) {
  QString error;
  const std::vector<std::uint8_t> content = ReadAll(log.path, error);
  if (!error.isEmpty()) {
    return error;
  }
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) {
    return QStringLiteral("Cannot create file %1: %2").arg(path, out.errorString());
  }
  FileLines lines(out);
  const std::unique_ptr<ExportModule> module = MakeExportModule(format, lines);
  const std::string file = log.path.toStdString();
  ExportSource source;
  source.file = file;
  if (log.summary.unitIdHeld) {
    source.unitId = log.summary.unitId;
  }
  MemoryInputFile input(content);
  std::vector<std::uint8_t> scratch;
  module->Begin();
  module->BeginFile(source);
  std::size_t written = 0;
  for (const std::uint32_t i : rows) {
    // Asked before every row. Relaxed order is enough because the flag guards no other data.
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      out.cancelWriting();
      return QStringLiteral("Export cancelled");
    }
    std::optional<ExportRow> row = RowOfEntry(log, input, log.entries[i], scratch);
    if (!row) {
      out.cancelWriting();
      return QStringLiteral("%1 changed while it was open").arg(QFileInfo(log.path).fileName());
    }
    row->file = source.file;
    row->unitId = source.unitId;
    module->Record(*row);
    // The low 14 bits are zero at every 16384th row: 40000 rows report 16384 and 32768, and the
    // final count is not reported. Rows are counted only when a progress function was given.
    if (progress && (++written & 0x3FFF) == 0) {
      progress(written);
    }
  }
  // The closing status tells how the walk of the log ended, whichever rows were chosen.
  module->EndFile(log.summary.end == WalkEvent::End ? kExportComplete : kExportStopped);
  module->End();
  // The flush must come before the commit, since the last lines may still be in the buffer.
  if (!lines.Flush() || !out.commit()) {
    return QStringLiteral("Cannot write file %1: %2").arg(path, out.errorString());
  }
  return {};
}

// An error outranks everything, and the summary is used only once the log is complete, because
// until then it holds defaults that would read as a good end.
QString VerdictText(const LoadedLog& log) {
  if (!log.error.isEmpty()) {
    return log.error;
  }
  if (!log.complete) {
    return QStringLiteral("Reading…");
  }
  const IndexSummary& s = log.summary;
  const QString suffix = QFileInfo(log.path).suffix().toLower();
  QString text;
  if (s.end == WalkEvent::End) {
    text = QStringLiteral("File Verified ok");
    if (s.cutLast) {
      text += QStringLiteral("; the last record runs past the end of the data");
    }
  } else if (s.end == WalkEvent::NoLogData) {
    text = QStringLiteral("Error: No log data in file");
  } else {
    const StopText stop = DescribeStop(s.stop);
    // The stop text may span two lines; joined here, "A\r\nB" reads "A: B".
    QString why =
        QString::fromStdString(stop.text).replace(QStringLiteral("\r\n"), QStringLiteral(": "));
    if (why.isEmpty()) {
      why = QStringLiteral("Bad code detected");
    }
    text = QStringLiteral("Damaged: %1; the walk stopped at record offset %2")
               .arg(why)
               .arg(s.stop.offset);
  }
  if (suffix == QLatin1String("err") && s.end == WalkEvent::End) {
    // Its download found a fault the walk no longer shows: the name stays.
    text += QStringLiteral("; stored as damaged (.err) by its download");
  }
  // Put in front of whatever was found, good or bad, as in "Incomplete download (.tmp): File
  // Verified ok". The suffix was lowered, so .TMP counts too.
  if (suffix == QLatin1String("tmp")) {
    text = QStringLiteral("Incomplete download (.tmp): ") + text;
  }
  return text;
}

}  // namespace trel::viewer
