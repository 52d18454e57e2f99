// SPDX-License-Identifier: MIT
// Where the readers report: memo lines and modal message boxes. The window
// sends them to its memo and a message box, the command line to its outputs.
#pragma once

#include <cstddef>
#include <string_view>

namespace trel {

// Calls `each` on every line of a block in which each line ends in "\n".
template <typename Each>
void ForEachLine(std::string_view lines, const Each& each) {
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    each(lines.substr(0, end));
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
}

// Where lines go: an export's rows, or the lines of a reader.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void AddLine(std::string_view line) = 0;
  // Several lines at once, each ended by "\n" (the last one too). By
  // default each goes through AddLine; a sink that writes text may take the
  // block whole.
  virtual void AddLines(std::string_view lines) {
    ForEachLine(lines, [this](std::string_view line) { AddLine(line); });
  }
};

// A reader's lines, and its message boxes.
class ReaderSink : public LineSink {
 public:
  // A modal message box; the text may hold "\r\n" line breaks. Returns when
  // the user has closed it.
  virtual void ShowMessage(std::string_view text) = 0;
};

}  // namespace trel
