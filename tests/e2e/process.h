// Child processes for end-to-end tests: spawned with their outputs in
// files, waited for with a deadline, killed and reaped on the way out.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trel::test {

class Process {
 public:
  // stdin is /dev/null; stdout and stderr go to the files named.
  Process(const std::vector<std::string>& argv, const std::filesystem::path& out,
          const std::filesystem::path& err);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] pid_t Pid() const { return pid_; }
  void Signal(int sig) const;
  // The exit code (128 + signal when killed), or nothing when the deadline
  // passed first. Fills `usage` with the child's CPU times.
  std::optional<int> Wait(std::chrono::milliseconds deadline, rusage* usage = nullptr);

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
};

// Checks `done` every few milliseconds until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);

std::string ReadText(const std::filesystem::path& path);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
std::vector<std::string> Lines(const std::string& text);

}  // namespace trel::test
