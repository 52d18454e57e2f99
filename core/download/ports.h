// SPDX-License-Identifier: MIT
// What the download asks of the window and the serial component.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/datafile/reporting.h"

namespace trel {

// The part of the serial component the download uses.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Copies the bytes at the call and sends them later, in call order; false
  // when no port is open or queuing failed.
  virtual bool WriteBytes(const std::uint8_t* data, std::uint16_t count) = 0;
  virtual void ClosePort() = 0;
};

// The window's controls as the download sees them. AddLine goes to the
// activity memo, ShowMessage is the verifier's modal box.
class DownloadView : public ReaderSink {
 public:
  // The traffic memo ("> ..." and "< ..."); its 400-line cut is the view's.
  virtual void AddCommsLine(std::string_view line) = 0;
  virtual void SetProgressRange(std::uint32_t min, std::uint32_t max) = 0;
  virtual void SetProgressPosition(std::uint32_t position) = 0;
  // The modal clear question; true for Yes. Runs a nested event loop in the
  // window, so Tick() and Cancel() may be called from inside it.
  virtual bool AskClearUnit() = 0;
  // The last state has run: enable Start, disable Cancel, stop the timer.
  virtual void DownloadFinished() = 0;
};

}  // namespace trel
