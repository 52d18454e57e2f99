// SPDX-License-Identifier: MIT
#include "core/datafile/archive.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/datafile/byte_reader.h"
#include "core/datafile/datetime.h"
#include "core/datafile/format.h"
#include "core/datafile/record_walk.h"
#include "core/datafile/text_format.h"
#include "core/datafile/threads.h"
#include "core/datafile/timestamp.h"
#include "core/datafile/verifier.h"
#include "core/text/json_string.h"
#include "core/text/shown_text.h"

namespace trel {
namespace {

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A unit folder's name as a unit identifier, when it is one.
std::optional<std::uint32_t> FolderNumber(std::string_view name) {
  std::uint64_t value = 0;
  if (!AllDigits(name) || name.size() > 10) {
    return std::nullopt;
  }
  for (const char c : name) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Numbers by value (shorter first once leading zeros are gone), else text.
bool UnitNameBefore(std::string_view a, std::string_view b) {
  if (AllDigits(a) && AllDigits(b)) {
    const auto strip = [](std::string_view s) {
      const std::size_t nz = s.find_first_not_of('0');
      return nz == std::string_view::npos ? std::string_view() : s.substr(nz);
    };
    const std::string_view x = strip(a);
    const std::string_view y = strip(b);
    if (x.size() != y.size()) {
      return x.size() < y.size();
    }
    if (x != y) {
      return x < y;
    }
  }
  return a < b;
}

namespace {

// The header's first `got` bytes, up to all of it, read in one go: the walk
// then goes on from where they end.
std::size_t ReadHeader(InputFile& input, std::span<std::uint8_t, kHeaderSize> head) {
  input.Seek(0);
  std::size_t got = 0;
  while (got < head.size()) {
    const std::size_t n = input.Read(head.subspan(got));
    if (n == 0) {
      break;
    }
    got += n;
  }
  return got;
}

// The header's date-time as local YYYY-MM-DDThh:mm:ss; "" when the file is
// too short or the value is no date of years 1 to 9999.
std::string DownloadedText(std::span<const std::uint8_t> head) {
  if (head.size() < kHeaderDateTimeOffset + 8) {
    return {};
  }
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) {
    bits = (bits << 8) | head[kHeaderDateTimeOffset + static_cast<std::size_t>(i)];
  }
  double value = 0;
  static_assert(sizeof value == sizeof bits);
  std::memcpy(&value, &bits, sizeof value);
  // 1 January 0001 and 31 December 9999 as date-times.
  if (!std::isfinite(value) || value < -693593.0 || value >= 2958466.0) {
    return {};
  }
  const CivilTime t = DecodeDateTime(value);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string OneLine(std::string text) {
  if (const std::size_t at = text.find("\r\n"); at != std::string::npos) {
    text.replace(at, 2, ": ");
  }
  return text;
}

}  // namespace

std::optional<ArchiveKind> ArchiveKindOfName(std::string_view name) {
  if (name.size() != 14 || !AllDigits(name.substr(0, 10)) || name[10] != '.') {
    return std::nullopt;
  }
  const std::string_view ext = name.substr(11);
  if (ext == "dat") {
    return ArchiveKind::Dat;
  }
  if (ext == "err") {
    return ArchiveKind::Err;
  }
  if (ext == "tmp") {
    return ArchiveKind::Tmp;
  }
  return std::nullopt;
}

bool IsArchiveYearName(std::string_view name) { return name.size() == 4 && AllDigits(name); }

bool ArchiveOrder(const ArchiveFile& a, const ArchiveFile& b) {
  if (a.unit != b.unit) {
    return UnitNameBefore(a.unit, b.unit);
  }
  if (a.year != b.year) {
    return a.year < b.year;
  }
  return a.name < b.name;
}

const char* ArchiveStateName(ArchiveState state) {
  switch (state) {
    case ArchiveState::Sound:
      return "sound";
    case ArchiveState::Damaged:
      return "damaged";
    case ArchiveState::Incomplete:
      return "incomplete";
    case ArchiveState::Unreadable:
      break;
  }
  return "unreadable";
}

ArchiveEntry SurveyFile(const ArchiveFile& file, InputFile& input, const Clock& clock) {
  ArchiveEntry entry;
  entry.file = file;
  const double start = clock.Now();
  std::array<std::uint8_t, kHeaderSize> header{};
  const std::span<const std::uint8_t> head(header.data(), ReadHeader(input, header));
  entry.unitId = LeBytes(head).U32(kHeaderUnitIdOffset);
  entry.downloaded = DownloadedText(head);

  RecordWalker walker(input);
  RecordTally tally;
  const bool sound = walker.SkipRecords(&tally) == WalkEvent::End;
  entry.records = tally.records;
  entry.firstTime = tally.firstTime;
  entry.lastTime = tally.lastTime;
  entry.duress = tally.duress;
  if (sound) {
    entry.verifierLine = VerifiedOkLine(start, clock).substr(2);
  } else {
    const StopText stop = DescribeStop(walker.step());
    // A silent stop leaves the verifier's first line as its last.
    entry.verifierLine =
        stop.form == StopText::Form::Silent ? "Verify data from " + file.path : OneLine(stop.text);
  }
  entry.sound = sound;
  switch (file.kind) {
    case ArchiveKind::Dat:
      entry.state = sound ? ArchiveState::Sound : ArchiveState::Damaged;
      break;
    case ArchiveKind::Err:
      entry.state = ArchiveState::Damaged;
      break;
    case ArchiveKind::Tmp:
      entry.state = ArchiveState::Incomplete;
      break;
  }
  return entry;
}

ArchiveEntry UnreadableEntry(const ArchiveFile& file, std::string why) {
  ArchiveEntry entry;
  entry.file = file;
  entry.state = ArchiveState::Unreadable;
  entry.verifierLine = std::move(why);
  return entry;
}

ArchiveSurvey SurveyAsFound(const std::function<void(const AddFiles& add)>& find, FileSystem& fs,
                            const Clock& clock, const SurveyOptions& options) {
  const unsigned jobs = PoolThreads(options.jobs);
  // Touched only with `lock` held: a worker works on its own copy.
  std::vector<ArchiveFile> files;
  std::vector<ArchiveEntry> entries;
  std::size_t next = 0;
  std::size_t done = 0;
  bool finding = true;
  std::mutex lock;
  std::condition_variable more;
  // Guarded by `lock`; a deque, so that a thread stays in place while
  // others are added.
  std::deque<std::thread> threads;
  std::function<void()> work;
  std::size_t starting = 0;  // threads being started, not yet in `threads`
  std::atomic<std::size_t> threadNumber = 0;
  // Called with `lock` held, which it lets go while the thread starts
  // (slow on a busy machine). Each worker starts two more as it begins,
  // from the start of the finding on, so that threads start beside the
  // finding and the work, and each other, rather than one after another
  // before them; none once the files found are fewer than the threads.
  const auto startAnother = [&](std::unique_lock<std::mutex>& hold) {
    const std::size_t started = threads.size() + starting;
    if (started + 1 >= jobs || (!finding && started >= files.size())) {
      return;
    }
    ++starting;
    hold.unlock();
    std::thread thread;
    try {
      thread = std::thread(work);
    } catch (const std::system_error&) {
      // Fewer threads: the rest still do all the work.
    }
    hold.lock();
    --starting;
    if (thread.joinable()) {
      threads.push_back(std::move(thread));
    }
  };
  work = [&] {
    std::unique_lock<std::mutex> hold(lock);
    startAnother(hold);
    startAnother(hold);
    // After starting others, which begin where their starter runs.
    if (options.threadStarted) {
      hold.unlock();
      options.threadStarted(++threadNumber);
      hold.lock();
    }
    for (;;) {
      more.wait(hold, [&] { return next < files.size() || !finding; });
      if (next >= files.size()) {
        return;
      }
      const std::size_t i = next++;
      ArchiveFile file = files[i];
      hold.unlock();
      ArchiveEntry entry;
      if (options.cancel != nullptr && options.cancel->load()) {
        entry = UnreadableEntry(file, "cancelled");
      } else {
        try {
          const std::unique_ptr<InputFile> input =
              options.open ? options.open(file) : fs.OpenRead(file.path);
          entry = SurveyFile(file, *input, clock);
        } catch (const std::exception& e) {
          entry = UnreadableEntry(file, e.what());
        }
      }
      hold.lock();
      files[i] = std::move(file);  // with what opening it filled in
      entries[i] = std::move(entry);
      ++done;
      if (options.progress) {
        options.progress(done, files.size());
      }
    }
  };
  const AddFiles add = [&](std::vector<ArchiveFile> batch) {
    if (batch.empty()) {
      return;
    }
    std::unique_lock<std::mutex> hold(lock);
    for (ArchiveFile& f : batch) {
      files.push_back(std::move(f));
      entries.emplace_back();
    }
    more.notify_all();
    startAnother(hold);
  };
  // Once every file is found (or finding failed), the workers end as the
  // files run out.
  const auto allFound = [&] {
    {
      const std::lock_guard<std::mutex> hold(lock);
      finding = false;
    }
    more.notify_all();
  };
  // A worker that is being joined may still start another: join until none
  // is left.
  const auto joinAll = [&] {
    std::unique_lock<std::mutex> hold(lock);
    for (std::size_t joined = 0; joined < threads.size();) {
      std::thread& t = threads[joined++];
      hold.unlock();
      t.join();
      hold.lock();
    }
  };
  {
    std::unique_lock<std::mutex> hold(lock);
    startAnother(hold);
  }
  try {
    find(add);
  } catch (...) {
    allFound();
    joinAll();
    throw;
  }
  allFound();
  work();
  joinAll();
  ArchiveSurvey survey;
  survey.files = std::move(files);
  survey.entries = std::move(entries);
  return survey;
}

std::vector<ArchiveEntry> SurveyArchive(const std::vector<ArchiveFile>& files, FileSystem& fs,
                                        const Clock& clock, const SurveyOptions& options) {
  return SurveyAsFound([&](const AddFiles& add) { add(files); }, fs, clock, options).entries;
}

int ArchiveExitCode(const std::vector<ArchiveEntry>& entries) {
  int worst = 0;
  for (const ArchiveEntry& e : entries) {
    switch (e.state) {
      case ArchiveState::Sound:
        break;
      case ArchiveState::Damaged:
      case ArchiveState::Incomplete:
        worst = 2;
        break;
      case ArchiveState::Unreadable:
        worst = std::max(worst, 1);
        break;
    }
  }
  return worst;
}

namespace {

void AppendUtcOrEmpty(std::string& out, const std::optional<std::uint32_t>& t) {
  if (t) {
    AppendUtcText(out, *t);
  }
}

const std::string* NameOf(const UnitNames& names, std::optional<std::uint32_t> unit) {
  if (!unit) {
    return nullptr;
  }
  const auto it = names.find(*unit);
  return it == names.end() ? nullptr : &it->second;
}

const char* VerdictName(const ArchiveEntry& e) {
  if (!e.sound) {
    return "";
  }
  return *e.sound ? "sound" : "damaged";
}

class ArchiveCsv final : public ArchiveModule {
 public:
  ArchiveCsv(LineSink& out, UnitNames names) : out_(out), names_(std::move(names)) {}
  void Begin() override { out_.AddLine(kArchiveCsvHeader); }
  void Record(const ArchiveEntry& e) override {
    line_.clear();
    AppendCsvField(line_, e.file.path);
    line_.push_back(',');
    if (e.unitId) {
      AppendDecimal(line_, *e.unitId);
    }
    line_.push_back(',');
    line_ += e.downloaded;
    line_.push_back(',');
    line_ += ArchiveStateName(e.state);
    line_.push_back(',');
    line_ += VerdictName(e);
    line_.push_back(',');
    AppendCsvField(line_, e.verifierLine);
    line_.push_back(',');
    AppendDecimal(line_, e.file.bytes);
    line_.push_back(',');
    AppendDecimal(line_, e.records);
    line_.push_back(',');
    AppendUtcOrEmpty(line_, e.firstTime);
    line_.push_back(',');
    AppendUtcOrEmpty(line_, e.lastTime);
    line_.push_back(',');
    AppendDecimal(line_, e.duress);
    line_.push_back(',');
    if (const std::string* name = NameOf(names_, ArchiveUnitNumber(e)); name != nullptr) {
      AppendCsvField(line_, *name);
    }
    out_.AddLine(line_);
  }

 private:
  LineSink& out_;
  UnitNames names_;
  std::string line_;
};

class ArchiveJsonLines final : public ArchiveModule {
 public:
  ArchiveJsonLines(LineSink& out, UnitNames names) : out_(out), names_(std::move(names)) {}
  void Record(const ArchiveEntry& e) override {
    line_ = "{\"file\":";
    AppendJsonString(line_, e.file.path);
    if (e.unitId) {
      line_ += ",\"unit_id\":";
      AppendDecimal(line_, *e.unitId);
    }
    if (!e.downloaded.empty()) {
      line_ += ",\"downloaded\":\"" + e.downloaded + "\"";
    }
    line_ += ",\"state\":\"";
    line_ += ArchiveStateName(e.state);
    line_ += "\"";
    if (e.sound) {
      line_ += ",\"verdict\":\"";
      line_ += VerdictName(e);
      line_ += "\"";
    }
    line_ += ",\"verifier_line\":";
    AppendJsonString(line_, e.verifierLine);
    line_ += ",\"bytes\":";
    AppendDecimal(line_, e.file.bytes);
    line_ += ",\"records\":";
    AppendDecimal(line_, e.records);
    if (e.firstTime) {
      line_ += ",\"first_time_utc\":\"";
      AppendUtcText(line_, *e.firstTime);
      line_ += "\",\"last_time_utc\":\"";
      AppendUtcText(line_, *e.lastTime);
      line_ += "\"";
    }
    line_ += ",\"duress\":";
    AppendDecimal(line_, e.duress);
    if (const std::string* name = NameOf(names_, ArchiveUnitNumber(e)); name != nullptr) {
      line_ += ",\"unit_name\":";
      AppendJsonString(line_, *name);
    }
    line_ += "}";
    out_.AddLine(line_);
  }

 private:
  LineSink& out_;
  UnitNames names_;
  std::string line_;
};

// Counts of one unit or of the whole archive.
struct Tally {
  std::size_t files = 0;
  std::size_t sound = 0;
  std::size_t damaged = 0;
  std::size_t incomplete = 0;
  std::size_t unreadable = 0;
  std::string lastDownload;

  void Add(const ArchiveEntry& e) {
    ++files;
    switch (e.state) {
      case ArchiveState::Sound:
        ++sound;
        break;
      case ArchiveState::Damaged:
        ++damaged;
        break;
      case ArchiveState::Incomplete:
        ++incomplete;
        break;
      case ArchiveState::Unreadable:
        ++unreadable;
        break;
    }
    lastDownload = std::max(lastDownload, e.downloaded);
  }

  [[nodiscard]] std::string Text() const {
    std::string s;
    const auto count = [&](std::size_t n, const char* what) {
      AppendDecimal(s, n);
      s += what;
    };
    count(files, files == 1 ? " file, " : " files, ");
    count(sound, " sound, ");
    count(damaged, " damaged, ");
    count(incomplete, " incomplete");
    if (unreadable > 0) {
      s += ", ";
      count(unreadable, " unreadable");
    }
    s += ", last download ";
    s += lastDownload.empty() ? "unknown" : lastDownload;
    return s;
  }
};

// Left-aligned in `width` characters (longer text is kept whole).
void Pad(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  if (text.size() < width) {
    out.append(width - text.size(), ' ');
  }
}

void PadLeft(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) {
    out.append(width - text.size(), ' ');
  }
  out += text;
}

class ArchiveTable final : public ArchiveModule {
 public:
  ArchiveTable(LineSink& out, UnitNames names) : out_(out), names_(std::move(names)) {}
  void Record(const ArchiveEntry& e) override {
    if (!group_.empty() && group_.front().file.unit != e.file.unit) {
      Flush();
    }
    group_.push_back(e);
    all_.Add(e);
  }
  void Skipped(std::size_t folders) override { skipped_ = folders; }
  void End() override {
    Flush();
    std::string line = "Archive: ";
    AppendDecimal(line, units_);
    line += units_ == 1 ? " unit, " : " units, ";
    line += all_.Text();
    if (skipped_ > 0) {
      line += ", ";
      AppendDecimal(line, skipped_);
      line += skipped_ == 1 ? " folder could not be read" : " folders could not be read";
    }
    if (units_ > 0) {
      out_.AddLine("");
    }
    out_.AddLine(line);
  }

 private:
  void Flush() {
    if (group_.empty()) {
      return;
    }
    if (units_ > 0) {
      out_.AddLine("");
    }
    ++units_;
    // Folder names are outside text: a control byte in one must neither
    // break a row nor steer the terminal.
    const std::string folder = group_.front().file.unit;
    const std::string unit = ShownText(folder);
    std::string heading = "Unit " + unit;
    if (const std::string* name = NameOf(names_, FolderNumber(folder)); name != nullptr) {
      heading += " (" + ShownText(*name) + ")";
    }
    out_.AddLine(heading);
    out_.AddLine(
        "  downloaded           state         records  first_time_utc        last_time_utc"
        "         duress  file");
    Tally tally;
    // Newest first: file names are the download's time of day, in year folders.
    for (auto it = group_.rbegin(); it != group_.rend(); ++it) {
      const ArchiveEntry& e = *it;
      tally.Add(e);
      std::string line = "  ";
      Pad(line, e.downloaded.empty() ? "-" : e.downloaded, 19);
      line += "  ";
      Pad(line, ArchiveStateName(e.state), 10);
      std::string n;
      AppendDecimal(n, e.records);
      PadLeft(line, n, 10);
      line += "  ";
      std::string t;
      AppendUtcOrEmpty(t, e.firstTime);
      Pad(line, t.empty() ? "-" : t, 20);
      line += "  ";
      t.clear();
      AppendUtcOrEmpty(t, e.lastTime);
      Pad(line, t.empty() ? "-" : t, 20);
      n.clear();
      AppendDecimal(n, e.duress);
      PadLeft(line, n, 8);
      line += "  ";
      line += ShownText(e.file.path);
      out_.AddLine(line);
      if (const std::string note = Note(e); !note.empty()) {
        out_.AddLine("      " + note);
      }
    }
    out_.AddLine("  Unit " + unit + ": " + tally.Text());
    group_.clear();
  }

  static std::string Note(const ArchiveEntry& e) {
    switch (e.state) {
      case ArchiveState::Sound:
        return {};
      case ArchiveState::Damaged:
        if (e.changedSinceStored()) {
          return "changed after it was stored: " + e.verifierLine;
        }
        return "stored as damaged: " + e.verifierLine;
      case ArchiveState::Incomplete:
        return "transfer did not finish: " + e.verifierLine;
      case ArchiveState::Unreadable:
        break;
    }
    return "cannot be read: " + e.verifierLine;
  }

  LineSink& out_;
  UnitNames names_;
  std::vector<ArchiveEntry> group_;
  Tally all_;
  std::size_t units_ = 0;
  std::size_t skipped_ = 0;
};

}  // namespace

std::optional<std::uint32_t> ArchiveUnitNumber(const ArchiveEntry& entry) {
  return entry.unitId ? entry.unitId : FolderNumber(entry.file.unit);
}

std::unique_ptr<ArchiveModule> MakeArchiveTable(LineSink& out, UnitNames names) {
  return std::make_unique<ArchiveTable>(out, std::move(names));
}
std::unique_ptr<ArchiveModule> MakeArchiveCsv(LineSink& out, UnitNames names) {
  return std::make_unique<ArchiveCsv>(out, std::move(names));
}
std::unique_ptr<ArchiveModule> MakeArchiveJsonLines(LineSink& out, UnitNames names) {
  return std::make_unique<ArchiveJsonLines>(out, std::move(names));
}

}  // namespace trel
