// SPDX-License-Identifier: MIT
// The serial component on QSerialPort: line settings as properties, the
// port opened (locked for this component alone) and closed on demand,
// received chunks delivered on the thread that runs the event loop.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

#include "core/download/line_settings.h"
#include "core/download/ports.h"
#include "platform/device_access.h"

class QSerialPort;

namespace trel {

// An error of the serial component; its text is what the error box shows.
class ECommsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TComm32 : public QObject, public SerialLine {
  Q_OBJECT
 public:
  explicit TComm32(QObject* parent = nullptr);
  ~TComm32() override;

  // Settings, stored while closed, taken at OpenPort.
  QString CommPort = QStringLiteral("COM1");
  std::int32_t BaudRate = kComponentDefaultLine.BaudRate;
  char Parity = kComponentDefaultLine.Parity;
  std::int32_t DataBits = kComponentDefaultLine.DataBits;
  std::int32_t StopBits = 1;
  THandshaking Handshaking = kComponentDefaultLine.Handshaking;
  std::int32_t ReadInterval = kComponentDefaultLine.ReadInterval;
  std::int32_t ReadTotalTimeoutMultiplier = 0;
  std::int32_t ReadTotalTimeoutConstant = 0;
  std::int32_t WriteTotalTimeoutMultiplier = 0;
  std::int32_t WriteTotalTimeoutConstant = 0;
  std::int32_t RxQueue = 4096;

  // Raised once for each received chunk of 1 to 2048 bytes; the memory is
  // the component's and is released when the handler returns.
  std::function<void(const std::uint8_t* buffer, std::uint16_t length)> OnReceiveData;

  // Writes the settings Start gives the line (the stop bits are not among them).
  void SetLineSettings(const LineSettings& settings);

  // Throws ECommsError on the usual failures; true when the port is open.
  bool OpenPort();
  void ClosePort() override;
  bool WriteBytes(const std::uint8_t* data, std::uint16_t count) override;
  [[nodiscard]] bool IsOpen() const;

  // The device a port name opens: COMn -> /dev/ttyS(n-1), else as typed.
  static QString DeviceForPortName(const QString& name);

  // After OpenPort threw: a cause the user can mend, in a sentence or two
  // (no such port and the ports there are, missing permission and how to
  // get it, or the program holding the port); empty when there is nothing
  // to add to the ECommsError text.
  [[nodiscard]] QString LastOpenFailureDetail() const { return openFailureDetail_; }
  // After OpenPort threw: the device is there and may be used, but another
  // program (or another component) holds it; worth trying again later.
  [[nodiscard]] bool LastOpenFailedBusy() const { return openFailedBusy_; }

  // The largest chunk OnReceiveData is given.
  static constexpr int kMaxChunk = 2048;

 signals:
  // The open port reported an error (device gone, read or write failure)
  // and the component closed it; no more data arrives. Raised once per
  // opening.
  void PortFailed(const QString& reason);

 private:
  void HandleReadyRead();
  void HandleError(int error);
  void FailOpen(const char* text, const QString& detail, bool busy = false);
  QString DescribeOpenFailure(const QString& device, int error) const;
  static bool HeldElsewhere(const QString& device, int error);

  QSerialPort* port_ = nullptr;  // a child, created at the first opening
  bool opening_ = false;         // errors raised inside OpenPort are OpenPort's to report
  bool failed_ = false;          // the open port reported an error; closing is queued
  std::uint32_t session_ = 0;    // counts openings, so a queued close hits only its own
  QString openFailureDetail_;
  bool openFailedBusy_ = false;
};

// What to tell a user whose port did not open, from what the system says of
// the device: no such port (and the ports there are), no read/write access
// (and how to get it), or a lock held by another process.
struct OpenFailureFacts {
  QString device;
  bool exists = false;
  DeviceAccess access;       // of the device, when it exists
  qint64 lockHolderPid = 0;  // process holding the port's lock file, 0 if none found
  QString lockHolderApp;     // its program name, if known
  QStringList portsFound;    // short names of the serial ports the system lists
};
QString OpenFailureDetailText(const OpenFailureFacts& facts);
// The facts as the system gives them for `device` (a path) now.
OpenFailureFacts GatherOpenFailureFacts(const QString& device);

// "No such port." and the ports there are, by short name.
QString MissingPortText(const QStringList& portsFound);

}  // namespace trel
