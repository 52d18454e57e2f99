// SPDX-License-Identifier: MIT
// The viewer window on the offscreen platform: title, status bar, sorting,
// the timeline's range, export and PDF, drag and drop, the keyboard, and
// its remembered size.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTimeEdit>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/archive_pane.h"
#include "viewer/timeline.h"

namespace trel::viewer {
namespace {

using testing::CoreExport;
using testing::OpenAndWait;
using testing::WriteFile;

// Drives a real ViewerWindow with synthesized clicks, keys and drag events, then compares what its
// widgets show with the loader's index or with the core's own export. The WindowTest fixture
// writes one week's file and shows the window but does not open the file, so a test that needs
// records calls OpenAndWait first. Dialogs are scripted, and their recorded calls show which
// requests an action made. The timeline's bin widths are tested on a bare Timeline, and the
// remembered layout on two windows built one after the other.
std::vector<std::string> ReadLines(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  std::vector<std::string> lines;
  for (const QByteArray& line : f.readAll().split('\n')) {
    lines.push_back(line.toStdString());
  }
  // Text ending in a line break splits into one empty piece too many: "a\nb\n" gives "a", "b" and
  // "". Only that last piece is dropped, so an extra blank line at the end would still show up in
  // a comparison.
  if (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
  }
  return lines;
}

// Member order matters: window is declared after dir and dialogs, so it is destroyed first, while
// the dialogs it was given and the folder its files lie in still exist.
class WindowTest : public ::testing::Test {
 protected:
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

// The first two checks describe the window with no file open, so they have to come before
// OpenAndWait.
TEST_F(WindowTest, TitleAndStatusBarFollowTheOpenFile) {
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Trel Harvo Log Viewer"));
  EXPECT_EQ(window.verdictLabel()->text(), QStringLiteral("No file open"));
  ASSERT_TRUE(OpenAndWait(window, week));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("0714090533.dat — Trel Harvo Log Viewer"));
  const LoadedLog& log = *window.loader().log();
  EXPECT_EQ(window.verdictLabel()->text(), QStringLiteral("File Verified ok"));
  EXPECT_EQ(window.countLabel()->text(),
            QStringLiteral("Records: %1 / %1").arg(log.entries.size()));
  EXPECT_TRUE(window.spanLabel()->text().startsWith(QStringLiteral("2003-07-14 ")))
      << window.spanLabel()->text().toStdString();
  EXPECT_TRUE(window.spanLabel()->text().contains(QStringLiteral(" – 2003-07-18 ")));
  EXPECT_EQ(window.duressLabel()->text(),
            QStringLiteral("Duress receipts: %1").arg(log.summary.duress));
  // Without at least one duress receipt the filter checks below would pass on an empty table.
  EXPECT_GT(log.summary.duress, 0u);

  // Duress receipts are listed in the table, never raised as boxes.
  window.duressOnly()->setChecked(true);
  EXPECT_EQ(window.model()->rowCount(), static_cast<int>(log.summary.duress));
  for (int r = 0; r < window.model()->rowCount(); ++r) {
    EXPECT_FALSE(window.model()->Cell(r, RecordTableModel::kDuress).isEmpty());
  }
  // The first number follows the filter, while the second stays at the size of the whole index.
  EXPECT_EQ(window.countLabel()->text(),
            QStringLiteral("Records: %1 / %2").arg(log.summary.duress).arg(log.entries.size()));
  EXPECT_TRUE(dialogs.calls.empty());
}

// The sorts run on one model in sequence, and the last check depends on the sort just before it,
// so the order of the blocks matters.
TEST_F(WindowTest, SortsByEveryColumnTheIndexHolds) {
  const QString random =
      WriteFile(dir.filePath("random.dat"), gen::FrameLog(gen::SoundLog(8, 9000)));
  ASSERT_TRUE(OpenAndWait(window, random));
  RecordTableModel& model = *window.model();
  const int last = model.rowCount() - 1;
  // A real click on the header, to cover the path from view to model; the later sorts call the
  // model directly. sectionViewportPosition gives the section's left edge in the viewport, and 5
  // pixels further lands inside it.
  QTest::mouseClick(
      window.table()->horizontalHeader()->viewport(), Qt::LeftButton, {},
      QPoint(
          window.table()->horizontalHeader()->sectionViewportPosition(RecordTableModel::kTime) + 5,
          5));
  EXPECT_EQ(model.sortKey(), SortKey::Time);
  for (int r = 0; r < last; ++r) {
    const QString a = model.Cell(r, RecordTableModel::kTime);
    const QString b = model.Cell(r + 1, RecordTableModel::kTime);
    // Compares the cell texts as strings. An empty cell may be followed by anything, but a filled
    // one followed by an empty one fails, so rows without a time must come first.
    ASSERT_TRUE(a.isEmpty() || a <= b) << r;
  }
  model.sort(RecordTableModel::kOffset, Qt::DescendingOrder);
  // The index is in file order, so its last entry has the highest offset and must lead when sorted
  // descending.
  EXPECT_EQ(model.Cell(0, RecordTableModel::kOffset).toUInt(),
            window.loader().log()->entries.back().offset);
  // Every column the index holds sorts; ties keep the file order.
  model.sort(RecordTableModel::kName, Qt::AscendingOrder);
  EXPECT_EQ(model.sortKey(), SortKey::Name);
  for (int r = 0; r < last; ++r) {
    // Both names are lower-cased because the expected order ignores case; names that differ only
    // in case count as a tie and must then rise by offset.
    const QString a = model.Cell(r, RecordTableModel::kName).toLower();
    const QString b = model.Cell(r + 1, RecordTableModel::kName).toLower();
    ASSERT_LE(a, b) << r;
    if (a == b) {
      ASSERT_LT(model.Cell(r, RecordTableModel::kOffset).toULongLong(),
                model.Cell(r + 1, RecordTableModel::kOffset).toULongLong())
          << r;
    }
  }
  model.sort(RecordTableModel::kCode, Qt::DescendingOrder);
  for (int r = 0; r < last; ++r) {
    // The cells hold hexadecimal text, so they are compared as numbers in base 16. Equal
    // neighbours are allowed, as many records can share a code.
    ASSERT_GE(model.Cell(r, RecordTableModel::kCode).toUInt(nullptr, 16),
              model.Cell(r + 1, RecordTableModel::kCode).toUInt(nullptr, 16))
        << r;
  }
  model.sort(RecordTableModel::kDuress, Qt::DescendingOrder);
  EXPECT_FALSE(model.Cell(0, RecordTableModel::kDuress).isEmpty());
  // Descending order puts the filled cells first, so the loop ends at the first empty one and
  // compares only the rows that have a value.
  for (int r = 0; r < last && !model.Cell(r + 1, RecordTableModel::kDuress).isEmpty(); ++r) {
    ASSERT_GE(model.Cell(r, RecordTableModel::kDuress).toULongLong(),
              model.Cell(r + 1, RecordTableModel::kDuress).toULongLong())
        << r;
  }
  model.sort(RecordTableModel::kDigitalIn, Qt::AscendingOrder);
  for (int r = 0; r < last; ++r) {
    const QString a = model.Cell(r, RecordTableModel::kDigitalIn);
    const QString b = model.Cell(r + 1, RecordTableModel::kDigitalIn);
    // Ascending order puts empty cells first: "" before "1F" passes, "1F" before "" fails. Two
    // filled cells are compared as hexadecimal numbers.
    ASSERT_TRUE(a.isEmpty() || (!b.isEmpty() && a.toUInt(nullptr, 16) <= b.toUInt(nullptr, 16)))
        << r;
  }
  // A column read from the record itself leaves the order as it is.
  model.sort(RecordTableModel::kNote, Qt::AscendingOrder);
  // Still the key of the previous sort, which shows that the request for the note column was
  // ignored.
  EXPECT_EQ(model.sortKey(), SortKey::DigitalIn);
}

TEST_F(WindowTest, TimelineClickAndDragFilterTheTable) {
  ASSERT_TRUE(OpenAndWait(window, week));
  Timeline& timeline = *window.timeline();
  EXPECT_EQ(timeline.binText(), QStringLiteral("1 hour"));   // five days on ~900 pixels
  EXPECT_EQ(timeline.lanes(), (std::vector<int>{0, 1, 2}));  // ignition, door, reefer
  const LoadedLog& log = *window.loader().log();
  // XOf turns a time into a pixel column. The two points lie 2 and 30 hours after the first
  // record, 28 hours apart, so the drag's check for more than 20 hours leaves room for rounding to
  // pixels and bins.
  const int x0 = timeline.XOf(log.summary.firstTime + 3600 * 2);
  const int x1 = timeline.XOf(log.summary.firstTime + 3600 * 30);
  const int y = timeline.height() / 3;

  QTest::mouseClick(&timeline, Qt::LeftButton, {}, QPoint(x0, y));
  ASSERT_TRUE(timeline.selection());
  // Both ends of a range belong to it, hence the + 1: a bin of one hour has to - from = 3599.
  EXPECT_EQ(timeline.selection()->to - timeline.selection()->from + 1, 3600u);  // one bin
  EXPECT_TRUE(window.timeRange()->isChecked());
  // Counts the matching entries straight from the index, independently of the table's filter.
  // Entries without a time are in no range, and both ends are inclusive as in the selection.
  const auto inRange = [&](const TimeRange& range) {
    int n = 0;
    for (const IndexEntry& e : log.entries) {
      n += e.Has(kHasTime) && e.timestamp >= range.from && e.timestamp <= range.to ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(window.model()->rowCount(), inRange(*timeline.selection()));

  // Press, move and release are sent separately to make a drag. It starts while the clicked bin is
  // still selected, so it also shows that a new drag replaces the old selection.
  QTest::mousePress(&timeline, Qt::LeftButton, {}, QPoint(x0, y));
  QTest::mouseMove(&timeline, QPoint(x1, y));
  QTest::mouseRelease(&timeline, Qt::LeftButton, {}, QPoint(x1, y));
  ASSERT_TRUE(timeline.selection());
  EXPECT_GT(timeline.selection()->to - timeline.selection()->from, 20 * 3600u);
  EXPECT_EQ(window.model()->rowCount(), inRange(*timeline.selection()));
  EXPECT_EQ(window.timeFrom()->dateTime().toSecsSinceEpoch(), timeline.selection()->from);

  // Escape goes to the timeline, so it takes the focus first. Clearing must reach all three
  // places: the selection, the range checkbox and the rows of the table.
  timeline.setFocus();
  QTest::keyClick(&timeline, Qt::Key_Escape);
  EXPECT_FALSE(timeline.selection());
  EXPECT_FALSE(window.timeRange()->isChecked());
  EXPECT_EQ(window.model()->rowCount(), static_cast<int>(log.entries.size()));
}

// One expected bin width: span is the number of seconds from the first entry to the last, words
// the text the timeline gives for its bins.
struct BinCase {
  const char* name;
  std::uint32_t span;
  const char* words;
};

class TimelineBinsTest : public ::testing::TestWithParam<BinCase> {};

// Two entries, one at each end of the span, are enough, since the width follows from the time
// range and the widget's size. The size is fixed for that reason: at 840 pixels a week in 1 hour
// bins is 168 bins, and a 9 hour shift in 5 minute bins is 108.
TEST_P(TimelineBinsTest, BinsAdaptToTheSpan) {
  std::vector<IndexEntry> entries(2);
  for (IndexEntry& e : entries) {
    e.family = RecordFamily::Status;
    e.flags = kHasTime;
  }
  entries[0].timestamp = 1058140800u;
  entries[1].timestamp = 1058140800u + GetParam().span;
  Timeline t;
  t.resize(840, 200);
  t.SetData(std::make_shared<const TimelineData>(
      BuildTimeline(entries, {}, entries[0].timestamp, entries[1].timestamp)));
  EXPECT_EQ(t.binText(), QString::fromLatin1(GetParam().words));
}

// In the last case the start and the span add up to exactly 0xFFFFFFFF, the largest 32-bit time,
// so the second timestamp does not wrap. The lambda makes each case's name part of the test's
// name, so names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Spans, TimelineBinsTest,
    ::testing::Values(BinCase{"OneSecond", 0, "1 minute"}, BinCase{"AnHour", 3600, "1 minute"},
                      BinCase{"AShift", 9 * 3600, "5 minutes"},
                      BinCase{"AWeek", 7 * 86400, "1 hour"},
                      BinCase{"AMonth", 31 * 86400, "6 hours"},
                      BinCase{"AYear", 365 * 86400, "1 week"},
                      BinCase{"Decades", 30u * 365 * 86400, "91 days"},
                      BinCase{"TheWholeCount", 0xFFFFFFFFu - 1058140800u, "365 days"}),
    [](const auto& info) { return std::string(info.param.name); });

// Says how the user picks a format and which one must come out. chosenFilter is the dialog's
// filter, and an empty one leaves the choice to the file name's extension.
struct ExportCase {
  const char* name;
  ExportFormat format;
  const char* filterText;
  const char* chosenFilter;
  const char* fileName;
};

// Adds the parameter through WithParamInterface because WindowTest already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class ExportTest : public WindowTest, public ::testing::WithParamInterface<ExportCase> {};

// What Export… writes is the core export's rows, those the filter shows.
TEST_P(ExportTest, WritesTheRowsTheFilterShows) {
  const ExportCase& c = GetParam();
  ASSERT_TRUE(OpenAndWait(window, week));
  window.filterText()->setText(QString::fromLatin1(c.filterText));
  // The filter is applied explicitly, so the table is already narrowed when the shortcut exports
  // it.
  window.ApplyFilterNow();
  const QString out = dir.filePath(QString::fromLatin1(c.fileName));
  // Queued before the key press, because with an empty queue SaveFile returns an empty path.
  dialogs.saves.push_back({out, QString::fromLatin1(c.chosenFilter)});
  QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0],
            "save Export the rows shown [CSV (*.csv);;JSON lines (*.jsonl);;Table (*.txt)]");

  const std::vector<std::string> all = CoreExport(week, c.format);
  std::vector<std::string> expected;
  if (c.format == ExportFormat::Csv) {
    expected.push_back(all.front());  // the header
  }
  const std::string needle = c.filterText;
  // CSV starts at 1, as its header was added above whether or not it contains the text; JSON lines
  // have no header and start at 0. The search is case-sensitive and covers the whole exported
  // line.
  for (std::size_t i = c.format == ExportFormat::Csv ? 1 : 0; i < all.size(); ++i) {
    if (needle.empty() || all[i].find(needle) != std::string::npos) {
      expected.push_back(all[i]);
    }
  }
  // Makes sure the filter text really narrows the rows: of 100 lines, fewer than 52 may remain.
  EXPECT_LT(expected.size(), all.size() / 2 + 2);
  EXPECT_EQ(ReadLines(out), expected);
}

// The second case sets the JSON lines filter against a .txt name, so the filter must win over the
// extension. The third has no filter, so .jsonl must decide.
INSTANTIATE_TEST_SUITE_P(Formats, ExportTest,
                         ::testing::Values(ExportCase{"Csv", ExportFormat::Csv, "Speeding start",
                                                      "CSV (*.csv)", "out.csv"},
                                           ExportCase{"JsonLinesByFilter", ExportFormat::JsonLines,
                                                      "Speeding start", "JSON lines (*.jsonl)",
                                                      "out.txt"},
                                           ExportCase{"JsonLinesByName", ExportFormat::JsonLines,
                                                      "Door", "", "out.jsonl"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ExportPdfWritesAPdfWithTheHeading) {
  ASSERT_TRUE(OpenAndWait(window, week));
  const QString out = dir.filePath("week.pdf");
  // ExportPdfTo returns an error text, so an empty string means success.
  EXPECT_TRUE(window.ExportPdfTo(out).isEmpty());
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray pdf = f.readAll();
  EXPECT_TRUE(pdf.startsWith("%PDF-"));
  // Counts page objects. The character after "/Type /Page" is part of each pattern so that "/Type
  // /Pages", the node of the page tree, is not counted too.
  EXPECT_GT(pdf.count("/Type /Page\n") + pdf.count("/Type /Page\r") + pdf.count("/Type /Page "),
            10);
}

TEST_F(WindowTest, CopyPutsTheSelectedRowsAsTabSeparatedText) {
  ASSERT_TRUE(OpenAndWait(window, week));
  window.table()->selectRow(2);
  // selectRow replaces the selection, while Select without Clear adds row 3 to row 2.
  window.table()->selectionModel()->select(window.model()->index(3, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
  window.table()->setFocus();
  QTest::keyClick(window.table(), Qt::Key_C, Qt::ControlModifier);
  const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 3);  // two rows and the empty rest after the last line break
  for (int r = 0; r < 2; ++r) {
    const QStringList cells = lines[r].split(QLatin1Char('\t'));
    // split keeps empty parts, so a row with blank cells must still give one part per column. That
    // is what allows the column constants to index cells.
    ASSERT_EQ(cells.size(), RecordTableModel::kColumnCount);
    EXPECT_EQ(cells[RecordTableModel::kOffset],
              window.model()->Cell(2 + r, RecordTableModel::kOffset));
    EXPECT_EQ(cells[RecordTableModel::kName], window.model()->Cell(2 + r, RecordTableModel::kName));
  }
}

TEST_F(WindowTest, DroppedFilesOpenAndFoldersJoinTheArchive) {
  const QString other = WriteFile(dir.filePath("elsewhere/0101000000.err"),
                                  gen::DamagedFile(gen::Damage::BadE1Code, 2));
  // The events keep only a pointer to the mime data, so it must outlive them. It carries a file
  // and a folder in one drop, and each must take its own path.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(other), QUrl::fromLocalFile(dir.path())});
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QSignalSpy loaded(&window, &ViewerWindow::fileLoaded);
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &drop);
  ASSERT_TRUE(loaded.wait(testing::kWaitMs));
  EXPECT_EQ(window.openPath(), QFileInfo(other).absoluteFilePath());
  EXPECT_TRUE(
      window.verdictLabel()->text().contains(QStringLiteral("Bad code detected - Code=$E1")));
  EXPECT_TRUE(window.archive()->roots().contains(QDir(dir.path()).absolutePath()));
  // The drop's fileLoaded signal speaks for the opened file, not for the archive, so the state of
  // the week's file is waited for separately.
  QTRY_VERIFY_WITH_TIMEOUT(window.archive()->StateOf(week) == QStringLiteral("sound"),
                           testing::kWaitMs);
  EXPECT_EQ(window.archive()->StateOf(other), QStringLiteral("damaged"));

  QMimeData text;
  text.setText(QStringLiteral("not a file"));
  QDragEnterEvent refused(QPoint(50, 50), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  // Clears the accepted flag first, so that only a handler of the window could set it.
  refused.ignore();
  QApplication::sendEvent(&window, &refused);
  EXPECT_FALSE(refused.isAccepted());
}

// No answers are queued, so each dialog returns empty at once, or false for printing. The test
// therefore checks only which dialogs open and in what order.
TEST_F(WindowTest, ShortcutsReachEveryAction) {
  ASSERT_TRUE(OpenAndWait(window, week));
  window.table()->setFocus();
  QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), window.filterText());
  window.table()->setFocus();
  QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
  QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
  QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(dialogs.calls.size(), 5u);
  // rfind(text, 0) == 0 is a starts-with test; it leaves out the folder and the filter list that
  // follow in the recorded call.
  EXPECT_EQ(dialogs.calls[0].rfind("open-files", 0), 0u);
  EXPECT_EQ(dialogs.calls[1].rfind("save Export the rows shown", 0), 0u);
  EXPECT_EQ(dialogs.calls[2], "print");
  EXPECT_EQ(dialogs.calls[3].rfind("save Export the rows shown as PDF", 0), 0u);
  EXPECT_EQ(dialogs.calls[4].rfind("open-folder", 0), 0u);
}

TEST_F(WindowTest, TabVisitsEveryControlInOrder) {
  // QApplication::focusWidget() answers for the active window, so the window has to be active
  // before any focus is checked.
  QApplication::setActiveWindow(&window);
  window.archive()->view()->setFocus();
  QList<QWidget*> expected = {window.archive()->view(), window.timeline(), window.filterText()};
  for (const RecordFamily f : kRowFamilies) {
    expected << window.familyButton(f);
  }
  expected << window.duressOnly() << window.timeRange();
  // The time edits take the focus only while a range is on.
  expected << window.findChild<QWidget*>(QStringLiteral("clearFilter")) << window.table();
  for (QWidget* w : expected) {
    // Fatal on purpose: after one wrong stop, all later ones would be shifted and their failures
    // would say nothing new.
    ASSERT_EQ(QApplication::focusWidget(), w)
        << "expected " << w->objectName().toStdString() << ", at "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  window.timeRange()->setChecked(true);
  window.timeRange()->setFocus();
  QTest::keyClick(window.timeRange(), Qt::Key_Tab);
  QWidget* now = QApplication::focusWidget();
  // The focus may rest on the date editor itself or on a child widget inside it, so both count as
  // having arrived.
  EXPECT_TRUE(now == window.timeFrom() || now->parentWidget() == window.timeFrom())
      << now->metaObject()->className();
}

TEST_F(WindowTest, EveryControlHasAnAccessibleName) {
  ASSERT_TRUE(OpenAndWait(window, week));
  int checked = 0;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisible() || w->focusPolicy() == Qt::NoFocus || w->focusProxy() != nullptr ||
        qobject_cast<QAbstractScrollArea*>(w->parentWidget()) != nullptr) {
      continue;  // not a control of its own (scroll bars, viewports, editors' insides)
    }
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty())
        << w->metaObject()->className() << " " << w->objectName().toStdString();
    ++checked;
  }
  // Shows that the loop did not pass merely by skipping nearly everything; at least 15 controls
  // must have been examined.
  EXPECT_GT(checked, 14);
}

// Builds its own windows rather than using the fixture. The inner scope closes and destroys the
// first before the second is built, so the second can get its layout only from what was stored.
TEST(WindowSettings, SizeAndSplittersAreRemembered) {
  testing::ScriptViewerDialogs dialogs;
  QList<int> sizes;
  {
    ViewerWindow first(dialogs, QString());
    first.show();
    first.resize(900, 640);
    auto* split = first.findChild<QSplitter*>(QStringLiteral("archiveSplitter"));
    split->setSizes({200, 700});
    // Read back after setSizes, because the splitter fits the requested widths to the space it
    // has; the second window must match the real sizes, not the requested 200 and 700.
    sizes = split->sizes();
    first.close();
  }
  ViewerWindow second(dialogs, QString());
  second.show();
  EXPECT_EQ(second.size(), QSize(900, 640));
  EXPECT_EQ(second.findChild<QSplitter*>(QStringLiteral("archiveSplitter"))->sizes(), sizes);
}

}  // namespace
}  // namespace trel::viewer
