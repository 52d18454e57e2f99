// SPDX-License-Identifier: MIT
// Live files: an open .tmp that a download writes is followed as it grows;
// renamed to .dat when the download ends, the view moves there and says
// so; F5 reads the file again.
#include <gtest/gtest.h>

#include <QLabel>
#include <QStatusBar>
#include <QTableView>
#include <QTest>

#include "tests/viewer/viewer_fixture.h"

namespace trel::viewer {
namespace {

using testing::OpenAndWait;
using testing::WriteFile;

TEST(LiveFile, AGrowingTmpIsFollowedAndItsRenameToDatToo) {
  QTemporaryDir dir;
  // The first half is cut by byte count alone, wherever in a block or record that falls, as a
  // download caught midway would leave it.
  const gen::Bytes whole = gen::FrameLog(gen::WorkingWeekLog(2), 4711);
  const gen::Bytes half(whole.begin(),
                        whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  const QString tmp = WriteFile(dir.filePath("UploadData/4711/2003/0721090533.tmp"), half);
  testing::ScriptViewerDialogs dialogs;
  ViewerWindow window{dialogs, QString()};
  window.show();
  ASSERT_TRUE(OpenAndWait(window, tmp));
  // Counted before the append, so that the wait below can tell the grown log from the one already
  // loaded.
  const std::size_t before = window.loader().log()->entries.size();
  window.table()->setCurrentIndex(window.model()->index(5, 0));

  // The download writes on.
  {
    // The inner scope matters: QFile buffers its writes, and its destructor closes the file and
    // flushes them before the wait begins. The appended bytes start at half.size(), so the .tmp
    // ends up byte for byte equal to the whole log.
    QFile f(tmp);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(reinterpret_cast<const char*>(whole.data()) + half.size(),
            static_cast<qint64>(whole.size() - half.size()));
  }
  // The loader is asked for its log on each pass, not once, since following the file may replace
  // it. Both conditions are needed: a complete log with the old count is the half file's.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return window.loader().log()->complete && window.loader().log()->entries.size() > before;
      },
      testing::kWaitMs));
  EXPECT_EQ(window.openPath(), tmp);
  EXPECT_EQ(window.table()->currentIndex().row(), 5);  // the row stays
  const std::size_t grown = window.loader().log()->entries.size();

  // It ends: renamed to .dat.
  const QString dat = dir.filePath("UploadData/4711/2003/0721090533.dat");
  ASSERT_TRUE(QFile::rename(tmp, dat));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window.openPath() == dat && window.loader().log()->complete; },
                      testing::kWaitMs));
  // The rename changes no bytes, so the move to the .dat must neither lose nor repeat entries.
  EXPECT_EQ(window.loader().log()->entries.size(), grown);
  EXPECT_TRUE(window.statusBar()->currentMessage().contains(
      QStringLiteral("0721090533.tmp was renamed to 0721090533.dat")))
      << window.statusBar()->currentMessage().toStdString();
  // An exact match, so a verdict still prefixed as an incomplete .tmp download would fail here.
  EXPECT_EQ(window.verdictLabel()->text(), QStringLiteral("File Verified ok"));
}

TEST(LiveFile, F5ReadsTheFileAgain) {
  QTemporaryDir dir;
  const QString path =
      WriteFile(dir.filePath("0714090533.dat"), gen::FrameLog(gen::WorkingWeekLog(2), 4711));
  testing::ScriptViewerDialogs dialogs;
  ViewerWindow window{dialogs, QString()};
  window.show();
  ASSERT_TRUE(OpenAndWait(window, path));
  // Created after the first load, so it counts only the load that F5 starts.
  QSignalSpy loaded(&window, &ViewerWindow::fileLoaded);
  window.table()->setFocus();
  QTest::keyClick(&window, Qt::Key_F5);
  // The count is looked at first because the signal may already have come during keyClick, and
  // wait() sees only signals emitted after it starts.
  ASSERT_TRUE(loaded.count() > 0 || loaded.wait(testing::kWaitMs));
  EXPECT_EQ(window.openPath(), path);
}

}  // namespace
}  // namespace trel::viewer
