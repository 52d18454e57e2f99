// SPDX-License-Identifier: MIT
// The Win32 serial line: port names, the open failures the user sees, and
// the ports' ids. With TREL_TEST_COM naming a COM port that leads to a
// pseudo-terminal (serial_on_unit.sh links one), also a real opening:
// reads that return at once, writes, closing and opening again. (Wine lets
// a second opener have a COM port, so the busy text is tested on the
// error Windows gives.)
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32_ports.h"
#include "platform/win32_serial.h"
#include "tests/support/files.h"

namespace trel {
namespace {

// Only COM followed by digits gets the device prefix, and the letters keep their case, as com200
// shows. A name that already has the prefix is not given a second one, and COM, COMx and the empty
// name come back unchanged.
TEST(Win32SerialNames, ComPortsOpenThroughTheDeviceNamespace) {
  struct Case {
    const char* name;
    std::wstring device;
  };
  const std::vector<Case> cases = {
      {"COM1", L"\\\\.\\COM1"},
      {"COM5", L"\\\\.\\COM5"},
      {"COM12", L"\\\\.\\COM12"},
      {"com200", L"\\\\.\\com200"},
      {"\\\\.\\COM3", L"\\\\.\\COM3"},
      {"COM", L"COM"},
      {"COMx", L"COMx"},
      {"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Win32SerialLine::DeviceForPortName(c.name), c.device) << c.name;
  }
}

// Zero stands for a name that is no numbered COM port. Everything after COM must be digits, so
// COM1a gives 0 and not 1. Sorting by number puts COM10 after COM2, where sorting by text would
// put it before.
TEST(Win32SerialNames, ComNumbersOrderThePorts) {
  EXPECT_EQ(ComNumber("COM1"), 1U);
  EXPECT_EQ(ComNumber("COM10"), 10U);
  EXPECT_EQ(ComNumber("COM"), 0U);
  EXPECT_EQ(ComNumber("COM1a"), 0U);
  EXPECT_EQ(ComNumber("LPT1"), 0U);
}

// The ids are hexadecimal, found in either case and with & or + between them. VID_04 has too few
// digits, so it yields no vendor at all instead of 0x0004.
TEST(Win32SerialNames, UsbIdsFromTheHardwareId) {
  struct Case {
    const char* id;
    std::optional<std::uint16_t> vendor;
    std::optional<std::uint16_t> product;
  };
  const std::vector<Case> cases = {
      {"USB\\VID_0403&PID_6001&REV_0600", 0x0403, 0x6001},
      {"FTDIBUS\\VID_0403+PID_6015+DN0123A\\0000", 0x0403, 0x6015},
      {"usb\\vid_067b&pid_2303", 0x067b, 0x2303},
      {"ACPI\\PNP0501", std::nullopt, std::nullopt},
      {"USB\\VID_04", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so an id parsed from an earlier row cannot pass for one found in
    // this one.
    std::optional<std::uint16_t> vendor;
    std::optional<std::uint16_t> product;
    ParseUsbIds(c.id, &vendor, &product);
    EXPECT_EQ(vendor, c.vendor) << c.id;
    EXPECT_EQ(product, c.product) << c.id;
  }
}

// Gives back the exception's message and puts its detail in *detail, which stays untouched when
// the port opens. Any other exception type escapes and fails the calling test.
std::string OpenError(const std::string& port, std::string* detail) {
  Win32SerialLine line;
  try {
    line.Open(port, kDownloadLine);
  } catch (const SerialOpenError& e) {
    *detail = e.Detail();
    return e.what();
  }
  return "opened";
}

// Relies on the machine having no COM199. Only the start of the detail is compared, because the
// ports listed after it differ between machines.
TEST(Win32SerialOpen, AMissingPortSaysSoAndListsThePorts) {
  std::string detail;
  EXPECT_EQ(OpenError("COM199", &detail), "Error opening com port");
  EXPECT_EQ(detail.rfind("No such port. ", 0), 0U) << detail;
  EXPECT_EQ(OpenError("", &detail), "Error opening com port");
}

// Works from error numbers alone, so no port is needed. Each expected text is a prefix: what
// follows "No such port. " or "COM3: " is left open.
TEST(Win32SerialOpen, TheDetailSaysWhatTheUserCanMend) {
  struct Case {
    const char* name;
    std::uint32_t error;
    std::string detail;
  };
  const std::string busy = "COM3 is in use by another program. Close it and try again.";
  const std::vector<Case> cases = {
      {"HeldByAnotherProgram", ERROR_ACCESS_DENIED, busy},
      {"SharingViolation", ERROR_SHARING_VIOLATION, busy},
      {"Busy", ERROR_BUSY, busy},
      {"NoSuchDevice", ERROR_FILE_NOT_FOUND, "No such port. "},
      {"Other", ERROR_GEN_FAILURE, "COM3: "},
  };
  for (const Case& c : cases) {
    const std::string detail = SerialOpenFailureDetail("COM3", c.error);
    EXPECT_EQ(detail.rfind(c.detail, 0), 0U) << c.name << ": " << detail;
  }
}

// Access denied means a busy port while opening, but a lost device on a line already open. A
// timeout or a pending operation is ordinary for overlapped I/O and must not end the line.
TEST(Win32SerialLineGone, TheErrorsOfAVanishedDeviceFailThePort) {
  for (const DWORD error :
       std::initializer_list<DWORD>{ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE,
                                    ERROR_NOT_READY /* as Wine says it */, ERROR_DEVICE_REMOVED}) {
    EXPECT_TRUE(SerialDeviceGone(error)) << error;
  }
  for (const DWORD error : std::initializer_list<DWORD>{0, ERROR_SEM_TIMEOUT, ERROR_IO_PENDING}) {
    EXPECT_FALSE(SerialDeviceGone(error)) << error;
  }
}

// The file exists, so the open fails on the kind of handle and not on a missing name.
TEST(Win32SerialOpen, AFileIsNoCommHandle) {
  test::TempDir dir;
  const std::string path = test::WriteFile(dir / "not-a-port", std::string("x"));
  std::string detail;
  EXPECT_EQ(OpenError(path, &detail), "File handle is not a comm handle. ");
  EXPECT_EQ(detail, "");
}

class Win32SerialOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty variable counts as unset. Skipping here in SetUp keeps the test body from running.
    const char* port = std::getenv("TREL_TEST_COM");
    if (port == nullptr || *port == '\0') {
      GTEST_SKIP() << "TREL_TEST_COM names no port linked to a pseudo-terminal";
    }
    port_ = port;
  }
  std::string port_;
};

TEST_F(Win32SerialOnPty, ReadsReturnAtOnceWritesGoOutAndItOpensAgain) {
  Win32SerialLine line;
  line.Open(port_, kDownloadLine);
  ASSERT_TRUE(line.IsOpen());
  // Nothing has arrived: the poll comes back empty, it does not wait.
  int chunks = 0;
  // True with no call of the handler means the line is well but silent.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(line.Poll([&chunks](const std::uint8_t*, std::uint16_t) { ++chunks; }));
  }
  EXPECT_EQ(chunks, 0);

  // The refused second Open must leave the first one working, since the write below goes out on
  // it.
  try {
    line.Open(port_, kDownloadLine);
    FAIL() << "opened twice";
  } catch (const SerialOpenError& e) {
    EXPECT_STREQ(e.what(), "Already have a comm file open");
  }

  const std::uint8_t command[] = {'\r'};
  EXPECT_TRUE(line.WriteBytes(command, 1));
  line.ClosePort();
  EXPECT_FALSE(line.IsOpen());
  // A write on a closed line reports false and does not throw.
  EXPECT_FALSE(line.WriteBytes(command, 1));
  // Closed, it opens again.
  line.Open(port_, kDownloadLine);
  EXPECT_TRUE(line.IsOpen());
}

}  // namespace
}  // namespace trel
