// SPDX-License-Identifier: MIT
// The services the core asks of the world: files, folders and the clock.
// The core declares them; the shells implement them (platform/), and tests
// implement them in a few lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace trel {

// An error raised by a platform operation (opening a file, creating one,
// converting a number). Its text is what the application's error box shows.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to into.size() bytes; returns how many were read, 0 at the end
  // of the file. Throws PlatformError on a read error.
  virtual std::size_t Read(std::span<std::uint8_t> into) = 0;
  // Moves to an absolute offset; past the end is allowed (reads then give 0).
  virtual void Seek(std::uint64_t offset) = 0;

  // For a reader that shares the file among threads: its size where it can
  // be read at any offset (a regular file), else nullopt (a pipe).
  [[nodiscard]] virtual std::optional<std::uint64_t> SharedSize() const { return std::nullopt; }
  // Reads up to into.size() bytes at `offset` and leaves the position
  // alone; safe on several threads at once. Only where SharedSize() has a
  // value. Throws PlatformError on a read error.
  virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into);
};

// One reader's own position in a file that readers on several threads
// share (through ReadAt: the file must have a SharedSize()).
class SharedInput final : public InputFile {
 public:
  explicit SharedInput(InputFile& file) : file_(file) {}
  std::size_t Read(std::span<std::uint8_t> into) override {
    const std::size_t n = file_.ReadAt(position_, into);
    position_ += n;
    return n;
  }
  void Seek(std::uint64_t offset) override { position_ = offset; }

 private:
  InputFile& file_;
  std::uint64_t position_ = 0;
};

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Unbuffered: returns how many bytes reached the file (fewer on a full
  // disk or an I/O error). The caller compares the count.
  virtual std::size_t Write(std::span<const std::uint8_t> bytes) = 0;
  // Flushes to stable storage; false on failure.
  virtual bool Sync() = 0;
  // Closes the file; false when closing reported an error. Idempotent.
  virtual bool Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual bool FileExists(const std::string& path) = 0;
  // Throws PlatformError("Cannot open file " + path) when it cannot open.
  virtual std::unique_ptr<InputFile> OpenRead(const std::string& path) = 0;
  // Creates a new file for writing; never replaces an existing one.
  // Throws PlatformError("Cannot create file " + path) when it cannot.
  virtual std::unique_ptr<OutputFile> CreateNew(const std::string& path) = 0;
  // Creates the folder and every missing parent, outermost first. Failure is
  // not reported here: creating a file in it fails later.
  virtual void CreateFolders(const std::string& path) = 0;
  // Renames a file; fails (false) when a file of the new name exists.
  virtual bool RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Makes a rename in the folder durable; false on failure.
  virtual bool SyncFolder(const std::string& folder) = 0;
};

// Local wall-clock time as a date-time: days since 30 December 1899 00:00,
// the time of day as the fraction.
class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual double Now() const = 0;
};

// An in-memory input file, for tests, fuzzers and benchmarks.
class MemoryInputFile : public InputFile {
 public:
  explicit MemoryInputFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t Read(std::span<std::uint8_t> into) override;
  void Seek(std::uint64_t offset) override;
  [[nodiscard]] std::optional<std::uint64_t> SharedSize() const override { return bytes_.size(); }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

}  // namespace trel
