// SPDX-License-Identifier: MIT
// The receive FIFO behind the command channel, fed arbitrary chunks, reply
// reads and commands. A model of the bytes held checks every line taken.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/command_channel.h"
#include "core/download/lorn_fifo.h"
#include "core/text/shown_text.h"

namespace {

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

class Line : public trel::SerialLine {
 public:
  bool WriteBytes(const std::uint8_t* data, std::uint16_t count) override {
    last.assign(reinterpret_cast<const char*>(data), count);
    return refuse == 0;
  }
  void ClosePort() override {}
  std::string last;
  int refuse = 0;
};

class View : public trel::DownloadView {
 public:
  void AddLine(std::string_view) override {}
  void ShowMessage(std::string_view) override {}
  void AddCommsLine(std::string_view line) override {
    last.assign(line);
    ++lines;
  }
  void SetProgressRange(std::uint32_t, std::uint32_t) override {}
  void SetProgressPosition(std::uint32_t) override {}
  bool AskClearUnit() override { return false; }
  void DownloadFinished() override {}
  std::string last;
  int lines = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Line line;
  View view;
  trel::t_LornFifo fifo;
  std::int32_t idle = 0;
  trel::CommandChannel channel(line, view, fifo, idle);
  std::deque<std::uint8_t> held;  // what the FIFO should hold, oldest first

  // Start anywhere in the ring, so that chunks and lines cross the seam.
  if (size >= 2) {
    fifo.readIndex = fifo.writeIndex = (data[0] | data[1] << 8) % trel::t_LornFifo::kSize;
    data += 2;
    size -= 2;
  }

  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t op = data[i++];
    idle = 5;
    if (op < 128) {
      // A chunk of 1 to 2048 bytes (as the serial component delivers them),
      // repeating the input when it runs short.
      const std::size_t want = 1 + (op * 16 + (i < size ? data[i] : 0)) % 2048;
      std::vector<std::uint8_t> chunk(want);
      for (std::size_t k = 0; k < want; ++k) {
        chunk[k] = size > 0 ? data[(i + k) % size] : 0;
      }
      i += std::min(want, size - i);
      const std::size_t room = 4095 - held.size();
      channel.ReceiveData(chunk.data(), static_cast<std::uint16_t>(chunk.size()));
      const std::size_t stored = std::min(room, chunk.size());
      held.insert(held.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(stored));
      Check(idle == 0);
    } else if (op < 250) {
      const int linesBefore = view.lines;
      std::string got = "stale";
      const std::int32_t readBefore = fifo.readIndex;
      const bool ok = channel.ReadReply(got);

      // Expected: a CR within the first 80 bytes ends the line; else 80
      // bytes make a line when more data follows them.
      std::size_t cr = held.size();
      for (std::size_t k = 0; k < held.size() && k < 80; ++k) {
        if (held[k] == '\r') {
          cr = k;
          break;
        }
      }
      const bool complete = cr < held.size() || held.size() > 80;
      Check(ok == complete);
      if (!ok) {
        Check(got.empty() && fifo.readIndex == readBefore && idle == 5 &&
              view.lines == linesBefore);
        continue;
      }
      const std::size_t examined = cr < held.size() ? cr : 80;
      // The CR that ends the line is consumed, also right after 80 bytes.
      const bool endsAtCr = examined < held.size() && held[examined] == '\r';
      std::string expected;
      for (std::size_t k = 0; k < examined; ++k) {
        if (held[k] != '\n') {
          expected.push_back(static_cast<char>(held[k]));
        }
      }
      const std::size_t consumed = examined + (endsAtCr ? 1 : 0);
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(consumed));
      Check(got == expected);
      Check(got.size() <= 80);
      Check(got.find('\r') == std::string::npos && got.find('\n') == std::string::npos);
      Check(idle == 0 && view.lines == linesBefore + 1 && view.last == "< " + trel::ShownText(got));
    } else {
      // A command of the next few bytes.
      const std::size_t n = std::min<std::size_t>(op - 250, size - i);
      const std::string command(reinterpret_cast<const char*>(data + i), n);
      i += n;
      line.refuse = op & 1;
      const bool queued = channel.TrySendCommand(command);
      Check(queued == (line.refuse == 0));
      if (queued) {
        Check(line.last == command.substr(0, command.find('\0')) + "\r");
      }
      Check(view.last == "> " + command && idle == 0);
    }
    const std::int32_t count =
        ((fifo.writeIndex - fifo.readIndex) % trel::t_LornFifo::kSize + trel::t_LornFifo::kSize) %
        trel::t_LornFifo::kSize;
    Check(static_cast<std::size_t>(count) == held.size());
    Check(fifo.writeIndex >= 0 && fifo.writeIndex < trel::t_LornFifo::kSize);
    Check(fifo.readIndex >= 0 && fifo.readIndex < trel::t_LornFifo::kSize);
  }
  return 0;
}
