// SPDX-License-Identifier: MIT
// Files, folders and the clock on POSIX, for the core's interfaces. Writes
// are unbuffered so that every count the core compares is the count the
// kernel took. On Windows the same classes are built on Win32 in
// win32_files.cpp (UTF-8 paths, UTF-16 at the system calls).
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <memory>
#include <string>

#include "core/datafile/io.h"

namespace trel {

#ifndef _WIN32
// A stat's modification time in nanoseconds since 1970.
std::int64_t MtimeNs(const struct stat& st);
#endif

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

// Where "UploadData" goes: $XDG_DATA_HOME/TrelHarvo (default
// ~/.local/share/TrelHarvo) when the executable is installed under a system
// prefix (/usr, /usr/local, /opt), for root too; else beside the executable
// when that folder is writable (a build tree, an unpacked folder), and the
// data folder when not. On Windows: the executable's folder when writable
// (a portable copy), else %LOCALAPPDATA%\TrelHarvo.
std::string DefaultUploadRoot();

// The rule of DefaultUploadRoot on what it looks at: the executable's
// folder, whether it may be written, and $XDG_DATA_HOME and $HOME (null
// when unset).
std::string UploadRootFor(const std::string& executableFolder, bool folderWritable,
                          const char* xdgDataHome, const char* home);

// Why no data file could be stored under ROOT/UploadData, found without
// creating anything: "Cannot write to folder X: <the system's reason>" for
// the folder (or the first one of it that exists) that cannot be written or
// is no folder; empty when it can.
std::string UploadRootFault(const std::string& root);

// Whether `folder` lies under a system prefix (/usr, /opt), where data
// must never go.
bool UnderSystemPrefix(const std::string& folder);

}  // namespace trel
