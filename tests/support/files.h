// SPDX-License-Identifier: MIT
// Real files for tests: a temporary folder of the test's own, and whole-file
// reads and writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace trel::test {

// A fresh folder under $TMPDIR (or the system's temporary folder), removed
// with everything in it (whatever its modes) when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "trel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

std::string ReadText(const std::filesystem::path& path);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
// Writes (replaces) the file; returns its path as a string.
std::string WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::string WriteFile(const std::filesystem::path& path, const std::string& text);
// The lines of a text, without their "\n"; a last line without one counts.
std::vector<std::string> Lines(const std::string& text);

}  // namespace trel::test
