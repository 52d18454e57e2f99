// SPDX-License-Identifier: MIT
// The serial line on Win32, as the download sees it on Linux through the
// Qt serial component: the line set from LineSettings through the DCB,
// writes queued in call order, and reads that return at once with what has
// arrived, taken by Poll from the download's own tick.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/download/line_settings.h"
#include "core/download/ports.h"

namespace trel {

// A port that did not open: what() is the error box's text, Detail() what
// the user can mend (no such port and the ports there are, or the program
// holding it), "" when there is nothing to add.
class SerialOpenError : public std::runtime_error {
 public:
  SerialOpenError(const char* text, std::string detail)
      : std::runtime_error(text), detail_(std::move(detail)) {}
  [[nodiscard]] const std::string& Detail() const { return detail_; }

 private:
  std::string detail_;
};

class Win32SerialLine : public SerialLine {
 public:
  using Receive = std::function<void(const std::uint8_t* buffer, std::uint16_t length)>;

  Win32SerialLine() = default;
  ~Win32SerialLine() override;
  Win32SerialLine(const Win32SerialLine&) = delete;
  Win32SerialLine& operator=(const Win32SerialLine&) = delete;

  // Opens `portName` ("COM5", "\\.\COM12") with `line`, 1 stop bit; throws
  // SerialOpenError with the texts of the Linux build.
  void Open(std::string_view portName, const LineSettings& line);
  [[nodiscard]] bool IsOpen() const { return handle_ != nullptr && !failed_; }

  // Hands what has arrived to `receive`, in chunks of 1 to kMaxChunk
  // bytes; returns at once. False once when the port failed (the device
  // gone): FailureReason() says why, and the port is closed.
  bool Poll(const Receive& receive);
  [[nodiscard]] const std::string& FailureReason() const { return failure_; }

  bool WriteBytes(const std::uint8_t* data, std::uint16_t count) override;
  void ClosePort() override;

  // The device a port name opens: COMn as \\.\COMn (so COM10 and above
  // open), anything else as typed.
  static std::wstring DeviceForPortName(std::string_view name);

  // The largest chunk `receive` is given, as on Linux.
  static constexpr int kMaxChunk = 2048;

 private:
  void Fail(std::uint32_t error);

  void* handle_ = nullptr;  // HANDLE; null while closed
  bool failed_ = false;     // the device went: reported by the next Poll
  bool reported_ = false;   // ... and that Poll has run
  std::string failure_;
};

// What to add to "Error opening com port" for the Win32 error of the open:
// no such port and the ports there are; in use by another program (a COM
// port opens once: Windows refuses a second opener access); else the
// system's words.
std::string SerialOpenFailureDetail(std::string_view portName, std::uint32_t error);

// Whether a Win32 error of an open port's read, write or status means the
// device is gone (unplugged, its driver stopped): the "serial port failed"
// path, not a passing error.
bool SerialDeviceGone(std::uint32_t error);

}  // namespace trel
