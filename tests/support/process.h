// SPDX-License-Identifier: MIT
// Child processes for tests: spawned with their outputs in files, waited
// for with a deadline, killed and reaped on the way out.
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

// Where a child's standard streams go.
struct Streams {
  std::filesystem::path in = "/dev/null";
  std::filesystem::path out;  // a file, created or emptied
  std::filesystem::path err;  // a file; empty: the same file as `out` (2>&1)
  // Standard output is a pipe whose reading end is closed (`out` unused).
  bool outToClosedPipe = false;
};

class Process {
 public:
  // argv[0] is the program's path.
  Process(const std::vector<std::string>& argv, const Streams& streams);
  // stdin is /dev/null; stdout and stderr go to the files named.
  Process(const std::vector<std::string>& argv, const std::filesystem::path& out,
          const std::filesystem::path& err);
  ~Process();  // kills (SIGKILL) and reaps a child still running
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

struct RunResult {
  int code = -1;  // -1: still running at the deadline (then killed)
  std::string out;
  std::string err;  // empty when it shared standard output's file
};

enum class Output { Separate, Shared, ClosedPipe };

// Runs `argv` to its end with its outputs in files in `dir` and returns what
// it wrote.
RunResult Run(const std::vector<std::string>& argv, const std::filesystem::path& dir,
              Output output = Output::Separate,
              std::chrono::milliseconds deadline = std::chrono::seconds(60));

// The same with the streams given (standard input from a file, say).
RunResult Run(const std::vector<std::string>& argv, const Streams& streams,
              std::chrono::milliseconds deadline = std::chrono::seconds(60));

// Checks `done` every few milliseconds until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);

}  // namespace trel::test
