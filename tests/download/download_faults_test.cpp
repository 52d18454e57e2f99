// SPDX-License-Identifier: MIT
// Faults of the disk and of the line that the download must not hide: a
// file that did not reach the disk is never stored as ".dat" and never
// followed by a clear of the unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/download/download.h"
#include "tests/download/rig.h"

namespace trel {
namespace {

using testing::Bytes;
using testing::kBase;
using testing::Rig;
using testing::StatusLog;

// Each test arms one fault in a Rig, lets a scripted unit send a 315-byte log and ticks the
// download to its end or to the tick that raises. What counts afterwards is the name the file is
// left under, the last activity lines and whether the question was put and "@c1" sent. Faults have
// to be armed before RunSmall, which starts the download and returns only when it has run out.
// Where an error is raised instead of reported, the download rests in its state and Cancel is
// needed to end it.
constexpr char kWriteError[] = "  Error writing data file";
constexpr int kHeaderWrites = 18;  // unitId, date-time, 16 pieces of zeros
// 315 bytes: 20 lines in 23 writes (two of them carry a block word), and 10
// pieces of pad.
constexpr int kSmallDownloadWrites = kHeaderWrites + 23 + 10;

// A sound download on a still clock, so that its file is kBase.
void RunSmall(Rig& rig, std::int64_t announced = -1) {
  rig.msPerTick = 0;
  rig.ScriptUnit(StatusLog(15), announced);
  rig.download.Start();
  rig.RunToEnd();
}

// The result begins with `first` itself and runs to the last line, so comparing it with a full
// list also proves that nothing else was said. It is empty when `first` is missing.
std::vector<std::string> After(const std::vector<std::string>& lines, const std::string& first) {
  const auto it = std::find(lines.begin(), lines.end(), first);
  return it == lines.end() ? std::vector<std::string>{} : std::vector<std::string>(it, lines.end());
}

// Guards the table of write faults below: 18 + 23 + 10 = 51 writes. If the way the file is written
// changes, this fails first, before the table leaves writes untested or aims at writes that no
// longer happen.
TEST(DownloadWrites, SmallDownloadMakesTheWritesTheTableCovers) {
  Rig rig;
  RunSmall(rig);
  ASSERT_EQ(rig.download.Outcome(), DownloadOutcome::StoredDat);
  EXPECT_EQ(rig.fs.writeCount, kSmallDownloadWrites);
}

struct WriteFault {
  // Counts from 1 over the whole file, header included.
  int k;
  bool shortWrite;
};

class DownloadWriteFault : public ::testing::TestWithParam<WriteFault> {};

// A fault in any of the 51 writes must leave one closed .tmp file that is not even verified. Only
// the way out differs, depending on whether the unit has been asked for its log yet.
TEST_P(DownloadWriteFault, NeverStoredNeverCleared) {
  const WriteFault f = GetParam();
  Rig rig;
  (f.shortWrite ? rig.fs.shortWriteNumber : rig.fs.failWriteNumber) = f.k;
  RunSmall(rig);

  EXPECT_FALSE(rig.download.Running());
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::Other);
  EXPECT_EQ(rig.view.questions, 0);
  EXPECT_FALSE(rig.Wrote("@c1\r"));
  EXPECT_EQ(rig.fs.openFiles, 0);
  ASSERT_EQ(rig.fs.files.size(), 1u);
  EXPECT_EQ(rig.fs.files.begin()->first, kBase + ".tmp") << "the file keeps its .tmp name";
  EXPECT_FALSE(rig.Said("Verify data from " + kBase + ".tmp"));
  if (f.k <= kHeaderWrites) {
    // The header: nothing has been asked of the unit yet.
    EXPECT_EQ(After(rig.view.activity, "Getting log data"),
              (std::vector<std::string>{"Getting log data", kWriteError, "Closing comms port"}));
    EXPECT_FALSE(rig.Wrote("@ld\r"));
  } else {
    // From write 19 on, "@ld" has gone out and the unit may still be sending, so the download also
    // aborts the stream with two lone CRs before it closes the port.
    EXPECT_EQ(After(rig.view.activity, kWriteError),
              (std::vector<std::string>{kWriteError, "  Error in data stream aborting",
                                        "Closing comms port"}));
    const auto n = rig.serial.writes.size();
    ASSERT_GE(n, 2u);
    EXPECT_EQ(rig.serial.writes[n - 1], "\r");
    EXPECT_EQ(rig.serial.writes[n - 2], "\r");
  }
}

// Gives 2 x 51 = 102 cases, from FailedWrite1 to ShortWrite51.
std::vector<WriteFault> AllWriteFaults() {
  std::vector<WriteFault> all;
  for (const bool s : {false, true}) {
    for (int k = 1; k <= kSmallDownloadWrites; ++k) {
      all.push_back({k, s});
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Download, DownloadWriteFault, ::testing::ValuesIn(AllWriteFaults()),
                         [](const auto& info) {
                           return std::string(info.param.shortWrite ? "Short" : "Failed") +
                                  "Write" + std::to_string(info.param.k);
                         });

struct DurabilityCase {
  const char* name;
  bool failSync;
  bool failClose;
  bool failSyncFolder;
};

class DownloadDurability : public ::testing::TestWithParam<DurabilityCase> {};

// A file can verify as sound and still be lost with the power. So sync, close and folder sync each
// have to succeed before the user is asked about clearing, as the unit may hold the only lasting
// copy.
TEST_P(DownloadDurability, FileMustBeOnDiskBeforeTheQuestion) {
  const DurabilityCase& c = GetParam();
  Rig rig;
  rig.fs.failSync = c.failSync;
  rig.fs.failClose = c.failClose;
  rig.fs.failSyncFolder = c.failSyncFolder;
  RunSmall(rig);

  EXPECT_GE(rig.fs.syncs, 1);
  // The folder is synced because the new name is an entry in it, not in the file. This happens
  // once in every row, also where the sync or the close of the file failed.
  EXPECT_EQ(rig.fs.syncedFolders, std::vector<std::string>{"/opt/trel/UploadData/4711/2003"});
  // The .dat name is given in all four rows. What a failure withholds is the question, the clear
  // command and the StoredDat outcome.
  EXPECT_EQ(rig.fs.files.count(kBase + ".dat"), 1u) << "renamed by the verdict";
  const bool sound = !c.failSync && !c.failClose && !c.failSyncFolder;
  const auto tail = After(rig.view.activity, "  File Verified ok - took 0 seconds");
  if (sound) {
    EXPECT_EQ(rig.view.questions, 1);
    EXPECT_EQ(tail, (std::vector<std::string>{"  File Verified ok - took 0 seconds",
                                              "TREL001 data cleared", "Closing comms port"}));
    EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::StoredDat);
  } else {
    EXPECT_EQ(rig.view.questions, 0);
    EXPECT_FALSE(rig.Wrote("@c1\r"));
    EXPECT_EQ(tail, (std::vector<std::string>{"  File Verified ok - took 0 seconds", kWriteError,
                                              "Closing comms port"}));
    EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::Other);
  }
}

INSTANTIATE_TEST_SUITE_P(Download, DownloadDurability,
                         ::testing::Values(DurabilityCase{"AllSucceed", false, false, false},
                                           DurabilityCase{"SyncFails", true, false, false},
                                           DurabilityCase{"CloseFails", false, true, false},
                                           DurabilityCase{"SyncFolderFails", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadRename, ExistingErrIsNeverReplaced) {
  Rig rig;
  // With the clock held still the new file gets the base name kBase, so it collides with the .err
  // file placed below.
  rig.msPerTick = 0;
  Bytes log = StatusLog(15);
  log[0] = 0x7F;
  rig.ScriptUnit(log);
  rig.fs.folders.insert("/opt/trel/UploadData/4711/2003");
  rig.fs.files[kBase + ".err"] = {9};
  rig.download.Start();
  rig.RunToEnd();
  EXPECT_EQ(rig.fs.files.at(kBase + ".err"), Bytes{9});
  EXPECT_EQ(rig.fs.files.count(kBase + ".tmp"), 1u);
  EXPECT_EQ(rig.view.questions, 0);
}

struct CreateCase {
  const char* name;
  bool existingTmp;
  bool foldersFail;
};

class DownloadCreateFails : public ::testing::TestWithParam<CreateCase> {};

// Creation must fail both when a .tmp of that name exists, since it may hold an earlier log, and
// when the folders cannot be made. The message names the file in either case.
TEST_P(DownloadCreateFails, RaisesAndRestsUntilCancelLeavingAnyFileAlone) {
  const CreateCase& c = GetParam();
  Rig rig;
  rig.msPerTick = 0;
  rig.ScriptUnit(StatusLog(15));
  if (c.existingTmp) {
    rig.fs.folders.insert("/opt/trel/UploadData/4711/2003");
    rig.fs.files[kBase + ".tmp"] = {5, 6};
  }
  rig.fs.failFolders = c.foldersFail;
  rig.download.Start();
  // Stops on entry to state 7, before its work is done, so that the next tick is the one that
  // raises.
  rig.TickUntilState(7);
  try {
    rig.Tick();
    FAIL() << "no error raised";
  } catch (const PlatformError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + kBase + ".tmp");
  }
  EXPECT_EQ(rig.view.activity.back(), "Getting log data");
  // The error leaves the tick with its guard still raised. That is what makes the 20 ticks below
  // do nothing, and Cancel is what gets the download moving again.
  EXPECT_EQ(rig.download.timerBusy, 1);
  for (int i = 0; i < 20; ++i) {
    rig.Tick();
  }
  EXPECT_EQ(rig.download.smState, 7);
  EXPECT_FALSE(rig.Wrote("@ld\r"));
  rig.download.Cancel();
  rig.RunToEnd();
  EXPECT_EQ(rig.view.activity.back(), "Closing comms port");
  if (c.existingTmp) {
    EXPECT_EQ(rig.fs.files.at(kBase + ".tmp"), (Bytes{5, 6}));
  } else {
    EXPECT_TRUE(rig.fs.files.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Download, DownloadCreateFails,
                         ::testing::Values(CreateCase{"TmpAlreadyThere", true, false},
                                           CreateCase{"FolderNotCreated", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a readable file there is no verdict, so the data keeps its .tmp name instead of becoming
// .dat or .err. The file must be closed even though the verification ended in an error.
TEST(DownloadVerify, UnreadableFileRaisesAndRestsUntilCancel) {
  Rig rig;
  rig.msPerTick = 0;
  rig.ScriptUnit(StatusLog(15));
  rig.fs.unreadable.insert(kBase + ".tmp");
  rig.download.Start();
  rig.TickUntilState(9);
  EXPECT_THROW(rig.Tick(), PlatformError);
  EXPECT_EQ(rig.fs.openFiles, 0);
  rig.Tick();
  EXPECT_EQ(rig.download.smState, 9);
  rig.download.Cancel();
  rig.RunToEnd();
  EXPECT_EQ(rig.fs.files.count(kBase + ".tmp"), 1u);
  EXPECT_EQ(rig.view.questions, 0);
}

TEST(DownloadClear, RefusedClearCommandIsReported) {
  Rig rig;
  rig.serial.refused.insert("@c1\r");
  RunSmall(rig);
  EXPECT_EQ(rig.view.questions, 1);
  EXPECT_TRUE(rig.Said("  Error: clear command not sent"));
  EXPECT_FALSE(rig.Said("TREL001 data cleared"));
  // Second from the end, because the lone CR that follows the clear command is echoed after it
  // even when the command was refused.
  EXPECT_EQ(rig.view.traffic.end()[-2], "> @c1") << "echoed though not sent";
}

struct CountCase {
  const char* name;
  std::int64_t announced;
  bool asked;
};

class DownloadAnnouncedCount : public ::testing::TestWithParam<CountCase> {};

// The two kinds of mismatch are treated differently. With 400 announced and 315 received, part of
// the log may still be in the unit, so it is not cleared. With 300 announced everything promised
// has arrived, so the mismatch is reported but the question is still asked.
TEST_P(DownloadAnnouncedCount, FewerBytesThanAnnouncedNeverClears) {
  const CountCase& c = GetParam();
  Rig rig;
  RunSmall(rig, c.announced);
  // The announced count has no say in the name: what did arrive is sound, so it becomes .dat even
  // when it is short.
  EXPECT_EQ(rig.fs.files.count(kBase + ".dat"), 1u);
  EXPECT_EQ(rig.view.questions, c.asked ? 1 : 0);
  EXPECT_EQ(rig.Wrote("@c1\r"), c.asked);
  const auto tail = After(rig.view.activity, "  File Verified ok - took 0 seconds");
  // Has to stop the test on failure, as tail[1] is read next.
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail[1], c.asked ? "TREL001 data cleared"
                             : "  Unit not cleared: fewer bytes received than announced");
  EXPECT_EQ(rig.Said("  MISSMATCH between expected bytes, and actual bytes:"), c.announced != 315);
  EXPECT_EQ(rig.download.Outcome(),
            c.asked ? DownloadOutcome::StoredDat : DownloadOutcome::ShortDat);
}

INSTANTIATE_TEST_SUITE_P(Download, DownloadAnnouncedCount,
                         ::testing::Values(CountCase{"AsAnnounced", 315, true},
                                           CountCase{"FewerThanAnnounced", 400, false},
                                           CountCase{"MoreThanAnnounced", 300, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trel
