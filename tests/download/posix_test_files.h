// Real files for the download, in a temporary folder: the few POSIX calls
// the FileSystem interface needs, nothing buffered.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/datafile/io.h"

namespace trel::testing {

class PosixTestFiles : public FileSystem {
 public:
  bool FileExists(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      throw PlatformError("Cannot open file " + path);
    }
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>());
    return std::make_unique<Input>(std::move(bytes));
  }

  std::unique_ptr<OutputFile> CreateNew(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      throw PlatformError("Cannot create file " + path);
    }
    return std::make_unique<Output>(fd);
  }

  void CreateFolders(const std::string& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    // link() refuses an existing name, which rename() would replace.
    if (::link(from.c_str(), to.c_str()) != 0) {
      return false;
    }
    return ::unlink(from.c_str()) == 0;
  }

  bool SyncFolder(const std::string& folder) override {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }

 private:
  class Input : public InputFile {
   public:
    explicit Input(std::shared_ptr<std::vector<std::uint8_t>> bytes)
        : bytes_(std::move(bytes)), reader_(*bytes_) {}
    std::size_t Read(std::span<std::uint8_t> into) override { return reader_.Read(into); }
    void Seek(std::uint64_t offset) override { reader_.Seek(offset); }

   private:
    std::shared_ptr<std::vector<std::uint8_t>> bytes_;
    MemoryInputFile reader_;
  };

  class Output : public OutputFile {
   public:
    explicit Output(int fd) : fd_(fd) {}
    ~Output() override { Close(); }
    std::size_t Write(std::span<const std::uint8_t> bytes) override {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n <= 0) {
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
      const bool ok = ::close(fd_) == 0;
      fd_ = -1;
      return ok;
    }

   private:
    int fd_;
  };
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trel-dl-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::vector<std::uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace trel::testing
