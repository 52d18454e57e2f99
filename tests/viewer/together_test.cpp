// SPDX-License-Identifier: MIT
// Files opened together: overlapping weekly downloads of one unit show each
// logged record once, in time order, each row from the file that holds it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/archive_pane.h"
#include "viewer/log_union.h"

namespace trel::viewer {
namespace {

using testing::CoreExport;
using testing::WriteFile;

constexpr std::uint32_t kDay = 86400;

class TogetherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const gen::Bytes w1 = gen::WorkingWeekFrom(1, 0, gen::kWorkingWeekStart).bytes;
    const gen::Bytes w2 = gen::WorkingWeekFrom(2, 0, gen::kWorkingWeekStart + 7 * kDay).bytes;
    const gen::Bytes w3 = gen::WorkingWeekFrom(3, 0, gen::kWorkingWeekStart + 14 * kDay).bytes;
    gen::Bytes w12 = w1;
    w12.insert(w12.end(), w2.begin(), w2.end());
    // The unit was not cleared after the first download: the second holds
    // week 1 again. Newest first in the tree: week 3, weeks 1-2, week 1.
    week1 = Put("0719120000.dat", gen::FrameLog(w1, 4711));
    weeks12 = Put("0726120000.dat", gen::FrameLog(w12, 4711));
    week3 = Put("0802120000.dat", gen::FrameLog(w3, 4711));
    window.show();
  }
  QString Put(const char* name, const gen::Bytes& bytes) {
    return WriteFile(dir.filePath(QStringLiteral("UploadData/4711/2003/") + QLatin1String(name)),
                     bytes);
  }

  QTemporaryDir dir;
  testing::ScriptViewerDialogs dialogs;
  ViewerWindow window{dialogs, QString()};
  QString week1, weeks12, week3;
};

TEST_F(TogetherTest, AUnitRowOpensItsFilesAsOneTableEachRecordOnce) {
  window.AddFolder(dir.path());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.archive()->idle(); }, testing::kWaitMs));
  QStandardItem* file = window.archive()->FileItem(week1);
  ASSERT_NE(file, nullptr);
  QStandardItem* unit = file->parent()->parent();
  QTreeView* tree = window.archive()->view();
  tree->setCurrentIndex(unit->index());
  tree->setFocus();
  QSignalSpy loaded(&window, &ViewerWindow::fileLoaded);
  QTest::keyClick(tree, Qt::Key_Return);  // Enter on a unit row: all its files
  ASSERT_TRUE(loaded.count() > 0 || loaded.wait(testing::kWaitMs));
  const LoadedLog& log = *window.loader().log();
  ASSERT_EQ(log.sources, (QStringList{week3, weeks12, week1}));

  // The rows are the core's export of weeks 1-2 and then of week 3, each
  // said from the file it is shown from: week 1's file adds nothing.
  testing::Lines out;
  const auto module = MakeExportModule(ExportFormat::Csv, out);
  module->Begin();
  const RecordTableModel& model = *window.model();
  std::uint32_t lastTime = 0;
  std::string source;  // the module says a row's file by BeginFile
  for (int r = 0; r < model.rowCount(); ++r) {
    std::optional<ExportRow> row = model.RowAt(r);
    ASSERT_TRUE(row) << "row " << r;
    const IndexEntry e = log.entries[model.EntryOfRow(static_cast<std::size_t>(r))];
    ASSERT_GE(e.timestamp, lastTime) << "row " << r;
    lastTime = e.timestamp;
    const std::string from = log.sources[static_cast<int>(SourceOf(e.filePos))].toStdString();
    if (from != source) {
      if (!source.empty()) {
        module->EndFile(kExportComplete);
      }
      source = from;
      ExportSource file;
      file.file = source;
      file.unitId = 4711;
      module->BeginFile(file);
    }
    row->file = source;
    row->unitId = 4711;
    module->Record(*row);
  }
  module->EndFile(kExportComplete);
  module->End();
  std::vector<std::string> expected = CoreExport(weeks12, ExportFormat::Csv);
  const std::vector<std::string> third = CoreExport(week3, ExportFormat::Csv);
  expected.insert(expected.end(), third.begin() + 1, third.end());  // one header
  ASSERT_EQ(out.lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(out.lines[i], expected[i]) << "line " << i;
  }

  // Week 1's records were all held twice; the status bar says so.
  const std::size_t week1Records = CoreExport(week1, ExportFormat::Csv).size() - 1;
  EXPECT_EQ(log.heldTwice, week1Records);
  EXPECT_TRUE(window.verdictLabel()->text().startsWith(
      QStringLiteral("3 files together; %1 held twice, shown once").arg(week1Records)))
      << window.verdictLabel()->text().toStdString();
  EXPECT_TRUE(window.countLabel()->text().startsWith(
      QStringLiteral("Records: %1 / %1").arg(expected.size() - 1)))
      << window.countLabel()->text().toStdString();

  // The timeline counts what the table shows.
  ASSERT_TRUE(log.timeline);
  for (const TimelineBins& bins : log.timeline->steps) {
    std::uint64_t total = 0;
    for (const auto& bin : bins.counts) {
      for (const std::uint32_t n : bin) {
        total += n;
      }
    }
    EXPECT_EQ(total, static_cast<std::uint64_t>(model.rowCount())) << bins.seconds << " s bins";
  }

  // The detail pane names the file a row comes from, and its own offset.
  window.table()->setCurrentIndex(model.index(0, 0));
  EXPECT_TRUE(window.detail()->toPlainText().contains(weeks12))
      << window.detail()->toPlainText().toStdString();
}

TEST_F(TogetherTest, SelectedFileRowsOpenTogetherFromTheContextMenuAction) {
  window.AddFolder(dir.path());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.archive()->idle(); }, testing::kWaitMs));
  QTreeView* tree = window.archive()->view();
  for (const QString& path : {week1, week3}) {
    tree->selectionModel()->select(window.archive()->FileItem(path)->index(),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  QSignalSpy loaded(&window, &ViewerWindow::fileLoaded);
  ASSERT_TRUE(tree->actions().contains(window.archive()->openTogetherAction()));
  window.archive()->openTogetherAction()->trigger();
  ASSERT_TRUE(loaded.count() > 0 || loaded.wait(testing::kWaitMs));
  const LoadedLog& log = *window.loader().log();
  EXPECT_EQ(log.sources, (QStringList{week3, week1}));
  EXPECT_EQ(log.heldTwice, 0u);
  EXPECT_EQ(static_cast<std::size_t>(window.model()->rowCount()),
            CoreExport(week1, ExportFormat::Csv).size() +
                CoreExport(week3, ExportFormat::Csv).size() - 2);
  EXPECT_EQ(window.windowTitle().left(17), QStringLiteral("2 files together "));

  // F5 reads them again, together.
  window.Reload();
  ASSERT_TRUE(loaded.wait(testing::kWaitMs));
  EXPECT_EQ(window.loader().log()->sources, (QStringList{week3, week1}));

  // A single file row chosen again shows that file alone.
  QSignalSpy again(&window, &ViewerWindow::fileLoaded);
  emit window.archive()->fileChosen(week1);
  ASSERT_TRUE(again.wait(testing::kWaitMs));
  EXPECT_TRUE(window.loader().log()->sources.isEmpty());
  EXPECT_EQ(window.openPath(), week1);
}

}  // namespace
}  // namespace trel::viewer

namespace trel::viewer {
namespace {

// Two identical records in one log stay two; a file holding them once adds
// nothing to it, and a file of another unit adds all of its.
TEST(UnionIndexTest, OccurrenceInItsFileAndTheUnitArePartOfARecordsIdentity) {
  const gen::Bytes week = gen::WorkingWeekFrom(1, 0, gen::kWorkingWeekStart).bytes;
  gen::Bytes twice = week;
  twice.insert(twice.end(), week.begin(), week.end());
  std::vector<MemoryInputFile> inputs;
  const std::vector<gen::Bytes> files = {gen::FrameLog(twice, 4711), gen::FrameLog(week, 4711),
                                         gen::FrameLog(week, 4712)};
  inputs.reserve(files.size());
  std::vector<UnionSource> sources;
  for (const gen::Bytes& f : files) {
    inputs.emplace_back(f);
    sources.push_back({&inputs.back(), f.size()});
  }
  const std::unique_ptr<UnionIndex> index = BuildUnionIndex(sources, nullptr);
  ASSERT_TRUE(index);
  const std::size_t n = index->heldTwice;
  ASSERT_GT(n, 0u);
  EXPECT_EQ(index->entries.size(), 3 * n);  // twice from the first file, once from the other unit
  std::size_t fromFirst = 0;
  std::size_t fromOtherUnit = 0;
  for (const IndexEntry& e : index->entries) {
    fromFirst += SourceOf(e.filePos) == 0 ? 1 : 0;
    fromOtherUnit += SourceOf(e.filePos) == 2 ? 1 : 0;
  }
  EXPECT_EQ(fromFirst, 2 * n);
  EXPECT_EQ(fromOtherUnit, n);
  EXPECT_EQ(index->summary.records, 3 * n);
}

}  // namespace
}  // namespace trel::viewer
