// Where the readers report: memo lines and modal message boxes. The window
// sends them to its memo and a message box, the command line to its outputs.
#pragma once

#include <string_view>

namespace trel {

class ReaderSink {
 public:
  virtual ~ReaderSink() = default;
  virtual void AddLine(std::string_view line) = 0;
  // A modal message box; the text may hold "\r\n" line breaks. Returns when
  // the user has closed it.
  virtual void ShowMessage(std::string_view text) = 0;
};

}  // namespace trel
