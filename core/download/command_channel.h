// SPDX-License-Identifier: MIT
// The command channel: commands out with CR, reply lines in from the FIFO,
// every piece of traffic echoed to the traffic memo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/download/lorn_fifo.h"
#include "core/download/ports.h"

namespace trel {

// Skips leading blanks (spaces only) and reads the decimal digits that
// follow; no digits give 0. Values beyond 32 bits saturate at INT32_MAX.
std::int32_t ParseLeadingNumber(std::string_view text);

class CommandChannel {
 public:
  CommandChannel(SerialLine& line, DownloadView& view, t_LornFifo& fifo, std::int32_t& idleTicks);

  void SendCommand(std::string_view command);
  // SendCommand that also tells whether the serial line took the bytes
  // (false when no port is open or queuing failed). Echo and idleTicks as
  // SendCommand.
  bool TrySendCommand(std::string_view command);
  bool ReadReply(std::string& line);
  void AddCommsLine(std::string_view text);
  // The receive handler: feeds the FIFO and zeroes idleTicks.
  void ReceiveData(const std::uint8_t* buffer, std::uint16_t bufferLength);

 private:
  SerialLine& line_;
  DownloadView& view_;
  t_LornFifo& fifo_;
  std::int32_t& idleTicks_;
};

}  // namespace trel
