// SPDX-License-Identifier: MIT
// Data-file and log generator for tests, benchmarks, fuzz seeds and the
// unit simulator. Deterministic for a given seed.
//
// The generator measures every record from its own copy of the record
// layout, not from the core's tables, so that it can serve as an
// independent oracle for the readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trel::gen {

using Bytes = std::vector<std::uint8_t>;

// A sound raw log (the bytes the unit holds) of exactly `size` bytes:
// records of every family (status 0x9C-0x9F and others, event records with
// and without a duress receipt number, TK table and computed forms,
// extended records of fixed and computed lengths, short records, fillers),
// the tail filled with filler bytes.
//
// Around the block ends of the writer's framing (every 231 bytes) records
// are placed on purpose so that block-length words fall between the two
// bytes of a code, inside a timestamp, inside a duress receipt number and
// inside the count that an extended record's length rule reads; one block
// end in five is left to chance. The first four block ends take one of each,
// so a log of 1130 bytes or more holds all four. Every record is shorter
// than 600 bytes.
Bytes SoundLog(std::uint32_t seed, std::size_t size);

// Frames a raw log as the download's writer does: the 268-byte header with
// unitId and dateTime, a word of 231 before every 231 data bytes, the last
// block padded with zeros.
Bytes FrameLog(const Bytes& log, std::uint32_t unitId = 4711, double dateTime = 37816.37885);

// Damaged files, one for each way the verifier can judge a file damaged.
enum class Damage {
  HeaderBlockTooLarge,  // first word above 4096
  LaterBlockTooLarge,   // a later word above 4096
  BadEventIndex,        // 0xE06A
  BadE1Code,            // 0xE1xx
  BadTkIndex,           // 0xE216
  BadTkComputed,        // 0xE227 (no line)
  BadExtCode,           // 0xE30F
  BadOneByteCode,       // 0x7F
  BadHighCode,          // 0xEA00 and above
  NoLogData,            // header only
};
struct DamageCase {
  Damage kind;
  const char* name;
};
const std::vector<DamageCase>& AllDamages();
Bytes DamagedFile(Damage kind, std::uint32_t seed);

// The log bytes the unit would send for a framed file: the record stream
// with the block-length words taken out (padding included).
Bytes UnframeFile(const Bytes& file);

// ---------------------------------------------------------------------------
// Beyond the basic contract: the layout of a generated log, the verdicts the
// verifier owes, and files at the edges of the format.

enum class Family : std::uint8_t {
  Filler,       // a run of zero bytes (one record per byte for the readers)
  Status,       // 0x80-0xAB, 21 bytes
  Event,        // 0xE000-0xE069
  TkTable,      // 0xE200-0xE215
  TkComputed,   // 0xE220-0xE2FF with a length
  ExtFixed,     // 0xE3xx of a fixed length
  ExtComputed,  // 0xE3xx whose length comes from the record's bytes
  ExtUnruled,   // 0xE360/61/63/64/66: measured as 65535
  Short,        // 0xE400-0xE9FF, 20 bytes
  Bad,          // a code of no family, or one with no length
};
const char* FamilyName(Family family);

struct Record {
  std::uint32_t start = 0;   // position in the raw log
  std::uint32_t length = 0;  // bytes in the raw log, a duress number included
  std::uint16_t code = 0;
  Family family = Family::Filler;
  bool duress = false;  // carries a duress receipt number at bytes 22-25
};

// A raw log with its records in order. Bytes that no record covers (the
// tail) are fillers.
struct Log {
  Bytes bytes;
  std::vector<Record> records;
};
Log SoundLogWithRecords(std::uint32_t seed, std::size_t size);

// A record's length as the generator knows the layout: from the code and,
// for the computed extended rules, the record's bytes (`record` from the
// first code byte on; missing bytes read as 0). 0 for a code of no family.
// Taken modulo 65536, as the readers take it.
std::uint32_t RecordLength(const std::uint8_t* record, std::size_t available);

// Where the framing puts a raw log position in the file.
std::uint64_t FileOffsetOfLogPosition(std::uint64_t position);

// What the verifier must report after "Verify data from " + the path.
struct Verdict {
  int result = 0;       // 0 sound, 2 damaged
  std::string line;     // the one memo line of a damaged file ("" for none)
  std::string message;  // the message box ("" for none), "\r\n" inside
};
Verdict ExpectedVerdict(Damage kind, std::uint32_t seed);

// Files that the verifier judges sound although the writer never makes them
// so (or makes them only by chance).
enum class Edge {
  UnruledExtended,       // a 0xE360-like record mid-log: the walk ends well there
  CutLastRecord,         // the file ends inside a record
  CutTwoByteCode,        // the file ends between the two bytes of a code
  EmptyBlocks,           // words of 0 between the blocks
  ReportLargestBlock,    // blocks of 2048 data bytes, the largest the report takes
  VerifierLargestBlock,  // blocks of 4096: the verifier takes them, the report does not
};
struct EdgeCase {
  Edge kind;
  const char* name;
  bool reportBlockError;  // the text report stops with a block error
};
const std::vector<EdgeCase>& AllEdges();
Bytes EdgeFile(Edge kind, std::uint32_t seed);

// Frames a raw log into blocks of the given sizes, in turn (the last size
// repeats); the last block is padded with zeros to its size.
Bytes FrameBlocks(const Bytes& log, const std::vector<std::uint32_t>& blockSizes,
                  std::uint32_t unitId = 4711, double dateTime = 37816.37885);

}  // namespace trel::gen

namespace trel::gen {

// ---------------------------------------------------------------------------
// A log that reads like a vehicle's: a working week of five shifts from
// Monday 14 July 2003 on. Each shift logs the driver in and out with the
// odometer, starts and stops the engine, connects the refrigeration
// controller, and between delivery stops drives with speeding spells;
// status records every few minutes carry the digital inputs (bit 0
// ignition, bit 1 cargo door, bit 2 refrigeration running), whose door bit
// follows the doors; door alarms of the controller now and then carry a
// duress receipt number; extended records give positions, odometer and
// input changes. Timestamps advance minute by minute over the five days.
//
// size 0: one week, of its own length. Otherwise exactly `size` bytes:
// weeks follow one another until the next record would not fit, and the
// rest is filler.
Log WorkingWeekWithRecords(std::uint32_t seed, std::size_t size = 0);
Bytes WorkingWeekLog(std::uint32_t seed, std::size_t size = 0);

// The first timestamp of the working week (Monday 14 July 2003 00:00:00).
inline constexpr std::uint32_t kWorkingWeekStart = 1058140800u;

// The same from the day of `start` (seconds since 1970, UTC) on: a shift on
// each weekday, Monday to Friday, of the seven days from its midnight.
Log WorkingWeekFrom(std::uint32_t seed, std::size_t size, std::uint32_t start);

// A log that ends at `end`, as a unit's does when it is read: the seven days
// up to that day (size 0), or as many weeks back as `size` takes, the shift
// under way at `end` cut there. Exactly `size` bytes when it is not 0 (the
// rest filler).
Log WorkingWeekEndingAt(std::uint32_t seed, std::size_t size, std::uint32_t end);

}  // namespace trel::gen
