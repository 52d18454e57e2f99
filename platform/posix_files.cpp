// SPDX-License-Identifier: MIT
#include "platform/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/datafile/format.h"

#include <sys/time.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "core/datafile/datetime.h"
#include "core/text/shown_text.h"

namespace trel {
namespace {

// Reads until `into` is full or the end of the file, at the file's
// position or, with `at`, at that offset; the errno of a failed read leaves
// as a PlatformError naming what `what` gives (made only then: a walk reads
// many times).
template <typename What>
std::size_t ReadFully(int fd, std::span<std::uint8_t> into, const What& what,
                      std::optional<std::uint64_t> at = std::nullopt) {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n =
        at ? ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(*at + done))
           : ::read(fd, into.data() + done, into.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      std::string text = "Read error on ";
      text += what();
      text += ": ";
      text += std::strerror(error);
      throw PlatformError(text);
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

class PosixInputFile final : public InputFile {
 public:
  // `size`: a regular file's size at the open, for readers that share it.
  PosixInputFile(int fd, std::string path, std::optional<std::uint64_t> size)
      : fd_(fd), path_(std::move(path)), size_(size) {}
  ~PosixInputFile() override { ::close(fd_); }
  PosixInputFile(const PosixInputFile&) = delete;
  PosixInputFile& operator=(const PosixInputFile&) = delete;

  std::size_t Read(std::span<std::uint8_t> into) override {
    known_ = false;  // until the read is through
    const std::size_t n = ReadFully(fd_, into, [this] { return "file " + ShownText(path_); });
    position_ += n;
    known_ = true;
    return n;
  }

  // A seek to where the file stands already (a walk that starts where the
  // header's read ended) makes no call.
  void Seek(std::uint64_t offset) override {
    if (known_ && offset == position_) {
      return;
    }
    known_ = false;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
      throw PlatformError("Seek error on file " + ShownText(path_) + ": " + std::strerror(errno));
    }
    position_ = offset;
    known_ = true;
  }

  [[nodiscard]] std::optional<std::uint64_t> SharedSize() const override { return size_; }

  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    return ReadFully(
        fd_, into, [this] { return "file " + ShownText(path_); }, offset);
  }

 private:
  int fd_;
  std::string path_;
  std::optional<std::uint64_t> size_;
  std::uint64_t position_ = 0;  // the file offset, while known_
  bool known_ = true;           // a file opens at offset 0
};

class PosixOutputFile final : public OutputFile {
 public:
  explicit PosixOutputFile(int fd) : fd_(fd) {}
  ~PosixOutputFile() override { Close(); }
  PosixOutputFile(const PosixOutputFile&) = delete;
  PosixOutputFile& operator=(const PosixOutputFile&) = delete;

  std::size_t Write(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        break;
      }
      if (n == 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  bool Sync() override { return fd_ >= 0 && ::fsync(fd_) == 0; }

  bool Close() override {
    if (fd_ < 0) {
      return true;
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

// The error text of a failed open, with the reason as the system gives it
// ("Permission denied", "Read-only file system").
PlatformError FileError(const char* what, const std::string& path, int error) {
  return PlatformError(what + ShownText(path) + ": " + std::strerror(error));
}

class StreamInputFile final : public InputFile {
 public:
  std::size_t Read(std::span<std::uint8_t> into) override {
    const std::size_t done =
        ReadFully(STDIN_FILENO, into, [] { return std::string("standard input"); });
    position_ += done;
    return done;
  }

  void Seek(std::uint64_t offset) override {
    if (offset < position_) {
      throw PlatformError("Cannot seek back on standard input");
    }
    std::uint8_t skip[4096];
    while (position_ < offset) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof skip, offset - position_));
      if (Read(std::span<std::uint8_t>(skip, want)) < want) {
        // Past the end: further reads give 0, as for a file.
        position_ = offset;
      }
    }
  }

 private:
  std::uint64_t position_ = 0;
};

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool PosixFileSystem::FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::int64_t MtimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
         static_cast<std::int64_t>(st.st_mtim.tv_nsec);
}

std::unique_ptr<InputFile> PosixFileSystem::OpenRead(const std::string& path) {
  return OpenRead(path, nullptr);
}

std::unique_ptr<InputFile> PosixFileSystem::OpenRead(const std::string& path, FileFacts* facts) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw FileError("Cannot open file ", path, errno);
  }
  // A folder opens for reading on Linux but reads fail: refuse it here so
  // the user hears the path rather than a read error.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    throw FileError("Cannot open file ", path, error);
  }
  if (facts != nullptr) {
    facts->bytes = static_cast<std::uint64_t>(st.st_size);
    facts->mtimeNs = MtimeNs(st);
  }
  std::optional<std::uint64_t> size;
  if (S_ISREG(st.st_mode)) {
    size = static_cast<std::uint64_t>(st.st_size);
  }
  return std::make_unique<PosixInputFile>(fd, path, size);
}

std::unique_ptr<OutputFile> PosixFileSystem::CreateNew(const std::string& path) {
  // O_EXCL: an existing file of this name (a clock set back) is never replaced.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw FileError("Cannot create file ", path, errno);
  }
  return std::make_unique<PosixOutputFile>(fd);
}

void PosixFileSystem::CreateFolders(const std::string& path) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      const std::string part = path.substr(0, pos);
      if (!IsDirectory(part)) {
        ::mkdir(part.c_str(), 0755);
      }
    }
  }
}

bool PosixFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  // link() fails when the new name exists, unlike rename(), which would
  // silently replace an earlier download.
  if (::link(from.c_str(), to.c_str()) != 0) {
    return false;
  }
  if (::unlink(from.c_str()) != 0) {
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

bool PosixFileSystem::SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::unique_ptr<InputFile> OpenStandardInput() { return std::make_unique<StreamInputFile>(); }

double SystemClock::Now() const {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  const time_t secs = tv.tv_sec;
  tm local{};
  ::localtime_r(&secs, &local);
  CivilTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.millisecond = static_cast<int>(tv.tv_usec / 1000);
  return EncodeDateTime(t);
}

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) {
    return ".";
  }
  std::string path(buf, static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool UnderSystemPrefix(const std::string& folder) {
  // /usr/local is under /usr; /usr/libexec/trelharvo too.
  for (const std::string_view prefix : {std::string_view("/usr"), std::string_view("/opt")}) {
    if (folder.starts_with(prefix) &&
        (folder.size() == prefix.size() || folder[prefix.size()] == '/')) {
      return true;
    }
  }
  return false;
}

std::string UploadRootFor(const std::string& executableFolder, bool folderWritable,
                          const char* xdgDataHome, const char* home) {
  if (folderWritable && !UnderSystemPrefix(executableFolder)) {
    return executableFolder;
  }
  std::string base;
  if (xdgDataHome != nullptr && xdgDataHome[0] == '/') {
    base = xdgDataHome;
  } else {
    base = std::string(home != nullptr ? home : ".") + "/.local/share";
  }
  return base + "/TrelHarvo";
}

std::string UploadRootFault(const std::string& root) {
  const auto fault = [](const std::string& folder, int error) {
    return "Cannot write to folder " + ShownText(folder) + ": " + std::strerror(error);
  };
  std::string folder = root.empty() || root.back() == '/' ? root : root + "/";
  folder += kUploadDataFolder;
  // The download creates what is missing: the first folder that exists on
  // the way up must take new entries.
  for (;;) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        return fault(folder, ENOTDIR);
      }
      if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return fault(folder, errno);
      }
      return {};
    }
    if (errno != ENOENT) {
      return fault(folder, errno);
    }
    while (folder.size() > 1 && folder.back() == '/') {
      folder.pop_back();
    }
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) {
      folder.assign(1, '.');
    } else {
      folder.resize(slash == 0 ? 1 : slash);
    }
  }
}

std::string DefaultUploadRoot() {
  const std::string exe = ExecutableFolder();
  return UploadRootFor(exe, ::access(exe.c_str(), W_OK) == 0, std::getenv("XDG_DATA_HOME"),
                       std::getenv("HOME"));
}

}  // namespace trel
