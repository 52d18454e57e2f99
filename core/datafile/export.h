// Structured export of a data file: one row per record, every family
// measured as the verifier measures it.
#pragma once

#include <string_view>

#include "core/datafile/io.h"

namespace trel {

enum class ExportFormat { Csv, JsonLines };

class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void AddLine(std::string_view line) = 0;
};

inline constexpr int kExportComplete = 0;
inline constexpr int kExportStopped = 2;  // bad code or block error; last row says so

int ExportDataFile(InputFile& file, ExportFormat format, LineSink& out);

}  // namespace trel
