// SPDX-License-Identifier: MIT
// trelharvo-cli export --sqlite DB (--upload-root DIR | FILE...): data
// files into the fleet database, each file in a transaction of its own,
// each file and each logged record once.
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/config_option.h"
#include "cli/options.h"
#include "cli/readers_io.h"
#include "platform/archive_files.h"
#include "platform/fleet_db.h"
#include "platform/posix_files.h"

namespace trel::cli {
namespace {

// "cannot write database DB: database or disk is full" (the reason as the
// database gives it).
std::string FullText(const std::string& dbPath, const DatabaseFull& e) {
  // Keeps what follows the last ": ", so "insert: step: disk is full" becomes "disk is full". The
  // 2 steps over the colon and the space; a message without that pair is kept whole.
  const std::string what = e.what();
  const std::size_t colon = what.rfind(": ");
  return "cannot write database " + dbPath + ": " +
         (colon == std::string::npos ? what : what.substr(colon + 2));
}

}  // namespace

int RunExport(const Invocation& args) {
  const std::optional<std::string> root = args.Value("upload-root");
  const std::vector<std::string>& paths = args.Operands();
  // Exactly one source of files must be given. These checks come before the configuration is
  // loaded and the database opened, so a mistyped command creates or changes nothing.
  if (root && !paths.empty()) {
    return args.UsageError("give --upload-root or files, not both");
  }
  if (!root && paths.empty()) {
    return args.UsageError("give --upload-root DIR or the files to import");
  }
  if (root && root->empty()) {
    return args.UsageError("--upload-root needs a folder");
  }
  const std::string dbPath = args.Value("sqlite").value_or("");
  if (dbPath.empty()) {
    return args.UsageError("--sqlite needs a file");
  }
  const std::optional<Config> config = LoadCommandConfig(args);
  if (!config) {
    return kExitUsage;
  }
  PrepareOutput();
  std::vector<ArchiveFile> files;
  // From here on the code only moves from success to failure. A later file that imports well does
  // not set it back.
  int code = kExitOk;
  std::size_t skippedFolders = 0;
  if (root) {
    const ArchiveScan scan = FindArchiveFiles(*root);
    if (!scan.found) {
      WriteError(scan.uploadData + ": no such folder");
      return kExitFailure;
    }
    files = scan.files;
    for (const SkippedFolder& folder : scan.skipped) {
      WriteError("cannot open folder " + folder.path + ": " + folder.why);
    }
    skippedFolders = scan.skipped.size();
    if (skippedFolders > 0) {
      code = kExitFailure;  // files are missing from the import
    }
  } else {
    // An unreadable path costs only itself: it is left out of the list and marks the run as
    // failed, and the other files are still imported.
    for (const std::string& path : paths) {
      if (!CheckReadablePath(path)) {
        code = kExitFailure;
        continue;
      }
      files.push_back(ArchiveFileOfPath(path));
    }
  }
  std::uint64_t imported = 0;
  std::uint64_t rows = 0;
  std::uint64_t fresh = 0;
  std::uint64_t skipped = 0;
  std::uint64_t copies = 0;
  std::uint64_t moved = 0;
  // The outer handlers cover opening the database and setting the unit names, and return without a
  // summary. The inner ones cover a single file, so the summary with the counts so far is still
  // written.
  try {
    FleetDatabase db(dbPath);
    // The configuration file names the units; without names there, those
    // the database holds stay.
    if (!config->unitNames.empty()) {
      db.SetUnitNames(config->unitNames);
    }
    PosixFileSystem posix;
    FileSystem& input = posix;
    const SystemClock clock;
    for (const ArchiveFile& file : files) {
      try {
        const FleetDatabase::Outcome outcome = db.Import(file, input, clock);
        imported += outcome.imported ? 1 : 0;
        // A copy was not imported, names the file it equals and was not moved. A file that was not
        // imported and names no equal counts as skipped, so no outcome is both a copy and skipped.
        copies += !outcome.imported && !outcome.sameAs.empty() && !outcome.moved ? 1 : 0;
        moved += outcome.moved ? 1 : 0;
        skipped += !outcome.imported && outcome.sameAs.empty() ? 1 : 0;
        // Records are added for every outcome that Import returns; a file that threw adds nothing
        // to any of the counts.
        rows += outcome.rows;
        fresh += outcome.fresh;
      } catch (const DatabaseFull& e) {
        // Every file after it would fail alike: one line, and stop.
        WriteError(FullText(dbPath, e) + "; " + file.path +
                   " and the files after it were not imported");
        code = kExitFailure;
        break;
      } catch (const PlatformError& e) {
        // Unlike a full database, this error concerns the file at hand, so the loop goes on with
        // the next one.
        WriteError(e.what());
        code = kExitFailure;
      }
    }
  } catch (const DatabaseFull& e) {
    WriteError(FullText(dbPath, e));
    return kExitFailure;
  } catch (const PlatformError& e) {
    WriteError(e.what());
    return kExitFailure;
  }
  // A run might print "imported 2 files (500 records, 480 new), skipped 1 unchanged and 0 copies,
  // 1 moved". The moved and folder parts appear only when their counts are above zero.
  return FinishOutput(code, [&] {
    std::string line = "imported " + std::to_string(imported) + " files (" + std::to_string(rows) +
                       " records, " + std::to_string(fresh) + " new), skipped " +
                       std::to_string(skipped) + " unchanged and " + std::to_string(copies) +
                       " copies";
    if (moved > 0) {
      line += ", " + std::to_string(moved) + " moved";
    }
    if (skippedFolders > 0) {
      line += ", " + std::to_string(skippedFolders) +
              (skippedFolders == 1 ? " folder could not be read" : " folders could not be read");
    }
    WriteLine(line);
  });
}

}  // namespace trel::cli
