// SPDX-License-Identifier: MIT
#include "platform/win32_serial.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/text/shown_text.h"
#include "platform/win32_ports.h"
#include "platform/win32_text.h"

namespace trel {
namespace {

constexpr const char* kErrOpen = "Error opening com port";
constexpr const char* kErrNotComm = "File handle is not a comm handle. ";
constexpr const char* kErrAlreadyOpen = "Already have a comm file open";
constexpr DWORD kQueueBytes = 4096;
// A write the driver has not taken in this long has failed (the download
// writes a few bytes at a time).
constexpr DWORD kWriteTimeoutMs = 2000;

BYTE ParityOf(char parity) {
  switch (parity) {
    case 'e':
    case 'E':
      return EVENPARITY;
    case 'o':
    case 'O':
      return ODDPARITY;
    case 'm':
    case 'M':
      return MARKPARITY;
    case 's':
    case 'S':
      return SPACEPARITY;
    default:
      return NOPARITY;
  }
}

HANDLE Handle(void* h) { return static_cast<HANDLE>(h); }

// "No such port." and the ports there are, as the Linux build says it.
std::string MissingPort() {
  std::string text = "No such port.";
  std::vector<std::string> names;
  for (const SerialPortEntry& port : ListSerialPorts()) {
    names.push_back(port.name);
  }
  if (names.empty()) {
    return text + " No serial ports found.";
  }
  text += " Ports found: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : ", ") + names[i];
  }
  return text;
}

}  // namespace

std::string SerialOpenFailureDetail(std::string_view portName, std::uint32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return MissingPort();
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      // A port opens once: another program has it.
      return ShownText(std::string(portName)) +
             " is in use by another program. Close it and try again.";
    default:
      return ShownText(std::string(portName)) + ": " + Win32ErrorText(error) + ".";
  }
}

bool SerialDeviceGone(std::uint32_t error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:   // the device node went with the adapter
    case ERROR_GEN_FAILURE:     // the driver lost the device
    case ERROR_BAD_COMMAND:     // the device no longer knows the request
    case ERROR_DEVICE_REMOVED:  // said so outright
    case ERROR_INVALID_HANDLE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_BROKEN_PIPE:
    case ERROR_NOT_READY:
      return true;
    default:
      return false;
  }
}

Win32SerialLine::~Win32SerialLine() { ClosePort(); }

std::wstring Win32SerialLine::DeviceForPortName(std::string_view name) {
  if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
      (name[2] == 'M' || name[2] == 'm') && std::all_of(name.begin() + 3, name.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return L"\\\\.\\" + WideFromUtf8(name);
  }
  return WideFromUtf8(name);
}

void Win32SerialLine::Open(std::string_view portName, const LineSettings& line) {
  if (IsOpen()) {
    throw SerialOpenError(kErrAlreadyOpen, {});
  }
  ClosePort();  // a port that failed may be opened anew
  const std::wstring device = DeviceForPortName(portName);
  if (device.empty()) {
    throw SerialOpenError(kErrOpen, MissingPort());
  }
  HANDLE h = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    throw SerialOpenError(kErrOpen, SerialOpenFailureDetail(portName, error));
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // A file or a pipe opens too; only a comm device has a line to set.
  if (::GetFileType(h) != FILE_TYPE_CHAR || ::GetCommState(h, &dcb) == 0) {
    ::CloseHandle(h);
    throw SerialOpenError(kErrNotComm, {});
  }
  dcb.BaudRate = static_cast<DWORD>(line.BaudRate);
  dcb.ByteSize = static_cast<BYTE>(std::clamp(line.DataBits, 5, 8));
  dcb.Parity = ParityOf(line.Parity);
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = dcb.Parity != NOPARITY ? TRUE : FALSE;
  dcb.fOutxCtsFlow = line.Handshaking == THandshaking::hsRtsCts ? TRUE : FALSE;
  dcb.fRtsControl =
      line.Handshaking == THandshaking::hsRtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  // DTR/DSR handshaking is not offered on Linux either: DTR on, unguarded.
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  const BOOL xonXoff = line.Handshaking == THandshaking::hsXonXoff ? TRUE : FALSE;
  dcb.fOutX = xonXoff;
  dcb.fInX = xonXoff;
  dcb.fNull = FALSE;
  // A line error must not stop all reads until cleared: Poll clears anyway.
  dcb.fAbortOnError = FALSE;
  if (::SetCommState(h, &dcb) == 0) {
    ::CloseHandle(h);
    throw SerialOpenError(kErrNotComm, {});
  }
  // Reads return at once with what has arrived, however little.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
  if (::SetCommTimeouts(h, &timeouts) == 0) {
    ::CloseHandle(h);
    throw SerialOpenError(kErrNotComm, {});
  }
  ::SetupComm(h, kQueueBytes, kQueueBytes);
  // What the driver held from before this opening belongs to someone else.
  ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  DWORD errors = 0;
  ::ClearCommError(h, &errors, nullptr);
  handle_ = h;
  failed_ = false;
  reported_ = false;
  failure_.clear();
}

void Win32SerialLine::Fail(std::uint32_t error) {
  if (!failed_) {
    failed_ = true;
    failure_ = Win32ErrorText(error);
  }
}

bool Win32SerialLine::Poll(const Receive& receive) {
  if (handle_ == nullptr) {
    return true;
  }
  std::uint8_t buffer[kMaxChunk];
  while (!failed_) {
    DWORD got = 0;
    if (::ReadFile(Handle(handle_), buffer, sizeof buffer, &got, nullptr) == 0) {
      const DWORD error = ::GetLastError();
      if (SerialDeviceGone(error)) {
        Fail(error);
        break;
      }
    }
    // A line error (overrun, framing) holds the next read until cleared.
    DWORD errors = 0;
    if (::ClearCommError(Handle(handle_), &errors, nullptr) == 0) {
      const DWORD error = ::GetLastError();
      if (SerialDeviceGone(error)) {
        Fail(error);
      }
    }
    if (got == 0) {
      break;
    }
    if (receive) {
      receive(buffer, static_cast<std::uint16_t>(got));
    }
    // The handler may have closed the port; what came after belongs to no one.
    if (handle_ == nullptr) {
      return true;
    }
    if (got < sizeof buffer) {
      break;
    }
  }
  if (failed_ && !reported_) {
    reported_ = true;
    ::CloseHandle(Handle(handle_));
    handle_ = nullptr;
    return false;
  }
  return true;
}

bool Win32SerialLine::WriteBytes(const std::uint8_t* data, std::uint16_t count) {
  if (!IsOpen()) {
    return false;
  }
  DWORD done = 0;
  while (done < count) {
    DWORD wrote = 0;
    if (::WriteFile(Handle(handle_), data + done, count - done, &wrote, nullptr) == 0) {
      const DWORD error = ::GetLastError();
      if (SerialDeviceGone(error)) {
        Fail(error);
      }
      return false;
    }
    if (wrote == 0) {
      return false;  // timed out: the line does not move
    }
    done += wrote;
  }
  return true;
}

void Win32SerialLine::ClosePort() {
  if (handle_ == nullptr) {
    return;
  }
  if (!failed_) {
    // The closing command goes out before the close.
    ::FlushFileBuffers(Handle(handle_));
  }
  ::CloseHandle(Handle(handle_));
  handle_ = nullptr;
  failed_ = false;
  reported_ = false;
}

}  // namespace trel
