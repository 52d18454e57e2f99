// SPDX-License-Identifier: MIT
// What ends a download that the unit or the disk will not let end well: a
// rename that fails, a dump that never stops, a line that never falls
// silent; and the exit status each end gives the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/download/download.h"
#include "tests/download/rig.h"

namespace trel {
namespace {

using testing::Bytes;
using testing::DumpOf;
using testing::kBase;
using testing::Rig;
using testing::StatusLog;

// Each test scripts a unit in a Rig, bends one thing, such as a file name already taken, a dump
// that runs on or a line that keeps chattering, and ticks until the download gives up or finishes.
// The results are read from the activity lines, the files left in the fake file system and the
// outcome. The limits are used by their constants, but the tables also hold plain numbers worked
// out from them, so a changed limit means changed rows too.
constexpr char kNotSilent[] = "  Error: unit does not fall silent";

// The found line is the first element of the result. If it is missing the result is empty, which
// fails the comparisons made with it.
std::vector<std::string> From(const std::vector<std::string>& lines, const std::string& first) {
  const auto it = std::find(lines.begin(), lines.end(), first);
  return it == lines.end() ? std::vector<std::string>{} : std::vector<std::string>(it, lines.end());
}

// Used where a message must appear exactly once or not at all.
long Count(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

struct RenameCase {
  const char* name;
  bool damaged;
};

class DownloadRenameFails : public ::testing::TestWithParam<RenameCase> {};

// The verdict on the data stands whatever happens to the rename, but the file then stays under
// .tmp. The user is told that name, and because the final name was not reached the unit is not
// cleared, even when the log is sound.
TEST_P(DownloadRenameFails, SaysWhereTheDataIsAndNeverClears) {
  const RenameCase& c = GetParam();
  const std::string ext = c.damaged ? ".err" : ".dat";
  Rig rig;
  rig.msPerTick = 0;  // the file is kBase, as the one already there
  Bytes log = StatusLog(15);
  if (c.damaged) {
    // Records are 21 bytes long (315 / 15), so this is the first byte of the second one.
    log[21] = 0x7F;
  }
  rig.ScriptUnit(log);
  rig.fs.folders.insert("/opt/trel/UploadData/4711/2003");
  rig.fs.files[kBase + ext] = {1, 2, 3};
  rig.download.Start();
  rig.RunToEnd();

  const std::string verdictLine =
      c.damaged ? "  Bad code detected" : "  File Verified ok - took 0 seconds";
  EXPECT_EQ(
      From(rig.view.activity, verdictLine),
      (std::vector<std::string>{
          verdictLine, "  Error: could not rename to " + ext + " - data kept in " + kBase + ".tmp",
          "Closing comms port"}));
  EXPECT_EQ(rig.fs.files.at(kBase + ext), (Bytes{1, 2, 3}));
  EXPECT_EQ(rig.fs.files.count(kBase + ".tmp"), 1u);
  EXPECT_EQ(rig.view.questions, 0);
  EXPECT_FALSE(rig.Wrote("@c1\r"));
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::Other);
}

INSTANTIATE_TEST_SUITE_P(Download, DownloadRenameFails,
                         ::testing::Values(RenameCase{"SoundDatExists", false},
                                           RenameCase{"DamagedErrExists", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One way a download can end, set up on a fresh rig.
struct EndCase {
  const char* name;
  // Runs after the sound log has been scripted, so it can replace the script, remove single
  // replies or set faults in the fakes.
  std::function<void(Rig&)> arrange;
  int exitStatus;
  int cancelInState = -1;  // Cancel once the download is in this state
};

class DownloadExitStatus : public ::testing::TestWithParam<EndCase> {};

TEST_P(DownloadExitStatus, ZeroOnlyForTheWholeLogStoredAsDat) {
  Rig rig;
  rig.msPerTick = 0;
  rig.ScriptUnit(StatusLog(15));
  GetParam().arrange(rig);
  rig.download.Start();
  if (GetParam().cancelInState >= 0) {
    rig.TickUntilState(GetParam().cancelInState);
    rig.download.Cancel();
  }
  rig.RunToEnd();
  ASSERT_FALSE(rig.download.Running());
  EXPECT_EQ(ExitStatusOf(rig.download.Outcome()), GetParam().exitStatus);
}

// Status 0 depends on the log being whole and stored, not on the unit being cleared, so answering
// no still gives 0. A .dat alone is not enough either: FewerThanAnnounced and NotDurable both
// leave one and give 2. DumpCutShort keeps 300 characters of dump text, not 300 bytes of log. The
// last row arranges nothing and cancels in state 8 instead.
INSTANTIATE_TEST_SUITE_P(
    Download, DownloadExitStatus,
    ::testing::Values(
        EndCase{"WholeLog", [](Rig&) {}, 0},
        EndCase{"AnsweredNo", [](Rig& r) { r.view.answer = false; }, 0},
        EndCase{"MoreThanAnnounced", [](Rig& r) { r.ScriptUnit(StatusLog(15), 300); }, 0},
        EndCase{"FewerThanAnnounced", [](Rig& r) { r.ScriptUnit(StatusLog(15), 400); }, 2},
        EndCase{"DatNameTaken",
                [](Rig& r) {
                  r.fs.folders.insert("/opt/trel/UploadData/4711/2003");
                  r.fs.files[kBase + ".dat"] = {1};
                },
                2},
        EndCase{"Damaged",
                [](Rig& r) {
                  Bytes log = StatusLog(15);
                  log[0] = 0x7F;
                  r.ScriptUnit(log);
                },
                2},
        EndCase{"DumpCutShort",
                [](Rig& r) { r.replies["@ld\r"] = DumpOf(StatusLog(15), false).substr(0, 300); },
                2},
        EndCase{"NoStats", [](Rig& r) { r.replies.erase("@ls\r"); }, 2},
        EndCase{"NoData", [](Rig& r) { r.ScriptUnit({}); }, 2},
        EndCase{"NoIdentifier", [](Rig& r) { r.replies.erase(".cd 1 ta\r"); }, 2},
        EndCase{"NotDurable", [](Rig& r) { r.fs.failSync = true; }, 2},
        EndCase{"CancelledInTransfer", [](Rig&) {}, 2, 8}),
    [](const auto& info) { return std::string(info.param.name); });

struct SurplusCase {
  const char* name;
  std::uint32_t extra;  // bytes the dump holds beyond the announced count
  bool aborted;
  std::uint32_t received;  // bytes taken when it ends
};

class DownloadSurplus : public ::testing::TestWithParam<SurplusCase> {};

TEST_P(DownloadSurplus, DumpPastTheCapAborts) {
  const SurplusCase& c = GetParam();
  constexpr std::uint32_t kAnnounced = 315;
  Bytes log = StatusLog(3200);  // 67,200 bytes
  // Always cuts and never pads: the largest row needs 315 + 65,536 + 1,000 = 66,851 bytes of the
  // 67,200 there are.
  log.resize(kAnnounced + c.extra);
  Rig rig;
  rig.msPerTick = 0;
  rig.bytesPerTick = 4000;
  rig.ScriptUnit(log, kAnnounced);
  rig.download.Start();
  rig.RunToEnd();

  EXPECT_EQ(rig.Said("  Error: unit sent more data than announced"), c.aborted);
  EXPECT_EQ(rig.Said("  Error in data stream aborting"), c.aborted);
  // The line that crosses the cap is still counted, because the total is compared after a line is
  // taken. With 16 bytes to a line, 4,115 lines make 65,840. A last line of 11 bytes ends exactly
  // at 65,851 and passes, one of 12 goes over, and a full one gives 65,856.
  EXPECT_EQ(rig.download.bytesReceived, c.received);
  if (c.aborted) {
    EXPECT_EQ(rig.fs.files.count(kBase + ".tmp"), 1u);
    EXPECT_EQ(rig.view.questions, 0);
    EXPECT_EQ(From(rig.view.activity, "  Error: unit sent more data than announced").size(), 3u);
  } else {
    EXPECT_EQ(rig.fs.files.count(kBase + ".dat"), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Download, DownloadSurplus,
    ::testing::Values(SurplusCase{"AtTheCap", kSurplusBytesCap, false, 65851},
                      SurplusCase{"OneBytePastTheCap", kSurplusBytesCap + 1, true, 65852},
                      // Stopped at the first whole line past 315 + 65,536.
                      SurplusCase{"FarPastTheCap", kSurplusBytesCap + 1000, true, 65856}),
    [](const auto& info) { return std::string(info.param.name); });

// A unit that chatters (a line every tick) from the moment the download
// enters `state`, for `chatterTicks` ticks (-1: for ever).
struct ChatterCase {
  const char* name;
  int state;
  int chatterTicks;
  int next;  // the state once quiet, when it came in time
  // Not a digit at the start and no byte count, so neither the identifier nor the stats can be
  // read from it. The transfer row sends empty lines instead, as text that is no dump line would
  // abort at once.
  std::string chatter = "-- link check --\r\n";
};

class DownloadChatter : public ::testing::TestWithParam<ChatterCase> {};

TEST_P(DownloadChatter, WaitingStateGivesUpAfter600TicksWithoutQuiet) {
  const ChatterCase& c = GetParam();
  Rig rig;
  rig.msPerTick = 0;
  rig.ScriptUnit(StatusLog(15));
  if (c.state == 5) {
    // With an identifier to read, state 5 would be left long before the cap.
    rig.replies.erase(".cd 1 ta\r");
  }
  if (c.state == 8) {
    // No dump line may arrive, since the wait under test is the one without data.
    rig.replies["@ld\r"] = "";
  }
  rig.download.Start();
  rig.TickUntilState(c.state);
  ASSERT_EQ(rig.download.smState, c.state);
  int ticks = 0;
  while (rig.download.smState == c.state && ticks < 10000) {
    if (c.chatterTicks < 0 || ticks < c.chatterTicks) {
      rig.Receive(c.chatter);
    }
    rig.Tick();
    ++ticks;
  }
  // Quiet takes one silent tick more than kQuietTicks, so reaching the cap in this sum is already
  // too late. After 589 ticks of chatter, 11 silent ones end on tick 600 and still count; after
  // 590 the cap comes first.
  const bool gaveUp = c.chatterTicks < 0 || c.chatterTicks + kQuietTicks >= kSilenceWaitCapTicks;
  EXPECT_LE(ticks, kSilenceWaitCapTicks);
  if (gaveUp) {
    EXPECT_EQ(ticks, kSilenceWaitCapTicks);
    // Giving up leads to state 10 from every waiting state, whatever `next` says.
    EXPECT_EQ(rig.download.smState, 10);
  } else {
    EXPECT_EQ(rig.download.smState, c.next);
  }
  // After a give-up the chatter goes on through the closing states, which
  // end all the same.
  for (int i = 0; gaveUp && i < 5 && rig.download.Running(); ++i) {
    rig.Receive(c.chatter);
    rig.Tick();
  }
  rig.RunToEnd();
  EXPECT_FALSE(rig.download.Running());
  EXPECT_EQ(Count(rig.view.activity, kNotSilent), gaveUp ? 1 : 0);
  EXPECT_EQ(rig.view.activity.back(), "Closing comms port");
  if (gaveUp) {
    EXPECT_EQ(rig.view.questions, 0);
    EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::Other);
  }
}

// The identifier rows end in state 10 whether quiet comes in time or not, because no identifier
// was read. Only the count of kNotSilent lines tells the two apart: quiet in time is reported as a
// missing identifier, not as a unit that keeps talking.
INSTANTIATE_TEST_SUITE_P(
    Download, DownloadChatter,
    ::testing::Values(ChatterCase{"SetUpDrainForEver", 1, -1, 2},
                      ChatterCase{"SetUpDrainQuietAtTheLastTick", 1, 589, 2},
                      ChatterCase{"SetUpDrainQuietOneTickLate", 1, 590, 2},
                      ChatterCase{"StatsForEver", 3, -1, 4},
                      ChatterCase{"StatsQuietAtTheLastTick", 3, 589, 4},
                      ChatterCase{"IdentifierForEver", 5, -1, 10},
                      ChatterCase{"IdentifierQuietAtTheLastTick", 5, 589, 10},
                      ChatterCase{"IdentifierDrainForEver", 6, -1, 7},
                      ChatterCase{"IdentifierDrainQuietAtTheLastTick", 6, 589, 7},
                      ChatterCase{"TransferEmptyLinesForEver", 8, -1, 9, "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The cap limits waiting without data, not the length of a transfer. The first check makes sure
// that the run really lasts more than three times the cap, without which the others would prove
// nothing.
TEST(DownloadChatter, TransferWithDataIsNeverCutByTheCap) {
  Rig rig;
  rig.msPerTick = 0;
  rig.bytesPerTick = 20;  // far below the line rate: a long transfer
  rig.ScriptUnit(StatusLog(600));
  rig.download.Start();
  const int ticks = rig.RunToEnd();
  EXPECT_GT(ticks, 3 * kSilenceWaitCapTicks);
  EXPECT_FALSE(rig.Said(kNotSilent));
  EXPECT_EQ(rig.download.Outcome(), DownloadOutcome::StoredDat);
}

// A failure reported before Start is not shown and does not use up the one message of the next
// download. Of two failures during the download only the first is shown, with its newline escaped
// so that it cannot break the line.
TEST(DownloadSerialFailed, SaidOnceWithTheReasonShownSafely) {
  Rig rig;
  rig.ScriptUnit(StatusLog(15));
  rig.download.SerialFailed("before any download");
  rig.download.Start();
  rig.TickUntilState(8);
  rig.download.SerialFailed("Input/output error\n");
  rig.download.SerialFailed("again");
  EXPECT_EQ(rig.view.activity.back(), "  Error: serial port failed (Input/output error\\x0A)");
  EXPECT_EQ(Count(rig.view.activity, "  Error: serial port failed (again)"), 0);
  EXPECT_FALSE(rig.Said("  Error: serial port failed (before any download)"));
}

}  // namespace
}  // namespace trel
