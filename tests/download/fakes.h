// Fakes for the download's ports: a clock the test moves, a serial line that
// records what is written and can refuse chosen commands, a view that keeps
// every line in order, and an in-memory file system with scripted faults.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/datafile/datetime.h"
#include "core/datafile/io.h"
#include "core/download/ports.h"

namespace trel::testing {

// 14 July 2003 09:05:33, moved only by the test.
class FakeClock : public Clock {
 public:
  FakeClock() : now_(EncodeDateTime({2003, 7, 14, 9, 5, 33, 0})) {}
  [[nodiscard]] double Now() const override { return now_; }
  void Set(const CivilTime& t) { now_ = EncodeDateTime(t); }
  void AdvanceMs(double ms) { now_ += ms / 86400000.0; }
  void SetNow(double dateTime) { now_ = dateTime; }

 private:
  double now_;
};

class FakeSerialLine : public SerialLine {
 public:
  bool WriteBytes(const std::uint8_t* data, std::uint16_t count) override {
    std::string bytes(reinterpret_cast<const char*>(data), count);
    if (refused.count(bytes) != 0) {
      return false;
    }
    writes.push_back(bytes);
    if (onWrite) {
      onWrite(bytes);
    }
    return true;
  }
  void ClosePort() override { ++closeCount; }

  std::vector<std::string> writes;  // every accepted WriteBytes, CR included
  std::set<std::string> refused;    // writes (CR included) that return false
  std::function<void(const std::string&)> onWrite;
  int closeCount = 0;
};

class FakeView : public DownloadView {
 public:
  void AddLine(std::string_view line) override {
    activity.emplace_back(line);
    transcript.push_back("act " + std::string(line));
  }
  void ShowMessage(std::string_view text) override {
    messages.emplace_back(text);
    transcript.push_back("box " + std::string(text));
  }
  void AddCommsLine(std::string_view line) override {
    traffic.emplace_back(line);
    transcript.push_back("com " + std::string(line));
  }
  void SetProgressRange(std::uint32_t min, std::uint32_t max) override {
    progressMin = min;
    progressMax = max;
  }
  void SetProgressPosition(std::uint32_t position) override { progressPosition = position; }
  bool AskClearUnit() override {
    ++questions;
    transcript.push_back("ask Clear Trel Data");
    if (whileAsking) {
      whileAsking();
    }
    return answer;
  }
  void DownloadFinished() override { ++finished; }

  std::vector<std::string> activity;
  std::vector<std::string> traffic;
  std::vector<std::string> messages;
  std::vector<std::string> transcript;  // all of the above, in order, tagged
  std::uint32_t progressMin = 0;
  std::uint32_t progressMax = 100;
  std::uint32_t progressPosition = 0;
  int questions = 0;
  bool answer = true;
  std::function<void()> whileAsking;  // runs inside the modal question
  int finished = 0;
};

// Files in memory. Writes are counted over all files, from 1, so a test can
// fail or shorten exactly the k-th one.
class MemoryFileSystem : public FileSystem {
 public:
  using Bytes = std::vector<std::uint8_t>;

  bool FileExists(const std::string& path) override { return files.count(path) != 0; }

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end() || unreadable.count(path) != 0) {
      throw PlatformError("Cannot open file " + path);
    }
    return std::make_unique<CopyInputFile>(it->second);
  }

  std::unique_ptr<OutputFile> CreateNew(const std::string& path) override {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    if (files.count(path) != 0 || failCreate || (!folder.empty() && folders.count(folder) == 0)) {
      throw PlatformError("Cannot create file " + path);
    }
    files[path];
    ++openFiles;
    return std::make_unique<File>(*this, path);
  }

  void CreateFolders(const std::string& path) override {
    if (failFolders) {
      return;
    }
    for (std::size_t i = 1; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '/') {
        folders.insert(path.substr(0, i));
      }
    }
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    renames.push_back(from + " -> " + to);
    auto it = files.find(from);
    if (it == files.end() || files.count(to) != 0) {
      return false;
    }
    files[to] = std::move(it->second);
    files.erase(from);
    return true;
  }

  bool SyncFolder(const std::string& folder) override {
    syncedFolders.push_back(folder);
    return !failSyncFolder;
  }

  // Faults.
  int failWriteNumber = 0;   // this write (1-based) writes nothing
  int shortWriteNumber = 0;  // this write writes all but its last byte
  bool failSync = false;
  bool failClose = false;
  bool failSyncFolder = false;
  bool failCreate = false;
  bool failFolders = false;
  std::set<std::string> unreadable;

  std::map<std::string, Bytes> files;
  std::set<std::string> folders;
  std::vector<std::string> renames;
  std::vector<std::string> syncedFolders;
  int writeCount = 0;
  int openFiles = 0;
  int syncs = 0;

 private:
  class CopyInputFile : public InputFile {
   public:
    explicit CopyInputFile(Bytes bytes) : bytes_(std::move(bytes)), reader_(bytes_) {}
    std::size_t Read(std::span<std::uint8_t> into) override { return reader_.Read(into); }
    void Seek(std::uint64_t offset) override { reader_.Seek(offset); }

   private:
    Bytes bytes_;
    MemoryInputFile reader_;
  };

  class File : public OutputFile {
   public:
    File(MemoryFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    ~File() override { Close(); }
    std::size_t Write(std::span<const std::uint8_t> bytes) override {
      const int number = ++fs_.writeCount;
      if (closed_ || number == fs_.failWriteNumber) {
        return 0;
      }
      std::size_t n = bytes.size();
      if (number == fs_.shortWriteNumber && n > 0) {
        --n;
      }
      Bytes& file = fs_.files[path_];
      file.insert(file.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      return n;
    }
    bool Sync() override {
      ++fs_.syncs;
      return !closed_ && !fs_.failSync;
    }
    bool Close() override {
      if (!closed_) {
        closed_ = true;
        --fs_.openFiles;
      }
      return !fs_.failClose;
    }

   private:
    MemoryFileSystem& fs_;
    std::string path_;
    bool closed_ = false;
  };
};

// An output file in memory whose k-th write (1-based) fails or writes short.
class VectorFile : public OutputFile {
 public:
  std::size_t Write(std::span<const std::uint8_t> bytes) override {
    const int number = ++writes;
    std::size_t n = bytes.size();
    if (number == failWriteNumber) {
      n = 0;
    } else if (number == shortWriteNumber && n > 0) {
      --n;
    }
    data.insert(data.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  bool Sync() override { return true; }
  bool Close() override { return true; }

  std::vector<std::uint8_t> data;
  int writes = 0;
  int failWriteNumber = 0;
  int shortWriteNumber = 0;
};

// A hex-dump line as the unit sends it: address, blank, bar, 16 byte columns
// (blanks for missing bytes) with their separators and the last bar, then
// whatever the unit adds.
inline std::string DumpLine(std::uint16_t address, const std::vector<std::uint8_t>& bytes,
                            const std::string& trailer = "") {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  for (int shift = 12; shift >= 0; shift -= 4) {
    line.push_back(kHex[(address >> shift) & 0xF]);
  }
  line += " |";
  for (std::size_t k = 0; k < 16; ++k) {
    if (k < bytes.size()) {
      line.push_back(kHex[bytes[k] >> 4]);
      line.push_back(kHex[bytes[k] & 0xF]);
    } else {
      line += "  ";
    }
    line.push_back(k % 4 == 3 ? '|' : ' ');
  }
  return line + trailer;
}

}  // namespace trel::testing
