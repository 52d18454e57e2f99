// SPDX-License-Identifier: MIT
#include "platform/archive_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>

#include "core/datafile/format.h"
#include "platform/posix_files.h"
#ifdef _WIN32
#include "platform/win32_text.h"
#endif

namespace trel {
namespace {

namespace fs = std::filesystem;

// The folders in `dir`, by name; when it cannot be listed, what it has
// given so far and the reason in `skipped`.
std::vector<std::string> Folders(const std::string& dir, const FolderGate& gate,
                                 std::vector<SkippedFolder>& skipped) {
  std::vector<std::string> names;
  if (const int refused = gate ? gate(dir) : 0; refused != 0) {
    skipped.push_back({dir, std::strerror(refused)});
    return names;
  }
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) {
      names.push_back(it->path().filename().string());
    }
  }
  if (ec) {
    skipped.push_back({dir, ec.message()});
  }
  return names;
}

std::string JoinPath(const std::string& root, const std::string& rest) {
  if (root.empty()) {
    return rest;
  }
  return root.back() == '/' ? root + rest : root + "/" + rest;
}

// The survey only times how long each verification took: a monotonic clock
// does, without the local time's lock that every thread would queue for.
class ElapsedClock final : public Clock {
 public:
  [[nodiscard]] double Now() const override {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count() / 86400.0;
  }
};

}  // namespace

namespace {

// The archive's files, handed to `add` a year folder at a time, in the
// order rows are written in; the folders that could not be listed in
// `skipped`. False when ROOT/UploadData is no folder.
bool ScanArchive(const std::string& uploadData, bool withStat, const FolderGate& gate,
                 const AddFiles& add, std::vector<SkippedFolder>& skipped) {
  std::error_code ec;
  if (!fs::is_directory(uploadData, ec)) {
    return false;
  }
  std::vector<std::string> units = Folders(uploadData, gate, skipped);
  std::sort(units.begin(), units.end(), UnitNameBefore);
  for (const std::string& unit : units) {
    if (unit.empty() || unit[0] == '.') {
      continue;
    }
    std::string unitPath = uploadData;
    unitPath.append("/").append(unit);
    std::vector<std::string> years = Folders(unitPath, gate, skipped);
    std::sort(years.begin(), years.end());
    for (const std::string& year : years) {
      if (!IsArchiveYearName(year)) {
        continue;
      }
      std::string yearPath = unitPath;
      yearPath.append("/").append(year);
#ifdef _WIN32
      // One listing gives the names, sizes and times: no file is looked up twice.
      WIN32_FIND_DATAW found{};
      const int refused = gate ? gate(yearPath) : 0;
      HANDLE search = refused != 0
                          ? INVALID_HANDLE_VALUE
                          : ::FindFirstFileW(WideFromUtf8(yearPath + "/*").c_str(), &found);
      if (search == INVALID_HANDLE_VALUE) {
        skipped.push_back(
            {yearPath, refused != 0 ? std::strerror(refused) : Win32ErrorText(::GetLastError())});
        continue;
      }
      std::vector<ArchiveFile> files;
      do {
        const std::string name = Utf8FromWide(found.cFileName);
        const std::optional<ArchiveKind> kind = ArchiveKindOfName(name);
        if (!kind || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          continue;
        }
        ArchiveFile& file = files.emplace_back();
        file.path.reserve(yearPath.size() + 1 + name.size());
        file.path.append(yearPath).append("/").append(name);
        file.unit = unit;
        file.year = year;
        file.name = name;
        file.kind = *kind;
        if (withStat) {
          file.bytes = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
          file.mtimeNs = UnixNsOfFileTime(found.ftLastWriteTime.dwLowDateTime,
                                          found.ftLastWriteTime.dwHighDateTime);
        }
      } while (::FindNextFileW(search, &found) != 0);
      ::FindClose(search);
#else
      // readdir and fstatat on the open folder: no path is looked up twice.
      const int refused = gate ? gate(yearPath) : 0;
      DIR* dir = refused != 0 ? nullptr : ::opendir(yearPath.c_str());
      if (dir == nullptr) {
        skipped.push_back({yearPath, std::strerror(refused != 0 ? refused : errno)});
        continue;
      }
      const int fd = ::dirfd(dir);
      std::vector<ArchiveFile> files;
      while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        const std::optional<ArchiveKind> kind = ArchiveKindOfName(name);
        if (!kind) {
          continue;
        }
        // The folder entry's type spares a stat where the file system gives it.
        struct stat st {};
        const bool known = e->d_type == DT_REG && !withStat;
        if (!known && (::fstatat(fd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))) {
          continue;
        }
        ArchiveFile& file = files.emplace_back();
        file.path.reserve(yearPath.size() + 1 + name.size());
        file.path.append(yearPath).append("/").append(name);
        file.unit = unit;
        file.year = year;
        file.name = name;
        file.kind = *kind;
        if (!known) {
          file.bytes = static_cast<std::uint64_t>(st.st_size);
          file.mtimeNs = MtimeNs(st);
        }
      }
      ::closedir(dir);
#endif
      std::sort(files.begin(), files.end(), ArchiveOrder);
      add(std::move(files));
    }
  }
  return true;
}

}  // namespace

ArchiveScan FindArchiveFiles(const std::string& root, bool withStat, const FolderGate& gate) {
  ArchiveScan scan;
  scan.uploadData = JoinPath(root, std::string(kUploadDataFolder));
  scan.found = ScanArchive(
      scan.uploadData, withStat, gate,
      [&scan](std::vector<ArchiveFile> files) {
        std::move(files.begin(), files.end(), std::back_inserter(scan.files));
      },
      scan.skipped);
  return scan;  // the scan hands them on in the order rows are written in
}

ArchiveListing ListArchive(const std::string& root, const SurveyOptions& options,
                           const FolderGate& gate) {
  ArchiveListing listing;
  listing.scan.uploadData = JoinPath(root, std::string(kUploadDataFolder));
  PosixFileSystem files;  // stateless: safe from several threads
  const ElapsedClock clock;
  SurveyOptions survey = options;
  if (!survey.open) {
    // The size and time come from the stat of the opened file.
    survey.open = [&files](ArchiveFile& file) {
      FileFacts facts;
      std::unique_ptr<InputFile> input = files.OpenRead(file.path, &facts);
      if (file.bytes == 0 && file.mtimeNs == 0) {
        file.bytes = facts.bytes;
        file.mtimeNs = facts.mtimeNs;
      }
      return input;
    };
  }
  // The files are surveyed while the folders are still being listed.
  ArchiveSurvey found = SurveyAsFound(
      [&](const AddFiles& add) {
        listing.scan.found =
            ScanArchive(listing.scan.uploadData, false, gate, add, listing.scan.skipped);
      },
      files, clock, survey);
  // The scan finds them in the order rows are written in.
  listing.scan.files = std::move(found.files);
  listing.entries = std::move(found.entries);
  listing.exitCode = listing.scan.found ? ArchiveExitCode(listing.entries) : 1;
  if (listing.exitCode == 0 && !listing.scan.skipped.empty()) {
    listing.exitCode = 1;  // files are missing from the rows
  }
  return listing;
}

}  // namespace trel
