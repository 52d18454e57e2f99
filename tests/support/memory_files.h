// SPDX-License-Identifier: MIT
// The one file system of the tests that lives in memory: files as byte
// strings, folders as a set, and faults a test scripts (the k-th write fails
// or writes short, sync, close, create or rename fail, files that cannot be
// read).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/datafile/io.h"

namespace trel::test {

// Writes are counted over all files, from 1, so a test can fail or shorten
// exactly the k-th one.
class MemoryFileSystem : public FileSystem {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // A file that cannot be read is there all the same.
  bool FileExists(const std::string& path) override {
    return files.count(path) != 0 || unreadable.count(path) != 0;
  }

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

}  // namespace trel::test
