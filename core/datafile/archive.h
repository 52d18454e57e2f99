// SPDX-License-Identifier: MIT
// The archive of downloads: the data files under UploadData/<unit>/<year>/,
// each verified and summed up in one row. Finding the files is the
// platform's (it lists folders); judging them is here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/datafile/export.h"
#include "core/datafile/io.h"

namespace trel {

// What a file's name says: ten digits (month, day, hour, minute, second)
// and the extension the download gave it.
enum class ArchiveKind : std::uint8_t {
  Dat,  // stored after a sound verdict
  Err,  // stored after a damaged verdict
  Tmp,  // left by a transfer that did not finish
};
// The kind of a data file's name; none for any other name.
std::optional<ArchiveKind> ArchiveKindOfName(std::string_view name);
// A year folder: four digits.
bool IsArchiveYearName(std::string_view name);

// One data file as found on disk.
struct ArchiveFile {
  std::string path;  // the root as given + "/UploadData/" + unit + "/" + year + "/" + name
  std::string unit;  // the unit folder's name
  std::string year;  // the year folder's name
  std::string name;  // the file's name
  ArchiveKind kind = ArchiveKind::Dat;
  std::uint64_t bytes = 0;
  std::int64_t mtimeNs = 0;  // modification time, ns since 1970 (UTC)
};

// Unit (numerically where both are numbers), then year, then name: the
// order rows are written in, whatever the number of threads.
bool ArchiveOrder(const ArchiveFile& a, const ArchiveFile& b);
// The order of unit folders in it.
bool UnitNameBefore(std::string_view a, std::string_view b);

enum class ArchiveState : std::uint8_t {
  Sound,       // a .dat the verifier still calls sound
  Damaged,     // an .err, or a .dat that no longer verifies
  Incomplete,  // a .tmp
  Unreadable,  // cannot be opened or read
};
const char* ArchiveStateName(ArchiveState state);  // "sound", ...

struct ArchiveEntry {
  ArchiveFile file;
  std::optional<std::uint32_t> unitId;  // from the header
  std::string downloaded;               // header date-time, local, YYYY-MM-DDThh:mm:ss; "" if none
  ArchiveState state = ArchiveState::Unreadable;
  std::optional<bool> sound;  // what the verifier says now; none when unreadable
  // The verifier's last memo line without its indent, or its box's text
  // (lines joined by ": "); for an unreadable file, why.
  std::string verifierLine;
  std::uint64_t records = 0;               // walked records, fillers left out
  std::optional<std::uint32_t> firstTime;  // earliest record timestamp
  std::optional<std::uint32_t> lastTime;   // latest record timestamp
  std::uint64_t duress = 0;                // duress receipt numbers
  // A .dat that no longer verifies: it changed after it was stored.
  [[nodiscard]] bool changedSinceStored() const {
    return file.kind == ArchiveKind::Dat && sound == false;
  }
};

// Verifies an opened file and sums it up in one walk. `clock` times the
// verifier's success line as the verifier does. A PlatformError from
// reading leaves to the caller.
ArchiveEntry SurveyFile(const ArchiveFile& file, InputFile& input, const Clock& clock);

// The header's first bytes, up to all of it, read from the file's start in
// one go: how many. A walk then goes on from where they end.
std::size_t ReadHeader(InputFile& input, std::span<std::uint8_t, kHeaderSize> head);
// The row of a file that could not be opened or read.
ArchiveEntry UnreadableEntry(const ArchiveFile& file, std::string why);

struct SurveyOptions {
  unsigned jobs = 0;  // threads; 0: one per core
  // Called from the worker threads (not at once) after each file, with
  // how many are done.
  std::function<void(std::size_t done, std::size_t total)> progress;
  const std::atomic<bool>* cancel = nullptr;  // stops taking new files when set
  // Opens a file on the worker thread in place of fs.OpenRead, and fills
  // in what the finder left for later (its size and time); a PlatformError
  // makes the file unreadable.
  std::function<std::unique_ptr<InputFile>(ArchiveFile& file)> open;
  // Called on each thread as it begins to survey files (the threads the
  // survey starts, and the calling thread once it has found them all),
  // with its number from 1 on.
  std::function<void(std::size_t thread)> threadStarted;
};

// Files as a finder hands them on, a folder's at a time.
using AddFiles = std::function<void(std::vector<ArchiveFile> files)>;
struct ArchiveSurvey {
  std::vector<ArchiveFile> files;     // as found, with what opening them filled in
  std::vector<ArchiveEntry> entries;  // one per file, in the same order
};
// Surveys the files while they are found: `find` runs on the calling thread
// and hands them to `add`; up to `jobs` threads survey them meanwhile (the
// calling thread joins them when `find` returns). The rest as SurveyArchive.
ArchiveSurvey SurveyAsFound(const std::function<void(const AddFiles& add)>& find, FileSystem& fs,
                            const Clock& clock, const SurveyOptions& options = {});

// Surveys every file on `jobs` threads through `fs`, which must allow
// OpenRead from several threads at once. Rows come back in the order of
// `files` (sort them with ArchiveOrder first); files left when cancelled
// are unreadable, "cancelled".
std::vector<ArchiveEntry> SurveyArchive(const std::vector<ArchiveFile>& files, FileSystem& fs,
                                        const Clock& clock, const SurveyOptions& options = {});

// 0 when every file is sound, 2 when any is damaged or incomplete, 1 when
// any is unreadable (2 over 1, as the readers' exit codes go).
int ArchiveExitCode(const std::vector<ArchiveEntry>& entries);

// An output format of the archive listing: Begin, one Record per file in
// ArchiveOrder, End.
class ArchiveModule {
 public:
  virtual ~ArchiveModule() = default;
  virtual void Begin() {}
  virtual void Record(const ArchiveEntry& entry) = 0;
  // How many folders of the archive could not be listed (before End).
  virtual void Skipped(std::size_t folders) { static_cast<void>(folders); }
  virtual void End() {}
};

// Unit identifier -> the name the depot gave it (outside text).
using UnitNames = std::map<std::uint32_t, std::string>;
// A unit folder's name as a unit identifier, when it is one.
std::optional<std::uint32_t> ArchiveFolderNumber(std::string_view name);
// A row's unit: the header's identifier, else its unit folder's number.
std::optional<std::uint32_t> ArchiveUnitNumber(const ArchiveEntry& entry);

// The readable table: grouped by unit, newest first, a summary line per
// unit and one for the archive (which counts the folders skipped); a
// named unit's heading is "Unit 4711 (Reefer HX-12)".
std::unique_ptr<ArchiveModule> MakeArchiveTable(LineSink& out, UnitNames names = {});
// One row per file: CSV with a header row, or JSON Lines; unit_name is the
// row's unit's name (empty or left out when it has none).
std::unique_ptr<ArchiveModule> MakeArchiveCsv(LineSink& out, UnitNames names = {});
std::unique_ptr<ArchiveModule> MakeArchiveJsonLines(LineSink& out, UnitNames names = {});

// unit_name comes last, so that readers of the columns before it by
// position read them as they did.
inline constexpr std::string_view kArchiveCsvHeader =
    "file,unit_id,downloaded,state,verdict,verifier_line,bytes,records,first_time_utc,"
    "last_time_utc,duress,unit_name";

}  // namespace trel
