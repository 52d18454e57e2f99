// SPDX-License-Identifier: MIT
// The depot station: every unit that is plugged in gets one download, on
// the same state machine as `download`, several at once. It knows nothing
// of a window toolkit: its owner gives it serial ports (StationPorts), runs
// an event loop, calls Tick() every kTickMs while NeedsTicks(), calls
// DevicesChanged() when the device folder's descriptor is readable, and
// hears of everything through StationSink.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datafile/io.h"
#include "core/download/ports.h"
#include "station/device_folder.h"

namespace trel {

// One serial port as the station opens it.
class StationPort : public SerialLine {
 public:
  enum class OpenResult { Open, Busy, Failed };
  // Opens the port with the download's line settings; `detail` says why
  // not (the holder, when busy).
  virtual OpenResult Open(std::string& detail) = 0;
  // Received bytes and a failure of the open port, raised from the owner's
  // event loop.
  std::function<void(const std::uint8_t* data, std::uint16_t length)> onReceive;
  std::function<void(const std::string& reason)> onFailed;
};

class StationPorts {
 public:
  virtual ~StationPorts() = default;
  virtual std::unique_ptr<StationPort> Make(const std::string& device) = 0;
};

struct StationEvent {
  enum class Kind { Started, Progress, Finished, Failed, Busy, Vanished };
  Kind kind = Kind::Started;
  std::string port;    // the device node opened: /dev/ttyUSB0
  std::string device;  // the stable name: the link, or the --port given
  std::optional<std::uint32_t> unitId;
  std::optional<std::string> unitName;
  std::optional<std::uint32_t> bytes;
  std::optional<std::uint32_t> announced;
  std::optional<std::string> file;     // the data file, under its present name
  std::optional<std::string> state;    // sound, damaged, incomplete
  std::optional<std::string> verdict;  // the verifier's: sound, damaged
  std::optional<bool> cleared;         // finished: whether the unit was cleared
  std::optional<std::string> reason;   // failed, busy: why; finished: a remark
};
const char* StationEventName(StationEvent::Kind kind);  // "started", ...

class StationSink {
 public:
  virtual ~StationSink() = default;
  virtual void Event(const StationEvent& event) = 0;
};

struct StationOptions {
  std::optional<std::string> devicesFolder;  // watched when given
  std::vector<std::string> ports;            // downloaded once each
  std::string uploadRoot;
  bool clear = false;  // the answer to the core's clear question
  unsigned maxParallel = 8;
  std::map<std::uint32_t, std::string> unitNames;
  // Called with every file stored (.dat or .err), right after; returns an
  // error text, empty when all went well (the fleet database's import).
  std::function<std::string(const std::string& file)> stored;
};

class Station {
 public:
  Station(StationOptions options, StationPorts& ports, FileSystem& fs, const Clock& clock,
          StationSink& sink);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Watches the folder (when given) and takes what is there and the ports
  // given. False (and why) when the folder cannot be watched.
  bool Start(std::string& error);
  // The folder's descriptor to wait on (-1 without a folder).
  [[nodiscard]] int FolderFd() const;
  void DevicesChanged();
  void Tick();
  // The answer to the clear question from now on (the station window's setting).
  void SetClear(bool clear) { options_.clear = clear; }
  // Ends every download as Cancel does; Tick() on until AllClosed().
  void Stop();
  [[nodiscard]] bool AllClosed() const;
  // Whether ticks are wanted: a download runs, or a port waits to be tried again.
  [[nodiscard]] bool NeedsTicks() const;
  // Without a folder: every port given has ended.
  [[nodiscard]] bool Done() const;
  // The worst end, by download's rules: 2 any end but the whole log as
  // .dat, 1 a port not opened, 0 all stored.
  [[nodiscard]] int WorstExit() const { return worstExit_; }

  // What a live display shows of a running port.
  struct Live {
    std::string device;
    std::optional<std::uint32_t> unitId;
    std::optional<std::string> unitName;
    std::uint32_t bytes = 0;
    std::uint32_t announced = 0;
    double bytesPerSecond = 0.0;  // 0 while unknown
    std::string phase;            // "waiting", "busy", "downloading", "closing"
  };
  [[nodiscard]] std::vector<Live> Running() const;

 private:
  struct Slot;
  class SlotView;
  void Add(const std::string& device, bool fromFolder);
  void Vanish(const std::string& device);
  void Schedule();
  void TryOpen(Slot& slot);
  void Finished(Slot& slot);
  void Emit(StationEvent event) const;
  StationEvent EventOf(const Slot& slot, StationEvent::Kind kind) const;
  void Worst(int code);

  StationOptions options_;
  StationPorts& ports_;
  FileSystem& fs_;
  const Clock& clock_;
  StationSink& sink_;
  std::unique_ptr<DeviceFolder> folder_;
  std::vector<std::unique_ptr<Slot>> slots_;  // in the order they came
  bool stopping_ = false;
  int worstExit_ = 0;
};

}  // namespace trel
