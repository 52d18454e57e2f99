// SPDX-License-Identifier: MIT
#include "cli/readers_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include "core/text/shown_text.h"

#include "platform/posix_files.h"

namespace trel::cli {
namespace {

// With 2>&1 both streams reach one file: then standard output is flushed
// before each message so that the two keep their order.
bool sharedFile = false;

[[noreturn]] void ThrowWriteError() {
  if (errno == EPIPE) {
    throw OutputClosed{};
  }
  throw OutputFailed{std::strerror(errno)};
}

// A terminal keeps the order itself (its streams are not fully buffered),
// and /dev/null has none to keep.
bool SameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && !S_ISCHR(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Standard output's buffer (see WriteLine).
char outBuffer[1 << 20];
std::size_t outHeld = 0;
// On a terminal every line goes out at once.
bool lineByLine = false;

bool WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteHeld() {
  const bool ok = WriteAll(outBuffer, outHeld);
  outHeld = 0;
  return ok;
}

}  // namespace

void PrepareOutput() {
#ifdef SIGPIPE  // Windows has none: a closed pipe fails the write
  std::signal(SIGPIPE, SIG_IGN);
#endif
  static char errBuffer[1 << 12];
  lineByLine = ::isatty(STDOUT_FILENO) != 0;
  if (::isatty(STDERR_FILENO) == 0) {
    std::setvbuf(stderr, errBuffer, _IOFBF, sizeof errBuffer);
  }
  sharedFile = SameFile(STDOUT_FILENO, STDERR_FILENO);
}

void WriteLine(std::string_view line) {
  // Lines go to a buffer of our own and out with write(2): a report writes
  // millions of short lines, and stdio's per-call cost was most of its time.
  if (outHeld + line.size() + 1 > sizeof outBuffer) {
    if (!WriteHeld()) {
      ThrowWriteError();
    }
    if (line.size() + 1 > sizeof outBuffer) {
      if (!WriteAll(line.data(), line.size()) || !WriteAll("\n", 1)) {
        ThrowWriteError();
      }
      return;
    }
  }
  std::memcpy(outBuffer + outHeld, line.data(), line.size());
  outHeld += line.size();
  outBuffer[outHeld++] = '\n';
  if (lineByLine && !WriteHeld()) {
    ThrowWriteError();
  }
}

void WriteLines(std::string_view lines) {
  // A large block goes out as it is, after what is held; a small one joins
  // the buffer.
  if (outHeld + lines.size() > sizeof outBuffer || lines.size() >= sizeof outBuffer / 16) {
    if (!WriteHeld() || !WriteAll(lines.data(), lines.size())) {
      ThrowWriteError();
    }
    return;
  }
  std::memcpy(outBuffer + outHeld, lines.data(), lines.size());
  outHeld += lines.size();
  if (lineByLine && !WriteHeld()) {
    ThrowWriteError();
  }
}

void FlushOutput() {
  if (!WriteHeld() || std::fflush(stdout) != 0) {
    ThrowWriteError();
  }
}

void WriteMessage(std::string_view text) {
  if (sharedFile) {
    FlushOutput();
  }
  if (text.find('\r') == std::string_view::npos) {
    std::fwrite(text.data(), 1, text.size(), stderr);  // nothing to change
    std::fputc('\n', stderr);
  } else {
    std::string out = PlainLineBreaks(text);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
  }
  if (sharedFile) {
    std::fflush(stderr);
  }
}

void WriteError(const std::string& text) {
  if (sharedFile) {
    WriteHeld();  // a failure shows at the next write of a line
  }
  std::fprintf(stderr, "trelharvo-cli: %s\n", ShownText(text).c_str());
  std::fflush(stderr);
}

bool CheckReadablePath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    WriteError(path + ": " +
               (errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno)));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    WriteError(path + ": is a directory");
    return false;
  }
  // A device or a pipe may never end (/dev/zero reads as endless empty
  // blocks) and cannot seek past the header.
  if (!S_ISREG(st.st_mode)) {
    WriteError(path + ": not a regular file");
    return false;
  }
  return true;
}

std::unique_ptr<InputFile> OpenReaderInput(const std::string& path, FileSystem& files) {
  if (path == "-") {
    return OpenStandardInput();
  }
  if (!CheckReadablePath(path)) {
    return nullptr;
  }
  return files.OpenRead(path);
}

namespace {

// Runs `body` and flushes standard output; a closed or failing output
// gives its own exit code.
int WithOutput(const std::function<int()>& body) {
  try {
    const int code = body();
    FlushOutput();
    return code;
  } catch (const OutputClosed&) {
    return kExitOutputClosed;
  } catch (const OutputFailed& e) {
    WriteError("cannot write standard output: " + e.text);
    return kExitFailure;
  }
}

}  // namespace

int FinishOutput(int worst, const std::function<void()>& last) {
  if (worst == kExitOutputClosed) {
    return worst;
  }
  return WithOutput([&] {
    last();
    return worst;
  });
}

int ForEachFile(const std::vector<std::string>& paths,
                const std::function<int(const std::string& path)>& each) {
  return WithOutput([&] {
    int worst = kExitOk;
    for (const std::string& path : paths) {
      int code = kExitFailure;
      try {
        code = each(path);
      } catch (const PlatformError& e) {
        // Cannot open, or a read error part way: this file is unreadable.
        WriteError(e.what());
      }
      worst = std::max(worst, code);
    }
    return worst;
  });
}

}  // namespace trel::cli
