// SPDX-License-Identifier: MIT
// The rows of an indexed log: each entry decoded into the export's row
// (the same fields and texts as `trelharvo-cli report --format`), and the
// rows the filter shows written through the export's output modules.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/datafile/export.h"
#include "core/datafile/io.h"
#include "viewer/log_index.h"
#include "viewer/log_loader.h"

namespace trel::viewer {

// The row of one entry, read again from `file`; `bytes` receives the
// record's bytes as they stand in the record stream. The row's file and
// unit fields are left empty. None when the file no longer holds the
// record there.
std::optional<ExportRow> RowOfEntry(const LoadedLog& log, InputFile& file, const IndexEntry& entry,
                                    std::vector<std::uint8_t>& bytes);

// Writes the given entries' rows to `path` in `format`, as the command
// line's export writes a whole file. `progress` is called now and then with
// the rows written; `cancel` stops early. Returns an error text, empty on
// success.
QString WriteRows(const LoadedLog& log, const std::vector<std::uint32_t>& rows, ExportFormat format,
                  const QString& path, const std::function<void(std::size_t)>& progress = {},
                  const std::atomic<bool>* cancel = nullptr);

// The verdict line for the status bar: the verifier's words, and for a
// file that did not end well where and why the walk stopped.
QString VerdictText(const LoadedLog& log);

}  // namespace trel::viewer
