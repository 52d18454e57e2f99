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
#include "core/datafile/threads.h"
#include "core/datafile/verifier.h"

namespace trel {
namespace {

// Judges archived data files on several threads and writes the results as a table, CSV or JSON
// Lines. SurveyAsFound collects files in batches under one lock; each worker claims the next
// index, has SurveyFile read the header and walk the records, and stores the entry at that same
// index, so results keep the order of finding whatever the thread timing. An error in one file
// becomes an unreadable entry and does not end the survey. The output modules then take the
// entries one by one; the table needs a unit's entries next to each other and End to print the
// last group.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::uint32_t> ArchiveFolderNumber(std::string_view name) {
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

// Numbers by value (shorter first once leading zeros are gone), else text.
bool UnitNameBefore(std::string_view a, std::string_view b) {
  if (AllDigits(a) && AllDigits(b)) {
    // Comparing digits without converting them means no length of number can overflow: "7" comes
    // before "12" because one digit is fewer than two, and "0012" is compared as "12".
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
  // Also reached by equal numbers written differently: "007" and "7" both strip to "7", and the
  // text comparison puts "007" first, so different names do not tie.
  return a < b;
}

namespace {

// The header's date-time as local YYYY-MM-DDThh:mm:ss; "" when the file is
// too short or the value is no date of years 1 to 9999.
std::string DownloadedText(std::span<const std::uint8_t> head) {
  if (head.size() < kHeaderDateTimeOffset + 8) {
    return {};
  }
  std::uint64_t bits = 0;
  // The value is stored low byte first, so going from byte 7 down to byte 0 leaves byte 7 in the
  // top bits, whatever the byte order of the machine.
  for (int i = 7; i >= 0; --i) {
    bits = (bits << 8) | head[kHeaderDateTimeOffset + static_cast<std::size_t>(i)];
  }
  // The bits are copied, not converted, into the double. NaN needs the isfinite test, since it
  // would pass both range comparisons; the upper bound is excluded so that any time of day on the
  // last day still counts.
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
  // Joins the first line break alone: "A\r\nB" becomes "A: B", and a second CR LF would stay.
  if (const std::size_t at = text.find("\r\n"); at != std::string::npos) {
    text.replace(at, 2, ": ");
  }
  return text;
}

}  // namespace

std::optional<ArchiveKind> ArchiveKindOfName(std::string_view name) {
  // Ten digits, a dot and three letters make 14, as in "0314092655.dat". The length is tested
  // first, which keeps the later index and substr calls in range. Extensions must be in lower
  // case.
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
  // Plain text order is also time order here: names are fixed-width digits running from month down
  // to second, so "0314092655.dat" comes before "1102080000.dat" within a year.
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

// The header's first `got` bytes, up to all of it, read in one go: the walk
// then goes on from where they end.
std::size_t ReadHeader(InputFile& input, std::span<std::uint8_t, kHeaderSize> head) {
  input.Seek(0);
  std::size_t got = 0;
  while (got < head.size()) {
    // A read may deliver less than was asked for, so the loop goes on until the header is full or
    // a read of 0 marks the end of the file.
    const std::size_t n = input.Read(head.subspan(got));
    if (n == 0) {
      break;
    }
    got += n;
  }
  return got;
}

ArchiveEntry SurveyFile(const ArchiveFile& file, InputFile& input, const Clock& clock) {
  ArchiveEntry entry;
  entry.file = file;
  // Taken before the first read, so the time in the success line includes reading the header.
  const double start = clock.Now();
  std::array<std::uint8_t, kHeaderSize> header{};
  // Covers just the bytes that were read, so the zeros filling the rest of a short header are not
  // taken for a unit number or a date.
  const std::span<const std::uint8_t> head(header.data(), ReadHeader(input, header));
  entry.unitId = LeBytes(head).U32(kHeaderUnitIdOffset);
  entry.downloaded = DownloadedText(head);

  RecordWalker walker(input);
  RecordTally tally;
  // Reaching the end is the one sound outcome; any other event is a stop. The tally is kept either
  // way, so a damaged file still reports what was counted up to the stop.
  const bool sound = walker.SkipRecords(&tally) == WalkEvent::End;
  entry.records = tally.records;
  entry.firstTime = tally.firstTime;
  entry.lastTime = tally.lastTime;
  entry.duress = tally.duress;
  if (sound) {
    // The first two characters are the line's indent, which the row leaves out.
    entry.verifierLine = VerifiedOkLine(start, clock).substr(2);
  } else {
    const StopText stop = DescribeStop(walker.step());
    // A silent stop leaves the verifier's first line as its last.
    entry.verifierLine =
        stop.form == StopText::Form::Silent ? "Verify data from " + file.path : OneLine(stop.text);
  }
  // Kept apart from the state, because the two can differ: an .err file that verifies now has
  // sound true but remains Damaged, and a complete .tmp remains Incomplete.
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
  // Hands over the whole list as a single batch, so the entries come back in the order of `files`.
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
        // The maximum keeps an earlier 2 from dropping to 1: unreadable, damaged, unreadable gives
        // 1, 2, 2. An empty list gives 0.
        worst = std::max(worst, 1);
        break;
    }
  }
  return worst;
}

std::optional<std::uint32_t> ArchiveUnitNumber(const ArchiveEntry& entry) {
  return entry.unitId ? entry.unitId : ArchiveFolderNumber(entry.file.unit);
}

}  // namespace trel
