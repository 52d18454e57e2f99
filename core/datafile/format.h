// Layout of a data file: a 268-byte header, then block-length words and
// blocks of record data in turn. All integers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trel {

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

// The family of a code. Extended codes are judged by their table row alone
// (a row of length 0 is Bad), without the record's bytes.
RecordFamily FamilyOf(std::uint16_t code);
const char* FamilyName(RecordFamily family);  // "filler", "status", ...

}  // namespace trel
