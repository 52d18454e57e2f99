// SPDX-License-Identifier: MIT
// The download state machine. It is pumped from outside: the window (or the
// command line) calls Tick() every 100 ms, ReceiveData() for every received
// chunk, Start() once the port is open and Cancel() on the user's word.
//
//   0 set-up commands ──> 1 drain until quiet ──> 2 "@ls" ──> 3 stats
//                                                               │ quiet
//          ┌──────────── no stats / no data ────────────────────┤
//          │                                                    v
//          │      6 drain until quiet <── 5 identifier <── 4 ".cd 1 ta"
//          │      │                         │ quiet: no ID
//          │      v                         │
//          │      7 create file, "@ld" ──> 8 transfer ── abort ──┐
//          │                                │ long quiet         │
//          │                                v                    │
//          │                    9 verify, rename, clear?         │
//          │                                │                    │
//          └───────────────────────────────>10 empty command <───┘ (Cancel: any state)
//                                           │
//                                          11 drain, close port ──> idle
//
// States 1, 3, 5 and 6 give up after kSilenceWaitCapTicks ticks without the
// quiet they wait for, and the transfer after as many without a data byte
// or once it holds kSurplusBytesCap more than announced: all lead to 10.
//
// An error raised inside a step (PlatformError) leaves Tick() with
// timerBusy still held: every later tick does nothing until Cancel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/datafile/io.h"
#include "core/download/command_channel.h"
#include "core/download/dump_writer.h"
#include "core/download/lorn_fifo.h"
#include "core/download/ports.h"

namespace trel {

inline constexpr int kQuietTicks = 10;      // quiet: idleTicks > 10
inline constexpr int kLongQuietTicks = 40;  // long quiet: idleTicks > 40
inline constexpr int kTickMs = 100;
// A state that waits for the line to fall silent gives up after this many
// ticks (60 s) of traffic; the transfer, after this many ticks without a
// data byte. A unit that never stops cannot hold the download.
inline constexpr int kSilenceWaitCapTicks = 600;
// The transfer aborts once this many bytes more than announced arrived.
inline constexpr std::uint32_t kSurplusBytesCap = 65536;

// How the last download ended, for callers that need a verdict (the
// command line's exit code).
enum class DownloadOutcome {
  None,       // still running, or never run
  StoredDat,  // sound, renamed to ".dat", at least the announced count
  ShortDat,   // sound and ".dat", but fewer bytes than announced
  Other,      // any other end
};

// The command line's exit status once the port was open: 0 only for the
// whole log stored as ".dat".
constexpr int ExitStatusOf(DownloadOutcome outcome) {
  return outcome == DownloadOutcome::StoredDat ? 0 : 2;
}

class Download {
 public:
  // uploadRoot: the folder that holds "UploadData" (the executable's folder,
  // or what the user chose), used as given.
  Download(SerialLine& line, DownloadView& view, FileSystem& fs, const Clock& clock,
           std::string uploadRoot);
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  void Start();   // the port is open: smState 0, timerBusy 0
  void Cancel();  // smState 10, timerBusy 0
  // One tick. Throws PlatformError when a step raised one.
  void Tick();
  void ReceiveData(const std::uint8_t* buffer, std::uint16_t bufferLength);
  // The serial component reports that the open port failed: one activity
  // line; the quiet rules then end the download.
  void SerialFailed(std::string_view reason);

  [[nodiscard]] DownloadOutcome Outcome() const { return outcome_; }
  [[nodiscard]] bool Running() const { return running_; }
  CommandChannel& Channel() { return channel_; }

  // The download's fields, as the window holds them.
  std::uint32_t bytesToGrab = 0;
  std::uint32_t bytesReceived = 0;
  double transferStart = 0.0;
  DumpWriterState writer;  // dumpAddress, blockRemaining, blockSize
  std::uint8_t smState = 0;
  std::int32_t idleTicks = 0;
  std::uint32_t unitId = 0;
  std::unique_ptr<OutputFile> dataFile;
  std::string uploadBase;
  std::int32_t timerBusy = 0;
  t_LornFifo rxFifo;

 private:
  void Step();
  void Drain();
  void StatsRule(const std::string& line);
  void StatsDecision();
  void IdentifierRule();
  void TransferStart();
  void TransferLoop();
  void Abort();
  void Completion();
  void Finish();
  void CloseDataFile();
  // A waiting state saw no quiet for kSilenceWaitCapTicks ticks.
  [[nodiscard]] bool WaitedTooLong() const { return stateTicks_ >= kSilenceWaitCapTicks; }
  void GiveUpWaiting();
  [[nodiscard]] bool RenameOrSay(const std::string& tmpPath, const std::string& base,
                                 const char* ext);
  // True when Start or Cancel ran since `mark`: a nested event loop (the
  // clear question, the verifier's box) let the user end this download, so
  // the step that waited must leave the fields alone.
  [[nodiscard]] bool InterruptedSince(std::uint32_t mark) const { return interruptions_ != mark; }

  SerialLine& line_;
  DownloadView& view_;
  FileSystem& fs_;
  const Clock& clock_;
  std::string uploadRoot_;
  CommandChannel channel_;
  DownloadOutcome outcome_ = DownloadOutcome::None;
  bool running_ = false;
  bool storedDat_ = false;           // this download's file is sound, durable and ".dat"
  bool shortDat_ = false;            // ... but holds fewer bytes than announced
  std::uint32_t interruptions_ = 0;  // counts Start and Cancel calls
  std::uint8_t tickState_ = 0;       // the state stateTicks_ counts for
  std::int32_t stateTicks_ = 0;      // working ticks in it (transfer: since a data byte)
  bool saidNotSilent_ = false;       // the give-up line is said once a download
  bool serialFailed_ = false;        // the failure line is said once a download
};

}  // namespace trel
