// What `verify` and `report` share: checking a path before it is read,
// reading a file in large pieces, and writing lines to the standard streams
// with a closed pipe ending the command quietly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "core/datafile/export.h"
#include "core/datafile/io.h"
#include "core/datafile/reporting.h"

namespace trel::cli {

// The reader of standard output has gone: the command stops quietly.
struct OutputClosed {};
// Standard output could not be written for another reason.
struct OutputFailed {
  std::string text;
};

// A shell reports a process ended by SIGPIPE as 128 + 13; the command ends
// with that code when it stops for a closed pipe.
inline constexpr int kExitOutputClosed = 141;

// Sets up the standard streams for a reading command: SIGPIPE ignored (a
// closed pipe is met as a write error), standard output fully buffered when
// it is not a terminal.
void PrepareOutput();

// One line, "\n" added, to standard output. Throws OutputClosed/OutputFailed.
void WriteLine(std::string_view line);
// A message box's text to standard error, each "\r\n" as a line break.
void WriteMessage(std::string_view text);
// Flushes standard output; throws as WriteLine does.
void FlushOutput();
// A message of the command line's own, "trelharvo-cli: " in front.
void WriteError(const std::string& text);

// The lines of a reader go to standard output, its message boxes to
// standard error.
class StandardSink : public ReaderSink, public LineSink {
 public:
  void AddLine(std::string_view line) override { WriteLine(line); }
  void ShowMessage(std::string_view text) override { WriteMessage(text); }
};

// Whether `path` names a regular file that exists; if not, says why on
// standard error (naming the path) and returns false.
bool CheckReadablePath(const std::string& path);

// Reads the underlying file in pieces of `chunk` bytes, so that a reader
// asking for a few bytes at a time does not cost a system call each time.
class ChunkedInputFile : public InputFile {
 public:
  explicit ChunkedInputFile(std::unique_ptr<InputFile> file, std::size_t chunk = 256 * 1024);
  std::size_t Read(std::span<std::uint8_t> into) override;
  void Seek(std::uint64_t offset) override;

 private:
  std::unique_ptr<InputFile> file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;       // next unread byte in buffer_
  std::size_t end_ = 0;         // end of the valid bytes in buffer_
  std::uint64_t bufferAt_ = 0;  // file offset of buffer_[0]
  std::uint64_t position_ = 0;  // file offset of the next byte handed out
};

// A file system whose files are read through ChunkedInputFile.
class ChunkedFileSystem : public FileSystem {
 public:
  explicit ChunkedFileSystem(FileSystem& inner) : inner_(inner) {}
  bool FileExists(const std::string& path) override { return inner_.FileExists(path); }
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    return std::make_unique<ChunkedInputFile>(inner_.OpenRead(path));
  }
  std::unique_ptr<OutputFile> CreateNew(const std::string& path) override {
    return inner_.CreateNew(path);
  }
  void CreateFolders(const std::string& path) override { inner_.CreateFolders(path); }
  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    return inner_.RenameNoReplace(from, to);
  }
  bool SyncFolder(const std::string& folder) override { return inner_.SyncFolder(folder); }

 private:
  FileSystem& inner_;
};

// Runs `each` on every path in turn and returns the worst exit code (the
// highest: 2 damaged > 1 unreadable > 0). A closed standard output ends the
// run at once with kExitOutputClosed; other failures of a file (it cannot
// be opened, a read error) give 1 for that file, with a message.
int ForEachFile(const std::vector<std::string>& paths,
                const std::function<int(const std::string& path)>& each);

// Splits a command's arguments: options (with their values) as the caller
// takes them, file paths after them or after "--".
struct ParsedArgs {
  bool help = false;
  std::string error;  // a usage error, "" when none
  std::string format = "text";
  std::vector<std::string> paths;
};
ParsedArgs ParseReaderArgs(const Args& args, bool takesFormat);

}  // namespace trel::cli
