// SPDX-License-Identifier: MIT
// The timeline to work in: zoomed to a day its bins are made anew for the
// day and count what the index holds there; the keys, the wheel and a pan
// move the view; the histogram follows the table's filter; the hover text
// gives a bin's time and counts; alarms and duress receipts get marks.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTime>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <QWheelEvent>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/timeline.h"

namespace trel::viewer {
namespace {

using testing::OpenAndWait;
using testing::WriteFile;

class TimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    week = WriteFile(dir.filePath("UploadData/4711/2003/0714090533.dat"),
                     gen::FrameLog(gen::WorkingWeekLog(2), 4711));
    window.show();
    ASSERT_TRUE(OpenAndWait(window, week));
  }
  // The records of each family in [from, to) that `keep` takes, from the
  // index itself.
  std::array<std::uint32_t, kRowFamilies.size()> Expected(
      std::uint64_t from, std::uint64_t to,
      const std::function<bool(const IndexEntry&)>& keep = {}) {
    std::array<std::uint32_t, kRowFamilies.size()> n{};
    for (const IndexEntry e : window.loader().log()->entries) {
      if (e.Has(kHasTime) && e.timestamp >= from && e.timestamp < to && (!keep || keep(e))) {
        ++n[static_cast<std::size_t>(FamilySlot(e.family))];
      }
    }
    return n;
  }
  static std::array<std::uint32_t, kRowFamilies.size()> Sum(const TimelineBins& b) {
    std::array<std::uint32_t, kRowFamilies.size()> n{};
    for (const auto& bin : b.counts) {
      for (std::size_t f = 0; f < n.size(); ++f) {
        n[f] += bin[f];
      }
    }
    return n;
  }
  QTemporaryDir dir;
  testing::ScriptViewerDialogs dialogs;
  ViewerWindow window{dialogs, QString()};
  QString week;
};

TEST_F(TimelineTest, ADayZoomedToHasBinsOfItsOwn) {
  Timeline& t = *window.timeline();
  ASSERT_EQ(t.binText(), QStringLiteral("1 hour"));
  const std::uint32_t day = window.loader().log()->summary.firstTime / 86400 * 86400 + 86400;
  t.SetSelection(TimeRange{day, day + 86400 - 1});
  t.ZoomToSelection();
  ASSERT_TRUE(t.zoomed());
  EXPECT_EQ(t.view(), std::make_pair(std::uint64_t{day}, std::uint64_t{day} + 86400));
  EXPECT_EQ(t.binText(), QStringLiteral("15 minutes"));
  const TimelineBins& b = *t.shownBins();
  EXPECT_EQ(b.origin, day);
  EXPECT_EQ(b.counts.size(), 96u);
  EXPECT_EQ(Sum(b), Expected(day, std::uint64_t{day} + 86400));
  EXPECT_EQ(b.lanes.size(), t.lanes().size());

  // Each bin holds its own quarter of an hour.
  const auto total = [&](std::size_t bin) {
    std::uint32_t n = 0;
    for (const std::uint32_t c : b.counts[bin]) {
      n += c;
    }
    return n;
  };
  std::size_t busy = 0;
  for (std::size_t i = 1; i < b.counts.size(); ++i) {
    busy = total(i) > total(busy) ? i : busy;
  }
  EXPECT_EQ(b.counts[busy], (Expected(day + busy * 900, day + (busy + 1) * 900)));

  // The hover text says the bin's time and its counts.
  const QString tip = t.TooltipAt(t.XOf(static_cast<std::uint32_t>(day + busy * 900 + 450)));
  const QString start =
      QDateTime::fromSecsSinceEpoch(static_cast<qint64>(day + busy * 900), QTimeZone::utc())
          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  EXPECT_TRUE(tip.startsWith(start)) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QStringLiteral("status: %1").arg(b.counts[busy][0])))
      << tip.toStdString();
}

TEST_F(TimelineTest, KeysWheelAndPanMoveTheView) {
  Timeline& t = *window.timeline();
  t.setFocus();
  const auto whole = t.view();
  QTest::keyClick(&t, Qt::Key_Plus);
  ASSERT_TRUE(t.zoomed());
  EXPECT_EQ(t.view().second - t.view().first, (whole.second - whole.first) / 2);
  const auto zoomed = t.view();
  QTest::keyClick(&t, Qt::Key_Right);
  EXPECT_GT(t.view().first, zoomed.first);
  QTest::keyClick(&t, Qt::Key_Left);
  QTest::keyClick(&t, Qt::Key_Left);
  EXPECT_LT(t.view().first, zoomed.first);
  QTest::keyClick(&t, Qt::Key_Home);
  EXPECT_FALSE(t.zoomed());
  EXPECT_EQ(t.binText(), QStringLiteral("1 hour"));

  // The wheel zooms in around the time under the pointer.
  const int x = t.XOf(static_cast<std::uint32_t>(whole.first + (whole.second - whole.first) / 4));
  const std::uint32_t under = t.TimeAt(x);
  QWheelEvent wheel(QPointF(x, 40), t.mapToGlobal(QPointF(x, 40)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&t, &wheel);
  ASSERT_TRUE(t.zoomed());
  EXPECT_NEAR(static_cast<double>(t.TimeAt(x)), static_cast<double>(under), 3600.0);
  QTest::keyClick(&t, Qt::Key_Minus);
  QTest::keyClick(&t, Qt::Key_Minus);
  EXPECT_FALSE(t.zoomed());  // out past the whole file: fitted

  // A Shift drag to the left moves on in time.
  QTest::keyClick(&t, Qt::Key_Plus);
  const auto before = t.view();
  QTest::mousePress(&t, Qt::LeftButton, Qt::ShiftModifier, QPoint(400, 40));
  QMouseEvent move(QEvent::MouseMove, QPointF(300, 40), t.mapToGlobal(QPointF(300, 40)),
                   Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
  QApplication::sendEvent(&t, &move);
  QTest::mouseRelease(&t, Qt::LeftButton, Qt::ShiftModifier, QPoint(300, 40));
  EXPECT_GT(t.view().first, before.first);
  EXPECT_FALSE(window.timeRange()->isChecked());  // a pan selects nothing
}

TEST_F(TimelineTest, TheHistogramFollowsTheTablesFilter) {
  Timeline& t = *window.timeline();
  window.duressOnly()->setChecked(true);
  const auto [from, to] = t.view();
  const TimelineBins& b = *t.shownBins();
  EXPECT_EQ(Sum(b), Expected(from, to, [](const IndexEntry& e) { return e.Has(kDuress); }));
  bool duressMark = false;
  for (const std::uint8_t m : b.marks) {
    duressMark = duressMark || (m & kMarkDuress) != 0;
  }
  EXPECT_TRUE(duressMark);
  window.duressOnly()->setChecked(false);
  window.familyButton(RecordFamily::Status)->click();
  EXPECT_EQ(Sum(*t.shownBins()), Expected(from, to, [](const IndexEntry& e) {
              return e.family != RecordFamily::Status;
            }));
  window.familyButton(RecordFamily::Status)->click();
  EXPECT_EQ(Sum(*t.shownBins()), Expected(from, to));
}

TEST_F(TimelineTest, LanesAreNamedInNByDefault) {
  Timeline& t = *window.timeline();
  EXPECT_EQ(t.LaneName(0), QStringLiteral("In 0"));
  std::array<QString, 8> names;
  names[2] = QStringLiteral("Reefer");
  t.SetLaneNames(names);
  EXPECT_EQ(t.LaneName(2), QStringLiteral("Reefer"));
  EXPECT_EQ(t.LaneName(1), QStringLiteral("In 1"));
}

// The viewer's own lane names, for the lanes the configuration file's
// [inputs] leaves unnamed; kept over a restart, and a lone comma gives the
// defaults back.
TEST(LaneNamesTest, TheViewersOwnNamesFillWhatTheConfigurationLeaves) {
  const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/TrelHarvo");
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile conf(folder + QStringLiteral("/trelharvo.conf"));
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write("[inputs]\nIn 1 = Door\n");
  conf.close();
  struct Cleanup {
    QFile& f;
    ~Cleanup() { f.remove(); }
  } cleanup{conf};
  testing::ScriptViewerDialogs dialogs;
  {
    ViewerWindow window(dialogs, QString());
    EXPECT_EQ(window.timeline()->LaneName(0), QStringLiteral("In 0"));
    EXPECT_EQ(window.timeline()->LaneName(1), QStringLiteral("Door"));
    dialogs.texts.push_back(QStringLiteral("Ignition, Cargo,Reefer"));
    window.LaneNamesDialog();
    EXPECT_EQ(window.timeline()->LaneName(0), QStringLiteral("Ignition"));
    EXPECT_EQ(window.timeline()->LaneName(1), QStringLiteral("Door"));  // the file's name first
    EXPECT_EQ(window.timeline()->LaneName(2), QStringLiteral("Reefer"));
    EXPECT_EQ(window.timeline()->LaneName(3), QStringLiteral("In 3"));
    window.LaneNamesDialog();  // cancelled: nothing changes
    EXPECT_EQ(window.timeline()->LaneName(0), QStringLiteral("Ignition"));
  }
  {
    ViewerWindow window(dialogs, QString());
    EXPECT_EQ(window.timeline()->LaneName(2), QStringLiteral("Reefer"));
    dialogs.texts.push_back(QStringLiteral(","));
    window.LaneNamesDialog();
    EXPECT_EQ(window.timeline()->LaneName(0), QStringLiteral("In 0"));
    EXPECT_EQ(window.timeline()->LaneName(2), QStringLiteral("In 2"));
    EXPECT_TRUE(window.LaneNamesSetting().isEmpty());
  }
}

}  // namespace
}  // namespace trel::viewer
