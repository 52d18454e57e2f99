// SPDX-License-Identifier: MIT
// The report on any bytes as a data file: the structured walk and the text
// report must tell the same story, line for line and box for box, and it is
// the plain reference walk's; and the text report written in small pieces,
// one after another and on threads, is the one walk's.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/datafile/report.h"
#include "core/datafile/report_plan.h"
#include "reference/reference_report.h"

namespace {

struct Text : trel::ReaderSink {
  void AddLine(std::string_view line) override { events.push_back("L" + std::string(line)); }
  void ShowMessage(std::string_view text) override { events.push_back("M" + std::string(text)); }
  std::vector<std::string> events;
};

struct Walk : trel::ReportHandler {
  void OnRecord(const trel::ReportRecord& record) override {
    events.push_back("L" + trel::FormatReportLine(record));
  }
  void OnMessage(std::string_view text) override { events.push_back("M" + std::string(text)); }
  std::vector<std::string> events;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Text text;
  trel::MemoryInputFile forText({data, size});
  const int textResult = trel::ReportDataFile(forText, text);
  Check(textResult == trel::kReportComplete || textResult == trel::kReportBlockError);

  Walk walk;
  trel::MemoryInputFile forWalk({data, size});
  const int walkResult = trel::WalkReport(forWalk, walk);
  Check(walkResult == textResult);

  Check(!text.events.empty() && text.events[0] == "L----------------------------------------");
  Check(text.events.size() == walk.events.size() + 1);
  for (std::size_t i = 0; i < walk.events.size(); ++i) Check(text.events[i + 1] == walk.events[i]);
  // A block error is the last thing a report says.
  if (textResult == trel::kReportBlockError) {
    Check(text.events.back().rfind("MBlockError", 0) == 0);
  }

  Walk plain;
  trel::MemoryInputFile forPlain({data, size});
  Check(trel::reference::ReferenceReport(forPlain, plain) == walkResult);
  Check(plain.events == walk.events);

  Text pieced;
  trel::MemoryInputFile forPieces({data, size});
  Check(trel::ReportDataFile(forPieces, pieced,
                             {.pieceBytes = 300, .least = 0, .inlinePieces = true}) == textResult);
  Check(pieced.events == text.events);
  // On threads too, for one input in eight: starting them costs more than
  // most inputs' walks.
  if (size % 8 == 0) {
    Text threaded;
    trel::MemoryInputFile forThreads({data, size});
    Check(trel::ReportDataFile(forThreads, threaded,
                               {.pieceBytes = 300, .least = 0, .threads = 2, .ahead = 2}) ==
          textResult);
    Check(threaded.events == text.events);
  }
  return 0;
}
