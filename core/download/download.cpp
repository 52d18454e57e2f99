// SPDX-License-Identifier: MIT
#include "core/download/download.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "core/datafile/datetime.h"
#include "core/datafile/format.h"
#include "core/datafile/verifier.h"
#include "core/text/shown_text.h"

namespace trel {

namespace {

constexpr std::uint32_t kNoCount = 0xFFFFFFFFu;
constexpr std::uint32_t kBytesPerSecondEstimate = 410;
constexpr double kSecondsPerDay = 24.0 * 3600.0;

constexpr char kWriteError[] = "  Error writing data file";
constexpr char kNotSilent[] = "  Error: unit does not fall silent";

// The unit identifier: decimal digits only, 0 to 4294967295. Anything else
// is the conversion error, with the offending text.
std::uint32_t ConvertUnitId(const std::string& text) {
  std::uint64_t value = 0;
  bool ok = !text.empty();
  for (const char c : text) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      ok = false;
      break;
    }
  }
  if (!ok) {
    throw PlatformError("'" + ShownText(text) + "' is not a valid integer value");
  }
  return static_cast<std::uint32_t>(value);
}

std::string JoinRoot(const std::string& root, const std::string& rest) {
  // An empty root means the current folder rather than the file system's root.
  if (root.empty()) {
    return rest;
  }
  if (root.back() == '/') {
    return root + rest;
  }
  return root + "/" + rest;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whole seconds between two date-times, truncated toward zero.
std::int64_t ElapsedSeconds(double from, double to) {
  const double s = (to - from) * kSecondsPerDay;
  constexpr double kLimit = 9.0e18;  // well inside int64
  if (!std::isfinite(s) || s >= kLimit || s <= -kLimit) {
    return 0;
  }
  return static_cast<std::int64_t>(s);
}

}  // namespace

Download::Download(SerialLine& line, DownloadView& view, FileSystem& fs, const Clock& clock,
                   std::string uploadRoot)
    : line_(line),
      view_(view),
      fs_(fs),
      clock_(clock),
      uploadRoot_(std::move(uploadRoot)),
      channel_(line, view, rxFifo, idleTicks) {}

Download::~Download() { CloseDataFile(); }

void Download::Start() {
  ++interruptions_;
  CloseDataFile();  // nothing is open between downloads; be sure of it
  smState = 0;
  timerBusy = 0;
  running_ = true;
  storedDat_ = false;
  shortDat_ = false;
  outcome_ = DownloadOutcome::None;
  tickState_ = 0;
  stateTicks_ = 0;
  saidNotSilent_ = false;
  serialFailed_ = false;
}

void Download::Cancel() {
  if (!running_) {
    return;
  }
  ++interruptions_;
  // A transfer cut short keeps what reached the file, under its ".tmp" name.
  CloseDataFile();
  smState = 10;
  timerBusy = 0;
}

void Download::Tick() {
  if (!running_) {
    return;
  }
  ++timerBusy;
  if (timerBusy != 1) {
    // A tick from inside a modal box of a running tick: no effect, not idle.
    --timerBusy;
    return;
  }
  if (idleTicks < std::numeric_limits<std::int32_t>::max()) {
    ++idleTicks;
  }
  if (smState != tickState_) {
    tickState_ = smState;
    stateTicks_ = 0;
  }
  if (stateTicks_ < std::numeric_limits<std::int32_t>::max()) {
    ++stateTicks_;
  }
  const std::uint32_t mark = interruptions_;
  Step();  // a PlatformError leaves timerBusy held until Cancel
  if (!InterruptedSince(mark)) {
    --timerBusy;
  }
}

void Download::ReceiveData(const std::uint8_t* buffer, std::uint16_t bufferLength) {
  channel_.ReceiveData(buffer, bufferLength);
}

void Download::SerialFailed(std::string_view reason) {
  if (!running_ || serialFailed_) {
    return;
  }
  serialFailed_ = true;
  view_.AddLine("  Error: serial port failed (" + ShownText(reason) + ")");
}

void Download::GiveUpWaiting() {
  if (!saidNotSilent_) {
    saidNotSilent_ = true;
    view_.AddLine(kNotSilent);
  }
  smState = 10;
}

void Download::Step() {
  const bool quiet = idleTicks > kQuietTicks;
  switch (smState) {
    case 0:
      channel_.SendCommand("@o 0");
      channel_.SendCommand("@om 0");
      channel_.SendCommand(".d d msk 0");
      smState = 1;
      break;
    case 1:
    case 6:
      if (quiet) {
        smState = smState == 1 ? 2 : 7;
      } else {
        Drain();
        if (WaitedTooLong()) {
          GiveUpWaiting();
        }
      }
      break;
    case 2:
      view_.AddLine("Getting download stats.");
      channel_.SendCommand("@ls");
      bytesToGrab = kNoCount;
      smState = 3;
      break;
    case 3: {
      std::string line;
      while (channel_.ReadReply(line)) {
        StatsRule(line);
      }
      if (idleTicks > kQuietTicks) {
        StatsDecision();
      } else if (WaitedTooLong()) {
        GiveUpWaiting();
      }
      break;
    }
    case 4:
      view_.AddLine("Getting Trel ID");
      channel_.SendCommand(".cd 1 ta");
      smState = 5;
      break;
    case 5:
      if (quiet) {
        view_.AddLine("  Error: Failed to read device ID");
        smState = 10;
      } else {
        IdentifierRule();
        if (smState == 5 && WaitedTooLong()) {
          GiveUpWaiting();
        }
      }
      break;
    case 7:
      TransferStart();
      break;
    case 8:
      TransferLoop();
      break;
    case 9:
      Completion();
      break;
    case 10:
      channel_.SendCommand("");
      smState = 11;
      break;
    case 11:
      Finish();
      break;
    default:
      smState = 10;  // not a state of ours: close down
      break;
  }
}

void Download::Drain() {
  std::string line;
  while (channel_.ReadReply(line)) {
  }
}

void Download::StatsRule(const std::string& line) {
  static constexpr std::string_view kBytes = "Bytes: ";
  static constexpr std::string_view kRecs = ", Recs :";
  const std::size_t p = line.find(kBytes);
  const std::size_t q = line.find(kRecs);
  if (p == std::string::npos || q == std::string::npos) {
    return;
  }
  const std::size_t from = p + kBytes.size();
  const std::string_view number =
      q > from ? std::string_view(line).substr(from, q - from) : std::string_view();
  // Never negative: the parser saturates at INT32_MAX, so the count can
  // never be mistaken for "no count read".
  bytesToGrab = static_cast<std::uint32_t>(ParseLeadingNumber(number));
  view_.AddLine("  Bytes to Grab: " + std::to_string(bytesToGrab));
  const std::uint32_t t = bytesToGrab / kBytesPerSecondEstimate;
  view_.AddLine("  Estimated time: " + std::to_string(t / 60) + " minutes " +
                std::to_string(t % 60) + " seconds");
}

void Download::StatsDecision() {
  if (bytesToGrab == kNoCount) {
    view_.AddLine("  Error: Failed to read stats");
    smState = 10;
  } else if (bytesToGrab == 0) {
    // Nothing to fetch: end as after failed stats, without a file.
    view_.AddLine("  No data found in unit");
    smState = 10;
  } else {
    view_.SetProgressRange(0, bytesToGrab);
    view_.SetProgressPosition(0);
    smState = 4;
  }
}

void Download::IdentifierRule() {
  std::string line;
  bool got = false;
  while (channel_.ReadReply(line)) {
    if (!line.empty()) {
      got = true;
      break;
    }
  }
  if (!got) {
    return;
  }
  if (line[0] < '0' || line[0] > '9') {
    return;  // one non-empty line a tick; the next tick reads on
  }
  const std::size_t blank = line.find(' ');
  unitId = ConvertUnitId(blank == std::string::npos ? std::string() : line.substr(0, blank));
  view_.AddLine("  Unit ID:" + std::to_string(unitId));
  smState = 6;

  const CivilTime now = DecodeDateTime(clock_.Now());
  char year[16];
  std::snprintf(year, sizeof year, "%04d", now.year);
  uploadBase = JoinRoot(uploadRoot_,
                        std::string(kUploadDataFolder) + "/" + std::to_string(unitId) + "/" + year);
  fs_.CreateFolders(uploadBase);
  char name[64];
  std::snprintf(name, sizeof name, "%2.2d%2.2d%2.2d%2.2d%2.2d", now.month, now.day, now.hour,
                now.minute, now.second);
  uploadBase += "/";
  uploadBase += name;
}

void Download::TransferStart() {
  view_.AddLine("Getting log data");
  transferStart = clock_.Now();
  dataFile = fs_.CreateNew(uploadBase + ".tmp");
  if (!WriteFileHeader(*dataFile, unitId, clock_.Now())) {
    // Nothing has been asked of the unit yet: stop before "@ld".
    view_.AddLine(kWriteError);
    CloseDataFile();
    smState = 10;
    return;
  }
  writer.blockRemaining = 0;
  writer.blockSize = kBlockSize;
  view_.AddLine("  Writing data to:" + ShownText(uploadBase));
  channel_.SendCommand("@ld");
  smState = 8;
  writer.dumpAddress = 0;
  bytesReceived = 0;
}

void Download::TransferLoop() {
  if (!dataFile) {
    Abort();  // no file to write to: nothing can be stored
    return;
  }
  std::string line;
  while (channel_.ReadReply(line)) {
    if (line.empty()) {
      writer.dumpAddress = 0;  // a new page starts at 0000
      continue;
    }
    const DecodedLine decoded = DecodeDumpLine(line, writer, *dataFile);
    if (decoded.result == DumpLineResult::WriteFailed) {
      view_.AddLine(kWriteError);
      Abort();
      return;
    }
    if (decoded.result == DumpLineResult::Rejected) {
      Abort();
      return;
    }
    if (decoded.bytes > 0) {
      stateTicks_ = 0;  // the cap counts ticks without a data byte
    }
    bytesReceived += static_cast<std::uint32_t>(decoded.bytes);
    view_.SetProgressPosition(bytesReceived);
    // A unit that never ends its dump must not fill the disk.
    if (std::uint64_t{bytesReceived} > std::uint64_t{bytesToGrab} + kSurplusBytesCap) {
      view_.AddLine("  Error: unit sent more data than announced");
      Abort();
      return;
    }
  }
  if (idleTicks <= kLongQuietTicks) {
    if (WaitedTooLong()) {
      if (!saidNotSilent_) {
        saidNotSilent_ = true;
        view_.AddLine(kNotSilent);
      }
      Abort();
    }
    return;
  }
  if (writer.dumpAddress != 0) {
    Abort();  // silence in the middle of a page
    return;
  }
  if (!PadLastBlock(writer, *dataFile)) {
    view_.AddLine(kWriteError);
    Abort();
    return;
  }
  smState = 9;
}

void Download::Abort() {
  CloseDataFile();
  view_.AddLine("  Error in data stream aborting");
  smState = 10;
  channel_.SendCommand("");
}

void Download::Completion() {
  const std::int64_t s = ElapsedSeconds(transferStart, clock_.Now());
  view_.AddLine("  Recieved " + std::to_string(bytesReceived) + " in " + std::to_string(s / 60) +
                " minutes " + std::to_string(s % 60) + " seconds");
  if (bytesReceived != bytesToGrab) {
    view_.AddLine("  MISSMATCH between expected bytes, and actual bytes:");
    view_.AddLine("    Expected: " + std::to_string(bytesToGrab) +
                  " Recieved:" + std::to_string(bytesReceived));
  }

  // The file must be on disk for good before the unit may be cleared.
  bool durable = true;
  if (dataFile) {
    durable = dataFile->Sync();
    durable = dataFile->Close() && durable;
    dataFile.reset();
  }

  // Local copies: a nested event loop below may let a new download start.
  const std::string base = uploadBase;
  const std::string tmpPath = base + ".tmp";
  const bool announcedMore = bytesReceived < bytesToGrab;
  const std::uint32_t mark = interruptions_;

  const int verdict = VerifyDataFile(tmpPath, fs_, clock_, view_);
  if (verdict != kVerifySound) {
    const bool renamed = RenameOrSay(tmpPath, base, ".err");
    (void)renamed;  // said when it failed; nothing else hangs on it
    if (!InterruptedSince(mark)) {
      smState = 10;
    }
    return;
  }
  const bool renamed = RenameOrSay(tmpPath, base, ".dat");
  durable = renamed && fs_.SyncFolder(FolderOf(base)) && durable;
  if (InterruptedSince(mark)) {
    return;  // cancelled while the verifier's box was open: nothing to ask
  }
  storedDat_ = durable;
  shortDat_ = announcedMore;

  if (!renamed) {
    // Said above; the only copy keeps its ".tmp" name, so the unit stays.
  } else if (!durable) {
    view_.AddLine(kWriteError);
  } else if (announcedMore) {
    view_.AddLine("  Unit not cleared: fewer bytes received than announced");
  } else {
    const bool yes = view_.AskClearUnit();
    if (InterruptedSince(mark)) {
      return;  // Cancel while the question was open: the answer does not count
    }
    if (yes) {
      if (channel_.TrySendCommand("@c1")) {
        view_.AddLine("TREL001 data cleared");
      } else {
        view_.AddLine("  Error: clear command not sent");
      }
    }
  }
  smState = 10;
}

bool Download::RenameOrSay(const std::string& tmpPath, const std::string& base, const char* ext) {
  if (fs_.RenameNoReplace(tmpPath, base + ext)) {
    return true;
  }
  view_.AddLine(std::string("  Error: could not rename to ") + ext + " - data kept in " +
                ShownText(tmpPath));
  return false;
}

void Download::Finish() {
  Drain();
  CloseDataFile();
  smState = 0;
  running_ = false;
  if (!storedDat_) {
    outcome_ = DownloadOutcome::Other;
  } else {
    outcome_ = shortDat_ ? DownloadOutcome::ShortDat : DownloadOutcome::StoredDat;
  }
  line_.ClosePort();
  view_.AddLine("Closing comms port");
  view_.DownloadFinished();
}

void Download::CloseDataFile() {
  if (dataFile) {
    dataFile->Close();
    dataFile.reset();
  }
}

}  // namespace trel
