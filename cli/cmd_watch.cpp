// SPDX-License-Identifier: MIT
// trelharvo-cli watch: the depot station on the command line. The station
// (station/) finds the units and runs their downloads; this file gives it
// the serial component, the event loop, the signals and the output.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/config_option.h"
#include "cli/options.h"
#include "core/datafile/export_formats.h"
#include "core/download/download.h"
#include "core/text/shown_text.h"
#include "platform/depot_sync.h"
#include "platform/fleet_db.h"
#include "platform/posix_files.h"
#include "station/serial/comm_port.h"
#include "station/station.h"

namespace trel::cli {
namespace {

constexpr const char* kDefaultDevices = "/dev/serial/by-id";
constexpr unsigned kDefaultMaxParallel = 8;

// SIGTERM, SIGINT: the handler pokes a pipe; the event loop stops the station.
int gStopPipe[2] = {-1, -1};

// Only write is called, which is allowed in a signal handler; stopping the station here would run
// code that may have been interrupted halfway. A full pipe loses the byte without harm, because
// one waiting byte is enough to wake the loop.
extern "C" void OnStopSignal(int) {
  // Saved and put back, so the interrupted code does not find the error of this write in place of
  // its own.
  const int saved = errno;
  const char poke = 1;
  (void)!::write(gStopPipe[1], &poke, 1);
  errno = saved;
}

// The time of an event, to the millisecond (a download's time is read from
// its events).
std::string UtcNow() {
  // Seconds and milliseconds come from one reading of the clock. Two readings could fall on either
  // side of a full second and give a time almost a second off.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  // Continues right after the seconds, padding to three digits: 42 ms gives ".042Z".
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms.count()));
  return text;
}

// Writes the comma first, so it can only follow an earlier member of the object. The key goes out
// without escaping and must be a plain literal; the value is escaped, and a missing one becomes
// null.
void JsonText(std::string& out, const char* key, const std::optional<std::string>& value) {
  out += ",\"";
  out += key;
  out += "\":";
  if (value) {
    AppendJsonString(out, *value);
  } else {
    out += "null";
  }
}

// Takes the same place in a line as JsonText, with a bare number or null.
void JsonNumber(std::string& out, const char* key, const std::optional<std::uint32_t>& value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += value ? std::to_string(*value) : "null";
}

// Every event carries the same keys in the same order, with null where it has no value, so a
// reader need not test which keys are there.
std::string JsonLine(const StationEvent& e) {
  std::string line = "{\"time_utc\":\"" + UtcNow() + "\",\"event\":\"";
  line += StationEventName(e.kind);
  line += '"';
  // Port and device are plain strings in the event, where empty stands for absent; this turns them
  // into null like the optional fields.
  const auto orNull = [](const std::string& s) {
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
  };
  JsonText(line, "port", orNull(e.port));
  JsonText(line, "device", orNull(e.device));
  JsonNumber(line, "unit_id", e.unitId);
  JsonText(line, "unit_name", e.unitName);
  JsonNumber(line, "bytes", e.bytes);
  JsonNumber(line, "announced", e.announced);
  JsonText(line, "file", e.file);
  JsonText(line, "state", e.state);
  JsonText(line, "verdict", e.verdict);
  line += ",\"cleared\":";
  // Three states: null when the event says nothing about clearing, which differs from false.
  line += e.cleared ? (*e.cleared ? "true" : "false") : "null";
  JsonText(line, "reason", e.reason);
  line += '}';
  return line;
}

// Begins with a space so that it can be appended to a line, as in " unit 7 (North)". Without an id
// the result is empty, even when there is a name.
std::string UnitText(const std::optional<std::uint32_t>& id,
                     const std::optional<std::string>& name) {
  if (!id) {
    return {};
  }
  std::string text = " unit " + std::to_string(*id);
  if (name) {
    text += " (" + ShownText(*name) + ")";
  }
  return text;
}

// One plain line of an event; outside text (names, reasons) shown safely.
std::string PlainLine(const StationEvent& e) {
  std::string line = UtcNow() + " " + StationEventName(e.kind);
  if (!e.device.empty()) {
    line += ' ' + ShownText(e.device);
  }
  line += UnitText(e.unitId, e.unitName);
  // A unit that announced a size gives " 512/2048 bytes", otherwise " 512 bytes". The start of a
  // download leaves the count out.
  if (e.bytes && e.kind != StationEvent::Kind::Started) {
    line += ' ' + std::to_string(*e.bytes);
    if (e.announced) {
      line += '/' + std::to_string(*e.announced);
    }
    line += " bytes";
  }
  if (e.state) {
    line += ' ' + *e.state;
  }
  if (e.cleared) {
    line += *e.cleared ? ", cleared" : ", not cleared";
  }
  // Progress lines come often, so they do not repeat the file name.
  if (e.file && e.kind != StationEvent::Kind::Progress) {
    line += ": " + ShownText(*e.file);
  }
  if (e.reason) {
    line += " (" + ShownText(*e.reason) + ")";
  }
  return line;
}

// Rounds to the nearest second: 89.6 becomes 90 and prints "1:30". Minutes are not carried into
// hours, so 3600 seconds print "60:00".
std::string MinutesSeconds(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

// Writes events as lasting lines and, on a terminal, keeps a block of live lines beneath them. The
// rule that holds it together: shown_ is the number of live lines just above the cursor, so
// whatever prints must call ClearLive first.
class WatchOutput final : public StationSink {
 public:
  // JSON lines switch the live block off even on a terminal, since its escape sequences would
  // break up the output.
  WatchOutput(bool jsonl, bool live) : jsonl_(jsonl), live_(live && !jsonl) {}

  void Event(const StationEvent& event) override {
    if (jsonl_) {
      const std::string line = JsonLine(event);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      // Flushed after each event, because standard output into a pipe or file is otherwise held
      // back until a buffer fills.
      std::fflush(stdout);
      return;
    }
    // Without live lines, progress is printed as ordinary lines.
    if (live_ && event.kind == StationEvent::Kind::Progress) {
      return;  // the live lines show it
    }
    // The event takes the place of the live block, which the next DrawLive puts back below it.
    // Without this, the next clearing would move up by the old count and erase the event.
    ClearLive();
    const std::string line = PlainLine(event);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    dirty_ = true;
  }

  // On a terminal: one line per port, redrawn in place under the events.
  void DrawLive(const std::vector<Station::Live>& ports) {
    if (!live_) {
      return;
    }
    ClearLive();
    for (const Station::Live& p : ports) {
      std::string line = ShownText(p.device);
      line += UnitText(p.unitId, p.unitName);
      line += "  " + p.phase;
      // With no announced size there is no share or time left to show, so the line ends at the
      // phase.
      if (p.announced > 0) {
        line += "  " + std::to_string(p.bytes) + '/' + std::to_string(p.announced) + " bytes";
        // The rate divides below, so the time left waits until it is above zero.
        if (p.bytesPerSecond > 0.0) {
          char rate[48];
          std::snprintf(rate, sizeof rate, "  %.0f B/s", p.bytesPerSecond);
          line += rate;
          // With 500 of 2000 bytes in at 100 B/s, 15 seconds are left, shown as "0:15". Once the
          // count reaches or passes the announced size it stays at 0, and the difference never
          // drops below zero.
          const double left =
              p.bytes >= p.announced ? 0.0 : (p.announced - p.bytes) / p.bytesPerSecond;
          line += "  " + MinutesSeconds(left) + " left";
        }
      }
      // Keeps each entry on one row of an 80-column terminal. A line that wrapped would take two
      // rows, and ClearLive, which counts entries, would leave one behind.
      if (line.size() > 79) {
        line.resize(79);
      }
      std::fputs(line.c_str(), stdout);
      std::fputs("\033[K\n", stdout);
    }
    shown_ = ports.size();
    std::fflush(stdout);
  }

  void ClearLive() {
    // Needed for more than speed: terminals commonly take a move up by 0 as a move by 1, which
    // would erase the last event.
    if (shown_ == 0) {
      return;
    }
    // Moves up over the live lines, then erases from there to the end of the screen.
    std::fprintf(stdout, "\033[%zuA\033[J", shown_);
    shown_ = 0;
  }

 private:
  bool jsonl_;
  bool live_;
  std::size_t shown_ = 0;
  bool dirty_ = false;
};

// Zero is refused along with text that is no number and values above the limit, as it would allow
// no download at all.
std::optional<unsigned> ParseMaxParallel(const std::string& text) {
  const std::optional<std::uint64_t> n = ParseWholeNumber(text, kMaxParallelLimit);
  if (!n || *n == 0) {
    return std::nullopt;
  }
  return static_cast<unsigned>(*n);
}

}  // namespace

int RunWatch(const Invocation& args) {
  const std::optional<Config> config = LoadCommandConfig(args);
  if (!config) {
    return kExitUsage;
  }
  StationOptions options;
  options.ports = args.Values("port");
  // A given --port turns off the default folder and the one from the configuration. Only an
  // explicit --devices is used together with named ports.
  if (const auto devices = args.Value("devices")) {
    if (devices->empty()) {
      return args.UsageError("--devices needs a folder");
    }
    options.devicesFolder = *devices;
  } else if (options.ports.empty()) {
    options.devicesFolder = config->devicesFolder.value_or(kDefaultDevices);
  }
  for (const std::string& port : options.ports) {
    if (port.empty()) {
      return args.UsageError("--port needs a name");
    }
  }
  const std::optional<std::string> root =
      args.Has("upload-root") ? args.Value("upload-root") : config->uploadRoot;
  if (root && root->empty()) {
    return args.UsageError("--upload-root needs a folder");
  }
  options.uploadRoot = root.value_or(DefaultUploadRoot());
  if (const auto clear = args.Value("clear")) {
    // Any value other than "yes" means the unit is not cleared, and so does silence in both the
    // options and the configuration.
    options.clear = *clear == "yes";
  } else {
    options.clear = config->clear.value_or(false);
  }
  options.maxParallel = config->maxParallel.value_or(kDefaultMaxParallel);
  if (const auto n = args.Value("max-parallel")) {
    const std::optional<unsigned> parsed = ParseMaxParallel(*n);
    if (!parsed) {
      return args.UsageError("--max-parallel needs a whole number from 1 to " +
                             std::to_string(kMaxParallelLimit));
    }
    options.maxParallel = *parsed;
  }
  options.unitNames = config->unitNames;
  const std::optional<std::string> sqlite =
      args.Has("sqlite") ? args.Value("sqlite") : config->sqliteDatabase;
  if (sqlite && sqlite->empty()) {
    return args.UsageError("--sqlite needs a file");
  }
  const bool jsonl = args.ValueOrDefault("format") == "jsonl";

  if (const std::string fault = UploadRootFault(options.uploadRoot); !fault.empty()) {
    std::fprintf(stderr, "trelharvo-cli watch: %s\n", WithFullStop(fault).c_str());
    return kExitFailure;
  }
  PosixFileSystem files;
  SystemClock clock;
  if (sqlite) {
    try {
      // Opened once at the start, so a database that cannot be used ends the command before any
      // download and not after the first one. It is closed again at the end of this block.
      FleetDatabase fleet(*sqlite);
      if (!options.unitNames.empty()) {
        fleet.SetUnitNames(options.unitNames);
      }
    } catch (const PlatformError& e) {
      std::fprintf(stderr, "trelharvo-cli watch: %s\n", ShownText(e.what()).c_str());
      return kExitFailure;
    }
    // Runs for each stored file and opens the database anew. An empty string means success; a
    // failure comes back as text instead of an exception, so the station can go on. The files and
    // the clock are held by reference and must outlive the station.
    options.stored = [&files, &clock, db = *sqlite](const std::string& file) -> std::string {
      try {
        FleetDatabase fleet(db);
        fleet.Import(ArchiveFileOfPath(file), files, clock);
      } catch (const PlatformError& e) {
        return std::string("not imported into the fleet database: ") + e.what();
      }
      return {};
    };
  }
  // The central database: each stored file (after the import, when there
  // is one) wakes the sync, which runs beside the downloads.
  std::unique_ptr<SyncWorker> syncWorker;
  if (const std::optional<std::string> conninfo = args.Value("sync")) {
    // Declared before the station and so destroyed after it, which keeps the bare pointer captured
    // below valid as long as the station can call it.
    syncWorker = std::make_unique<SyncWorker>(
        options.uploadRoot, *conninfo, config->depotName.value_or(DefaultDepotName()),
        [](const std::string& line) {
          std::fprintf(stderr, "trelharvo-cli watch: %s\n", ShownText(line).c_str());
        });
    // The earlier function is copied into the new one before the assignment replaces it; without
    // --sqlite it is empty and skipped. The sync is woken even when the import failed, and the
    // import's error is still returned.
    options.stored = [import = options.stored, worker = syncWorker.get()](const std::string& file) {
      std::string error = import ? import(file) : std::string();
      worker->Request();
      return error;
    };
    // What an earlier run left pending goes at the start.
    syncWorker->Request();
  }

  // Static because QCoreApplication keeps references to the count and the array, which must last
  // as long as it does.
  static int appArgc = 1;
  static char appName[] = "trelharvo-cli";
  static char* appArgv[] = {appName, nullptr};
  QCoreApplication app(appArgc, appArgv);

  // The pipe has to exist before the handlers are installed, since they write to it. Its ends do
  // not block, so the loop that drains it stops when it is empty instead of hanging.
  if (::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("trelharvo-cli watch: pipe");
    return kExitFailure;
  }
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);

  WatchOutput output(jsonl, ::isatty(STDOUT_FILENO) == 1);
  CommPorts ports;
  Station station(options, ports, files, clock, output);

  bool signalled = false;
  QTimer ticks;
  ticks.setTimerType(Qt::PreciseTimer);
  ticks.setInterval(kTickMs);
  int sinceDraw = 0;
  // After every step: the loop ends, or ticks run only while they are wanted.
  const auto settle = [&] {
    // After a signal the loop ends once every port is closed; otherwise it ends when the station
    // itself has nothing more to do.
    if ((signalled && station.AllClosed()) || (!signalled && station.Done())) {
      output.ClearLive();
      QCoreApplication::quit();
      return;
    }
    // A stop request keeps the ticks going even if the station does not ask for them, until its
    // ports are closed.
    if (station.NeedsTicks() || signalled) {
      if (!ticks.isActive()) {
        ticks.start();
      }
    } else {
      // With the timer stopped no tick will redraw the live lines, so their last state is drawn
      // here.
      ticks.stop();
      output.DrawLive(station.Running());
    }
  };
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    station.Tick();
    // Redraws on every third tick, which is often enough to read and spares the terminal.
    if (++sinceDraw >= 3) {
      sinceDraw = 0;
      output.DrawLive(station.Running());
    }
    settle();
  });

  QSocketNotifier stopNotifier(gStopPipe[0], QSocketNotifier::Read);
  QObject::connect(&stopNotifier, &QSocketNotifier::activated, [&] {
    char drain[16];
    while (::read(gStopPipe[0], drain, sizeof drain) > 0) {
    }
    // A second signal does not call Stop again; it only runs the check for the end once more.
    if (!signalled) {
      signalled = true;
      station.Stop();
    }
    settle();
  });

  std::string error;
  if (!station.Start(error)) {
    std::fprintf(stderr, "trelharvo-cli watch: %s\n", ShownText(error).c_str());
    return kExitFailure;
  }
  std::optional<QSocketNotifier> folderNotifier;
  // A negative descriptor means there is nothing to watch, so no notifier is made.
  if (station.FolderFd() >= 0) {
    folderNotifier.emplace(station.FolderFd(), QSocketNotifier::Read);
    QObject::connect(&*folderNotifier, &QSocketNotifier::activated, [&] {
      // Takes in the change first, so that the redraw and the check for the end see the new state;
      // settle may also start the ticks for a port that has just appeared.
      station.DevicesChanged();
      output.DrawLive(station.Running());
      settle();
    });
  }
  // Gives the first push: ticks start only through settle, so without this call a station with
  // named ports and no folder would sit still.
  settle();
  // A quit before exec has no effect in Qt. If the station was done at once, entering the loop
  // would wait forever, so it is skipped.
  if (!(station.Done() && !signalled)) {
    QCoreApplication::exec();
  }
  ticks.stop();
  output.ClearLive();
  // Ended by a signal: 0 once all closed; ended by itself: the worst end.
  return signalled ? kExitOk : station.WorstExit();
}

}  // namespace trel::cli
