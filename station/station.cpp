// SPDX-License-Identifier: MIT
#include "station/station.h"

#include <climits>
#include <cstdlib>
#include <exception>
#include <utility>

#include "core/download/download.h"
#include "core/text/shown_text.h"
#include "platform/archive_files.h"

namespace trel {
namespace {

// A busy port is tried again this often (ticks), until it frees.
constexpr int kBusyRetryTicks = 20;
// The shortest gap between two Progress events of one slot; positions that come sooner are still
// kept in its bytes.
constexpr auto kProgressEvery = std::chrono::seconds(1);

using SteadyClock = std::chrono::steady_clock;

// substr stops at the end of the text, so a text shorter than the prefix compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Strips leading spaces only; a text of nothing but spaces becomes empty.
std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

// The device node a link leads to; the name as given when it leads nowhere
// (or is a name the serial component maps itself, such as COM1).
std::string NodeOf(const std::string& device) {
  if (device.find('/') == std::string::npos) {
    return device;
  }
  char resolved[PATH_MAX];
  if (::realpath(device.c_str(), resolved) == nullptr) {
    return device;
  }
  return resolved;
}

}  // namespace

const char* StationEventName(StationEvent::Kind kind) {
  switch (kind) {
    case StationEvent::Kind::Started:
      return "started";
    case StationEvent::Kind::Progress:
      return "progress";
    case StationEvent::Kind::Finished:
      return "finished";
    case StationEvent::Kind::Failed:
      return "failed";
    case StationEvent::Kind::Busy:
      return "busy";
    case StationEvent::Kind::Vanished:
      return "vanished";
  }
  return "";
}

// One device and its way through the phases. TryOpen takes a Queued slot to Running, Busy or Done;
// Tick puts a Busy one back to Queued after kBusyRetryTicks, and Finished takes a Running one to
// Done. Slots are held by pointer because SlotView keeps a reference to its slot, which must stay
// good while slots_ grows or shrinks around it.
struct Station::Slot {
  enum class Phase { Queued, Busy, Running, Done };
  std::string device;
  std::string port;
  bool fromFolder = false;
  Phase phase = Phase::Queued;
  bool vanished = false;  // the link went while the download closed down
  bool returned = false;  // ... and came back before it had closed
  int busyTicks = 0;
  std::string busyReason;
  // The download is built on the line and the view, so it is declared after them: members are
  // destroyed in reverse order, and it goes first.
  std::unique_ptr<StationPort> line;
  std::unique_ptr<SlotView> view;
  std::unique_ptr<Download> download;

  // What the download said.
  std::optional<std::uint32_t> unitId;
  // The last position the download reported; announced is the top of its progress range, 0 until
  // it gives one.
  std::uint32_t bytes = 0;
  std::uint32_t announced = 0;
  std::optional<std::string> file;
  bool cleared = false;
  // The latest complaint wins: each new one replaces the one before. It becomes the reason of the
  // closing event.
  std::string problem;
  bool finished = false;
  // When the first position above 0 came, and in firstBytes what it was: the base from which
  // Running() reckons the speed.
  std::optional<SteadyClock::time_point> firstBytesAt;
  std::uint32_t firstBytes = 0;
  SteadyClock::time_point lastProgress{};
};

// The download's view of one port: its lines read for what they say, the
// clear question answered as the station is told to.
class Station::SlotView final : public DownloadView {
 public:
  SlotView(Station& station, Slot& slot) : station_(station), slot_(slot) {}

  void AddLine(std::string_view line) override {
    // The line only signals that the value is there; the value itself is taken from the download,
    // not parsed out of the text.
    if (StartsWith(line, "  Unit ID:")) {
      slot_.unitId = slot_.download->unitId;
    } else if (StartsWith(line, "  Writing data to:")) {
      slot_.file = slot_.download->uploadBase + ".tmp";
    } else if (line == "TREL001 data cleared") {
      slot_.cleared = true;
    } else if (StartsWith(line, "  Error") || StartsWith(line, "  No data found") ||
               StartsWith(line, "  Unit not cleared") || StartsWith(line, "  MISSMATCH")) {
      slot_.problem = Trimmed(line);
    }
  }
  void ShowMessage(std::string_view text) override { slot_.problem = PlainLineBreaks(text); }
  void AddCommsLine(std::string_view /*line*/) override {}
  void SetProgressRange(std::uint32_t /*min*/, std::uint32_t max) override {
    slot_.announced = max;
  }
  void SetProgressPosition(std::uint32_t position) override {
    slot_.bytes = position;
    // A position of 0 starts neither the speed reckoning nor a Progress event.
    if (position == 0) {
      return;
    }
    const SteadyClock::time_point now = SteadyClock::now();
    if (!slot_.firstBytesAt) {
      slot_.firstBytesAt = now;
      slot_.firstBytes = position;
    }
    if (now - slot_.lastProgress >= kProgressEvery) {
      slot_.lastProgress = now;
      station_.Emit(station_.EventOf(slot_, StationEvent::Kind::Progress));
    }
  }
  // Read when the question is asked, so a SetClear during a download still counts for it.
  bool AskClearUnit() override { return station_.options_.clear; }
  // Only a mark: the slot stays Running until the next check in Tick() calls Station::Finished.
  void DownloadFinished() override { slot_.finished = true; }

 private:
  Station& station_;
  Slot& slot_;
};

Station::Station(StationOptions options, StationPorts& ports, FileSystem& fs, const Clock& clock,
                 StationSink& sink)
    : options_(std::move(options)), ports_(ports), fs_(fs), clock_(clock), sink_(sink) {
  // With 0, Schedule() would find its limit reached before the first slot and never open a port.
  if (options_.maxParallel == 0) {
    options_.maxParallel = 1;
  }
}

// Defaulted here, where Slot is complete; the header only declares it, and destroying slots_ needs
// the whole type.
Station::~Station() = default;

bool Station::Start(std::string& error) {
  // What an earlier run left unfinished is said, and left as it is.
  const ArchiveScan scan = FindArchiveFiles(options_.uploadRoot, false);
  // Scanned before any port is opened, so a .tmp of this run cannot be among them. These events
  // carry no port or device and leave the exit status alone.
  for (const ArchiveFile& file : scan.files) {
    if (file.kind == ArchiveKind::Tmp) {
      StationEvent event;
      event.kind = StationEvent::Kind::Failed;
      event.file = file.path;
      event.state = "incomplete";
      event.reason = "left by an earlier run; left as it is";
      Emit(event);
    }
  }
  if (options_.devicesFolder) {
    folder_ = std::make_unique<DeviceFolder>(*options_.devicesFolder);
    if (!folder_->Start(error)) {
      return false;
    }
  }
  // The given ports go in before the folder's entries. A name in both keeps this slot, with
  // fromFolder false, and Vanish then passes it over.
  for (const std::string& port : options_.ports) {
    Add(port, false);
  }
  if (folder_) {
    // The first call reports every entry already in the folder as appeared, and it ends in
    // Schedule(), so the given ports are opened by it too.
    DevicesChanged();
  } else {
    Schedule();
  }
  return true;
}

int Station::FolderFd() const { return folder_ ? folder_->Fd() : -1; }

void Station::DevicesChanged() {
  if (!folder_) {
    return;
  }
  const DeviceFolder::Change change = folder_->Changes();
  for (const std::string& device : change.vanished) {
    Vanish(device);
  }
  // Once stopping, devices that go are still handled, but new ones are not taken.
  if (!stopping_) {
    for (const std::string& device : change.appeared) {
      Add(device, true);
    }
  }
  Schedule();
}

// Keeps one slot for each device name. A Done slot stays in the list, so its name is not
// downloaded again until the device has vanished and the slot was removed.
void Station::Add(const std::string& device, bool fromFolder) {
  for (const auto& slot : slots_) {
    if (slot->device == device) {
      if (slot->vanished) {
        slot->returned = true;  // downloaded anew once the old one has closed
      }
      return;
    }
  }
  auto slot = std::make_unique<Slot>();
  slot->device = device;
  slot->fromFolder = fromFolder;
  slots_.push_back(std::move(slot));
}

void Station::Vanish(const std::string& device) {
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    Slot& slot = **it;
    if (slot.device != device || !slot.fromFolder || slot.vanished) {
      continue;
    }
    // Built first, because the slot may be erased before the event is sent.
    StationEvent event = EventOf(slot, StationEvent::Kind::Vanished);
    if (slot.phase == Slot::Phase::Running) {
      // Unplugged mid-download: ended as Cancel does, the .tmp kept.
      slot.vanished = true;
      slot.returned = false;
      slot.download->Cancel();
      Emit(event);
    } else {
      // Nothing is running here, so the slot can go at once. The iterator is dead after this, and
      // the return below leaves the loop.
      slots_.erase(it);
      Emit(event);
    }
    return;
  }
}

// Opens queued slots in the order they came while there is room. Only a port that really opened
// takes a place: with a limit of 8 and 7 running, a queued port found busy leaves the count at 7,
// and the next one is tried.
void Station::Schedule() {
  if (stopping_) {
    return;
  }
  unsigned running = 0;
  for (const auto& slot : slots_) {
    running += slot->phase == Slot::Phase::Running ? 1 : 0;
  }
  for (const auto& slot : slots_) {
    if (running >= options_.maxParallel) {
      return;
    }
    if (slot->phase == Slot::Phase::Queued) {
      TryOpen(*slot);
      running += slot->phase == Slot::Phase::Running ? 1 : 0;
    }
  }
}

void Station::TryOpen(Slot& slot) {
  // Resolved anew at each try, since the link may lead to another node by then.
  slot.port = NodeOf(slot.device);
  slot.line = ports_.Make(slot.port);
  slot.view = std::make_unique<SlotView>(*this, slot);
  slot.download =
      std::make_unique<Download>(*slot.line, *slot.view, fs_, clock_, options_.uploadRoot);
  Download* download = slot.download.get();
  // Set before Open, so nothing received after it lacks a handler. Both handlers hold a bare
  // pointer to the download, which is why line and download are dropped together wherever a try or
  // a download ends.
  slot.line->onReceive = [download](const std::uint8_t* data, std::uint16_t length) {
    download->ReceiveData(data, length);
  };
  slot.line->onFailed = [download](const std::string& reason) { download->SerialFailed(reason); };
  std::string detail;
  switch (slot.line->Open(detail)) {
    case StationPort::OpenResult::Open:
      // Set before the event is built, as EventOf leaves the byte count out for a Queued slot.
      slot.phase = Slot::Phase::Running;
      slot.busyReason.clear();
      slot.download->Start();
      Emit(EventOf(slot, StationEvent::Kind::Started));
      return;
    case StationPort::OpenResult::Busy: {
      slot.phase = Slot::Phase::Busy;
      slot.busyTicks = 0;
      // A port that stays busy for the same reason is reported once, not at every retry; a changed
      // reason, such as another holder, is reported again.
      const bool sayIt = detail != slot.busyReason;
      slot.busyReason = detail;
      slot.download.reset();
      slot.line.reset();
      if (sayIt) {
        StationEvent event = EventOf(slot, StationEvent::Kind::Busy);
        event.reason = detail;
        Emit(event);
      }
      return;
    }
    case StationPort::OpenResult::Failed: {
      // Final, unlike Busy: no later tick queues this slot again.
      slot.phase = Slot::Phase::Done;
      slot.download.reset();
      slot.line.reset();
      StationEvent event = EventOf(slot, StationEvent::Kind::Failed);
      event.bytes.reset();  // never opened: nothing was received
      event.reason = detail.empty() ? "port not opened" : detail;
      Emit(event);
      Worst(1);
      return;
    }
  }
}

void Station::Tick() {
  for (const auto& slot : slots_) {
    // The count goes up only for a busy slot while not stopping. At the 20th tick the slot is
    // queued, and the Schedule() at the end of this same call may try it.
    if (slot->phase == Slot::Phase::Busy && !stopping_ && ++slot->busyTicks >= kBusyRetryTicks) {
      slot->phase = Slot::Phase::Queued;
    }
    if (slot->phase != Slot::Phase::Running) {
      continue;
    }
    try {
      slot->download->Tick();
    } catch (const std::exception& e) {
      // As the window's error box and the user's Cancel.
      slot->problem = ShownText(e.what());
      slot->download->Cancel();
    }
    if (slot->finished) {
      Finished(*slot);
    }
  }
  // A pass of its own, because erasing inside the loop above would break that loop's iterators.
  // Done slots whose device is still there are kept, so that Add knows them.
  for (auto it = slots_.begin(); it != slots_.end();) {
    Slot& slot = **it;
    if (slot.phase == Slot::Phase::Done && slot.vanished) {
      if (slot.returned && !stopping_) {
        // Copied because erase destroys the slot. The erase must come before Add, which would
        // otherwise find the old slot and add nothing.
        const std::string device = slot.device;
        it = slots_.erase(it);
        Add(device, true);
        it = slots_.begin();  // Add appended; start over to keep the iterator sound
        continue;
      }
      it = slots_.erase(it);
      continue;
    }
    ++it;
  }
  // Last, so places freed in this tick are filled in the same tick.
  Schedule();
}

// Settles how a download ended. The file found on disk decides between Finished and Failed, tried
// in the order .dat, .err, .tmp; the exit status comes from the download's own outcome instead. So
// a damaged file is still a Finished event, with the verdict "damaged".
void Station::Finished(Slot& slot) {
  const DownloadOutcome outcome = slot.download->Outcome();
  StationEvent event = EventOf(slot, StationEvent::Kind::Failed);
  bool stored = false;
  if (slot.file) {
    const std::string base = slot.download->uploadBase;
    if (fs_.FileExists(base + ".dat")) {
      event.file = base + ".dat";
      event.state = "sound";
      event.verdict = "sound";
      stored = true;
    } else if (fs_.FileExists(base + ".err")) {
      event.file = base + ".err";
      event.state = "damaged";
      event.verdict = "damaged";
      stored = true;
    } else if (fs_.FileExists(base + ".tmp")) {
      event.file = base + ".tmp";
      event.state = "incomplete";
    } else {
      event.file.reset();
    }
  }
  event.cleared = slot.cleared;
  // Kept under its present name, so a later Vanished event of this slot names the file as it is
  // now.
  slot.file = event.file;
  if (stored) {
    event.kind = StationEvent::Kind::Finished;
    if (options_.stored) {
      const std::string error = options_.stored(*event.file);
      if (!error.empty()) {
        // A failed import does not undo the Finished event; it is added to its reason. A problem
        // "A" and an error "B" give "A; B".
        slot.problem = slot.problem.empty() ? error : slot.problem + "; " + error;
      }
    }
  } else if (slot.problem.empty()) {
    // Nothing was stored and the download gave no reason, so one is chosen: the device going
    // counts before a stop, and a stop before a plain cancel.
    slot.problem = slot.vanished ? "device vanished" : stopping_ ? "stopped" : "cancelled";
  }
  if (!slot.problem.empty()) {
    event.reason = slot.problem;
  }
  Worst(ExitStatusOf(outcome));
  // Done before the event goes out, so a sink that asks the station sees this slot as ended.
  slot.phase = Slot::Phase::Done;
  Emit(event);
  // The line and the machine go once the tick that ended them has returned.
  slot.download.reset();
  slot.view.reset();
  slot.line.reset();
}

// The flag comes first: from then on Schedule opens nothing and Tick queues no busy port again.
// Running slots still need ticks to close, while waiting ones end here without an event.
void Station::Stop() {
  stopping_ = true;
  for (const auto& slot : slots_) {
    if (slot->phase == Slot::Phase::Running) {
      slot->download->Cancel();
    } else if (slot->phase != Slot::Phase::Done) {
      slot->phase = Slot::Phase::Done;
    }
  }
}

bool Station::AllClosed() const {
  for (const auto& slot : slots_) {
    if (slot->phase == Slot::Phase::Running) {
      return false;
    }
  }
  return true;
}

// Queued slots need no mention: Schedule leaves one waiting only when the limit is reached, and
// then another slot is Running.
bool Station::NeedsTicks() const {
  for (const auto& slot : slots_) {
    if (slot->phase == Slot::Phase::Running || slot->phase == Slot::Phase::Busy) {
      return true;
    }
  }
  return false;
}

bool Station::Done() const {
  // With a folder another device may always come, so the station is never done by itself.
  if (folder_) {
    return false;
  }
  for (const auto& slot : slots_) {
    if (slot->phase != Slot::Phase::Done) {
      return false;
    }
  }
  return true;
}

// Lists every slot that is not Done, the waiting and busy ones included.
std::vector<Station::Live> Station::Running() const {
  std::vector<Live> live;
  for (const auto& slot : slots_) {
    if (slot->phase == Slot::Phase::Done) {
      continue;
    }
    Live l;
    l.device = slot->device;
    l.unitId = slot->unitId;
    if (slot->unitId) {
      const auto it = options_.unitNames.find(*slot->unitId);
      if (it != options_.unitNames.end()) {
        l.unitName = it->second;
      }
    }
    l.bytes = slot->bytes;
    l.announced = slot->announced;
    if (slot->firstBytesAt) {
      const double seconds =
          std::chrono::duration<double>(SteadyClock::now() - *slot->firstBytesAt).count();
      // The average since the first bytes, not the speed of the moment: from 1000 to 5000 bytes in
      // 2 seconds gives 2000. Under half a second the span is too short to divide by, and the
      // speed stays 0.
      if (seconds >= 0.5) {
        l.bytesPerSecond = (slot->bytes - slot->firstBytes) / seconds;
      }
    }
    l.phase = slot->phase == Slot::Phase::Queued ? "waiting"
              : slot->phase == Slot::Phase::Busy ? "busy"
              : slot->vanished || stopping_      ? "closing"
                                                 : "downloading";
    live.push_back(std::move(l));
  }
  return live;
}

StationEvent Station::EventOf(const Slot& slot, StationEvent::Kind kind) const {
  StationEvent event;
  event.kind = kind;
  // The port is empty until the first try to open it, as for a device that vanishes while queued.
  event.port = slot.port.empty() ? NodeOf(slot.device) : slot.port;
  event.device = slot.device;
  event.unitId = slot.unitId;
  if (slot.unitId) {
    const auto it = options_.unitNames.find(*slot.unitId);
    if (it != options_.unitNames.end()) {
      event.unitName = it->second;
    }
  }
  // A busy or queued port has no download to count, so bytes is left unset rather than 0;
  // announced is likewise unset until a total is known.
  if (kind != StationEvent::Kind::Busy && slot.phase != Slot::Phase::Queued) {
    event.bytes = slot.bytes;
    if (slot.announced > 0) {
      event.announced = slot.announced;
    }
  }
  event.file = slot.file;
  return event;
}

void Station::Emit(StationEvent event) const { sink_.Event(event); }

// Only ever raises the status: 1 then 2 gives 2, and 2 then 1 stays 2. Other codes change nothing.
void Station::Worst(int code) {
  // 2 over 1 over 0, as the readers' codes go.
  if (code == 2 || (code == 1 && worstExit_ == 0)) {
    worstExit_ = code;
  }
}

}  // namespace trel
