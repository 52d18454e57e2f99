// SPDX-License-Identifier: MIT
// The ports listing: the by-id link and the access check on real paths (a
// pseudo-terminal, links in a folder of the test's), and the two texts made
// from the facts.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSerialPort>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "cli/ports.h"
#include "tests/support/files.h"
#include "tests/support/pty.h"

namespace trel::cli {
namespace {

namespace fs = std::filesystem;

// Checks how facts about a serial port are gathered and then printed. The fixture opens a
// pseudo-terminal as the device and uses a temporary folder in place of the system's by-id folder,
// so ByIdPath and AddLocalFacts work on real paths without hardware. The text tests need neither:
// they fill PortInfo by hand and compare the output of PortsText and PortJsonLine in full or by
// its beginning.
PortInfo Port(std::string name, std::string device) {
  PortInfo port;
  port.name = std::move(name);
  port.device = std::move(device);
  return port;
}

class PortsOnAPty : public testing::Test {
 protected:
  // The target comes first, as in create_symlink, and need not exist. A relative target is
  // resolved from the by-id folder, not from the working directory.
  void Link(const std::string& name, const fs::path& to) { fs::create_symlink(to, byId_ / name); }

  // The order of these members matters: they are initialized as declared, and device_ reads pty_
  // while byId_ reads tmp_.
  test::Pty pty_;
  std::string device_ = pty_.Path();
  test::TempDir tmp_{"trel-ports"};
  fs::path byId_ = tmp_.path();
};

TEST_F(PortsOnAPty, TheLinkThatLeadsToTheDeviceIsItsStableName) {
  // The decoys, a plain file, a link to that file and a link to nothing, all sort by name before
  // the right link, so the search has to pass over them and not stop at the first entry.
  std::ofstream(byId_ / "plain-file") << "not a link";
  Link("usb-Other_Device_1-if00-port0", byId_ / "plain-file");
  Link("usb-Gone_2-if00-port0", "/dev/trel-no-such-device");
  Link("usb-Trel_Unit_9-if00-port0", device_);
  // A relative link counts as well; of two, the first by name is shown.
  Link("usb-Zed_3-if00-port0", fs::relative(device_, byId_));
  // Both the Trel and the Zed links lead to the device; T sorts before Z.
  EXPECT_EQ(ByIdPath(device_, byId_.string()), (byId_ / "usb-Trel_Unit_9-if00-port0").string());

  // Cuts off the five characters of "/dev/": "/dev/pts/3" gives "pts/3".
  PortInfo port = Port(device_.substr(5), device_);
  AddLocalFacts(port, byId_.string());
  EXPECT_EQ(port.byId, (byId_ / "usb-Trel_Unit_9-if00-port0").string());
  EXPECT_TRUE(port.mayOpen);
  EXPECT_EQ(port.hint, "");
}

TEST_F(PortsOnAPty, NoLinkNoFolderNoDevice) {
  Link("usb-Other-if00-port0", "/dev/null");
  EXPECT_EQ(ByIdPath(device_, byId_.string()), "");
  // A missing folder is an ordinary "no link", not an exception.
  EXPECT_EQ(ByIdPath(device_, (byId_ / "missing").string()), "");
  EXPECT_EQ(ByIdPath("/dev/trel-no-such-device", byId_.string()), "");

  PortInfo gone = Port("trel-no-such-device", "/dev/trel-no-such-device");
  AddLocalFacts(gone, byId_.string());
  // A device that does not exist is reported as one that cannot be opened; the call itself does
  // not fail.
  EXPECT_FALSE(gone.mayOpen);
  EXPECT_EQ(gone.byId, "");
}

TEST_F(PortsOnAPty, APortHeldByAnotherProgramCannotBeOpened) {
  // QCoreApplication keeps a reference to argc and uses argv, so both must outlive it. The name is
  // an array because argv wants writable characters.
  int argc = 1;
  char name[] = "ports_test";
  char* argv[] = {name, nullptr};
  const QCoreApplication app(argc, argv);
  // The holder lives in this same process, yet the check has to report the port as in use.
  QSerialPort holder(QString::fromStdString(device_));
  ASSERT_TRUE(holder.open(QIODevice::ReadWrite)) << holder.errorString().toStdString();

  PortInfo port = Port(device_.substr(5), device_);
  AddLocalFacts(port, byId_.string());
  EXPECT_FALSE(port.mayOpen);
  EXPECT_NE(port.hint.find("in use by another program"), std::string::npos) << port.hint;
  holder.close();
  // The same PortInfo is filled again, so the earlier refusal must be overwritten by the new
  // answer.
  AddLocalFacts(port, byId_.string());
  EXPECT_TRUE(port.mayOpen) << port.hint;
}

TEST_F(PortsOnAPty, ALockFileLeftByAProcessThatIsGoneHoldsNothing) {
  // A process killed while it held the port leaves its lock file behind.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) {
    ::_exit(0);
  }
  // Waiting does more than check the child: until it is reaped, its process id still exists as a
  // zombie and could pass for a running holder.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  std::string name = "LCK.." + device_.substr(5);  // named as the lock is: LCK..pts_N
  std::replace(name.begin(), name.end(), '/', '_');
  const fs::path file = fs::path(QDir::tempPath().toStdString()) / name;
  // The process id is the first line. The unnamed stream is closed at the end of this statement,
  // so the file is complete before it is looked at.
  std::ofstream(file) << gone << "\ntrelharvo-cli\n\n";
  PortInfo port = Port(device_.substr(5), device_);
  AddLocalFacts(port, byId_.string());
  // Removed before the check; remove only returns false if the file is already gone.
  fs::remove(file);
  EXPECT_TRUE(port.mayOpen) << port.hint;
}

TEST_F(PortsOnAPty, ADeviceWeMayNotReadOrWriteCannotBeOpened) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root may open any device";
  }
  const fs::path node = byId_ / "ttyDenied";
  std::ofstream(node) << "";
  // Set after the file is written, as it could not be opened for writing afterwards. Reading alone
  // is allowed, which shows that a port needs both rights.
  fs::permissions(node, fs::perms::owner_read);
  PortInfo port = Port("ttyDenied", node.string());
  AddLocalFacts(port, byId_.string());
  EXPECT_FALSE(port.mayOpen);
  // Only the beginning is fixed; whatever advice follows the first sentence is free to change.
  EXPECT_EQ(port.hint.rfind("No permission to use " + node.string() + ".", 0), 0u) << port.hint;
}

// --- the texts ------------------------------------------------------------------

PortInfo Usb() {
  PortInfo port = Port("ttyUSB0", "/dev/ttyUSB0");
  port.byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
  port.description = "FT232R USB UART";
  port.manufacturer = "FTDI";
  port.serialNumber = "A1B2C3";
  port.vendorId = 0x0403;
  port.productId = 0x6001;
  port.mayOpen = true;
  return port;
}

// A port with gaps: no link, manufacturer, serial number or product id, and mayOpen left at its
// default, which the expected texts show as false.
PortInfo Denied() {
  PortInfo port = Port("ttyACM0", "/dev/ttyACM0");
  port.description = "Unit \"B\" \xc3\xa4";  // a quote and UTF-8 in the text
  port.vendorId = 0x2341;
  port.hint = "No permission to use /dev/ttyACM0.";
  return port;
}

TEST(PortsText, OneBlockAPortWithTheFieldsItHas) {
  // Rows without a value are left out, and a blank line stands between blocks but not after the
  // last. Ids are four hex digits with leading zeros, 0x0403 giving 0403. "cannot open" gets its
  // colon only when there is a hint.
  EXPECT_EQ(PortsText({Usb(), Denied(), Port("ttyS0", "/dev/ttyS0")}),
            "ttyUSB0  /dev/ttyUSB0\n"
            "  by-id          /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0\n"
            "  description    FT232R USB UART\n"
            "  manufacturer   FTDI\n"
            "  serial number  A1B2C3\n"
            "  vendor id      0403\n"
            "  product id     6001\n"
            "  access         may open\n"
            "\n"
            "ttyACM0  /dev/ttyACM0\n"
            "  description    Unit \"B\" \xc3\xa4\n"
            "  vendor id      2341\n"
            "  access         cannot open: No permission to use /dev/ttyACM0.\n"
            "\n"
            "ttyS0  /dev/ttyS0\n"
            "  access         cannot open\n");
}

TEST(PortsText, NoPortsSaysSo) { EXPECT_EQ(PortsText({}), "No serial ports found.\n"); }

TEST(PortJsonLine, EveryFieldNullWhereThePortHasNone) {
  // Unlike the text, the JSON keeps its keys and writes null for a missing value. The ids are
  // strings, so their leading zeros survive.
  EXPECT_EQ(PortJsonLine(Usb()),
            "{\"name\":\"ttyUSB0\",\"device\":\"/dev/ttyUSB0\",\"by_id\":\"/dev/serial/by-id/"
            "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0\",\"description\":\"FT232R USB UART\","
            "\"manufacturer\":\"FTDI\",\"serial_number\":\"A1B2C3\",\"vendor_id\":\"0403\","
            "\"product_id\":\"6001\",\"may_open\":true,\"hint\":null}");
  // The quotes are escaped, while the two UTF-8 bytes pass through unchanged.
  EXPECT_EQ(PortJsonLine(Denied()),
            "{\"name\":\"ttyACM0\",\"device\":\"/dev/ttyACM0\",\"by_id\":null,\"description\":"
            "\"Unit \\\"B\\\" \xc3\xa4\",\"manufacturer\":null,\"serial_number\":null,"
            "\"vendor_id\":\"2341\",\"product_id\":null,\"may_open\":false,\"hint\":\"No "
            "permission to use /dev/ttyACM0.\"}");
}

TEST(PortJsonLine, ControlCharactersAreEscaped) {
  const PortInfo port = Port("a\tb\\", "/dev/x\n");
  const std::string line = PortJsonLine(port);
  // A tab becomes backslash and t, a line break backslash and n, and the one backslash in the name
  // is doubled.
  EXPECT_EQ(line.rfind("{\"name\":\"a\\tb\\\\\",\"device\":\"/dev/x\\n\",", 0), 0u) << line;
}

}  // namespace
}  // namespace trel::cli
