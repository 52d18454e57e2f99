// SPDX-License-Identifier: MIT
// Faults a fleet technician met in the viewer: the time a damaged file's
// stop row was given, printed widths and the print cap, a time range that
// outlived its file, a growing .tmp, inputs that are no data files, and the
// small ones of the filter bar, the verdict, the counts and the archive.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTimeEdit>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/archive_pane.h"
#include "viewer/table_printer.h"
#include "viewer/timeline.h"

namespace trel::viewer {
namespace {

using testing::OpenAndWait;
using testing::WriteFile;

// A working week that ends in an unknown code whose next bytes would read
// as a time in 1978.
gen::Bytes WeekThenBadCode() {
  // The bad bytes are appended before framing, so they lie inside the framed log, directly after
  // the last good record, and the reader meets them in its normal walk.
  gen::Bytes log = gen::WorkingWeekLog(2);
  const gen::Bytes bad = {0xE1, 0x05, 0x10, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
  log.insert(log.end(), bad.begin(), bad.end());
  return gen::FrameLog(log, 4711);
}

// Members are destroyed in reverse order, so the window goes first, then the dialogs it reports
// to, then the folder with its files. Keep dir and dialogs declared before window.
class FaultsTest : public ::testing::Test {
 protected:
  // Each test gets a sound week on disk at an archive path, but nothing is opened or added here; a
  // test opens the file or adds the folder itself.
  void SetUp() override {
    week = WriteFile(dir.filePath("UploadData/4711/2003/0714090533.dat"),
                     gen::FrameLog(gen::WorkingWeekLog(2), 4711));
    window.show();
  }
  QTemporaryDir dir;
  testing::ScriptViewerDialogs dialogs;
  ViewerWindow window{dialogs, QString()};
  QString week;
};

TEST_F(FaultsTest, AStopRowHasNoTime) {
  const QString damaged = WriteFile(dir.filePath("0714090533.err"), WeekThenBadCode());
  ASSERT_TRUE(OpenAndWait(window, damaged));
  const LoadedLog& log = *window.loader().log();
  // The stop row is the last entry, after all the records that could be read.
  ASSERT_TRUE(log.entries.back().Has(kStop));
  EXPECT_FALSE(log.entries.back().Has(kHasTime));
  // The span is the records' own.
  std::uint32_t first = 0xFFFFFFFFu;
  // The starting values are the extremes the wrong way round, so the first timed record replaces
  // both. The loop condition i + 1 < size leaves out the stop row and can't wrap round on an empty
  // list, as size - 1 would.
  std::uint32_t last = 0;
  for (std::size_t i = 0; i + 1 < log.entries.size(); ++i) {
    if (log.entries[i].Has(kHasTime)) {
      first = std::min(first, log.entries[i].timestamp);
      last = std::max(last, log.entries[i].timestamp);
    }
  }
  EXPECT_EQ(log.summary.firstTime, first);
  EXPECT_EQ(log.summary.lastTime, last);
  EXPECT_TRUE(window.spanLabel()->text().startsWith(QStringLiteral("2003-07-14")))
      << window.spanLabel()->text().toStdString();
  // The bin follows the span: a start in 1978 would stretch one week to some 25 years, and hourly
  // bins would no longer fit.
  EXPECT_EQ(window.timeline()->binText(), QStringLiteral("1 hour"));
  // Outside any time range; first in time order, with the untimed rows.
  window.SetTimeRange(TimeRange{0, 0xFFFFFFFEu});
  // The range takes in every timestamp but 0xFFFFFFFF, so a row drops out for having no time.
  // Exactly one does, which also proves that the other entries all have one.
  EXPECT_EQ(window.model()->shown().size(), log.entries.size() - 1);
  window.SetTimeRange(std::nullopt);
  window.model()->sort(RecordTableModel::kTime, Qt::AscendingOrder);
  ASSERT_FALSE(window.model()->shown().empty());
  // shown() holds indexes into log.entries, not row texts; the stop row is the last entry, hence
  // size - 1 at the front.
  EXPECT_EQ(window.model()->shown().front(), log.entries.size() - 1);
}

TEST_F(FaultsTest, PrintedWidthsComeFromEveryPrintedRowAndTheCapIsSaidFirst) {
  // Offsets grow along the file: the last printed row's is the widest.
  const QString big = WriteFile(dir.filePath("big.dat"), gen::FrameLog(gen::SoundLog(3, 1000000)));
  ASSERT_TRUE(OpenAndWait(window, big));
  const RecordTableModel& model = *window.model();
  // With fewer rows than the cap, the row rows - 1 used below would not exist and the cap would
  // not be tested.
  ASSERT_GT(model.rowCount(), kMaxPrintedRows);
  const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  QFont bold = font;
  bold.setBold(true);
  const QFontMetrics fm(font);
  const int rows = kMaxPrintedRows;
  const std::vector<int> widths = PrintedColumnWidths(model, fm, QFontMetrics(bold), rows);
  // Offset is the first printed column.
  EXPECT_GE(widths[0], fm.horizontalAdvance(model.Cell(rows - 1, RecordTableModel::kOffset)));
  // Strictly wider than row 299's offset: widths measured on just the first few hundred rows would
  // fail here, since later offsets have more digits and would be cut off in print.
  EXPECT_GT(widths[0], fm.horizontalAdvance(model.Cell(299, RecordTableModel::kOffset)));

  PrintHeading heading;
  heading.shown = QStringLiteral("Rows: 25000 of 25000");
  // The arguments after the heading are the rows printed and the rows there are. With 20,000 of
  // 25,000 the third line gains the note on the cap; with 100 of 100, below, it is the shown text
  // and nothing more.
  const QStringList lines = PrintHeadingLines(heading, kMaxPrintedRows, 25000);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[2].startsWith(heading.shown));
  EXPECT_TRUE(lines[2].contains(QStringLiteral("only the first 20,000 rows are printed")))
      << lines[2].toStdString();
  EXPECT_EQ(PrintHeadingLines(heading, 100, 100)[2], heading.shown);
}

TEST_F(FaultsTest, ATimeRangeEndsWithItsFileAndClearFilterClearsIt) {
  ASSERT_TRUE(OpenAndWait(window, week));
  const IndexSummary first = window.loader().log()->summary;
  window.SetTimeRange(TimeRange{first.firstTime, first.firstTime + 3600});
  // Proves that the range was really filtering. Without this the checks after the second file is
  // opened could pass though nothing had been cleared.
  ASSERT_LT(window.model()->shown().size(), window.loader().log()->entries.size());

  // Another week, a year later.
  const QString later = WriteFile(dir.filePath("UploadData/4711/2004/0712090533.dat"),
                                  gen::FrameLog(gen::WorkingWeekLog(7), 4711, 38180.37885));
  ASSERT_TRUE(OpenAndWait(window, later));
  const LoadedLog& log = *window.loader().log();
  // Opening a file has to reset four things together: the range box, the timeline's selection, the
  // rows shown and the From field, which now starts at the new file's first record.
  EXPECT_FALSE(window.timeRange()->isChecked());
  EXPECT_FALSE(window.timeline()->selection());
  EXPECT_EQ(window.model()->shown().size(), log.entries.size());
  EXPECT_EQ(window.timeFrom()->dateTime().toSecsSinceEpoch(), log.summary.firstTime);

  window.SetTimeRange(TimeRange{log.summary.firstTime + 60, log.summary.firstTime + 120});
  // The button is found by its object name; if that is renamed, findChild returns null and the
  // test crashes here instead of failing on a check.
  window.findChild<QPushButton*>(QStringLiteral("clearFilter"))->click();
  EXPECT_FALSE(window.timeRange()->isChecked());
  EXPECT_FALSE(window.timeline()->selection());
  EXPECT_EQ(window.timeFrom()->dateTime().toSecsSinceEpoch(), log.summary.firstTime);
  EXPECT_EQ(window.timeTo()->dateTime().toSecsSinceEpoch(), log.summary.lastTime);
  EXPECT_EQ(window.model()->shown().size(), log.entries.size());
}

TEST_F(FaultsTest, AGrowingTmpRowFollowsItsFile) {
  const gen::Bytes whole = gen::FrameLog(gen::WorkingWeekLog(2), 4711);
  // The cut is made by bytes, not at a record boundary, so the half may end inside a record, as a
  // download in progress can.
  const gen::Bytes half(whole.begin(),
                        whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  const QString tmp = WriteFile(dir.filePath("UploadData/4711/2003/0721090533.tmp"), half);
  window.AddFolder(dir.path());
  ArchivePane& pane = *window.archive();
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane.StateOf(tmp) == QStringLiteral("incomplete"); },
                              testing::kWaitMs));
  QStandardItem* item = pane.FileItem(tmp);
  ASSERT_NE(item, nullptr);
  // The text is copied now because the row's items may be replaced when the file is scanned again.
  const QString before = item->parent()->child(item->row(), ArchivePane::kRecords)->text();

  QFile f(tmp);
  ASSERT_TRUE(f.open(QIODevice::Append));
  // Appending the bytes from half.size() on makes the file equal to whole. Its name stays .tmp, so
  // the test watches the record count and not the state.
  f.write(reinterpret_cast<const char*>(whole.data()) + half.size(),
          static_cast<qint64>(whole.size() - half.size()));
  f.close();
  // The item is looked up again at each poll, since a pointer kept from before a rescan could
  // dangle. A row that is missing for a moment counts as 0, which is not above the earlier count,
  // so the wait goes on.
  const auto records = [&] {
    QStandardItem* now = pane.FileItem(tmp);
    return now == nullptr ? 0
                          : now->parent()->child(now->row(), ArchivePane::kRecords)->text().toInt();
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return records() > before.toInt(); }, testing::kWaitMs))
      << before.toStdString();
}

TEST_F(FaultsTest, WhatIsNoRegularFileIsRefusedWithoutBlocking) {
  const QString fifo = dir.filePath("pipe.dat");
  // A plain open of a named pipe for reading blocks until somebody opens it for writing, and
  // nobody does here. A loader that opened first and asked for the file type later would hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const struct {
    QString path;
    const char* words;
  } cases[] = {
      {fifo, "it is a named pipe, not a data file"},
      {QStringLiteral("/dev/zero"), "it is a device, not a data file"},
      {dir.filePath("UploadData"), "it is a folder, not a data file"},
      {dir.filePath("missing.dat"), "Cannot open file"},
  };
  // UploadData exists because SetUp wrote the week below it, so that case meets a real folder.
  // Reading /dev/zero would never come to an end.
  for (const auto& c : cases) {
    // Cleared for each case, so that the count of one below means one error dialog for this path.
    dialogs.calls.clear();
    ASSERT_TRUE(OpenAndWait(window, c.path)) << c.path.toStdString();
    // A failed load still leaves a log behind, with its error text set, so log() can be
    // dereferenced here.
    EXPECT_TRUE(window.loader().log()->error.contains(QString::fromLatin1(c.words)))
        << window.loader().log()->error.toStdString();
    ASSERT_EQ(dialogs.calls.size(), 1u);
    // rfind with position 0 looks at the start of the string alone, so this is a "starts with"
    // test.
    EXPECT_EQ(dialogs.calls[0].rfind("error ", 0), 0u);
    EXPECT_EQ(window.model()->rowCount(), 0);
  }
}

TEST_F(FaultsTest, EntriesFollowTheRecordsNotTheFileSize) {
  // A few records, then 64 MiB that were never written.
  const QString sparse =
      WriteFile(dir.filePath("sparse.dat"), gen::FrameLog(gen::SoundLog(4, 2000)));
  // Growing the file adds a tail that reads as zeros. Sized by the file, at 15 bytes a record, the
  // entries would number 67,108,864 / 15, about 4.47 million, in place of some thousands.
  ASSERT_TRUE(QFile::resize(sparse, qint64{64} << 20));
  ASSERT_TRUE(OpenAndWait(window, sparse));
  const LoadedLog& log = *window.loader().log();
  // Well under a megabyte for 2,000 records (a size/15 guess took 70 MB).
  EXPECT_LT(log.entries.MemoryBytes(), std::size_t{1} << 20) << log.entries.size();
}

TEST_F(FaultsTest, ALargeIndexIsFilteredInTheBackground) {
  const QString big =
      WriteFile(dir.filePath("big.dat"), gen::FrameLog(gen::WorkingWeekLog(5, 8u << 20)));
  ASSERT_TRUE(OpenAndWait(window, big));
  const LoadedLog& log = *window.loader().log();
  // At least 262,144 entries are needed for this test to mean anything: a short list may be
  // filtered at once, and filtering() would then be false right after the click.
  ASSERT_GE(log.entries.size(), std::size_t{1} << 18);
  // The spy is connected before the box is checked, so the signal can't slip past between the two.
  QSignalSpy filtered(window.model(), &RecordTableModel::filtered);
  window.duressOnly()->setChecked(true);
  EXPECT_TRUE(window.model()->filtering());
  // wait() returns true just for a signal that comes after the call. The count is looked at first,
  // or a filter that had already finished would run into the time limit.
  ASSERT_TRUE(filtered.count() > 0 || filtered.wait(testing::kWaitMs));
  EXPECT_FALSE(window.model()->filtering());
  const std::vector<std::uint32_t> rows = window.model()->shown();
  EXPECT_EQ(rows.size(), log.summary.duress);
  // The same filter run directly over the same entries is the reference: the background result
  // must hold the same rows in the same order.
  EXPECT_EQ(rows, ApplyFilter(log.entries, *log.timeOrder, window.CurrentFilter(), SortKey::Offset,
                              false));
  EXPECT_EQ(window.countLabel()->text(),
            QStringLiteral("Records: %1 / %2").arg(log.summary.duress).arg(log.entries.size()));
  // Everything again: no list of rows is made.
  window.duressOnly()->setChecked(false);
  // Taking the last condition away is finished by the time setChecked returns; there is no signal
  // to wait for.
  EXPECT_FALSE(window.model()->filtering());
  EXPECT_EQ(window.model()->shownCount(), log.entries.size());
}

TEST_F(FaultsTest, EscClearsTheFilterBox) {
  ASSERT_TRUE(OpenAndWait(window, week));
  window.filterText()->setFocus();
  QTest::keyClicks(window.filterText(), QStringLiteral("ignition"));
  window.ApplyFilterNow();
  ASSERT_LT(window.model()->shown().size(), window.loader().log()->entries.size());
  // ApplyFilterNow is not called after Escape: the key itself must empty the box and bring all the
  // rows back at once.
  QTest::keyClick(window.filterText(), Qt::Key_Escape);
  EXPECT_TRUE(window.filterText()->text().isEmpty());
  EXPECT_EQ(window.model()->shown().size(), window.loader().log()->entries.size());
}

TEST_F(FaultsTest, AHiddenFamilyDoesNotLookChosen) {
  QToolButton* status = window.familyButton(RecordFamily::Status);
  // Both pixmaps are drawn from the icon at the same size and mode, so On or Off is the one
  // difference. QImage compares pixels, and equal images would mean that a hidden family looks
  // like a chosen one.
  const QImage on = status->icon().pixmap(10, 10, QIcon::Normal, QIcon::On).toImage();
  status->click();
  ASSERT_FALSE(status->isChecked());
  const QImage off = status->icon().pixmap(10, 10, QIcon::Normal, QIcon::Off).toImage();
  EXPECT_NE(on, off);
  EXPECT_TRUE(status->font().strikeOut());
  EXPECT_FALSE(status->accessibleDescription().isEmpty());
  window.findChild<QPushButton*>(QStringLiteral("clearFilter"))->click();
  EXPECT_TRUE(status->isChecked());
  EXPECT_FALSE(status->font().strikeOut());
}

TEST_F(FaultsTest, ASoundErrSaysItIsStoredAsDamaged) {
  const QString err =
      WriteFile(dir.filePath("0714090533.err"), gen::FrameLog(gen::WorkingWeekLog(2), 4711));
  ASSERT_TRUE(OpenAndWait(window, err));
  // The contents decide the first half of the verdict and the file's extension adds the second, so
  // sound contents under .err must show both.
  EXPECT_EQ(window.verdictLabel()->text(),
            QStringLiteral("File Verified ok; stored as damaged (.err) by its download"));
}

TEST_F(FaultsTest, PaneAndStatusBarCountADamagedFileAlike) {
  const QString damaged = WriteFile(dir.filePath("UploadData/4711/2003/0721090533.err"),
                                    gen::DamagedFile(gen::Damage::BadE1Code, 2));
  window.AddFolder(dir.path());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return window.archive()->StateOf(damaged) == QStringLiteral("damaged"); },
      testing::kWaitMs));
  ASSERT_TRUE(OpenAndWait(window, damaged));
  QStandardItem* item = window.archive()->FileItem(damaged);
  const QString pane = item->parent()->child(item->row(), ArchivePane::kRecords)->text();
  // arg() replaces every %1, so a pane count of 120 gives "Records: 120 / 120". The label may have
  // more text after that, hence startsWith.
  EXPECT_TRUE(window.countLabel()->text().startsWith(QStringLiteral("Records: %1 / %1").arg(pane)))
      << window.countLabel()->text().toStdString() << " against " << pane.toStdString();
}

TEST_F(FaultsTest, CopySaysRowOrRows) {
  ASSERT_TRUE(OpenAndWait(window, week));
  window.table()->selectRow(2);
  window.CopySelection();
  EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Copied 1 row"));
  // selectRow replaces the selection, whereas Select adds to it, so rows 2 and 3 are now both
  // chosen. Rows widens the one cell to its whole row.
  window.table()->selectionModel()->select(window.model()->index(3, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
  window.CopySelection();
  EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Copied 2 rows"));
}

TEST(ViewerOpenDialog, StartsInTheArchive) {
  QTemporaryDir program;  // where the program runs: no downloads yet
  QTemporaryDir archive;
  WriteFile(archive.filePath("UploadData/4711/2003/0714090533.dat"),
            gen::FrameLog(gen::WorkingWeekLog(2), 4711));
  testing::ScriptViewerDialogs dialogs;
  // This test builds its own window because the program's folder matters here; the fixture passes
  // an empty one.
  ViewerWindow window{dialogs, program.path()};
  window.OpenFilesDialog();
  window.AddFolder(archive.path());
  window.OpenFilesDialog();
  ASSERT_EQ(dialogs.calls.size(), 2u);
  // With no downloads beside the program and no folder added, the dialog starts in the home
  // folder. Once the archive is added it starts in that archive's UploadData.
  EXPECT_EQ(dialogs.calls[0], "open-files " + QDir::homePath().toStdString());
  EXPECT_EQ(dialogs.calls[1],
            "open-files " + QDir(archive.path()).filePath("UploadData").toStdString());
}

TEST_F(FaultsTest, AFileDroppedWithItsFolderIsListedOnce) {
  QMimeData mime;
  // The week is named twice, once by itself and once through the folder that holds it. The events
  // keep just a pointer to mime, so it must outlive both.
  mime.setUrls({QUrl::fromLocalFile(week), QUrl::fromLocalFile(dir.path())});
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &drop);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return window.archive()->idle() &&
               window.archive()->StateOf(week) == QStringLiteral("sound");
      },
      testing::kWaitMs))
      << window.archive()->idle() << " " << window.archive()->StateOf(week).toStdString();
  int rows = 0;
  const QStandardItemModel& model = *window.archive()->model();
  // A std::function, because the lambda calls itself by name to go down the tree. It visits column
  // 0 of every row and compares the stored path, so a second entry for the week would be found
  // under any parent.
  const std::function<void(const QModelIndex&)> count = [&](const QModelIndex& parent) {
    for (int r = 0; r < model.rowCount(parent); ++r) {
      const QModelIndex i = model.index(r, 0, parent);
      rows += i.data(ArchivePane::kPathRole).toString() == week ? 1 : 0;
      count(i);
    }
  };
  count(QModelIndex());
  EXPECT_EQ(rows, 1);
}

}  // namespace
}  // namespace trel::viewer
