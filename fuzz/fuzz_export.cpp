// SPDX-License-Identifier: MIT
// The export on any bytes as a data file, in both formats: the same rows in
// both, a CSV header first, one JSON object per line, and a stop row only
// when the export says it stopped; and the rows written in small pieces are
// those of the one walk.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/datafile/export.h"
#include "core/datafile/export_plan.h"
#include "reference/reference_walk.h"

namespace {

struct Rows : trel::LineSink {
  void AddLine(std::string_view line) override { rows.emplace_back(line); }
  std::vector<std::string> rows;
};

// The rows as the walk gives them: a walked record's offset and code, and
// whether a last row (past the data, or the stop) followed.
struct Walked : trel::ExportModule {
  void Record(const trel::ExportRow& row) override {
    if (row.isRecord()) {
      records.emplace_back(static_cast<std::uint32_t>(row.offset), row.code.value_or(0));
    } else {
      ++last;
    }
  }
  std::vector<std::pair<std::uint32_t, std::uint16_t>> records;
  int last = 0;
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

  // The rows are the plain reference walk's records, fillers left out, and
  // the export stops where it finds the file damaged.
  const trel::reference::ReferenceOutcome ref =
      trel::reference::ReferenceVerify({data, size}, "fuzz.dat");
  if (!ref.readOutside) {
    Walked walked;
    trel::MemoryInputFile forRows({data, size});
    const int rowsResult = trel::ExportFile(forRows, {{}, std::nullopt}, walked);
    std::vector<std::pair<std::uint32_t, std::uint16_t>> expected;
    for (const auto& record : ref.records) {
      if (record.second != 0) expected.push_back(record);
    }
    Check(walked.records == expected);
    Check(walked.last <= 1);
    Check((rowsResult == trel::kExportStopped) == (ref.verdict != 0));
  }
  return 0;
}
