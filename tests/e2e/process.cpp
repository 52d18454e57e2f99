/*
 * Runs a child program for a test and reports how it ended. The constructor spawns the child and
 * opens a pidfd on it; Wait sleeps on that pidfd, or polls through WaitUntil when there is none,
 * and then reaps the child once. The flag reaped_ ties the methods together: after reaping, the
 * pid may belong to another process, so Signal and the destructor no longer send to it. The free
 * functions wait for a condition and read files back as text, bytes or lines.
 */
#include "tests/e2e/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace trel::test {

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& out,
                 const std::filesystem::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) {
    // These pointers borrow the strings of argv, which must stay alive and unchanged until
    // posix_spawn returns.
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    throw std::runtime_error("cannot start " + argv[0]);
  }
  // On failure this holds -1, and Wait then falls back to polling.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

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
  if (!reaped_) {
    ::kill(pid_, sig);
  }
}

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
    // Time ran out with the child still unreaped, so the caller may signal it and wait again.
    if (n == 0) {
      return std::nullopt;
    }
  } else if (!WaitUntil(
                 [&] {
                   // WNOWAIT leaves the exited child in place for wait4 below, which collects its
                   // status and CPU times.
                   siginfo_t info{};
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
  // A child killed by SIGKILL, signal 9, gives 137.
  return 128 + WTERMSIG(status);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    // The condition is asked before the clock, so even a zero deadline tests it once.
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    ::poll(nullptr, 0, 10);
  }
  return true;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace trel::test
