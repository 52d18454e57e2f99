// SPDX-License-Identifier: MIT
// Files, folders and the clock on POSIX, for the core's interfaces. Writes
// are unbuffered so that every count the core compares is the count the
// kernel took.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/datafile/io.h"

namespace trel {

// A stat's modification time in nanoseconds since 1970.
std::int64_t MtimeNs(const struct stat& st);

// What the stat of an opened file says.
struct FileFacts {
  std::uint64_t bytes = 0;
  std::int64_t mtimeNs = 0;  // modification time, nanoseconds since 1970
};

class PosixFileSystem : public FileSystem {
 public:
  bool FileExists(const std::string& path) override;
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
  // The same, with the opened file's size and time.
  std::unique_ptr<InputFile> OpenRead(const std::string& path, FileFacts* facts);
  std::unique_ptr<OutputFile> CreateNew(const std::string& path) override;
  void CreateFolders(const std::string& path) override;
  bool RenameNoReplace(const std::string& from, const std::string& to) override;
  bool SyncFolder(const std::string& folder) override;
};

// Standard input as a data file: read once from the front, so a pipe works
// too; a seek forward skips bytes, a seek back fails with a PlatformError.
std::unique_ptr<InputFile> OpenStandardInput();

class SystemClock : public Clock {
 public:
  [[nodiscard]] double Now() const override;
};

// The folder of the running executable, without a trailing separator.
std::string ExecutableFolder();

// Where "UploadData" goes: beside the executable when that folder is
// writable, else $XDG_DATA_HOME/TrelHarvo (default ~/.local/share/TrelHarvo).
std::string DefaultUploadRoot();

}  // namespace trel
