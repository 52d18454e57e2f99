// SPDX-License-Identifier: MIT
// Whole downloads through the window against the simulator: a real
// pseudo-terminal, the real QSerialPort and the real 100 ms timer. Each run
// waits out the download's quiet times (about 8-10 s).
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "platform/gui/port_combo_box.h"
#include "tests/app/script_dialogs.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace trel {
namespace {

// Drives whole downloads through TfrmMain, with a simulated unit running as a child process at the
// other end of the port. StartUnit launches the unit and learns its port name, Start puts that
// name into the window and clicks butCom1, and WaitFinished runs the event loop until that button
// is enabled again. The tests then check the activity memo, the files under root and the commands
// the unit recorded. StartUnit has to come before Start, and UnitFinished before Recorded, so that
// the record is complete when it is read.
constexpr int kDownloadDeadlineMs = 60000;

QStringList Lines(const QPlainTextEdit& memo) { return memo.toPlainText().split(u'\n'); }

// Runs the event loop until `done` holds or the deadline passes.
bool RunUntil(const std::function<bool()>& done, int deadlineMs) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) {
      loop.quit();
    }
  });
  // The loop is the context object, so a deadline still pending when `done` holds is dropped
  // together with the loop.
  QTimer::singleShot(deadlineMs, &loop, &QEventLoop::quit);
  poll.start(20);
  loop.exec();
  // Asked once more, so a condition met right at the deadline still counts and a plain timeout
  // gives false.
  return done();
}

class WindowE2eTest : public ::testing::Test {
 protected:
  // Starts the simulated unit; its first line of output names the port.
  void StartUnit(const QStringList& options) {
    std::vector<std::string> argv = {TRELHARVO_CLI,
                                     "simulate",
                                     "--unit-id",
                                     "4711",
                                     "--once",
                                     "--record",
                                     recordPath().toStdString()};
    for (const QString& option : options) {
      argv.push_back(option.toStdString());
    }
    const std::string out = work.filePath("unit.out").toStdString();
    unit.emplace(argv, out, work.filePath("unit.err").toStdString());
    std::string text;
    // The output file may hold half a line at first; only the line break shows that the port name
    // is complete.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          text = test::ReadText(out);
          return text.find('\n') != std::string::npos;
        },
        std::chrono::seconds(10)))
        << "no port from the simulator";
    port = QString::fromStdString(text.substr(0, text.find('\n'))).trimmed();
    ASSERT_FALSE(port.isEmpty());
  }
  void TearDown() override {
    // unitCode is set once the unit was seen to end, so only a unit not yet known to have ended
    // gets the signal. A test that started none has nothing to stop.
    if (unit && !unitCode) {
      unit->Signal(SIGTERM);
      unit->Wait(std::chrono::seconds(5));  // else it is killed
    }
  }
  // Whether the unit has ended (it does after the download's closing command).
  bool UnitFinished() {
    if (!unitCode) {
      // Kept for later calls and for TearDown. After a timeout it stays empty, and TearDown then
      // stops the unit.
      unitCode = unit->Wait(std::chrono::seconds(10));
    }
    return unitCode.has_value();
  }
  QString recordPath() const { return work.filePath("commands.txt"); }
  QStringList Recorded() const {
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly)) {
      return {};
    }
    // Without SkipEmptyParts a closing line break would add an empty entry.
    return QString::fromLatin1(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  QStringList DataFiles() const {
    QStringList names;
    QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      names << it.next();
    }
    return names;
  }
  void Start() {
    form.show();
    form.ComboBoxPort->setEditText(port);
    form.butCom1->click();
    ASSERT_TRUE(dialogs.calls.empty()) << dialogs.calls.front().text.toStdString();
    // The disabled button marks a running download. Were it still enabled here, WaitFinished would
    // take the download as ended at its first poll.
    ASSERT_FALSE(form.butCom1->isEnabled());
  }
  bool WaitFinished() {
    return RunUntil([this] { return form.butCom1->isEnabled(); }, kDownloadDeadlineMs);
  }

  QTemporaryDir root;
  QTemporaryDir work;
  std::optional<test::Process> unit;
  std::optional<int> unitCode;
  QString port;
  testing::ScriptDialogs dialogs;
  // Declared last because it is built from dialogs and root's path, and members are built in the
  // order of their declaration. It is also destroyed first, while both still exist.
  TfrmMain form{dialogs, root.path().toStdString()};
};

TEST_F(WindowE2eTest, DownloadAnsweredYes) {
  StartUnit({"--bytes", "1024", "--pace", "19200"});
  bool asked = false;
  dialogs.whileOpen = [&](const testing::DialogCall& call) {
    if (call.kind != "question") {
      return;
    }
    // The question waits in a nested event loop; the download stands still
    // meanwhile (Qt does not deliver the timer again while its tick runs,
    // and a nested tick would end at the re-entrancy guard).
    asked = true;
    const auto state = form.download()->smState;
    const auto idle = form.download()->idleTicks;
    QEventLoop nested;
    // 350 ms spans at least three periods of the 100 ms timer, so a tick that got through would
    // show in the state or in idleTicks.
    QTimer::singleShot(350, &nested, &QEventLoop::quit);
    nested.exec();
    EXPECT_EQ(form.download()->smState, state);
    EXPECT_EQ(form.download()->idleTicks, idle);
    EXPECT_TRUE(form.Comm32_1->IsOpen());
  };
  dialogs.answers = {true};
  Start();
  ASSERT_TRUE(WaitFinished());

  EXPECT_TRUE(asked);
  const QStringList act = Lines(*form.mmoAct);
  const QStringList head = act.mid(0, 7);
  EXPECT_EQ(head, QStringList({"Opening comms port", "Getting download stats.",
                               "  Bytes to Grab: 1024", "  Estimated time: 0 minutes 2 seconds",
                               "Getting Trel ID", "  Unit ID:4711", "Getting log data"}))
      << act.join(u'|').toStdString();
  // Entries 0 to 9 and the last two are read below; with 12 lines or more these do not overlap and
  // no index runs past the end.
  ASSERT_GE(act.size(), 12) << act.join(u'|').toStdString();
  EXPECT_TRUE(act[7].startsWith("  Writing data to:" + root.path() + "/UploadData/4711/"));
  EXPECT_TRUE(act[8].startsWith("  Recieved 1024 in 0 minutes "));
  EXPECT_TRUE(act[9].startsWith("Verify data from "));
  EXPECT_EQ(act[act.size() - 2], "TREL001 data cleared");
  EXPECT_EQ(act.back(), "Closing comms port");

  const QStringList files = DataFiles();
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(files[0].endsWith(".dat"));
  // The 18 characters cut off are the label up to and including its colon. What remains is the
  // full path without the extension.
  EXPECT_EQ(files[0], act[7].mid(18) + ".dat");
  // 268 + 5 * 235 = 1443 bytes on disk for the 1024 bytes downloaded.
  EXPECT_EQ(QFileInfo(files[0]).size(), 268 + 5 * (4 + 231));

  EXPECT_TRUE(form.butCom1->isEnabled());
  EXPECT_FALSE(form.butCancel->isEnabled());
  EXPECT_FALSE(form.timSM->isActive());
  EXPECT_FALSE(form.Comm32_1->IsOpen());
  EXPECT_EQ(form.prgBarDone->value(), 1024);
  ASSERT_TRUE(UnitFinished());
  EXPECT_TRUE(Recorded().contains("@c1")) << Recorded().join(u'|').toStdString();
}

TEST_F(WindowE2eTest, CancelDuringTheTransfer) {
  StartUnit({"--bytes", "65536", "--pace", "19200"});
  Start();
  // 512 of 65536 bytes have come in, so the click lands in the middle of the transfer and not
  // before it or after its end.
  ASSERT_TRUE(RunUntil([this] { return form.download()->bytesReceived >= 512; }, 30000));
  form.butCancel->click();
  ASSERT_TRUE(WaitFinished());
  const QStringList act = Lines(*form.mmoAct);
  EXPECT_EQ(act.back(), "Closing comms port");
  EXPECT_FALSE(act.contains("TREL001 data cleared"));
  const QStringList files = DataFiles();
  ASSERT_EQ(files.size(), 1);
  // A cancelled download leaves its one file under the .tmp name; the completed one above ends as
  // .dat.
  EXPECT_TRUE(files[0].endsWith(".tmp"));
  EXPECT_FALSE(form.Comm32_1->IsOpen());
  EXPECT_TRUE(dialogs.calls.empty());
  ASSERT_TRUE(UnitFinished());
  // The completed download sends this command to the unit; a cancelled one must not.
  EXPECT_FALSE(Recorded().contains("@c1"));
}

}  // namespace
}  // namespace trel
