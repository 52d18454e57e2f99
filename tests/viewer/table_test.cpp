// SPDX-License-Identifier: MIT
// The table that points at problems: rows coloured by the rules' table
// (readable on a dark palette and a light one), and the detail pane of the
// selected record with every field and its bytes in hex.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTableView>
#include <cmath>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/timeline_data.h"

namespace trel::viewer {
namespace {

using testing::OpenAndWait;
using testing::WriteFile;

double Luminance(const QColor& c) {
  const auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double Contrast(const QColor& a, const QColor& b) {
  const double x = Luminance(a);
  const double y = Luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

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
    const IndexEntry e = log2.entries[model.EntryOfRow(static_cast<std::size_t>(r))];
    const QVariant background = model.data(model.index(r, 0), Qt::BackgroundRole);
    const RecordTableModel::RowRule* rule = model.RuleOfRow(r);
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
      continue;
    }
    EXPECT_EQ(background.value<QBrush>().color(), rule->tint) << r;
  }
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
  while (row < model.rowCount() && model.Cell(row, RecordTableModel::kBytes).size() < 3 * 17) {
    ++row;
  }
  ASSERT_LT(row, model.rowCount());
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
  EXPECT_TRUE(text.contains(QStringLiteral("0000  ") + bytes.mid(0, 8).join(QLatin1Char(' ')) +
                            QStringLiteral("  ") + bytes.mid(8, 8).join(QLatin1Char(' '))))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("0010  ") + bytes[16])) << text.toStdString();
}

}  // namespace
}  // namespace trel::viewer
