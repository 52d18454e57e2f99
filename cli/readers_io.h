// SPDX-License-Identifier: MIT
// What `verify` and `report` share: checking a path before it is read,
// opening "-" as standard input, and writing lines to the standard streams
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
// Lines that each end in "\n" already, to standard output as they are.
void WriteLines(std::string_view lines);
// A message box's text to standard error, each "\r\n" as a line break.
void WriteMessage(std::string_view text);
// Flushes standard output; throws as WriteLine does.
void FlushOutput();
// A message of the command line's own, "trelharvo-cli: " in front.
void WriteError(const std::string& text);

// The lines of a reader go to standard output, its message boxes to
// standard error.
class StandardSink : public ReaderSink {
 public:
  void AddLine(std::string_view line) override { WriteLine(line); }
  void AddLines(std::string_view lines) override { WriteLines(lines); }
  void ShowMessage(std::string_view text) override { WriteMessage(text); }
};

// Whether `path` names a regular file that exists; if not, says why on
// standard error (naming the path) and returns false.
bool CheckReadablePath(const std::string& path);

// Opens a reader's input: "-" is standard input, anything else a path that
// CheckReadablePath accepts (opened through `files`). Null, after saying
// why, when it cannot be read.
std::unique_ptr<InputFile> OpenReaderInput(const std::string& path, FileSystem& files);

// Runs `last` (the end of an output: it may still write) and flushes
// standard output; gives `worst`, or the code of an output that failed.
int FinishOutput(int worst, const std::function<void()>& last);

// Runs `each` on every path in turn and returns the worst exit code (the
// highest: 2 damaged > 1 unreadable > 0). A closed standard output ends the
// run at once with kExitOutputClosed; other failures of a file (it cannot
// be opened, a read error) give 1 for that file, with a message.
int ForEachFile(const std::vector<std::string>& paths,
                const std::function<int(const std::string& path)>& each);

}  // namespace trel::cli
