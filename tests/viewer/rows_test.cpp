// SPDX-License-Identifier: MIT
// The table's rows are the export's rows: the model over the compact index,
// decoded row by row from the file, gives exactly what the core's export
// writes for the whole file, for every family, and for damaged and cut files
// up to where the walk stops.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/log_rows.h"

namespace trel::viewer {
namespace {

using testing::CoreExport;
using testing::WriteFile;

struct FileCase {
  const char* name;
  const char* fileName;  // the extension says how the download left it
  gen::Bytes (*make)();
  const char* verdict;  // a piece of the status bar's verdict
};

gen::Bytes EveryFamily() { return gen::FrameLog(gen::SoundLog(3, 60000)); }
gen::Bytes Week() { return gen::FrameLog(gen::WorkingWeekLog(2)); }
gen::Bytes Empty() { return gen::FrameLog({}); }
gen::Bytes Unruled() { return gen::EdgeFile(gen::Edge::UnruledExtended, 4); }
gen::Bytes CutRecord() { return gen::EdgeFile(gen::Edge::CutLastRecord, 5); }
gen::Bytes CutCode() { return gen::EdgeFile(gen::Edge::CutTwoByteCode, 6); }
// A transfer that stopped in the middle of a block: the .tmp it leaves.
gen::Bytes StoppedTransfer() {
  gen::Bytes file = gen::FrameLog(gen::WorkingWeekLog(7));
  file.resize(268 + 20 * 235 + 117);
  return file;
}
template <gen::Damage kind>
gen::Bytes Damaged() {
  return gen::DamagedFile(kind, 9);
}

class RowsTest : public ::testing::TestWithParam<FileCase> {
 protected:
  QTemporaryDir dir;
  testing::ScriptViewerDialogs dialogs;
  ViewerWindow window{dialogs, QString()};
};

TEST_P(RowsTest, ModelRowsAreTheExportRows) {
  const FileCase& c = GetParam();
  const QString path = WriteFile(dir.filePath(QString::fromLatin1(c.fileName)), c.make());
  ASSERT_TRUE(testing::OpenAndWait(window, path));
  const RecordTableModel& model = *window.model();

  // The model's rows written by the same output module as the core's.
  testing::Lines out;
  const auto module = MakeExportModule(ExportFormat::Csv, out);
  const std::string file = path.toStdString();
  ExportSource source;
  source.file = file;
  source.unitId = window.loader().log()->summary.unitIdHeld
                      ? std::optional<std::uint32_t>(window.loader().log()->summary.unitId)
                      : std::nullopt;
  module->Begin();
  module->BeginFile(source);
  for (int r = 0; r < model.rowCount(); ++r) {
    std::optional<ExportRow> row = model.RowAt(r);
    ASSERT_TRUE(row) << "row " << r;
    row->file = source.file;
    row->unitId = source.unitId;
    module->Record(*row);
  }
  module->EndFile(0);
  module->End();

  const std::vector<std::string> expected = CoreExport(path, ExportFormat::Csv);
  ASSERT_EQ(out.lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(out.lines[i], expected[i]) << "line " << i;
  }
  EXPECT_TRUE(window.verdictLabel()->text().contains(QString::fromLatin1(c.verdict)))
      << window.verdictLabel()->text().toStdString();
  // Records counted as the archive pane and the command line count them.
  PosixFileSystem files;
  const auto input = files.OpenRead(file);
  RecordWalker walker(*input);
  RecordTally tally;
  walker.SkipRecords(&tally);
  EXPECT_TRUE(
      window.countLabel()->text().startsWith(QStringLiteral("Records: %1 / %1").arg(tally.records)))
      << window.countLabel()->text().toStdString();
  EXPECT_EQ(window.countLabel()->text().contains(QLatin1Char('+')),
            tally.records + 1 < expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RowsTest,
    ::testing::Values(
        FileCase{"EveryFamily", "0101000000.dat", EveryFamily, "File Verified ok"},
        FileCase{"WorkingWeek", "0714090533.dat", Week, "File Verified ok"},
        FileCase{"HeaderOnly", "0101000001.err", Empty, "No log data in file"},
        FileCase{"UnruledExtendedEndsTheWalk", "0101000002.dat", Unruled, "File Verified ok"},
        FileCase{"CutInARecord", "0101000003.tmp", CutRecord,
                 "Incomplete download (.tmp): File Verified ok; the last record runs past"},
        FileCase{"CutInACode", "0101000004.tmp", CutCode, "runs past the end"},
        FileCase{"StoppedMidBlock", "0101000005.tmp", StoppedTransfer, "Incomplete download"},
        FileCase{"BadEventCode", "0101000006.err", Damaged<gen::Damage::BadEventIndex>,
                 "Damaged: Bad code detected; the walk stopped at record offset"},
        FileCase{"BadE1Code", "0101000007.err", Damaged<gen::Damage::BadE1Code>,
                 "Bad code detected - Code=$E1"},
        FileCase{"BadTkComputed", "0101000008.err", Damaged<gen::Damage::BadTkComputed>,
                 "no length for $E2"},
        FileCase{"BadExtCode", "0101000009.err", Damaged<gen::Damage::BadExtCode>,
                 "Bad code detected - $e3"},
        FileCase{"HeaderBlockError", "0101000010.err", Damaged<gen::Damage::HeaderBlockTooLarge>,
                 "BlockError (header)"},
        FileCase{"LaterBlockError", "0101000011.err", Damaged<gen::Damage::LaterBlockTooLarge>,
                 "BlockError: Block larger than buffer (["}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RowsOfAChangedFile, SayTheFileChangedInsteadOfShowingOtherBytes) {
  QTemporaryDir dir;
  testing::ScriptViewerDialogs dialogs;
  ViewerWindow window(dialogs, QString());
  const QString path = WriteFile(dir.filePath("0101000000.dat"), EveryFamily());
  ASSERT_TRUE(testing::OpenAndWait(window, path));
  // Another program overwrites the file while it is shown.
  WriteFile(path, gen::FrameLog(gen::WorkingWeekLog(1)));
  const RecordTableModel& model = *window.model();
  int changed = 0;
  for (int r = 0; r < std::min(model.rowCount(), 200); ++r) {
    changed += model.Cell(r, RecordTableModel::kNote).contains(QStringLiteral("changed")) ? 1 : 0;
  }
  EXPECT_GT(changed, 0);
}

}  // namespace
}  // namespace trel::viewer
