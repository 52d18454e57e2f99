// SPDX-License-Identifier: MIT
// The table that points at problems: rows coloured by the rules' table
// (readable on a dark palette and a light one), and the detail pane of the
// selected record with every field and its bytes in hex.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <QTimeZone>
#include <cmath>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/timeline_data.h"

namespace trel::viewer {
namespace {

using testing::OpenAndWait;
using testing::WriteFile;

// Relative luminance as WCAG defines it: each 0-255 channel is scaled to 0-1, made linear, then
// weighted by how bright the eye finds it. Black gives 0 and white gives 1.
double Luminance(const QColor& c) {
  const auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// WCAG contrast ratio. The lighter colour goes on top, so the order of the arguments does not
// matter. Equal colours give 1, and black on white gives 1.05 / 0.05 = 21.
double Contrast(const QColor& a, const QColor& b) {
  const double x = Luminance(a);
  const double y = Luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Rule tints may be translucent, so the contrast has to be measured on the colour that results
// from painting them over the base. With alpha 0.25, a tint channel of 0 over a base channel of 1
// gives 0 * 0.25 + 1 * 0.75 = 0.75. The result is opaque.
QColor Over(const QColor& tint, const QColor& base) {
  const double a = tint.alphaF();
  return QColor::fromRgbF(static_cast<float>(tint.redF() * a + base.redF() * (1 - a)),
                          static_cast<float>(tint.greenF() * a + base.greenF() * (1 - a)),
                          static_cast<float>(tint.blueF() * a + base.blueF() * (1 - a)));
}

TEST(RowRules, TextStaysReadableOnDarkAndLightPalettes) {
  const QColor darkBase(0x23, 0x26, 0x29);
  const QColor darkText(0xEF, 0xF0, 0xF1);
  const QColor lightBase(0xFF, 0xFF, 0xFF);
  const QColor lightText(0x23, 0x26, 0x29);
  for (const RecordTableModel::RowRule& rule : RecordTableModel::RowRules()) {
    // 4.5 is the WCAG AA minimum for normal text. A new rule's tint has to reach it on both
    // palettes at once.
    EXPECT_GE(Contrast(Over(rule.tint, darkBase), darkText), 4.5) << rule.name;
    EXPECT_GE(Contrast(Over(rule.tint, lightBase), lightText), 4.5) << rule.name;
    // And the row stands out from its neighbours.
    EXPECT_GE(Contrast(Over(rule.tint, lightBase), lightBase), 1.15) << rule.name;
  }
}

TEST(RowRules, StopRowsDuressAndAlarmsAreColoured) {
  QTemporaryDir dir;
  gen::Bytes log = gen::WorkingWeekLog(2);
  const gen::Bytes bad = {0xE1, 0x05, 0x10, 0x00, 0x00, 0x10, 0x00, 0x00};
  // The bad code goes in after the sound records and before framing, so the blocks are built
  // around it and the walk passes the whole log before it stops.
  log.insert(log.end(), bad.begin(), bad.end());
  const QString damaged = WriteFile(dir.filePath("0714090533.err"), gen::FrameLog(log, 4711));
  testing::ScriptViewerDialogs dialogs;
  ViewerWindow window{dialogs, QString()};
  ASSERT_TRUE(OpenAndWait(window, damaged));
  const RecordTableModel& model = *window.model();
  const LoadedLog& log2 = *window.loader().log();
  int duress = 0;
  int plain = 0;
  for (int r = 0; r < model.rowCount(); ++r) {
    // A row number is not taken for an entry number: the model maps it, since filter and sort
    // decide which entry a row shows.
    const IndexEntry e = log2.entries[model.EntryOfRow(static_cast<std::size_t>(r))];
    const QVariant background = model.data(model.index(r, 0), Qt::BackgroundRole);
    const RecordTableModel::RowRule* rule = model.RuleOfRow(r);
    // The order of these branches is the rules' precedence. An entry can match more than one: an
    // alarm code with a duress receipt must get the duress rule, and a stop row wins over both.
    if (e.Has(kStop)) {
      ASSERT_NE(rule, nullptr);
      EXPECT_STREQ(rule->name, "where the walk stopped");
    } else if (e.Has(kDuress)) {
      ASSERT_NE(rule, nullptr);
      EXPECT_STREQ(rule->name, "a duress receipt");
      ++duress;
    } else if (IsAlarmCode(e.code)) {
      ASSERT_NE(rule, nullptr);
      EXPECT_STREQ(rule->name, "an alarm");
    } else {
      EXPECT_EQ(rule, nullptr) << r;
      EXPECT_FALSE(background.isValid()) << r;
      ++plain;
      // Skips the tint comparison below, which would dereference the null rule.
      continue;
    }
    EXPECT_EQ(background.value<QBrush>().color(), rule->tint) << r;
  }
  // Without these counts the loop could pass on a log that has no duress receipt or no plain row.
  EXPECT_GT(duress, 0);
  EXPECT_GT(plain, 0);
}

TEST(DetailPane, ShowsEveryFieldAndTheBytesInHex) {
  QTemporaryDir dir;
  const QString week =
      WriteFile(dir.filePath("0714090533.dat"), gen::FrameLog(gen::WorkingWeekLog(2), 4711));
  testing::ScriptViewerDialogs dialogs;
  ViewerWindow window{dialogs, QString()};
  window.show();
  ASSERT_TRUE(OpenAndWait(window, week));
  const RecordTableModel& model = *window.model();
  // A record longer than one line of hex.
  int row = 0;
  // Bytes are shown as two digits with one blank between, so n bytes take 3n - 1 characters. 17
  // bytes take 50, still under 51, so the search ends at a record of 18 bytes or more, and
  // bytes[16] below exists.
  while (row < model.rowCount() && model.Cell(row, RecordTableModel::kBytes).size() < 3 * 17) {
    ++row;
  }
  // If no record is long enough, row equals rowCount() here, and the test ends before using it as
  // an index.
  ASSERT_LT(row, model.rowCount());
  // Making the row current is what fills the detail pane. The text is read straight after, so the
  // pane has to be updated within this call.
  window.table()->setCurrentIndex(model.index(row, 0));
  const QString text = window.detail()->toPlainText();
  EXPECT_TRUE(text.contains(QStringLiteral("Offset:")));
  EXPECT_TRUE(text.contains(model.Cell(row, RecordTableModel::kOffset)));
  for (const int c :
       {RecordTableModel::kCode, RecordTableModel::kFamily, RecordTableModel::kTime}) {
    EXPECT_TRUE(text.contains(RecordTableModel::ColumnTitle(c) + QLatin1Char(':'))) << c;
    EXPECT_TRUE(text.contains(model.Cell(row, c))) << c;
  }
  EXPECT_TRUE(text.contains(QStringLiteral("File offset:")));
  // Bytes 0-15 on the line of offset 0000, 16 on the line of 0010.
  const QStringList bytes = model.Cell(row, RecordTableModel::kBytes).split(QLatin1Char(' '));
  // A full hex line is two groups of eight, with two blanks after the offset and two between the
  // groups.
  EXPECT_TRUE(text.contains(QStringLiteral("0000  ") + bytes.mid(0, 8).join(QLatin1Char(' ')) +
                            QStringLiteral("  ") + bytes.mid(8, 8).join(QLatin1Char(' '))))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("0010  ") + bytes[16])) << text.toStdString();
}

TEST(MarkedRows, F3AndShiftF3StepThroughThemAndCtrlGGoesToATimeOrAnOffset) {
  QTemporaryDir dir;
  const QString week =
      WriteFile(dir.filePath("0714090533.dat"), gen::FrameLog(gen::WorkingWeekLog(2), 4711));
  testing::ScriptViewerDialogs dialogs;
  ViewerWindow window{dialogs, QString()};
  window.show();
  ASSERT_TRUE(OpenAndWait(window, week));
  const RecordTableModel& model = *window.model();
  // The expected stops come from the same rule lookup that colours the rows, so a change to the
  // rules moves both together.
  std::vector<int> marked;
  for (int r = 0; r < model.rowCount(); ++r) {
    if (model.RuleOfRow(r) != nullptr) {
      marked.push_back(r);
    }
  }
  ASSERT_GE(marked.size(), 2u);
  window.table()->setFocus();
  QTest::keyClick(&window, Qt::Key_F3);
  EXPECT_EQ(window.table()->currentIndex().row(), marked[0]);
  QTest::keyClick(&window, Qt::Key_F3);
  EXPECT_EQ(window.table()->currentIndex().row(), marked[1]);
  QTest::keyClick(&window, Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(window.table()->currentIndex().row(), marked[0]);
  EXPECT_FALSE(window.NextMarked(true));  // none before the first

  // An offset: the row at it, or the one before it.
  const QString offset = model.Cell(40, RecordTableModel::kOffset);
  // GoTo returns an empty string when it has moved and a message when it could not.
  EXPECT_EQ(window.GoTo(offset), QString());
  EXPECT_EQ(window.table()->currentIndex().row(), 40);
  // One past the offset of row 40 falls inside that record, so the current row must stay at 40 and
  // not go on to 41.
  EXPECT_EQ(window.GoTo(QString::number(offset.toULongLong() + 1)), QString());
  EXPECT_EQ(window.table()->currentIndex().row(), 40);
  // A time: the first row at or after it.
  const LoadedLog& log = *window.loader().log();
  // One day, 86400 seconds, after the log's first time, so the jump has to pass over earlier
  // records.
  const std::uint32_t t = log.summary.firstTime + 86400;
  // The answer is queued before the key is pressed, because the scripted dialog takes it while
  // keyClick is still running.
  dialogs.texts.push_back(QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc())
                              .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
  const int row = window.table()->currentIndex().row();
  const IndexEntry at = log.entries[model.EntryOfRow(static_cast<std::size_t>(row))];
  EXPECT_GE(at.timestamp, t);
  for (int r = 0; r < row; ++r) {
    const IndexEntry e = log.entries[model.EntryOfRow(static_cast<std::size_t>(r))];
    // Times need not rise with the rows, so an earlier row may be at or after t if it is no
    // earlier than the row found. With t = 100 and times 90, 150, 120, stopping at 120 passes,
    // since 150 >= 120; an earlier row at 110 would fail.
    EXPECT_TRUE(!e.Has(kHasTime) || e.timestamp < t || e.timestamp >= at.timestamp) << r;
  }
  // Text that reads as no time and no offset comes back as a message.
  EXPECT_TRUE(window.GoTo(QStringLiteral("yesterday")).contains(QStringLiteral("neither")));
}

}  // namespace
}  // namespace trel::viewer
