#include "cli/readers_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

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
  std::signal(SIGPIPE, SIG_IGN);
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

void FlushOutput() {
  if (!WriteHeld() || std::fflush(stdout) != 0) {
    ThrowWriteError();
  }
}

void WriteMessage(std::string_view text) {
  if (sharedFile) {
    FlushOutput();
  }
  std::string out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    out += text[i];
  }
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  if (sharedFile) {
    std::fflush(stderr);
  }
}

void WriteError(const std::string& text) {
  if (sharedFile) {
    WriteHeld();  // a failure shows at the next write of a line
  }
  std::fprintf(stderr, "trelharvo-cli: %s\n", text.c_str());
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

ChunkedInputFile::ChunkedInputFile(std::unique_ptr<InputFile> file, std::size_t chunk)
    : file_(std::move(file)), buffer_(std::max<std::size_t>(chunk, 1)) {}

std::size_t ChunkedInputFile::Read(std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    if (begin_ == end_) {
      const std::size_t want = into.size() - done;
      if (want >= buffer_.size()) {
        // A large read goes straight into the caller's buffer.
        const std::size_t n = file_->Read(into.subspan(done));
        done += n;
        position_ += n;
        bufferAt_ = position_;
        begin_ = end_ = 0;
        break;
      }
      bufferAt_ = position_;
      begin_ = 0;
      end_ = file_->Read(buffer_);
      if (end_ == 0) {
        break;
      }
    }
    const std::size_t n = std::min(end_ - begin_, into.size() - done);
    std::memcpy(into.data() + done, buffer_.data() + begin_, n);
    begin_ += n;
    done += n;
    position_ += n;
  }
  return done;
}

void ChunkedInputFile::Seek(std::uint64_t offset) {
  if (offset >= bufferAt_ && offset <= bufferAt_ + end_) {
    begin_ = static_cast<std::size_t>(offset - bufferAt_);
  } else {
    file_->Seek(offset);
    bufferAt_ = offset;
    begin_ = end_ = 0;
  }
  position_ = offset;
}

int ForEachFile(const std::vector<std::string>& paths,
                const std::function<int(const std::string& path)>& each) {
  int worst = kExitOk;
  try {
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
    FlushOutput();
  } catch (const OutputClosed&) {
    return kExitOutputClosed;
  } catch (const OutputFailed& e) {
    WriteError("cannot write standard output: " + e.text);
    return kExitFailure;
  }
  return worst;
}

ParsedArgs ParseReaderArgs(const Args& args, bool takesFormat) {
  ParsedArgs parsed;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && (a == "--help" || a == "-h")) {
      parsed.help = true;
    } else if (options && takesFormat && a == "--format") {
      if (i + 1 == args.size()) {
        parsed.error = "option '--format' needs a value";
        return parsed;
      }
      parsed.format = args[++i];
    } else if (options && takesFormat && a.rfind("--format=", 0) == 0) {
      parsed.format = a.substr(9);
    } else if (options && a.size() > 1 && a[0] == '-') {
      parsed.error = "unknown option '" + a + "'";
      return parsed;
    } else {
      parsed.paths.push_back(a);
    }
  }
  if (parsed.format != "text" && parsed.format != "csv" && parsed.format != "jsonl") {
    parsed.error = "unknown format '" + parsed.format + "' (text, csv or jsonl)";
  } else if (parsed.paths.empty()) {
    parsed.error = "no file given";
  }
  return parsed;
}

}  // namespace trel::cli
