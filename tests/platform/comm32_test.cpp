// SPDX-License-Identifier: MIT
// TComm32 on a real pseudo-terminal: opening and closing, the error texts,
// writing, chunked receiving and a far end that goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <string>
#include <vector>

#include "platform/comm32.h"
#include "tests/support/pty.h"

namespace trel {
namespace {

using namespace std::chrono_literals;
using test::Pty;
using test::PumpUntil;

// Drives TComm32 over a pseudo-terminal: the component opens the slave side by its path while the
// test plays the device at the far end. The fixture sets the port up but leaves it closed, and
// gathers what OnReceiveData delivers; waits have to run the event loop, because QSerialPort
// reports incoming data from there. Other tests cover what a failed opening leaves behind: the
// exception text, the longer detail, the busy flag and a component that can open again. The tables
// at the end check the mapping of port names and the wording of the detail without any device.
QByteArray Pattern(int size) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) {
    // The step of 7 runs through all 256 values in every 256 bytes, and i / 256 shifts each
    // further block by one. Byte 0 is 0 and byte 256 is 1, so a lost or swapped block shows up in
    // the comparison.
    bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  }
  return bytes;
}

class Comm32OnPty : public ::testing::Test {
 protected:
  // Opening is left to each test, so that it can change settings, queue input or take a lock
  // first.
  void SetUp() override {
    comm.CommPort = pty.SlavePath();
    comm.BaudRate = 19200;
    comm.ReadInterval = 10;
    // The bytes are copied during the call, so the buffer need not outlive it. The lengths are
    // kept apart because one test checks how the input was cut up.
    comm.OnReceiveData = [this](const std::uint8_t* buffer, std::uint16_t length) {
      chunks.push_back(length);
      received.append(reinterpret_cast<const char*>(buffer), length);
    };
  }

  // Gives false after five seconds without enough bytes. More than count may have arrived, so
  // callers compare the whole of received afterwards.
  bool ReceiveAtLeast(qsizetype count) {
    return PumpUntil([&] { return received.size() >= count; }, 5s);
  }

  // Declared before comm and so destroyed after it: the component goes while its terminal still
  // exists.
  Pty pty;
  TComm32 comm;
  QByteArray received;
  std::vector<int> chunks;
};

TEST_F(Comm32OnPty, OpensClosesAndReopens) {
  EXPECT_FALSE(comm.IsOpen());
  ASSERT_TRUE(comm.OpenPort());
  EXPECT_TRUE(comm.IsOpen());
  comm.ClosePort();
  EXPECT_FALSE(comm.IsOpen());
  comm.ClosePort();  // nothing when closed
  EXPECT_FALSE(comm.IsOpen());

  // Traffic in both directions shows that the reopened port works, beyond merely reporting itself
  // open.
  ASSERT_TRUE(comm.OpenPort());
  pty.Send("again\r");
  ASSERT_TRUE(ReceiveAtLeast(6));
  EXPECT_EQ(received, "again\r");
  const std::uint8_t reply[] = {'o', 'k'};
  EXPECT_TRUE(comm.WriteBytes(reply, 2));
  EXPECT_EQ(pty.Receive(2, 5s), "ok");
}

TEST_F(Comm32OnPty, TakesTheLineSettingsAtOpen) {
  comm.Parity = 'n';
  comm.DataBits = 8;
  comm.StopBits = 1;
  comm.Handshaking = THandshaking::hsNone;
  ASSERT_TRUE(comm.OpenPort());
  termios t{};
  // Line settings belong to the terminal and not to a descriptor, so the test's own slave
  // descriptor shows what the component set.
  ASSERT_EQ(::tcgetattr(pty.Slave(), &t), 0);
  EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}

TEST_F(Comm32OnPty, SecondOpenWhileOpenIsRefusedAndKeepsThePort) {
  ASSERT_TRUE(comm.OpenPort());
  // Caught by hand because the text matters too; FAIL leaves the test if nothing is thrown.
  try {
    comm.OpenPort();
    FAIL() << "no error";
  } catch (const ECommsError& e) {
    EXPECT_STREQ(e.what(), "Already have a comm file open");
  }
  EXPECT_TRUE(comm.IsOpen());
  // Received data proves that the refused call left the first opening, and its callback, working.
  pty.Send("x");
  ASSERT_TRUE(ReceiveAtLeast(1));
  EXPECT_EQ(received, "x");
}

TEST_F(Comm32OnPty, WritesInCallOrderAndCopiesAtTheCall) {
  ASSERT_TRUE(comm.OpenPort());
  std::uint8_t buffer[4] = {'@', 'l', 's', '\r'};
  EXPECT_TRUE(comm.WriteBytes(buffer, 4));
  // The caller's memory is free again as soon as the call returns.
  buffer[0] = '.';
  buffer[1] = 'c';
  buffer[2] = 'd';
  // Sent from the same memory as the first command. Had the component kept only the pointer, the
  // first four bytes could come out as the second command.
  EXPECT_TRUE(comm.WriteBytes(buffer, 4));
  // Large enough to follow the short commands as a bulk write, yet within the 16-bit length that
  // WriteBytes takes.
  const QByteArray big = Pattern(3000);
  EXPECT_TRUE(comm.WriteBytes(reinterpret_cast<const std::uint8_t*>(big.constData()),
                              static_cast<std::uint16_t>(big.size())));
  const std::uint8_t cr = '\r';
  EXPECT_TRUE(comm.WriteBytes(&cr, 1));
  // 4 + 4 + 3000 + 1 = 3009 bytes, with the last carriage return behind the big block: a later
  // short write may not overtake a long one.
  const QByteArray expected = QByteArray("@ls\r.cd\r") + big + "\r";
  EXPECT_EQ(pty.Receive(expected.size(), 5s), expected);
}

TEST_F(Comm32OnPty, WriteWhileClosedFails) {
  const std::uint8_t cr = '\r';
  // A closed port makes the write return false instead of throwing, both before the first opening
  // and after a close.
  EXPECT_FALSE(comm.WriteBytes(&cr, 1));
  ASSERT_TRUE(comm.OpenPort());
  comm.ClosePort();
  EXPECT_FALSE(comm.WriteBytes(&cr, 1));
}

TEST_F(Comm32OnPty, CommandWrittenJustBeforeCloseStillGoesOut) {
  ASSERT_TRUE(comm.OpenPort());
  const std::uint8_t cr = '\r';
  EXPECT_TRUE(comm.WriteBytes(&cr, 1));
  // The event loop gets no turn between the write and the close, so bytes still waiting for it
  // would be lost unless they are sent before the port goes.
  comm.ClosePort();
  EXPECT_EQ(pty.Receive(1, 2s), "\r");
}

TEST_F(Comm32OnPty, DeliversLargeInputInChunksOfAtMost2048) {
  ASSERT_TRUE(comm.OpenPort());
  // At 2048 bytes a chunk, 5000 bytes need at least three deliveries, for example 2048, 2048 and
  // 904.
  const QByteArray sent = Pattern(5000);
  pty.Send(sent);
  ASSERT_TRUE(ReceiveAtLeast(sent.size()));
  EXPECT_EQ(received, sent);
  ASSERT_FALSE(chunks.empty());
  for (int length : chunks) {
    // An empty delivery counts as a failure too.
    EXPECT_GE(length, 1);
    EXPECT_LE(length, 2048);
  }
}

TEST_F(Comm32OnPty, DiscardsWhatTheDriverHeldBeforeTheOpening) {
  pty.Send("stale reply\r");
  // All 12 bytes must sit in the slave's queue before the opening. Any that arrived later would be
  // rightful input, and the test would fail at random.
  ASSERT_TRUE(pty.WaitSlaveQueued(12, 5s));
  ASSERT_TRUE(comm.OpenPort());
  pty.Send("fresh\r");
  ASSERT_TRUE(ReceiveAtLeast(6));
  EXPECT_EQ(received, "fresh\r");
}

TEST_F(Comm32OnPty, AnotherComponentHoldingThePortIsNamedInTheDetail) {
  ASSERT_TRUE(comm.OpenPort());
  TComm32 other;
  other.CommPort = pty.SlavePath();
  try {
    other.OpenPort();
    FAIL() << "no error";
  } catch (const ECommsError& e) {
    EXPECT_STREQ(e.what(), "Error opening com port");
  }
  EXPECT_FALSE(other.IsOpen());
  const QString detail = other.LastOpenFailureDetail();
  EXPECT_TRUE(detail.contains(QStringLiteral("in use by another program"))) << detail.toStdString();
  // Both components live in this process, so the holder named is the test's own process id.
  EXPECT_TRUE(detail.contains(QString::number(::getpid()))) << detail.toStdString();
  EXPECT_TRUE(other.LastOpenFailedBusy());
  EXPECT_TRUE(comm.IsOpen());
}

// Another program that flocks the device (and no lock file of Qt's): the
// port is busy, its holder named from the kernel's table of locks; once
// the lock goes, the port opens.
TEST_F(Comm32OnPty, AnFlockHeldElsewhereIsBusyWithItsHolder) {
  const int held = test::OpenRawTerminal(pty.Path());
  ASSERT_GE(held, 0);
  // A flock belongs to the open file description, so this lock conflicts with the component's even
  // though both are in one process.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_THROW(comm.OpenPort(), ECommsError);
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_TRUE(comm.LastOpenFailedBusy());
  const std::string detail = comm.LastOpenFailureDetail().toStdString();
  // The name in the text is that of the running test program, so renaming the executable means
  // changing it here.
  EXPECT_NE(detail.find(pty.Path() + " is in use by another program: test_platform (process " +
                        std::to_string(::getpid()) + ")"),
            std::string::npos)
      << detail;
  ::close(held);
  // Closing the descriptor released the lock. The successful opening must also clear the busy flag
  // of the failed one.
  ASSERT_TRUE(comm.OpenPort());
  EXPECT_FALSE(comm.LastOpenFailedBusy());
}

// While open, the device is flocked and in the kernel's exclusive mode: a
// further opening is refused (EBUSY), or, for root whom that does not stop,
// cannot take the lock.
TEST_F(Comm32OnPty, AnOpenPortIsLockedAndExclusive) {
  ASSERT_TRUE(comm.OpenPort());
  // O_NOCTTY keeps the terminal from becoming the controlling one, and O_NONBLOCK keeps the open
  // from waiting for a carrier.
  const int other = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (other < 0) {
    EXPECT_EQ(errno, EBUSY);
  } else {
    int exclusive = 0;
    // Reads the exclusive flag back from the kernel, since for root the open itself proves nothing
    // about it.
    EXPECT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(other);
  }
  comm.ClosePort();
  // The exclusive mode and the lock must both end with the close: the first would make this open
  // fail for an ordinary user, the second the flock below.
  const int after = test::OpenRawTerminal(pty.Path());
  ASSERT_GE(after, 0);
  EXPECT_EQ(::flock(after, LOCK_EX | LOCK_NB), 0);
  ::close(after);
}

TEST(Comm32Open, MissingPortSaysSoAndListsThePortsThere) {
  // A path that does not exist and an empty name must lead to the same advice.
  for (const QString& name : {QStringLiteral("/dev/trelharvo-no-such-port"), QString()}) {
    TComm32 comm;
    comm.CommPort = name;
    EXPECT_THROW(comm.OpenPort(), ECommsError);
    const QString detail = comm.LastOpenFailureDetail();
    EXPECT_TRUE(detail.startsWith(QStringLiteral("No such port. "))) << detail.toStdString();
    // The ports differ from machine to machine, so they are asked for here; with none present the
    // loop checks nothing.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
      EXPECT_TRUE(detail.contains(info.portName())) << detail.toStdString();
    }
  }
}

TEST_F(Comm32OnPty, NoPermissionNamesTheGroupOfTheDevice) {
  // Root passes the permission check whatever the mode, so the failure cannot be brought about.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root may open any device";
  }
  // Taking all mode bits away affects later openings; the descriptor used for this call stays
  // valid.
  ASSERT_EQ(::fchmod(pty.Slave(), 0), 0);
  try {
    comm.OpenPort();
    FAIL() << "no error";
  } catch (const ECommsError& e) {
    EXPECT_STREQ(e.what(), "Error opening com port");
  }
  const QString detail = comm.LastOpenFailureDetail();
  EXPECT_TRUE(detail.contains(QStringLiteral("No permission"))) << detail.toStdString();
  EXPECT_TRUE(detail.contains(QStringLiteral("Its mode (0000)"))) << detail.toStdString();
}

// The far end goes away mid-stream: the component closes at the first
// error, and the gone device cannot make it spin.
TEST_F(Comm32OnPty, FarEndClosingMidStreamClosesThePortOnce) {
  ASSERT_TRUE(comm.OpenPort());
  // The inner port is reached as a child object, so its raw errors can be counted beside the
  // component's own signal.
  auto* port = comm.findChild<QSerialPort*>();
  ASSERT_NE(port, nullptr);
  // Both spies must be in place before the far end closes, or the first error could be missed.
  QSignalSpy errors(port, &QSerialPort::errorOccurred);
  QSignalSpy failed(&comm, &TComm32::PortFailed);

  pty.Send("0000 01 02 03\r");
  // The 14 bytes of the line arrive first, so the failure hits a port that was in use.
  ASSERT_TRUE(ReceiveAtLeast(14));
  pty.CloseMaster();
  ASSERT_TRUE(failed.wait(5000));
  // The signal and the closing of the inner port are waited for separately, as the port may still
  // be open when the signal comes.
  ASSERT_TRUE(PumpUntil([&] { return !port->isOpen(); }, 5s));
  EXPECT_FALSE(comm.IsOpen());

  // Counts are taken once the port is closed. The 200 ms of event loop that follow may add neither
  // errors nor bytes, and the failure must have been signalled exactly once.
  const qsizetype errorsAtClose = errors.size();
  const qsizetype bytesAtClose = received.size();
  QTest::qWait(200);
  EXPECT_EQ(failed.size(), 1);
  EXPECT_EQ(errors.size(), errorsAtClose);
  EXPECT_LE(errorsAtClose, 3);  // the first report, at most a couple queued behind it
  EXPECT_EQ(received.size(), bytesAtClose);
  const std::uint8_t cr = '\r';
  EXPECT_FALSE(comm.WriteBytes(&cr, 1));
  comm.ClosePort();  // the download's last state still calls it
  EXPECT_FALSE(comm.IsOpen());
}

struct OpenErrorCase {
  const char* name;
  QString port;  // "<tmpfile>" stands for a regular file made by the test
  const char* text;
};

class Comm32OpenErrors : public ::testing::TestWithParam<OpenErrorCase> {};

TEST_P(Comm32OpenErrors, RaisesTheComponentsText) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QString port = GetParam().port;
  // The real path is known only at run time, because the temporary folder gets its name then.
  if (port == QStringLiteral("<tmpfile>")) {
    port = dir.filePath(QStringLiteral("plain-file"));
    // Leaves scope before the opening below, which closes the file and writes its contents out.
    QFile file(port);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a port");
  }
  TComm32 comm;
  comm.CommPort = port;
  comm.BaudRate = 19200;
  try {
    comm.OpenPort();
    FAIL() << "no error";
  } catch (const ECommsError& e) {
    EXPECT_STREQ(e.what(), GetParam().text);
  }
  EXPECT_FALSE(comm.IsOpen());

  // A failed attempt leaves the component ready for the next one.
  Pty pty;
  comm.CommPort = pty.SlavePath();
  EXPECT_TRUE(comm.OpenPort());
  comm.ClosePort();
}

// The text depends on how far the opening gets. Missing names and a folder cannot be opened for
// reading and writing; /dev/null and a plain file can, but are no terminals. The trailing space of
// the second text is part of the comparison.
INSTANTIATE_TEST_SUITE_P(
    Names, Comm32OpenErrors,
    ::testing::Values(
        OpenErrorCase{"NoSuchDevice", QStringLiteral("/dev/trelharvo-no-such-port"),
                      "Error opening com port"},
        OpenErrorCase{"Empty", QString(), "Error opening com port"},
        OpenErrorCase{"ComNameWithoutDevice", QStringLiteral("COM200"), "Error opening com port"},
        OpenErrorCase{"Folder", QStringLiteral("/"), "Error opening com port"},
        OpenErrorCase{"DevNull", QStringLiteral("/dev/null"), "File handle is not a comm handle. "},
        OpenErrorCase{"RegularFile", QStringLiteral("<tmpfile>"),
                      "File handle is not a comm handle. "}),
    [](const auto& info) { return std::string(info.param.name); });

struct PortNameCase {
  const char* name;
  QString port;
  QString device;
};

class PortNames : public ::testing::TestWithParam<PortNameCase> {};

TEST_P(PortNames, MapToDevices) {
  // Compared as std::string so that a failure prints readable text.
  EXPECT_EQ(TComm32::DeviceForPortName(GetParam().port).toStdString(),
            GetParam().device.toStdString());
}

// COM numbers start at 1 and ttyS numbers at 0, so COM12 becomes /dev/ttyS11. COM0 would have no
// device and stays as typed, as does a name that is not COM followed by digits alone.
INSTANTIATE_TEST_SUITE_P(
    Table, PortNames,
    ::testing::Values(
        PortNameCase{"Com1", QStringLiteral("COM1"), QStringLiteral("/dev/ttyS0")},
        PortNameCase{"Com8", QStringLiteral("COM8"), QStringLiteral("/dev/ttyS7")},
        PortNameCase{"Com12", QStringLiteral("COM12"), QStringLiteral("/dev/ttyS11")},
        PortNameCase{"LowerCase", QStringLiteral("com3"), QStringLiteral("/dev/ttyS2")},
        PortNameCase{"Com0AsTyped", QStringLiteral("COM0"), QStringLiteral("COM0")},
        PortNameCase{"ComAlone", QStringLiteral("COM"), QStringLiteral("COM")},
        PortNameCase{"ComWithTail", QStringLiteral("COM1x"), QStringLiteral("COM1x")},
        PortNameCase{"ComSigned", QStringLiteral("COM+1"), QStringLiteral("COM+1")},
        PortNameCase{"UsbDevice", QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB0")},
        PortNameCase{"PtyPath", QStringLiteral("/dev/pts/7"), QStringLiteral("/dev/pts/7")},
        PortNameCase{"Empty", QString(), QString()}),
    [](const auto& info) { return std::string(info.param.name); });

struct DetailCase {
  const char* name;
  OpenFailureFacts facts;
  std::vector<QString> contains;  // empty: the detail is empty
};

class OpenFailureDetails : public ::testing::TestWithParam<DetailCase> {};

TEST_P(OpenFailureDetails, NameTheMendableCause) {
  const QString text = OpenFailureDetailText(GetParam().facts);
  if (GetParam().contains.empty()) {
    EXPECT_TRUE(text.isEmpty()) << text.toStdString();
  }
  // Only fragments are compared, so the wording around them may change without touching the table.
  for (const QString& part : GetParam().contains) {
    EXPECT_TRUE(text.contains(part)) << text.toStdString() << " lacks " << part.toStdString();
  }
}

// Builds the facts by hand, so causes such as a missing group or a foreign holder need no real
// device. The defaults stand for an unknown holder and no ports found.
OpenFailureFacts Facts(QString device, bool exists, bool accessible, QString group, qint64 pid = 0,
                       QString app = {}, QStringList ports = {}) {
  OpenFailureFacts facts;
  // The name goes into the facts and into the access part alike, so both describe one device.
  facts.device = device;
  facts.exists = exists;
  facts.access.device = device;
  facts.access.accessible = accessible;
  facts.access.group = std::move(group);
  facts.access.owner = QStringLiteral("root");
  facts.access.mode = 0660;
  facts.lockHolderPid = pid;
  facts.lockHolderApp = std::move(app);
  facts.portsFound = std::move(ports);
  return facts;
}

// The rows fix which cause wins. A device that does not exist is reported as missing although it
// is not accessible either; one that exists but is not accessible is a matter of permission; with
// both true it is in use, even when no holder is known. A line feed in a name comes out as \x0A,
// which keeps the message on one line.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailureDetails,
    ::testing::Values(DetailCase{"NoPermission",
                                 Facts(QStringLiteral("/dev/ttyUSB0"), true, false,
                                       QStringLiteral("dialout")),
                                 {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("\"dialout\""),
                                  QStringLiteral("next login")}},
                      DetailCase{"NoPermissionUnknownGroup",
                                 Facts(QStringLiteral("/dev/ttyS0"), true, false, {}),
                                 {QStringLiteral("No permission to use /dev/ttyS0.")}},
                      DetailCase{"HeldByAProgram",
                                 Facts(QStringLiteral("/dev/ttyUSB0"), true, true,
                                       QStringLiteral("dialout"), 4242, QStringLiteral("minicom")),
                                 {QStringLiteral("in use by another program"),
                                  QStringLiteral("minicom"), QStringLiteral("4242")}},
                      DetailCase{"HeldByAnUnknownProgram",
                                 Facts(QStringLiteral("/dev/ttyUSB0"), true, true, {}),
                                 {QStringLiteral("in use by another program")}},
                      DetailCase{"NoDeviceListsThePortsThere",
                                 Facts(QStringLiteral("/dev/ttyUSB9"), false, false, {}, 0, {},
                                       {QStringLiteral("ttyUSB0"), QStringLiteral("ttyACM0")}),
                                 {QStringLiteral("No such port. Ports found: ttyUSB0, ttyACM0")}},
                      DetailCase{"NoDeviceAndNoPorts",
                                 Facts(QStringLiteral("COM3"), false, false, {}),
                                 {QStringLiteral("No such port. No serial ports found.")}},
                      DetailCase{"NewLineInTheNameIsShownEscaped",
                                 Facts(QStringLiteral("/dev/tty\nX"), true, true, {}),
                                 {QStringLiteral("/dev/tty\\x0AX is in use")}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trel
