// SPDX-License-Identifier: MIT
// Record code tables: lengths and names of event, TK controller and
// extended event records. Constant data and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace trel {

struct EventRow {
  std::uint16_t payloadLength;
  std::string_view name;
};

struct ExtRow {
  std::int16_t recordLength;  // -1 computed from the record, 0 not in use
  std::string_view name;
};

// Row index = low byte >> 1 (bit 0 marks a duress receipt number).
extern const std::array<EventRow, 53> EventTable;  // 0xE000-0xE069
extern const std::array<EventRow, 11> TkTable;     // 0xE200-0xE215
// Row index = the whole low byte.
extern const std::array<ExtRow, 256> ExtTable;  // 0xE300-0xE3FF

// The record's total length, modulo 65536; 0 for a code not in use.
// `record` holds the record's bytes from its first code byte on; a byte the
// rule needs that lies beyond it reads as 0. (Callers that must tell a cut
// record apart use ExtRecordLengthNeeds.)
std::uint16_t ExtRecordLength(std::uint16_t code, std::span<const std::uint8_t> record);
// How many bytes from the record's start the length rule of `code` reads
// (0 for a fixed length).
std::size_t ExtRecordLengthNeeds(std::uint16_t code);
// Total length of a computed-form TK record; 0 when no such record exists.
std::uint16_t TkRecordLength(std::uint16_t code);

}  // namespace trel
