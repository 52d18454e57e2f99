// SPDX-License-Identifier: MIT
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/files.h"

// Runs a program as a child with its streams redirected, and reports its exit code and output. Run
// picks the stream targets, starts a Process, waits up to the deadline and reads the output files
// once the Process is gone. A Process owns its child until Wait reaps it; one that was not reaped
// is killed on destruction.
extern char** environ;

namespace trel::test {

Process::Process(const std::vector<std::string>& argv, const Streams& streams) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.in.c_str(), O_RDONLY, 0);
  int pipeFds[2] = {-1, -1};
  if (streams.outToClosedPipe) {
    // Close-on-exec keeps the original pipe ends out of the child; the copy made on its stdout
    // does not inherit the flag. With the read end closed before the start, the child's writes to
    // stdout find no reader.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    ::close(pipeFds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, streams.out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (streams.err.empty()) {
    // Must follow the stdout action: it copies whatever stdout is by then, so both streams share
    // one file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (pipeFds[1] >= 0) {
    ::close(pipeFds[1]);
  }
  if (rc != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  // This descriptor becomes readable when the child exits, which lets Wait poll with a deadline.
  // If the call fails it is -1 and Wait polls by pid instead.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& out,
                 const std::filesystem::path& err)
    : Process(argv, Streams{.in = "/dev/null", .out = out, .err = err, .outToClosedPipe = false}) {}

Process::~Process() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (pidfd_ >= 0) {
    ::close(pidfd_);
  }
}

void Process::Signal(int sig) const {
  // Once reaped, the pid may belong to another process.
  if (!reaped_) {
    ::kill(pid_, sig);
  }
}

// A timeout returns nullopt and leaves the child running, so the caller may signal it and wait
// again. After a successful wait, another call throws.
std::optional<int> Process::Wait(std::chrono::milliseconds deadline, rusage* usage) {
  if (reaped_) {
    throw std::logic_error("waited twice");
  }
  if (pidfd_ >= 0) {
    pollfd pfd{pidfd_, POLLIN, 0};
    int n = 0;
    do {
      n = ::poll(&pfd, 1, static_cast<int>(deadline.count()));
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      return std::nullopt;
    }
  } else if (!WaitUntil(
                 [&] {
                   siginfo_t info{};
                   // WNOWAIT leaves the exit status for wait4 below to collect. With WNOHANG the
                   // call also succeeds when nothing has exited, so si_pid tells the two apart.
                   return ::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                          info.si_pid == pid_;
                 },
                 deadline)) {
    return std::nullopt;
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid_, &status, 0, &ru);
  reaped_ = true;
  if (usage != nullptr) {
    *usage = ru;
  }
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  // Death by signal 9 gives 137, as a shell reports it.
  return 128 + WTERMSIG(status);
}

RunResult Run(const std::vector<std::string>& argv, const std::filesystem::path& dir, Output output,
              std::chrono::milliseconds deadline) {
  Streams streams;
  streams.out = dir / "run.out";
  streams.err = output == Output::Shared ? std::filesystem::path() : dir / "run.err";
  streams.outToClosedPipe = output == Output::ClosedPipe;
  return Run(argv, streams, deadline);
}

RunResult Run(const std::vector<std::string>& argv, const Streams& streams,
              std::chrono::milliseconds deadline) {
  RunResult result;
  {
    // The inner scope destroys the Process before the files are read, so a child that timed out
    // (code -1) is already killed.
    Process process(argv, streams);
    result.code = process.Wait(deadline).value_or(-1);
  }
  if (!streams.outToClosedPipe) {
    result.out = ReadText(streams.out);
  }
  if (!streams.err.empty()) {
    result.err = ReadText(streams.err);
  }
  return result;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before the clock, so even a zero deadline checks it once.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    ::poll(nullptr, 0, 10);
  }
  return true;
}

}  // namespace trel::test
