// SPDX-License-Identifier: MIT
// Files, folders and the clock on Win32, behind the interfaces that
// posix_files.cpp serves on Linux. Paths stay UTF-8 in the program and
// become UTF-16 at each call; both slashes separate.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <optional>

#include "core/datafile/datetime.h"
#include "core/text/shown_text.h"
#include "platform/posix_files.h"
#include "platform/win32_text.h"

namespace trel {
namespace {

// One call reads or writes at most this much (DWORD counts).
constexpr std::size_t kMaxPiece = 1U << 30;

PlatformError FileError(const char* what, const std::string& path, DWORD error) {
  return PlatformError(what + ShownText(path) + ": " + Win32ErrorText(error));
}

// Reads until `into` is full or the end of the file, from `offset`. Every
// read names its offset, so reads at several places on several threads
// share one handle.
std::size_t ReadFullyAt(HANDLE h, std::uint64_t offset, std::span<std::uint8_t> into,
                        const std::string& path) {
  std::size_t done = 0;
  while (done < into.size()) {
    OVERLAPPED at{};
    const std::uint64_t where = offset + done;
    at.Offset = static_cast<DWORD>(where & 0xffffffffU);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const auto want = static_cast<DWORD>(std::min(into.size() - done, kMaxPiece));
    DWORD got = 0;
    if (::ReadFile(h, into.data() + done, want, &got, &at) == 0) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) {
        break;
      }
      throw PlatformError("Read error on file " + ShownText(path) + ": " + Win32ErrorText(error));
    }
    if (got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

class Win32InputFile final : public InputFile {
 public:
  Win32InputFile(HANDLE h, std::string path, std::optional<std::uint64_t> size)
      : h_(h), path_(std::move(path)), size_(size) {}
  ~Win32InputFile() override { ::CloseHandle(h_); }
  Win32InputFile(const Win32InputFile&) = delete;
  Win32InputFile& operator=(const Win32InputFile&) = delete;

  std::size_t Read(std::span<std::uint8_t> into) override {
    const std::size_t n = ReadFullyAt(h_, position_, into, path_);
    position_ += n;
    return n;
  }
  void Seek(std::uint64_t offset) override { position_ = offset; }
  [[nodiscard]] std::optional<std::uint64_t> SharedSize() const override { return size_; }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    return ReadFullyAt(h_, offset, into, path_);
  }

 private:
  HANDLE h_;
  std::string path_;
  std::optional<std::uint64_t> size_;
  std::uint64_t position_ = 0;
};

class Win32OutputFile final : public OutputFile {
 public:
  explicit Win32OutputFile(HANDLE h) : h_(h) {}
  ~Win32OutputFile() override { Close(); }
  Win32OutputFile(const Win32OutputFile&) = delete;
  Win32OutputFile& operator=(const Win32OutputFile&) = delete;

  std::size_t Write(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (h_ != INVALID_HANDLE_VALUE && done < bytes.size()) {
      const auto want = static_cast<DWORD>(std::min(bytes.size() - done, kMaxPiece));
      DWORD wrote = 0;
      if (::WriteFile(h_, bytes.data() + done, want, &wrote, nullptr) == 0 || wrote == 0) {
        break;
      }
      done += wrote;
    }
    return done;
  }

  // The data and the file's size on the disk, as fsync gives them.
  bool Sync() override { return h_ != INVALID_HANDLE_VALUE && ::FlushFileBuffers(h_) != 0; }

  bool Close() override {
    if (h_ == INVALID_HANDLE_VALUE) {
      return true;
    }
    const bool ok = ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

// Standard input as a byte stream (a pipe, a file or the console).
class StreamInputFile final : public InputFile {
 public:
  std::size_t Read(std::span<std::uint8_t> into) override {
    HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    std::size_t done = 0;
    while (done < into.size()) {
      const auto want = static_cast<DWORD>(std::min(into.size() - done, kMaxPiece));
      DWORD got = 0;
      if (::ReadFile(h, into.data() + done, want, &got, nullptr) == 0) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
          break;  // the writer closed its end: the end of the data
        }
        throw PlatformError("Read error on standard input: " + Win32ErrorText(error));
      }
      if (got == 0) {
        break;
      }
      done += got;
    }
    position_ += done;
    return done;
  }

  void Seek(std::uint64_t offset) override {
    if (offset < position_) {
      throw PlatformError("Cannot seek back on standard input");
    }
    std::uint8_t skip[4096];
    while (position_ < offset) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof skip, offset - position_));
      if (Read(std::span<std::uint8_t>(skip, want)) < want) {
        position_ = offset;
      }
    }
  }

 private:
  std::uint64_t position_ = 0;
};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether a file can be created in `folder` now: the access rules of a
// Windows folder are more than its attribute bits, so try.
bool FolderWritable(const std::string& folder) {
  const std::wstring probe = WideFromUtf8(folder + "\\.trelharvo-write-test");
  HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  ::CloseHandle(h);
  return true;
}

std::string EnvironmentValue(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) {
    return {};
  }
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(got);
  return Utf8FromWide(value);
}

}  // namespace

bool PosixFileSystem::FileExists(const std::string& path) {
  return ::GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::unique_ptr<InputFile> PosixFileSystem::OpenRead(const std::string& path) {
  return OpenRead(path, nullptr);
}

std::unique_ptr<InputFile> PosixFileSystem::OpenRead(const std::string& path, FileFacts* facts) {
  const std::wstring wide = WideFromUtf8(path);
  // A folder: say so, as the Linux build does, rather than "Access is denied".
  if (IsDirectory(wide)) {
    throw PlatformError("Cannot open file " + ShownText(path) + ": Is a directory");
  }
  // Others may go on writing or renaming it, as on Linux.
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw FileError("Cannot open file ", path, ::GetLastError());
  }
  std::optional<std::uint64_t> size;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) != 0) {
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (facts != nullptr) {
      facts->bytes = *size;
      facts->mtimeNs =
          UnixNsOfFileTime(info.ftLastWriteTime.dwLowDateTime, info.ftLastWriteTime.dwHighDateTime);
    }
  }
  return std::make_unique<Win32InputFile>(h, path, size);
}

std::unique_ptr<OutputFile> PosixFileSystem::CreateNew(const std::string& path) {
  // CREATE_NEW: an existing file of this name (a clock set back) is never replaced.
  HANDLE h = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw FileError("Cannot create file ", path, ::GetLastError());
  }
  return std::make_unique<Win32OutputFile>(h);
}

void PosixFileSystem::CreateFolders(const std::string& path) {
  // Each prefix that ends before a separator, past a drive ("C:") or a
  // share ("\\server\share") that cannot be made.
  std::size_t start = 1;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    std::size_t seps = 0;
    for (start = 2; start < path.size() && seps < 2; ++start) {
      seps += IsSeparator(path[start]) ? 1 : 0;
    }
  } else if (path.size() >= 2 && path[1] == ':') {
    start = 3;
  }
  for (std::size_t pos = start; pos <= path.size(); ++pos) {
    if (pos == path.size() || IsSeparator(path[pos])) {
      const std::wstring part = WideFromUtf8(path.substr(0, pos));
      if (!part.empty() && !IsDirectory(part)) {
        ::CreateDirectoryW(part.c_str(), nullptr);
      }
    }
  }
}

bool PosixFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing name makes it fail, so an
  // earlier download is never replaced; written through, it is on the disk
  // when it returns.
  return ::MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                       MOVEFILE_WRITE_THROUGH) != 0;
}

bool PosixFileSystem::SyncFolder(const std::string& folder) {
  // The folder's entry went to the disk with the rename (written through);
  // Windows has no flush of a folder that works without admin rights.
  return IsDirectory(WideFromUtf8(folder));
}

std::unique_ptr<InputFile> OpenStandardInput() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  return std::make_unique<StreamInputFile>();
}

double SystemClock::Now() const {
  SYSTEMTIME local{};
  ::GetLocalTime(&local);
  CivilTime t;
  t.year = local.wYear;
  t.month = local.wMonth;
  t.day = local.wDay;
  t.hour = local.wHour;
  t.minute = local.wMinute;
  t.second = local.wSecond;
  t.millisecond = local.wMilliseconds;
  return EncodeDateTime(t);
}

std::string ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      return ".";
    }
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::string utf8 = Utf8FromWide(path);
  const std::size_t slash = utf8.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : utf8.substr(0, slash);
}

std::string UploadRootFault(const std::string& root) {
  const auto fault = [](const std::string& folder, DWORD error) {
    return "Cannot write to folder " + ShownText(folder) + ": " + Win32ErrorText(error);
  };
  std::string folder =
      root.empty() || IsSeparator(root.back()) ? root + "UploadData" : root + "/UploadData";
  // The download creates what is missing: the first folder that exists on
  // the way up must take new entries.
  for (;;) {
    const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(folder).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return fault(folder, ERROR_DIRECTORY);
      }
      if (!FolderWritable(folder)) {
        return fault(folder, ::GetLastError());
      }
      return {};
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return fault(folder, error);
    }
    while (folder.size() > 1 && IsSeparator(folder.back())) {
      folder.pop_back();
    }
    const std::size_t slash = folder.find_last_of("/\\");
    if (slash == std::string::npos || (slash == 2 && folder[1] == ':')) {
      folder = slash == std::string::npos ? "." : folder.substr(0, 3);  // a drive's root
    } else {
      folder.resize(slash == 0 ? 1 : slash);
    }
  }
}

std::string DefaultUploadRoot() {
  // A portable copy keeps its data beside it; an installed one (Program
  // Files is not the user's to write) in the user's local data.
  const std::string exe = ExecutableFolder();
  if (FolderWritable(exe)) {
    return exe;
  }
  std::string base = EnvironmentValue(L"LOCALAPPDATA");
  if (base.empty()) {
    base = EnvironmentValue(L"USERPROFILE");
    if (base.empty()) {
      return exe;
    }
    base += "\\AppData\\Local";
  }
  return base + "\\TrelHarvo";
}

}  // namespace trel
