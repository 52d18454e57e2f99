// SPDX-License-Identifier: MIT
// Downloads through the window's own handlers: Start opens a real
// pseudo-terminal, the test feeds the unit's replies through
// Comm32_1ReceiveData and runs the ticks by calling timSMTimer, so the
// nested loop of a box is played by the dialogs double.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "platform/gui/port_combo_box.h"
#include "tests/app/script_dialogs.h"
#include "tests/support/pty.h"
#include "tools/generator/generator.h"

namespace trel {
namespace {

// The far end of a pseudo-terminal: the window opens the near end.
class PtyPeer {
 public:
  [[nodiscard]] std::string path() const { return pty_.Path(); }
  // The far end goes away, as a unit unplugged.
  void HangUp() { pty_.CloseMaster(); }
  // Everything the window has sent so far.
  std::string Received() {
    // ReadAvailable hands over only what has arrived since the last read, so the pieces are joined
    // here. A test can then search the whole conversation however often it has asked before.
    received_ += pty_.ReadAvailable();
    return received_;
  }

 private:
  test::Pty pty_;
  std::string received_;
};

// `digits` is the least width, filled with zeros on the left: Hex(16, 4) gives "0010" and Hex(10,
// 2) gives "0a". Letters come out in lower case.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// The unit's "@ld" dump of a log: lines of 16 bytes, then an empty line.
std::string DumpOf(const gen::Bytes& log) {
  std::string dump;
  for (std::size_t at = 0; at < log.size(); at += 16) {
    // A row is 56 characters: 4 of address, " |", 16 times two digits and a separator (48), then
    // "\r\n". A 512-byte log thus makes 32 rows, 1792 characters, and 1794 with the closing empty
    // line. Tests that feed part of a dump cut it by these sizes.
    std::string line = Hex(static_cast<unsigned>(at), 4) + " |";
    for (std::size_t k = 0; k < 16; ++k) {
      // Past the end of the log two blanks stand in for a byte, so a short last row keeps its
      // columns and its length. The separator after bytes 3, 7, 11 and 15 is a bar, otherwise a
      // blank.
      line += at + k < log.size() ? Hex(log[at + k], 2) : "  ";
      line += k % 4 == 3 ? '|' : ' ';
    }
    dump += line + "\r\n";
  }
  return dump + "\r\n";
}

// An empty memo still gives one empty string, because the split keeps empty parts, so back() on
// the result is valid even before anything was logged.
std::vector<std::string> Lines(const QPlainTextEdit& memo) {
  std::vector<std::string> lines;
  for (const QString& line : memo.toPlainText().split(u'\n')) {
    lines.push_back(line.toStdString());
  }
  return lines;
}

// Leaves SetUp with a download just started on the pseudo-terminal; the tests then alternate Feed
// and ticks. The assertions in SetUp are fatal, so a port that did not open stops the test before
// its body runs.
class WindowDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(peer.path().empty());
    form.ComboBoxPort->setEditText(QString::fromStdString(peer.path()));
    form.butCom1->click();
    ASSERT_TRUE(dialogs.calls.empty()) << dialogs.calls.front().text.toStdString();
    ASSERT_TRUE(form.Comm32_1->IsOpen());
    ASSERT_FALSE(form.butCom1->isEnabled());
    ASSERT_TRUE(form.butCancel->isEnabled());
    ASSERT_TRUE(form.timSM->isActive());
  }

  // The length goes over as 16 bits, so one call can carry at most 65535 bytes. The full dump of
  // the 512-byte log, 1794 characters, fits in one.
  void Feed(const std::string& bytes) {
    form.Comm32_1ReceiveData(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             static_cast<std::uint16_t>(bytes.size()));
  }
  // Ticks until the download reaches `state` (at most `limit` ticks).
  void TickUntil(int state, int limit = 60) {
    // The state is looked at before each tick: if it is there already no tick runs, and on return
    // the work of the wanted state's own next tick is still to come. A state entered and left
    // within one tick would go unseen.
    for (int i = 0; i < limit && form.download()->smState != state; ++i) {
      form.timSMTimer();
    }
    // A fatal assertion returns from this helper only; the calling test records the failure and
    // carries on with its next line.
    ASSERT_EQ(form.download()->smState, state);
  }
  // From Start to the transfer loop, with a unit that holds `log`.
  void RunUpToTransfer(const gen::Bytes& log) {
    // The replies are tied to the states: 3 takes the line with the byte count, 5 the identifier,
    // and 8 is the transfer loop. The blank after 4711 matters, since without it the identifier's
    // tick ends in an error box.
    TickUntil(3);
    Feed("Bytes: " + std::to_string(log.size()) + ", Recs : 3\r\n");
    TickUntil(5);
    Feed("OK\r\n4711 TA\r\n");
    TickUntil(8);
  }
  // Searches below `folder` but gives names relative to `root`. The iterator promises no order, so
  // callers check that there is exactly one file before they look at its name.
  std::vector<std::string> FilesIn(const QString& folder) {
    std::vector<std::string> names;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      names.push_back(QDir(root.path()).relativeFilePath(it.next()).toStdString());
    }
    return names;
  }
  // The port's closing must be the last thing logged, so a line added after it fails here too. The
  // checks are not fatal, so one run shows every control left in the wrong state.
  void ExpectIdle() {
    EXPECT_TRUE(form.butCom1->isEnabled());
    EXPECT_FALSE(form.butCancel->isEnabled());
    EXPECT_FALSE(form.timSM->isActive());
    EXPECT_FALSE(form.Comm32_1->IsOpen());
    EXPECT_EQ(Lines(*form.mmoAct).back(), "Closing comms port");
  }

  // Order matters: `form` is built from `dialogs` and the path of `root`, so both must be declared
  // before it. Members are destroyed in reverse, so the window goes before the dialogs and the
  // folder it uses.
  PtyPeer peer;
  QTemporaryDir root;
  testing::ScriptDialogs dialogs;
  TfrmMain form{dialogs, root.path().toStdString()};
  gen::Bytes log = gen::SoundLog(7, 512);
};

TEST_F(WindowDownloadTest, WholeDownloadAnsweredYes) {
  dialogs.answers = {true};
  RunUpToTransfer(log);
  // The maximum comes from the "Bytes:" reply, before any of the dump has been fed.
  EXPECT_EQ(form.prgBarDone->maximum(), 512);
  Feed(DumpOf(log));
  TickUntil(0, 80);

  const std::vector<std::string> act = Lines(*form.mmoAct);
  const std::string base = root.path().toStdString() + "/UploadData/4711/";
  ASSERT_GE(act.size(), 12u);
  EXPECT_EQ(act[0], "Opening comms port");
  EXPECT_EQ(act[1], "Getting download stats.");
  EXPECT_EQ(act[2], "  Bytes to Grab: 512");
  EXPECT_EQ(act[3], "  Estimated time: 0 minutes 1 seconds");
  EXPECT_EQ(act[4], "Getting Trel ID");
  EXPECT_EQ(act[5], "  Unit ID:4711");
  EXPECT_EQ(act[6], "Getting log data");
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // line is left open.
  EXPECT_EQ(act[7].rfind("  Writing data to:" + base, 0), 0u) << act[7];
  EXPECT_EQ(act[8].rfind("  Recieved 512 in 0 minutes ", 0), 0u) << act[8];
  // 18 is the length of "  Writing data to:", so substr leaves the bare path. The memo names the
  // file without ".tmp" while writing, but the verify step reads it under the ".tmp" name.
  EXPECT_EQ(act[9].rfind("Verify data from " + act[7].substr(18) + ".tmp", 0), 0u) << act[9];
  EXPECT_EQ(act[act.size() - 2], "TREL001 data cleared");
  ExpectIdle();

  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "question");
  EXPECT_EQ(dialogs.calls[0].title, "Clear Trel Data");
  EXPECT_EQ(dialogs.calls[0].text, "Data successfully acquired\r\nClear data in Trel unit?");
  EXPECT_EQ(dialogs.calls[0].icon, MessageIcon::Question);
  EXPECT_EQ(form.prgBarDone->value(), 512);

  const std::vector<std::string> files = FilesIn(root.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(files[0].size() - 4), ".dat");
  const std::string sent = peer.Received();
  // Commands end in "\r". The second one after "@c1" is an empty command of its own, sent as the
  // download closes; the traffic memo shows it below as the last bare "> ".
  EXPECT_NE(sent.find("@o 0\r@om 0\r.d d msk 0\r@ls\r.cd 1 ta\r@ld\r@c1\r\r"), std::string::npos)
      << sent;
  // The traffic memo echoes both ways.
  const QString traffic = form.mmoComms->toPlainText();
  EXPECT_TRUE(traffic.startsWith("> @o 0\n> @om 0\n> .d d msk 0\n> @ls\n< Bytes: 512"));
  EXPECT_TRUE(traffic.endsWith("\n< \n> @c1\n> ")) << traffic.toStdString();
}

TEST_F(WindowDownloadTest, CancelWhileTheQuestionIsOpen) {
  dialogs.answers = {true};
  int nestedTicks = 0;
  // Runs inside the tick that opens the question, so the timSMTimer calls in here are nested in
  // that one, as they would be in a real box's event loop.
  dialogs.whileOpen = [&](const testing::DialogCall& call) {
    if (call.kind != "question") {
      return;
    }
    // Ticks that fall due while the box waits change nothing...
    const std::int32_t idle = form.download()->idleTicks;
    form.timSMTimer();
    EXPECT_EQ(form.download()->smState, 9);
    EXPECT_EQ(form.download()->idleTicks, idle);
    // ...until Cancel, whose closing steps then run.
    form.butCancel->click();
    // The cap of 5 makes a download that never stops fail the count below instead of hanging the
    // test. Two ticks are expected: Cancel sets state 10, the first tick moves to 11 and the
    // second ends in idle.
    while (form.download()->Running() && nestedTicks < 5) {
      form.timSMTimer();
      ++nestedTicks;
    }
  };
  RunUpToTransfer(log);
  Feed(DumpOf(log));
  TickUntil(9, 80);
  // TickUntil stopped on reaching 9, so it is this tick that opens the question, and it returns
  // only after the nested ticks have closed the port.
  form.timSMTimer();
  EXPECT_EQ(nestedTicks, 2);
  EXPECT_TRUE(dialogs.withdrawn);
  const std::vector<std::string> act = Lines(*form.mmoAct);
  for (const std::string& line : act) {
    EXPECT_NE(line, "TREL001 data cleared");
  }
  ExpectIdle();
  // A Yes is queued in `answers`, yet the cancelled download must not send the clear command: the
  // data stays in the unit.
  EXPECT_EQ(peer.Received().find("@c1"), std::string::npos);
  // Later ticks find nothing to do.
  form.timSMTimer();
  EXPECT_EQ(Lines(*form.mmoAct).size(), act.size());
}

TEST_F(WindowDownloadTest, CancelDuringTheTransferKeepsTheTmpFile) {
  RunUpToTransfer(log);
  const std::string dump = DumpOf(log);
  // Half of 1794 is 897 characters: 16 whole rows of 56 and the first character of the 17th, so
  // Cancel comes with a row incomplete.
  Feed(dump.substr(0, dump.size() / 2));
  form.timSMTimer();
  EXPECT_GT(form.prgBarDone->value(), 0);
  form.butCancel->click();
  form.timSMTimer();
  EXPECT_EQ(form.download()->smState, 11);
  form.timSMTimer();
  ExpectIdle();
  const std::vector<std::string> files = FilesIn(root.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(files[0].size() - 4), ".tmp");
  EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(WindowDownloadTest, ErrorInATickRestsUntilCancel) {
  TickUntil(3);
  Feed("Bytes: 512, Recs : 3\r\n");
  TickUntil(5);
  Feed("4711\r\n");  // no blank after the identifier
  form.timSMTimer();
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "error");
  EXPECT_EQ(dialogs.calls[0].text, "'' is not a valid integer value.");
  const std::size_t lines = Lines(*form.mmoAct).size();
  // Further ticks must neither repeat the box nor log more; the state stays at 5 with the port
  // open until Cancel closes it in the usual two ticks.
  for (int i = 0; i < 50; ++i) {
    form.timSMTimer();
  }
  EXPECT_EQ(form.download()->smState, 5);
  EXPECT_EQ(Lines(*form.mmoAct).size(), lines);
  EXPECT_EQ(dialogs.calls.size(), 1u);
  EXPECT_TRUE(form.Comm32_1->IsOpen());
  EXPECT_TRUE(form.butCancel->isEnabled());
  form.butCancel->click();
  form.timSMTimer();
  form.timSMTimer();
  ExpectIdle();
}

TEST_F(WindowDownloadTest, DataFileThatCannotBeCreated) {
  // "UploadData" is a file, so no folder can be made below it.
  QFile blocker(root.filePath("UploadData"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  TickUntil(3);
  Feed("Bytes: 512, Recs : 3\r\n");
  TickUntil(5);
  Feed("4711 TA\r\n");
  TickUntil(7);
  // State 7 creates the file. CreateFolders ignores a failed mkdir, so the blocked folder only
  // shows when the file itself is opened, with the system's reason at the end of the text.
  form.timSMTimer();
  ASSERT_EQ(dialogs.calls.size(), 1u);
  const QString text = dialogs.calls[0].text;
  EXPECT_TRUE(text.startsWith("Cannot create file " + root.path() + "/UploadData/4711/"))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith(".tmp: Not a directory.")) << text.toStdString();
  EXPECT_EQ(Lines(*form.mmoAct).back(), "Getting log data");
  form.butCancel->click();
  form.timSMTimer();
  form.timSMTimer();
  ExpectIdle();
}

// A plain TEST, because the fixture's SetUp insists that the port opens. `holder` has to stay open
// until Start has been clicked.
TEST(WindowStartTest, PortHeldByAnotherProgramNamesTheCause) {
  PtyPeer peer;
  ASSERT_FALSE(peer.path().empty());
  TComm32 holder;
  holder.CommPort = QString::fromStdString(peer.path());
  ASSERT_TRUE(holder.OpenPort());
  QTemporaryDir root;
  testing::ScriptDialogs dialogs;
  TfrmMain form(dialogs, root.path().toStdString());
  form.ComboBoxPort->setEditText(QString::fromStdString(peer.path()));
  form.butCom1->click();
  ASSERT_EQ(dialogs.calls.size(), 1u);
  const QStringList lines = dialogs.calls[0].text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 2) << dialogs.calls[0].text.toStdString();
  EXPECT_EQ(lines[0], "Error opening com port.");
  EXPECT_TRUE(lines[1].contains("in use by another program")) << lines[1].toStdString();
  EXPECT_TRUE(form.butCom1->isEnabled());
  EXPECT_FALSE(form.timSM->isActive());
}

struct CloseCase {
  const char* name;
  std::deque<bool> answers;  // none: the box's default
  bool quits;
};

class WindowCloseWhileDownloading : public WindowDownloadTest,
                                    public ::testing::WithParamInterface<CloseCase> {};

TEST_P(WindowCloseWhileDownloading, AsksAndOnYesCancelsThenQuits) {
  form.show();
  RunUpToTransfer(log);
  // 304 characters are five rows of 56 plus 24 of the sixth, enough for bytesReceived to rise
  // while the transfer is far from done.
  Feed(DumpOf(log).substr(0, 4 * 76));
  form.timSMTimer();
  ASSERT_GT(form.download()->bytesReceived, 0u);
  dialogs.answers = GetParam().answers;
  form.close();

  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "question");
  EXPECT_EQ(dialogs.calls[0].title, ApplicationTitle());
  EXPECT_EQ(dialogs.calls[0].text, "A download is running. Stop it and quit?");
  EXPECT_EQ(dialogs.calls[0].icon, MessageIcon::Question);
  EXPECT_TRUE(form.isVisible()) << "nothing closes before the port is closed";
  if (!GetParam().quits) {
    EXPECT_EQ(form.download()->smState, 8);
    EXPECT_TRUE(form.Comm32_1->IsOpen());
    return;
  }
  EXPECT_EQ(form.download()->smState, 10);
  form.timSMTimer();
  form.timSMTimer();
  // The window is checked only after pending events have run, so a close that was posted rather
  // than made directly has taken effect.
  QCoreApplication::processEvents();
  EXPECT_FALSE(form.isVisible());
  ExpectIdle();
  const std::vector<std::string> files = FilesIn(root.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(files[0].size() - 4), ".tmp");
  const std::string sent = peer.Received();
  // The five characters are "@ld" with its own "\r" and then the lone "\r" of the empty command.
  EXPECT_EQ(sent.substr(sent.size() - 5), "@ld\r\r") << "the closing empty command went out";
  EXPECT_EQ(dialogs.calls.size(), 1u) << "asked once";
}

INSTANTIATE_TEST_SUITE_P(Answers, WindowCloseWhileDownloading,
                         ::testing::Values(CloseCase{"Yes", {true}, true},
                                           CloseCase{"No", {false}, false},
                                           CloseCase{"DefaultIsNo", {}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowDownloadTest, EscIsCancelWhileADownloadRuns) {
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  RunUpToTransfer(log);
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(form.download()->smState, 10);
  form.timSMTimer();
  form.timSMTimer();
  ExpectIdle();
  QTest::keyClick(&form, Qt::Key_Escape);  // idle: nothing to cancel
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(WindowDownloadTest, SerialPortFailingMidDownloadIsSaidInTheMemo) {
  RunUpToTransfer(log);
  peer.HangUp();
  // qWaitFor runs the event loop while it waits, which lets the window notice the hang-up; it
  // gives up after 5 seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Comm32_1->IsOpen(); }, 5000));
  const std::vector<std::string> act = Lines(*form.mmoAct);
  ASSERT_EQ(act.back().rfind("  Error: serial port failed (", 0), 0u) << act.back();
  EXPECT_EQ(act.back().back(), ')');
  // The quiet rules end it: silence after "@ld" with no line completes empty.
  TickUntil(0, 80);
  ExpectIdle();
}

}  // namespace
}  // namespace trel
