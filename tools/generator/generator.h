// Data-file and log generator for tests, benchmarks, fuzz seeds and the
// unit simulator. Deterministic for a given seed.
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

}  // namespace trel::gen
