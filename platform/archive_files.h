// SPDX-License-Identifier: MIT
// Finding the archive's data files on disk, and the whole listing: found,
// verified in parallel and summed up, one row per file.
#pragma once

#include <string>
#include <vector>

#include "core/datafile/archive.h"

namespace trel {

struct ArchiveScan {
  std::string uploadData;          // ROOT/UploadData, as it is searched
  bool found = false;              // it exists as a folder
  std::vector<ArchiveFile> files;  // in ArchiveOrder
};

// Every file named by ten digits and .dat, .err or .tmp in
// ROOT/UploadData/<unit>/<four-digit year>/; other entries are ignored.
// With `withStat` false the files' sizes and times are left at 0.
ArchiveScan FindArchiveFiles(const std::string& root, bool withStat = true);

struct ArchiveListing {
  ArchiveScan scan;
  std::vector<ArchiveEntry> entries;  // one per file, in ArchiveOrder
  // 0 every file sound, 2 any damaged or incomplete, 1 any unreadable or
  // no UploadData folder.
  int exitCode = 0;
};

// Finds and surveys the files on `options.jobs` threads (0: the cores).
ArchiveListing ListArchive(const std::string& root, const SurveyOptions& options = {});

}  // namespace trel
