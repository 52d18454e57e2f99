// SPDX-License-Identifier: MIT
#include "core/download/command_channel.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/text/shown_text.h"

namespace trel {

namespace {
constexpr std::int32_t kReplyLineLimit = 80;
}  // namespace

std::int32_t ParseLeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') {
    ++i;
  }
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Saturate instead of overflowing; the digits that follow are still
    // part of the number and are skipped.
    if (value > (kMax - digit) / 10) {
      value = kMax;
    } else {
      value = value * 10 + digit;
    }
  }
  return value;
}

CommandChannel::CommandChannel(SerialLine& line, DownloadView& view, t_LornFifo& fifo,
                               std::int32_t& idleTicks)
    : line_(line), view_(view), fifo_(fifo), idleTicks_(idleTicks) {}

void CommandChannel::SendCommand(std::string_view command) { (void)TrySendCommand(command); }

bool CommandChannel::TrySendCommand(std::string_view command) {
  // The bytes go out up to any NUL in the text, then the CR.
  const std::string_view sent = command.substr(0, command.find('\0'));
  std::string bytes(sent);
  bytes.push_back('\r');
  bool queued = true;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    const auto piece = static_cast<std::uint16_t>(
        std::min<std::size_t>(left, std::numeric_limits<std::uint16_t>::max()));
    if (!line_.WriteBytes(data, piece)) {
      queued = false;
      break;
    }
    data += piece;
    left -= piece;
  }
  AddCommsLine(std::string("> ") + std::string(command));
  idleTicks_ = 0;
  return queued;
}

bool CommandChannel::ReadReply(std::string& line) {
  const bool ok = fifo_.GetLine(line, kReplyLineLimit);
  if (ok) {
    // Shown, not passed on: a reply byte cannot steer a terminal or cut the line.
    AddCommsLine(std::string("< ") + ShownText(line));
    idleTicks_ = 0;
  }
  return ok;
}

void CommandChannel::AddCommsLine(std::string_view text) { view_.AddCommsLine(text); }

void CommandChannel::ReceiveData(const std::uint8_t* buffer, std::uint16_t bufferLength) {
  fifo_.Put(buffer, bufferLength);
  idleTicks_ = 0;
}

}  // namespace trel
