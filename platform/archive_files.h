// SPDX-License-Identifier: MIT
// Finding the archive's data files on disk, and the whole listing: found,
// verified in parallel and summed up, one row per file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/datafile/archive.h"

namespace trel {

// A folder of the archive that could not be listed, so its files are
// missing from the scan.
struct SkippedFolder {
  std::string path;
  std::string why;  // the system's reason
};

struct ArchiveScan {
  std::string uploadData;              // ROOT/UploadData, as it is searched
  bool found = false;                  // it exists as a folder
  std::vector<ArchiveFile> files;      // in ArchiveOrder
  std::vector<SkippedFolder> skipped;  // in the order they were met
};

// Asked before each folder of the archive is opened: an errno makes the
// scan take the folder as one it cannot open; 0 opens it. Tests stand in
// for a file system that refuses what root could open.
using FolderGate = std::function<int(const std::string& folder)>;

// Every file named by ten digits and .dat, .err or .tmp in
// ROOT/UploadData/<unit>/<four-digit year>/; other entries are ignored.
// With `withStat` false the files' sizes and times are left at 0.
ArchiveScan FindArchiveFiles(const std::string& root, bool withStat = true,
                             const FolderGate& gate = {});

struct ArchiveListing {
  ArchiveScan scan;
  std::vector<ArchiveEntry> entries;  // one per file, in ArchiveOrder
  // 0 every file sound, 2 any damaged or incomplete, 1 any unreadable, a
  // folder skipped or no UploadData folder.
  int exitCode = 0;
};

// Finds and surveys the files on `options.jobs` threads (0: the cores).
ArchiveListing ListArchive(const std::string& root, const SurveyOptions& options = {},
                           const FolderGate& gate = {});

}  // namespace trel
