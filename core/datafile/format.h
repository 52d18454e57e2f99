// SPDX-License-Identifier: MIT
// Layout of a data file: a 268-byte header, then block-length words and
// blocks of record data in turn. All integers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trel {

// The folder under an upload root that holds the data files, in
// <unit>/<year>/ below it: where the download stores them, the archive and
// the viewer look for them.
inline constexpr std::string_view kUploadDataFolder = "UploadData";

inline constexpr std::size_t kHeaderSize = 268;
inline constexpr std::size_t kHeaderUnitIdOffset = 0;    // u32
inline constexpr std::size_t kHeaderDateTimeOffset = 4;  // binary64 date-time
inline constexpr std::size_t kHeaderReservedOffset = 12;
inline constexpr std::size_t kHeaderReservedSize = 256;
inline constexpr std::size_t kBlockWordSize = 4;
// What the writer puts in every block-length word, and every block's size.
inline constexpr std::uint32_t kBlockSize = 231;
// The readers' buffers, and so the largest block-length word each accepts.
inline constexpr std::uint32_t kVerifierBufferSize = 4096;
inline constexpr std::uint32_t kReportBufferSize = 2048;
// Codes whose first byte is at or above this take a second byte.
inline constexpr std::uint8_t kTwoByteCodeLead = 0xE0;
// Fixed start of an event or table-form TK record: code, timestamp, 16 bytes.
inline constexpr std::size_t kEventStartSize = 22;
inline constexpr std::size_t kDuressSize = 4;
inline constexpr std::size_t kStatusRecordSize = 21;
inline constexpr std::size_t kShortRecordSize = 20;

enum class RecordFamily : std::uint8_t {
  Filler,      // 0x00
  Status,      // 0x80-0xAB
  Event,       // 0xE000-0xE069
  TkTable,     // 0xE200-0xE215
  TkComputed,  // 0xE220-0xE2FF with a length
  Extended,    // 0xE300-0xE3FF with a length
  Short,       // 0xE400-0xE9FF
  Bad,         // everything else
};

// How every reader meets a code: the one classification of codes that the
// verifier's walk, the report and the export share. The kinds of Bad are
// told apart because the readers word them differently.
enum class CodeClass : std::uint8_t {
  Filler,
  Status,
  Event,
  EventNoRow,  // 0xE06A-0xE0FF
  E1,          // 0xE100-0xE1FF
  TkTable,
  TkNoRow,  // 0xE216-0xE21F
  TkComputed,
  TkNoLength,  // computed form without a length
  Extended,
  ExtUnused,  // extended code whose table length is 0
  Short,
  Bad,  // one-byte codes of no family, 0xEA00-0xFFFF
};

struct CodeInfo {
  CodeClass cls = CodeClass::Bad;
  // Bit 0 of an event or table-form TK code: a duress receipt number
  // follows the record's first 22 bytes.
  bool duress = false;
  // The record's length without a duress receipt number; 0 where the
  // extended length rule computes it from the record's bytes, and for bad
  // codes.
  std::uint16_t length = 0;
  // Bytes from the record's start that the length rule reads (extended
  // codes with a computed length only).
  std::uint8_t ruleReach = 0;
};

// One table lookup. A code between 0x0100 and 0xDFFF cannot come from a
// file (a first byte below 0xE0 is a whole code) and classifies as Bad.
const CodeInfo& ClassifyCode(std::uint16_t code);
// The table behind it, for walks that index it themselves: one-byte codes
// at [0, 256), two-byte code c at kCodeTableTwoByteBase + (c - 0xE000).
inline constexpr std::size_t kCodeTableTwoByteBase = 256;
const CodeInfo* CodeInfoTable();

RecordFamily FamilyOfClass(CodeClass cls);

// The family of a code. Extended codes are judged by their table row alone
// (a row of length 0 is Bad), without the record's bytes.
inline RecordFamily FamilyOf(std::uint16_t code) { return FamilyOfClass(ClassifyCode(code).cls); }
const char* FamilyName(RecordFamily family);  // "filler", "status", ...

}  // namespace trel
