// SPDX-License-Identifier: MIT
// Turns hex-dump lines back into bytes and appends them to the data file
// with a block-length word before every 231 data bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/datafile/io.h"

namespace trel {

struct DumpWriterState {
  std::uint16_t dumpAddress = 0;
  std::uint32_t blockRemaining = 0;
  std::uint32_t blockSize = 0;
};

// Results of the writer's operations. A write that fails or writes short is
// reported as WriteFailed, never hidden.
enum class DumpLineResult { Accepted, Rejected, WriteFailed };

struct DecodedLine {
  DumpLineResult result = DumpLineResult::Rejected;
  int bytes = 0;  // data bytes of an accepted line, 0-16
};

// The 268-byte header: unitId, the date-time, 256 zero bytes. False when a
// write failed or wrote short.
bool WriteFileHeader(OutputFile& file, std::uint32_t unitId, double dateTime);
DecodedLine DecodeDumpLine(std::string_view line, DumpWriterState& state, OutputFile& file);
// Fills the last block with zero bytes. False when a write failed.
bool PadLastBlock(DumpWriterState& state, OutputFile& file);

}  // namespace trel
