// SPDX-License-Identifier: MIT
#include "station/serial/comm_port.h"

#include <QObject>
#include <QString>

#include "core/download/line_settings.h"
#include "core/text/shown_text.h"
#include "platform/comm32.h"

namespace trel {
namespace {

// Joins one TComm32 to StationPort. The constructor sets the line and wires the component's
// receive and failure callbacks to onReceive and onFailed, which are looked up at each call, so
// the owner can set them after Make and a call with none set is dropped. Open turns the
// component's errors into a result and a text.
class CommPort final : public StationPort {
 public:
  explicit CommPort(const std::string& device) {
    comm_.SetLineSettings(kDownloadLine);
    comm_.CommPort = QString::fromLocal8Bit(device.c_str());
    comm_.OnReceiveData = [this](const std::uint8_t* data, std::uint16_t length) {
      if (onReceive) {
        onReceive(data, length);
      }
    };
    QObject::connect(&comm_, &TComm32::PortFailed, [this](const QString& reason) {
      if (onFailed) {
        onFailed(reason.toLocal8Bit().toStdString());
      }
    });
  }

  OpenResult Open(std::string& detail) override {
    try {
      if (!comm_.OpenPort()) {
        detail = "Could not open comms port";
        return OpenResult::Failed;
      }
      return OpenResult::Open;
    } catch (const ECommsError& e) {
      // The exception's text comes first, then what the component adds, parted by a space. Busy or
      // Failed matters to the station: it tries a busy port again and gives a failed one up.
      detail = WithFullStop(e.what());
      if (const QString more = comm_.LastOpenFailureDetail(); !more.isEmpty()) {
        detail += ' ';
        detail += more.toLocal8Bit().toStdString();
      }
      return comm_.LastOpenFailedBusy() ? OpenResult::Busy : OpenResult::Failed;
    }
  }
  bool WriteBytes(const std::uint8_t* data, std::uint16_t count) override {
    return comm_.WriteBytes(data, count);
  }
  void ClosePort() override { comm_.ClosePort(); }

 private:
  TComm32 comm_;
};

}  // namespace

std::unique_ptr<StationPort> CommPorts::Make(const std::string& device) {
  return std::make_unique<CommPort>(device);
}

}  // namespace trel
