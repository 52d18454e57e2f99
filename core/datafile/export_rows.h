// SPDX-License-Identifier: MIT
// The export's rows: one per walked record, decoded from its bytes, and the
// last row of a walk that did not end on a whole record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/datafile/byte_reader.h"
#include "core/datafile/format.h"
#include "core/datafile/io.h"
#include "core/datafile/record_walk.h"

namespace trel {

inline constexpr int kExportComplete = 0;
inline constexpr int kExportStopped = 2;  // bad code or block error; last row says so

// Where the rows of a file come from.
struct ExportSource {
  std::string_view file;                // the path as given
  std::optional<std::uint32_t> unitId;  // from the file's header
};

// One row: a walked record; or, last, the held part of a record that runs
// past the data, or what stopped the walk (then `note` says so).
struct ExportRow {
  std::string_view file;
  std::optional<std::uint32_t> unitId;
  std::uint64_t offset = 0;  // the record offset, in 64 bits past 4 GiB
  std::optional<std::uint16_t> code;
  std::optional<RecordFamily> family;
  std::optional<std::uint32_t> timestamp;
  std::string_view name;  // table name, empty where none
  std::optional<std::uint32_t> duress;
  // Status records: bytes 17 to 20 (digital in, out, latched in, fourth).
  std::optional<std::array<std::uint8_t, 4>> status;
  // "State boarder crossing": the two payload bytes.
  std::optional<std::array<std::uint8_t, 2>> crossing;
  std::string note;  // empty on a walked record
  // A walked record: where it stands in the file, to read it again.
  std::optional<RecordLocation> location;
  // A walked record: its bytes from the first code byte on, the duress
  // receipt number in place. Valid only while the module's Record() runs.
  std::span<const std::uint8_t> bytes;

  [[nodiscard]] bool isRecord() const { return location.has_value(); }
};

// The unit identifier in a file's header; none when the file is shorter.
std::optional<std::uint32_t> ReadUnitId(InputFile& file);

// The last row of a walk that did not end on a whole record: the held part
// of a record that runs past the data (`step` the walk's End with pastData),
// or what stopped the walk (a bad code or block event); as ExportFile writes
// them, file and unit left empty.
ExportRow PastDataRow(const WalkStep& step);
ExportRow StopRow(const WalkStep& step);

// The table name of a code ("" for families without one, and codes without
// a row).
std::string_view RecordName(std::uint16_t code);

// The row of a walked record from its bytes (from its first code byte on,
// a duress receipt number still in place); file and unit left empty.
ExportRow DecodeRecordRow(LeBytes bytes, std::uint64_t offset);

// Reads the record at `at` again and decodes its row; none when what stands
// there is not a whole record (the file changed, or `at` came from
// elsewhere). `scratch` is reused between calls; the row's bytes stand in it.
std::optional<ExportRow> ReadExportRow(InputFile& file, const RecordLocation& at,
                                       std::vector<std::uint8_t>& scratch);

}  // namespace trel
