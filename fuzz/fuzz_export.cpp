// SPDX-License-Identifier: MIT
// The export on any bytes as a data file, in both formats: the same rows in
// both, a CSV header first, one JSON object per line, and a stop row only
// when the export says it stopped; and the rows written in small pieces are
// those of the one walk.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/datafile/export.h"
#include "core/datafile/export_plan.h"

namespace {

struct Rows : trel::LineSink {
  void AddLine(std::string_view line) override { rows.emplace_back(line); }
  std::vector<std::string> rows;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Rows csv;
  trel::MemoryInputFile forCsv({data, size});
  const int csvResult = trel::ExportDataFile(forCsv, trel::ExportFormat::Csv, csv);
  Rows json;
  trel::MemoryInputFile forJson({data, size});
  const int jsonResult = trel::ExportDataFile(forJson, trel::ExportFormat::JsonLines, json);

  Check(csvResult == trel::kExportComplete || csvResult == trel::kExportStopped);
  Check(csvResult == jsonResult);
  Check(!csv.rows.empty() && csv.rows[0] == trel::kExportCsvHeader);
  Check(csv.rows.size() == json.rows.size() + 1);
  for (const std::string& row : json.rows) {
    Check(row.size() >= 2 && row.front() == '{' && row.back() == '}');
    Check(row.find('\n') == std::string::npos);
  }
  if (csvResult == trel::kExportStopped) Check(json.rows.size() >= 1);

  Rows pieced;
  trel::MemoryInputFile forPieces({data, size});
  const std::unique_ptr<trel::ExportModule> module =
      trel::MakeExportModule(trel::ExportFormat::Csv, pieced);
  const trel::ExportPlan plan{.split = {.threads = 4,
                                        .inlineParts = true,
                                        .minPart = 256,
                                        .warmUp = 96,
                                        .chainSpan = 128,
                                        .trialSpan = 64,
                                        .markEvery = 200},
                              .least = 0};
  module->Begin();
  const int piecedResult =
      trel::ExportFile(forPieces, {{}, trel::ReadUnitId(forPieces)}, *module, plan);
  module->End();
  Check(piecedResult == csvResult);
  Check(pieced.rows == csv.rows);
  return 0;
}
