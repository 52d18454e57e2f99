// SPDX-License-Identifier: MIT
// The archive pane on a built archive: the tree runs unit -> year -> file,
// newest first; each file shows its state as a word beside its icon, its
// record count and span; a file a download adds appears by itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCheckBox>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <atomic>
#include <cerrno>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/archive_pane.h"

namespace trel::viewer {
namespace {

using testing::WriteFile;

class ArchiveTest : public ::testing::Test {
 protected:
  QString Put(const char* rel, const gen::Bytes& bytes) {
    return WriteFile(dir.filePath(QStringLiteral("UploadData/") + QString::fromLatin1(rel)), bytes);
  }
  bool Settled() {
    return QTest::qWaitFor([&] { return pane.idle(); }, testing::kWaitMs);
  }
  // The texts of a row's columns.
  static QStringList Row(QStandardItem* name) {
    QStringList cells;
    for (int c = 0; c < ArchivePane::kColumnCount; ++c) {
      cells << name->parent()->child(name->row(), c)->text();
    }
    return cells;
  }
  static QStringList Children(QStandardItem* item) {
    QStringList names;
    for (int r = 0; r < item->rowCount(); ++r) {
      names << item->child(r)->text();
    }
    return names;
  }

  QTemporaryDir dir;
  ArchivePane pane;
};

TEST_F(ArchiveTest, TreeShowsEveryStateNewestFirst) {
  const QString sound = Put("4711/2003/0714090533.dat", gen::FrameLog(gen::WorkingWeekLog(1)));
  const QString older = Put("4711/2003/0102030405.dat", gen::FrameLog(gen::SoundLog(2, 3000)));
  const QString lastYear = Put("4711/2002/1231235959.dat", gen::FrameLog(gen::SoundLog(3, 500)));
  const QString damaged =
      Put("4711/2003/0715000000.err", gen::DamagedFile(gen::Damage::BadExtCode, 1));
  // A .dat that no longer verifies is damaged too.
  const QString changed =
      Put("88/2004/0101000000.dat", gen::DamagedFile(gen::Damage::BadEventIndex, 1));
  const QString partial = Put("88/2004/0101000001.tmp", gen::EdgeFile(gen::Edge::CutLastRecord, 3));
  const QString locked = Put("88/2004/0101000002.dat", gen::FrameLog(gen::SoundLog(4, 500)));
  QFile::setPermissions(locked, QFileDevice::Permissions());
  Put("88/2004/notes.txt", {});  // not a data file: left out

  pane.AddRoot(dir.path(), QStringLiteral("Downloads"));
  ASSERT_TRUE(Settled());

  QStandardItem* root = pane.model()->item(0);
  EXPECT_EQ(root->text(), QStringLiteral("Downloads"));
  EXPECT_EQ(Children(root), QStringList({"88", "4711"}));  // units by number
  QStandardItem* unit = root->child(1);
  EXPECT_EQ(Children(unit), QStringList({"2003", "2002"}));
  EXPECT_EQ(Children(unit->child(0)),
            QStringList({"0715000000.err", "0714090533.dat", "0102030405.dat"}));

  const QStringList row = Row(pane.FileItem(sound));
  EXPECT_EQ(row[ArchivePane::kState], QStringLiteral("sound"));
  EXPECT_GT(row[ArchivePane::kRecords].toInt(), 400);
  EXPECT_EQ(row[ArchivePane::kSpan], QStringLiteral("2003-07-14 – 07-18"));
  EXPECT_EQ(pane.StateOf(older), QStringLiteral("sound"));
  EXPECT_EQ(pane.StateOf(lastYear), QStringLiteral("sound"));
  EXPECT_EQ(pane.StateOf(damaged), QStringLiteral("damaged"));
  EXPECT_EQ(pane.StateOf(changed), QStringLiteral("damaged"));
  EXPECT_EQ(pane.StateOf(partial), QStringLiteral("incomplete"));
  if (geteuid() != 0) {  // root reads any file
    EXPECT_EQ(pane.StateOf(locked), QStringLiteral("unreadable"));
  }
  EXPECT_EQ(pane.FileItem(dir.filePath("UploadData/88/2004/notes.txt")), nullptr);
  // Each state has an icon beside its word, and the verifier's line as a tip.
  QStandardItem* state =
      pane.FileItem(damaged)->parent()->child(pane.FileItem(damaged)->row(), ArchivePane::kState);
  EXPECT_FALSE(state->icon().isNull());
  EXPECT_TRUE(state->toolTip().contains(QStringLiteral("Bad code detected - $e3")))
      << state->toolTip().toStdString();
}

TEST_F(ArchiveTest, FilesThatADownloadAddsAppearWhileOpen) {
  const QString first = Put("4711/2003/0714090533.dat", gen::FrameLog(gen::WorkingWeekLog(1)));
  pane.AddRoot(dir.path());
  ASSERT_TRUE(Settled());
  ASSERT_EQ(pane.StateOf(first), QStringLiteral("sound"));

  // A download begins: its .tmp appears, in a unit and a year not seen yet.
  const QString tmp = Put("99/2004/0301120000.tmp", gen::FrameLog(gen::WorkingWeekLog(5, 2000)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane.StateOf(tmp) == QStringLiteral("incomplete"); },
                              testing::kWaitMs));
  // It ends sound: the .tmp is renamed to .dat.
  const QString dat = QString(tmp).replace(QStringLiteral(".tmp"), QStringLiteral(".dat"));
  ASSERT_TRUE(QFile::rename(tmp, dat));
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane.StateOf(dat) == QStringLiteral("sound"); },
                              testing::kWaitMs));
  EXPECT_EQ(pane.FileItem(tmp), nullptr);
  // A file removed leaves the tree, and its empty year and unit with it.
  ASSERT_TRUE(QFile::remove(dat));
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane.FileItem(dat) == nullptr && pane.idle(); },
                              testing::kWaitMs));
  EXPECT_EQ(Children(pane.model()->item(0)), QStringList({"4711"}));
}

TEST_F(ArchiveTest, AnUploadRootThatDoesNotExistYetIsWatchedFromItsParent) {
  pane.AddRoot(dir.path());
  ASSERT_TRUE(Settled());
  EXPECT_EQ(pane.model()->item(0)->rowCount(), 0);
  const QString first = Put("4711/2003/0714090533.dat", gen::FrameLog(gen::WorkingWeekLog(1)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane.StateOf(first) == QStringLiteral("sound"); },
                              testing::kWaitMs));
}

// A folder the pane can't list (as root too, through the gate): its files
// are missing, and the root's row says how many folders and, as its tip,
// which and why; once it can be listed the row is clear again.
TEST_F(ArchiveTest, AFolderThatCannotBeListedIsSaidOnItsRootsRow) {
  Put("4711/2003/0714090533.dat", gen::FrameLog(gen::WorkingWeekLog(1)));
  const QString hidden = Put("88/2004/0101000000.dat", gen::FrameLog(gen::SoundLog(4, 500)));
  const std::string refused = dir.filePath(QStringLiteral("UploadData/88")).toStdString();
  std::atomic<bool> refusing{true};
  pane.folderGate = [&](const std::string& folder) {
    return refusing && folder == refused ? EACCES : 0;
  };
  pane.AddRoot(dir.path());
  ASSERT_TRUE(Settled());
  QStandardItem* state = pane.model()->item(0, ArchivePane::kState);
  EXPECT_EQ(state->text(), QStringLiteral("1 folder could not be read"));
  EXPECT_EQ(state->toolTip().toStdString(),
            "Cannot open folder " + refused + ": Permission denied");
  EXPECT_FALSE(state->icon().isNull());
  EXPECT_EQ(pane.FileItem(hidden), nullptr);

  refusing = false;
  Put("4711/2003/0721090533.dat", gen::FrameLog(gen::SoundLog(2, 3000)));  // a rescan
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane.FileItem(hidden) != nullptr && pane.idle(); },
                              testing::kWaitMs));
  EXPECT_EQ(state->text(), QString());
  EXPECT_TRUE(state->icon().isNull());
}

TEST_F(ArchiveTest, ChoosingAFileRowAsksToOpenIt) {
  const QString file = Put("4711/2003/0714090533.dat", gen::FrameLog(gen::WorkingWeekLog(1)));
  pane.AddRoot(dir.path());
  ASSERT_TRUE(Settled());
  QSignalSpy chosen(&pane, &ArchivePane::fileChosen);
  const QModelIndex index = pane.FileItem(file)->index();
  emit pane.view()->activated(pane.model()->index(index.row(), ArchivePane::kSpan, index.parent()));
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen[0][0].toString(), file);
  emit pane.view()->activated(pane.model()->item(0)->index());  // a group row opens nothing
  EXPECT_EQ(chosen.count(), 1);
}

// The fleet at a glance: unit and year rows count their files by state,
// their records and span, say the last download, and carry the unit's name;
// "problems only" leaves the damaged, incomplete and unreadable files.
TEST_F(ArchiveTest, UnitAndYearRowsCountTheirFilesAndProblemsOnlyShowsTheBadOnes) {
  const QString a = Put("4711/2003/0714090533.dat", gen::FrameLog(gen::WorkingWeekLog(1)));
  const QString b = Put("4711/2003/0721090533.dat", gen::FrameLog(gen::SoundLog(2, 3000)));
  const QString bad = Put("4711/2003/0728090533.err", gen::DamagedFile(gen::Damage::BadExtCode, 1));
  const QString cut = Put("4711/2003/0804090533.tmp", gen::EdgeFile(gen::Edge::CutLastRecord, 3));
  const QString next = Put("4711/2004/0105090533.dat", gen::FrameLog(gen::SoundLog(5, 900)));
  const QString other = Put("88/2004/0101000000.dat", gen::FrameLog(gen::SoundLog(4, 500)));
  pane.SetUnitNames({{4711, "Reefer HX-12"}});
  pane.AddRoot(dir.path(), QStringLiteral("Downloads"));
  ASSERT_TRUE(Settled());

  QStandardItem* root = pane.model()->item(0);
  ASSERT_EQ(root->rowCount(), 2);
  QStandardItem* unit = root->child(1);
  EXPECT_EQ(unit->text(), QStringLiteral("4711 (Reefer HX-12)"));
  const QStringList unitRow = Row(unit);
  EXPECT_EQ(unitRow[ArchivePane::kState],
            QStringLiteral("5 files, 3 sound, 1 damaged, 1 incomplete"));
  int records = 0;
  for (const QString& f : {a, b, bad, cut, next}) {
    records += Row(pane.FileItem(f))[ArchivePane::kRecords].toInt();
  }
  EXPECT_EQ(unitRow[ArchivePane::kRecords].toInt(), records);
  EXPECT_FALSE(unitRow[ArchivePane::kSpan].isEmpty());
  EXPECT_TRUE(ArchivePane::LastDownloadOf(unit).startsWith(QStringLiteral("Last download: ")));
  QStandardItem* y2003 = unit->child(1);
  ASSERT_EQ(y2003->text(), QStringLiteral("2003"));
  EXPECT_EQ(Row(y2003)[ArchivePane::kState],
            QStringLiteral("4 files, 2 sound, 1 damaged, 1 incomplete"));
  EXPECT_EQ(Row(unit->child(0))[ArchivePane::kState], QStringLiteral("1 file, 1 sound"));
  EXPECT_EQ(Row(root->child(0))[ArchivePane::kState], QStringLiteral("1 file, 1 sound"));

  pane.problemsOnlyBox()->setChecked(true);
  const auto hidden = [&](QStandardItem* item) {
    return pane.view()->isRowHidden(item->row(), item->parent()->index());
  };
  EXPECT_TRUE(hidden(root->child(0)));  // unit 88: all sound
  EXPECT_FALSE(hidden(unit));
  EXPECT_TRUE(hidden(unit->child(0)));  // 2004: all sound
  EXPECT_FALSE(hidden(y2003));
  for (const QString& f : {a, b, next, other}) {
    EXPECT_TRUE(hidden(pane.FileItem(f))) << f.toStdString();
  }
  EXPECT_FALSE(hidden(pane.FileItem(bad)));
  EXPECT_FALSE(hidden(pane.FileItem(cut)));
  pane.problemsOnlyBox()->setChecked(false);
  EXPECT_FALSE(hidden(pane.FileItem(a)));
  EXPECT_FALSE(hidden(root->child(0)));
}

}  // namespace
}  // namespace trel::viewer
