// SPDX-License-Identifier: MIT
#include "tools/generator/generator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "tools/generator/rng.h"

namespace trel::gen {
namespace {

// The layout, written down here a second time on purpose: the generator
// must not learn record lengths from the code it is used to test.
constexpr std::size_t kHeader = 268;
// Payload bytes in a block. With its 4-byte length word a block takes 235 bytes in the file, and
// that sum stands as a bare 235 in BlockErrorOffset and DamagedFile, so a change here must be made
// there too.
constexpr std::uint32_t kBlock = 231;
constexpr std::uint32_t kVerifierBuffer = 4096;
constexpr std::size_t kEventStart = 22;  // code, timestamp, 16 bytes

// Payload bytes beyond the fixed 22 and the optional duress number, indexed by the code's low byte
// shifted right by one. The 53 rows cover low bytes 0x00-0x69, so 0x6A is the first one without a
// row.
constexpr std::array<std::uint16_t, 53> kEventPayload = {
    0,   2,  0,  120, 34, 0, 0, 0, 0, 15, 15, 15,        // rows 0-11
    0,   0,  0,  0,   0,  0, 0, 0, 0, 0,  0,  0,         // 12-23 "Spare"
    8,   8,  14, 17,  17, 2, 8, 8, 2, 0,                 // 24-33
    0,   0,  0,  0,   0,  0, 0, 0, 0, 0,  0,  0,  0, 0,  // 34-47 "Resurved"
    538, 17, 17, 33,  33};                               // 48-52
// Same indexing as kEventPayload. The 11 rows cover low bytes 0x00-0x15; 0x16-0x1F have no row,
// and from 0x20 on TkComputedLength decides.
constexpr std::array<std::uint16_t, 11> kTkPayload = {0, 4, 0, 6, 16, 4, 10, 2, 5, 2, 2};

// Total length of a computed-form TK record by its low byte; 0: none.
std::uint32_t TkComputedLength(std::uint8_t low) {
  constexpr std::array<std::uint8_t, 7> kFrom20 = {16, 19, 15, 19, 25, 17, 20};
  if (low >= 0x20 && low <= 0x26) {
    return kFrom20[low - 0x20];
  }
  if (low >= 0x7F && low <= 0xF1) {
    return 16;
  }
  if (low == 0xFE) {
    return 16;
  }
  return 0;
}

// Negative, so it stays distinct from both a real length and the 0 of an unused code: ExtFixed
// skips it with `len > 0`, and MakeBadRecord does not take it for an unused code.
constexpr std::int16_t kComputed = -1;

// Extended record lengths by runs of low bytes: the total length, 0 for a
// code not in use, kComputed for a length the record's bytes give.
struct ExtRun {
  // Both ends are inclusive. The length is signed so that it can hold kComputed.
  std::uint8_t first;
  std::uint8_t last;
  std::int16_t length;
};
constexpr ExtRun kExtRuns[] = {
    {0x00, 0x00, 15},        {0x01, 0x03, 26}, {0x04, 0x04, kComputed}, {0x05, 0x06, 20},
    {0x07, 0x09, 31},        {0x0A, 0x0B, 19}, {0x0C, 0x0C, 502},       {0x0D, 0x0E, 31},
    {0x0F, 0x0F, 0},         {0x10, 0x12, 21}, {0x13, 0x13, 24},        {0x14, 0x14, 19},
    {0x15, 0x16, kComputed}, {0x17, 0x1E, 0},  {0x1F, 0x1F, 19},        {0x20, 0x20, 21},
    {0x21, 0x21, 19},        {0x22, 0x24, 22}, {0x25, 0x26, 15},        {0x27, 0x27, 19},
    {0x28, 0x2A, 22},        {0x2B, 0x2C, 16}, {0x2D, 0x2E, 26},        {0x2F, 0x2F, kComputed},
    {0x30, 0x31, 19},        {0x32, 0x32, 22}, {0x33, 0x33, 19},        {0x34, 0x34, 22},
    {0x35, 0x35, 19},        {0x36, 0x36, 21}, {0x37, 0x37, 19},        {0x38, 0x38, kComputed},
    {0x39, 0x3A, 23},        {0x3B, 0x3B, 19}, {0x3C, 0x3C, 22},        {0x3D, 0x3D, 19},
    {0x3E, 0x3E, 22},        {0x3F, 0x3F, 26}, {0x40, 0x45, kComputed}, {0x46, 0x46, 0},
    {0x47, 0x47, kComputed}, {0x48, 0x48, 20}, {0x49, 0x49, 18},        {0x4A, 0x4F, 0},
    {0x50, 0x57, 20},        {0x58, 0x5F, 0},  {0x60, 0x66, kComputed}, {0x67, 0x67, 27},
    {0x68, 0x69, 19},        {0x6A, 0x6B, 25}, {0x6C, 0x6D, 19},        {0x6E, 0x6F, 25},
    {0x70, 0xD7, 19},        {0xD8, 0xDF, 23}, {0xE0, 0xE7, 19},        {0xE8, 0xEF, 23},
    {0xF0, 0xFF, kComputed},
};

// Requires the runs to be sorted, without gap or overlap. A gap would otherwise leave a 0 in
// kExtLength and pass for an unused code. `next` is an int because the last run takes it to 0xFF +
// 1 = 256, which a byte cannot hold.
constexpr bool RunsCoverEveryLowByteOnce() {
  int next = 0;
  for (const ExtRun& r : kExtRuns) {
    if (r.first != next || r.last < r.first) {
      return false;
    }
    next = r.last + 1;
  }
  return next == 256;
}
static_assert(RunsCoverEveryLowByteOnce());

// Spreads the runs into one entry per low byte at compile time. The loop variable is an int: a
// byte counter could not pass a `last` of 0xFF, and the loop would not end.
constexpr std::array<std::int16_t, 256> kExtLength = [] {
  std::array<std::int16_t, 256> table{};
  for (const ExtRun& r : kExtRuns) {
    for (int c = r.first; c <= r.last; ++c) {
      table[static_cast<std::size_t>(c)] = r.length;
    }
  }
  return table;
}();

// The result may be 0 or kComputed, so a caller has to rule out both before using it as a length.
int ExtLength(std::uint8_t c) { return kExtLength[c]; }

// The computed rules, modulo 65536. `b` reads a record byte, 0 past the end.
template <typename ByteAt>
std::uint16_t ComputedExtLength(std::uint8_t c, ByteAt b) {
  // Reads a 16-bit count, low byte first.
  auto w = [&](std::size_t k) { return static_cast<std::uint32_t>(b(k) | (b(k + 1) << 8)); };
  std::uint32_t n = 0;
  if (c == 0x04) {
    // A count of 100 gives 121. A count of 65515 gives 65536, which the cast at the end turns into
    // 0; MakeBadRecord builds exactly that case.
    n = w(19) + 21;
  } else if (c == 0x15) {
    n = b(21) + 22u;
  } else if (c == 0x16) {
    n = b(25) + 26u;
  } else if (c == 0x2F) {
    n = 7 * w(19) + 21;
  } else if (c == 0x38) {
    // Two one-byte counts share one factor: 3 and 5 give 4 * 8 + 17 = 49.
    n = 4 * (b(15) + b(16)) + 17u;
  } else if ((c >= 0x40 && c <= 0x44) || c == 0x47) {
    n = 2 * b(15) + 16u;
  } else if (c == 0x45) {
    n = b(15) + 16u;
  } else if (c == 0x62 || c == 0x65) {
    n = 2 * b(19) + 20u;
  } else if (c >= 0xF0) {
    n = w(20) + 22;
  } else {
    // Reached by 0x60, 0x61, 0x63, 0x64 and 0x66, the codes that Unruled() draws from.
    n = 65535;  // a variable code without a rule
  }
  // The sums are made in 32 bits and cut down here, which is where a large count wraps.
  return static_cast<std::uint16_t>(n);
}

// Low byte first, like PutU32. Neither checks bounds, so the caller must have made room.
void PutU16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// A record to be written: its code, family, length and the rule's count
// fields already chosen.
struct Plan {
  // One-byte codes are stored as the bare byte, two-byte codes as 0xE000 and up. Emit tells the
  // two forms apart by that value.
  std::uint16_t code = 0;
  Family family = Family::Filler;
  std::uint32_t length = 0;
  // Set when a 4-byte duress number follows the first 22 bytes. `length` already includes it;
  // BlockErrorOffset needs the flag to take those 4 bytes off again.
  bool duress = false;
  // Count fields of a computed extended record: (offset, value, width).
  struct Field {
    // The offset counts from the record's first byte, and the width is 1 or 2 bytes.
    std::uint8_t at;
    std::uint16_t value;
    std::uint8_t width;
  };
  // Two are enough because 0x38 is the one rule with two counts.
  std::array<Field, 2> fields{};
  int fieldCount = 0;
};

// Where the block-length word falls inside the record placed at a block end:
// the kinds cycle over the block ends.
enum class Straddle { CodeSplit, DuressSplit, TimestampSplit, CountSplit, Free };
// Block end number i, counted from 0, gets kind i % 5: log position 231 splits a code, 462 a
// duress number, 693 a timestamp, 924 a count, 1155 is left to chance, and 1386 splits a code
// again.
constexpr std::array<Straddle, 5> kStraddleCycle = {Straddle::CodeSplit, Straddle::DuressSplit,
                                                    Straddle::TimestampSplit, Straddle::CountSplit,
                                                    Straddle::Free};

// Builds a log of fixed size in a zeroed buffer. Plans are drawn first and written by Emit at
// pos_, which moves forward; bytes passed over stay zero and so count as fillers. All choices come
// from one random stream, so adding or moving a draw changes everything after it for the same
// seed. The record list belongs to the caller and may be null.
class LogWriter {
 public:
  LogWriter(std::uint32_t seed, std::size_t size, std::vector<Record>* records)
      : rng_(seed), out_(size, 0), records_(records) {
    // The starting time. Emit adds to it for each record, so timestamps do not run backwards along
    // the log.
    timestamp_ = 1058173533u + rng_.Below(86400 * 365);  // from 14 July 2003 on
  }

  Rng& rng() { return rng_; }
  std::size_t pos() const { return pos_; }
  std::size_t size() const { return out_.size(); }
  // Hands the buffer over, so this has to be the last call on the writer.
  Bytes Take() { return std::move(out_); }

  // --- plans ---------------------------------------------------------------

  Plan Status() {
    Plan p;
    // Two draws in three come from the narrow range 0x9C-0x9F, the rest from all status codes,
    // 0x80-0xAB.
    p.code = rng_.Below(3) != 0 ? static_cast<std::uint16_t>(rng_.Between(0x9C, 0x9F))
                                : static_cast<std::uint16_t>(rng_.Between(0x80, 0xAB));
    p.family = Family::Status;
    p.length = 21;
    return p;
  }
  Plan Event(std::uint32_t row, bool duress) {
    // The row must be below 53, as the table lookup is not checked.
    return TableForm(0xE000, Family::Event, row, duress, kEventPayload[row]);
  }
  Plan TkTable(std::uint32_t row, bool duress) {
    return TableForm(0xE200, Family::TkTable, row, duress, kTkPayload[row]);
  }
  // Event and table-form TK records share one layout: row in bits 1-7 of the
  // low byte, bit 0 the duress receipt number.
  static Plan TableForm(std::uint16_t base, Family family, std::uint32_t row, bool duress,
                        std::uint32_t payload) {
    // Row 3 of the event table with a duress number gives code 0xE000 | 6 | 1 = 0xE007 and length
    // 22 + 4 + 120 = 146.
    Plan p;
    p.code = static_cast<std::uint16_t>(base | (row << 1) | (duress ? 1 : 0));
    p.family = family;
    p.duress = duress;
    p.length = static_cast<std::uint32_t>(kEventStart + (duress ? 4 : 0) + payload);
    return p;
  }
  Plan TkComputed() {
    std::uint8_t low = 0;
    // Half the draws take 0x20-0x26, four in ten 0x7F-0xF1 and one in ten 0xFE. TkComputedLength
    // has a length for each of these, so the plan's length is not 0.
    const std::uint32_t pick = rng_.Below(10);
    if (pick < 5) {
      low = static_cast<std::uint8_t>(rng_.Between(0x20, 0x26));
    } else if (pick < 9) {
      low = static_cast<std::uint8_t>(rng_.Between(0x7F, 0xF1));
    } else {
      low = 0xFE;
    }
    Plan p;
    p.code = static_cast<std::uint16_t>(0xE200 | low);
    p.family = Family::TkComputed;
    p.length = TkComputedLength(low);
    return p;
  }
  Plan ExtFixed(std::uint32_t maxLength = 600) {
    // Redraws until a code with a fixed length within the limit turns up. The shortest fixed
    // length is 15, so a smaller maxLength would loop forever. The default lets in even the 502
    // bytes of 0x0C.
    for (;;) {
      const auto low = static_cast<std::uint8_t>(rng_.Below(256));
      const int len = ExtLength(low);
      if (len > 0 && static_cast<std::uint32_t>(len) <= maxLength) {
        Plan p;
        p.code = static_cast<std::uint16_t>(0xE300 | low);
        p.family = Family::ExtFixed;
        p.length = static_cast<std::uint32_t>(len);
        return p;
      }
    }
  }
  // A computed extended record of the rule for `low`, its count chosen so
  // that the length stays sane (at most about 300 bytes).
  Plan ExtComputed(std::uint8_t low) {
    // Runs the rules of ComputedExtLength forwards: draw the count, note where it goes, derive the
    // length. The two must agree, or the listed length would differ from what RecordLength reads
    // back. The longest results are 222 bytes for 0xF0-0xFF and 161 for 0x2F.
    Plan p;
    p.code = static_cast<std::uint16_t>(0xE300 | low);
    p.family = Family::ExtComputed;
    // The count is just noted here; Emit writes it after the random fill, which would otherwise
    // overwrite it.
    auto field = [&p](std::uint8_t at, std::uint32_t value, std::uint8_t width) {
      p.fields[p.fieldCount++] = {at, static_cast<std::uint16_t>(value), width};
    };
    std::uint32_t n = 0;
    if (low == 0x04) {
      n = rng_.Below(101);
      field(19, n, 2);
      p.length = n + 21;
    } else if (low == 0x15) {
      n = rng_.Below(101);
      field(21, n, 1);
      p.length = n + 22;
    } else if (low == 0x16) {
      n = rng_.Below(101);
      field(25, n, 1);
      p.length = n + 26;
    } else if (low == 0x2F) {
      n = rng_.Below(21);
      field(19, n, 2);
      p.length = 7 * n + 21;
    } else if (low == 0x38) {
      const std::uint32_t a = rng_.Below(16);
      const std::uint32_t b = rng_.Below(16);
      field(15, a, 1);
      field(16, b, 1);
      p.length = 4 * (a + b) + 17;
    } else if ((low >= 0x40 && low <= 0x44) || low == 0x47) {
      n = rng_.Below(61);
      field(15, n, 1);
      p.length = 2 * n + 16;
    } else if (low == 0x45) {
      n = rng_.Below(101);
      field(15, n, 1);
      p.length = n + 16;
    } else if (low == 0x62 || low == 0x65) {
      n = rng_.Below(61);
      field(19, n, 1);
      p.length = 2 * n + 20;
    } else {  // 0xF0-0xFF
      // Any low byte not matched above ends up here, so callers must pass a code that has a rule.
      n = rng_.Below(201);
      field(20, n, 2);
      p.length = n + 22;
    }
    return p;
  }
  Plan ExtComputed() {
    static constexpr std::array<std::uint8_t, 14> kRules = {
        0x04, 0x15, 0x16, 0x2F, 0x38, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x47, 0x62, 0x65};
    // Picks 0-13 name one of the listed rules. The two extra picks, 14 and 15, both go to the
    // range 0xF0-0xFF, which so gets 2 draws in 16.
    const std::uint32_t pick = rng_.Below(kRules.size() + 2);
    if (pick >= kRules.size()) {
      return ExtComputed(static_cast<std::uint8_t>(rng_.Between(0xF0, 0xFF)));
    }
    return ExtComputed(kRules[pick]);
  }
  Plan ShortRecord() {
    Plan p;
    p.code = static_cast<std::uint16_t>(rng_.Between(0xE400, 0xE9FF));
    p.family = Family::Short;
    p.length = 20;
    return p;
  }
  Plan Unruled() {
    static constexpr std::array<std::uint8_t, 5> kLows = {0x60, 0x61, 0x63, 0x64, 0x66};
    Plan p;
    p.code = static_cast<std::uint16_t>(0xE300 | kLows[rng_.Below(5)]);
    p.family = Family::ExtUnruled;
    // The listed length, 22 to 61, therefore differs from what RecordLength returns for the same
    // bytes. Any() leaves these codes out, so sound logs do not contain them.
    p.length = 22 + rng_.Below(40);  // what the unit would hold; the readers see 65535
    return p;
  }

  // Any record of the sound families, by the mix of a typical log.
  Plan Any() {
    // The limits are running totals out of 100: 22 status, 14 events without and 10 with a duress
    // number, 8 table and 8 computed TK, 14 fixed and 12 computed extended, 8 short, and 4 filler
    // runs.
    const std::uint32_t pick = rng_.Below(100);
    if (pick < 22) {
      return Status();
    }
    if (pick < 36) {
      return Event(rng_.Below(53), false);
    }
    if (pick < 46) {
      return Event(rng_.Below(53), true);
    }
    if (pick < 54) {
      return TkTable(rng_.Below(11), rng_.Below(2) != 0);
    }
    if (pick < 62) {
      return TkComputed();
    }
    if (pick < 76) {
      return ExtFixed();
    }
    if (pick < 88) {
      return ExtComputed();
    }
    if (pick < 96) {
      return ShortRecord();
    }
    Plan p;
    p.family = Family::Filler;
    // A run of 1 to 8 zero bytes is listed as one record, although RecordLength sees each zero as
    // a record of length 1.
    p.length = 1 + rng_.Below(8);
    return p;
  }

  // A short two-byte-code record, for the block ends.
  Plan ShortTwoByte() {
    // Redraws until the record has at most 100 bytes, which drops the event rows with payloads of
    // 120 and 538 and the larger computed records. Every code here has two bytes, which the split
    // positions in ForBlockEnd rely on.
    for (;;) {
      Plan p;
      switch (rng_.Below(6)) {
        case 0:
          p = Event(rng_.Below(53), rng_.Below(2) != 0);
          break;
        case 1:
          p = TkTable(rng_.Below(11), rng_.Below(2) != 0);
          break;
        case 2:
          p = TkComputed();
          break;
        case 3:
          p = ExtFixed(100);
          break;
        case 4:
          p = ExtComputed();
          break;
        default:
          p = ShortRecord();
          break;
      }
      if (p.length <= 100) {
        return p;
      }
    }
  }
  // A record with a duress receipt number and a short payload.
  Plan DuressRecord() {
    // Event rows 3 and 48, with 146 and 564 bytes, are the ones redrawn; every TK row fits.
    for (;;) {
      Plan p = rng_.Below(3) != 0 ? Event(rng_.Below(53), true) : TkTable(rng_.Below(11), true);
      if (p.length <= 100) {
        return p;
      }
    }
  }

  // The record for a block end, and how many of its bytes stand before the
  // word; nullopt for a block end left to chance.
  std::optional<std::pair<Plan, std::uint32_t>> ForBlockEnd(Straddle kind) {
    switch (kind) {
      case Straddle::CodeSplit:
        // One byte before the word leaves the code's high byte in one block and its low byte in
        // the next.
        return std::make_pair(ShortTwoByte(), 1u);
      case Straddle::DuressSplit:
        // The duress number fills bytes 22-25, so 23 to 25 bytes before the word put one to three
        // of its four bytes ahead of it.
        return std::make_pair(DuressRecord(),
                              static_cast<std::uint32_t>(kEventStart) + rng_.Between(1, 3));
      case Straddle::TimestampSplit:
        // The timestamp starts right after the code: at byte 1 of a status record, at byte 2 of
        // the others. Both ranges leave one to three of its four bytes before the word.
        if (rng_.Below(2) != 0) {
          return std::make_pair(Status(), rng_.Between(2, 4));
        }
        return std::make_pair(ShortTwoByte(), rng_.Between(3, 5));
      case Straddle::CountSplit:
        // The word falls between the two count bytes: at 19 and 20 for 0x04 and 0x2F, and at 20
        // and 21 for 0xF0-0xFF. For 0x38 it falls between the two separate counts at 15 and 16.
        switch (rng_.Below(4)) {
          case 0:
            return std::make_pair(ExtComputed(0x04), 20u);
          case 1:
            return std::make_pair(ExtComputed(0x2F), 20u);
          case 2:
            return std::make_pair(ExtComputed(0x38), 16u);
          default:
            return std::make_pair(ExtComputed(static_cast<std::uint8_t>(rng_.Between(0xF0, 0xFF))),
                                  21u);
        }
      case Straddle::Free:
        break;
    }
    return std::nullopt;
  }

  // --- writing -------------------------------------------------------------

  bool Fits(const Plan& p) const { return p.length <= out_.size() - pos_; }

  // Does not check for room; the caller must know that the record fits.
  void Emit(const Plan& p) {
    std::uint8_t* r = out_.data() + pos_;
    if (p.family == Family::Filler) {
      // Already zero.
    } else {
      // Fills the whole record with random bytes first, then puts code, timestamp and counts on
      // top. In any other order the fill would wipe them out.
      rng_.Fill(r, p.length);
      std::size_t at = 0;
      if (p.code >= 0xE000) {
        // The code is written high byte first, unlike the timestamp and the counts, because its
        // first byte alone selects the family.
        r[0] = static_cast<std::uint8_t>(p.code >> 8);
        r[1] = static_cast<std::uint8_t>(p.code);
        at = 2;
      } else {
        r[0] = static_cast<std::uint8_t>(p.code);
        at = 1;
      }
      // Up to 599 seconds pass between records. Fillers carry no time and leave the clock alone.
      timestamp_ += rng_.Below(600);
      for (int i = 0; i < 4; ++i) {
        r[at + i] = static_cast<std::uint8_t>(timestamp_ >> (8 * i));
      }
      for (int i = 0; i < p.fieldCount; ++i) {
        const Plan::Field& f = p.fields[i];
        if (f.width == 2) {
          PutU16(r + f.at, f.value);
        } else {
          r[f.at] = static_cast<std::uint8_t>(f.value);
        }
      }
    }
    if (records_ != nullptr) {
      records_->push_back({static_cast<std::uint32_t>(pos_), p.length, p.code, p.family, p.duress});
    }
    pos_ += p.length;
  }

  // Writes bytes as they are, listed as one record (a bad code).
  void EmitRaw(const Bytes& bytes, std::uint16_t code, Family family) {
    // The caller must leave room for all the bytes. Neither code nor timestamp is added, and the
    // clock does not move.
    std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<std::ptrdiff_t>(pos_));
    if (records_ != nullptr) {
      records_->push_back({static_cast<std::uint32_t>(pos_),
                           static_cast<std::uint32_t>(bytes.size()), code, family, false});
    }
    pos_ += bytes.size();
  }

  // The skipped bytes get no entry in the record list. This holds as long as nothing was written
  // ahead of pos_.
  void SkipTo(std::size_t position) { pos_ = position; }  // the bytes between are fillers

  // Sound records up to `end` (at most size()); the rest up to `end` stays
  // filler. Block ends get their placed records.
  void FillSound(std::size_t end) {
    for (;;) {
      // Comes before the draw because it uses random numbers itself and must drop a target that
      // the last record ran past.
      NextTarget();
      Plan p = Any();
      // If the drawn record is too long for the space left, one try is made with a record of 20 or
      // 21 bytes; if that fails too, the fill ends. The subtraction is unsigned, so pos_ must not
      // be past `end` on entry.
      if (p.length > end - pos_) {
        p = rng_.Below(2) != 0 ? Status() : ShortRecord();
        if (p.length > end - pos_) {
          break;
        }
      }
      // The planned record goes in once the drawn one would run over its start; the drawn one is
      // dropped. With pos_ at 200, a target at 230 and a drawn length of 40, bytes 200-229 stay
      // filler and the target is written at 230. A target that would pass `end` is left out, and
      // the drawn record is written instead.
      if (target_ && pos_ <= target_->start && pos_ + p.length > target_->start &&
          target_->start + target_->plan.length <= end) {
        SkipTo(target_->start);
        Emit(target_->plan);
        target_.reset();
        continue;
      }
      Emit(p);
    }
    // Moves over the filler tail so that the next call starts exactly at `end`.
    pos_ = end;
  }

 private:
  struct Target {
    // A position in the log, without header and length words.
    std::size_t start;
    Plan plan;
  };

  // Plans the record for the next block end that is still ahead.
  void NextTarget() {
    // Works through the block ends in order until one has a record that can still start at or
    // after pos_. Free ends and ends already too close are passed over. target_ stays empty once
    // the ends lie beyond the log.
    while (!target_ || target_->start < pos_) {
      target_.reset();
      const std::size_t blockEnd = static_cast<std::size_t>(kBlock) * (nextBlockEnd_ + 1);
      const Straddle kind = kStraddleCycle[nextBlockEnd_ % kStraddleCycle.size()];
      ++nextBlockEnd_;
      if (blockEnd > out_.size()) {
        return;
      }
      if (auto placed = ForBlockEnd(kind)) {
        // At most 25 bytes stand before a word and the first block end is at 231, so the
        // subtraction cannot go below zero.
        if (blockEnd - placed->second >= pos_) {
          target_ = Target{blockEnd - placed->second, placed->first};
        }
      }
    }
  }

  Rng rng_;
  Bytes out_;
  std::vector<Record>* records_;
  std::size_t pos_ = 0;
  std::uint32_t timestamp_ = 0;
  // Index of the next block end to look at, from 0. It moves on even when no record is placed
  // there, which keeps the cycle of kinds tied to the block number.
  std::size_t nextBlockEnd_ = 0;
  std::optional<Target> target_;
};

// The unit number goes to byte 0 and the date to bytes 4-11; the rest stays zero.
Bytes Header(std::uint32_t unitId, double dateTime) {
  Bytes out(kHeader, 0);
  PutU32(out, 0, unitId);
  std::uint64_t bits = 0;
  // Copies the bits of the double into an integer, so the shifts below write it low byte first on
  // any host.
  std::memcpy(&bits, &dateTime, 8);
  for (int i = 0; i < 8; ++i) {
    out[4 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  return out;
}

void AppendU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

// --- damaged files ---------------------------------------------------------

constexpr std::size_t kDamagedLogSize = 12000;
constexpr std::size_t kDamageAt = 5000;  // about where the bad record goes

// Fixed width, upper case, padded with zeros: Hex(0x0F, 2) gives "0F". Higher digits that do not
// fit are dropped.
std::string Hex(std::uint32_t v, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) {
    s[static_cast<std::size_t>(i)] = kDigits[v & 15];
  }
  return s;
}

// The bad code of a damage kind, chosen by the seed, and the memo line it
// earns.
struct BadRecord {
  Bytes bytes;  // the code and what follows, up to 26 bytes
  std::uint16_t code = 0;
  std::string line;
};

// RecordLength gives 0 for every code made here. The random bytes are laid down first, and the
// code and any count are written over them.
BadRecord MakeBadRecord(Damage kind, Rng& rng) {
  BadRecord bad;
  bad.bytes.resize(26);
  rng.Fill(bad.bytes.data(), bad.bytes.size());
  std::uint8_t high = 0;
  std::uint8_t low = 0;
  switch (kind) {
    case Damage::BadEventIndex:
      high = 0xE0;
      // Half the draws take 0x6A, the first low byte past the event table (0x6A >> 1 = 53).
      low = rng.Below(2) != 0 ? 0x6A : static_cast<std::uint8_t>(rng.Between(0x6A, 0xFF));
      bad.line = "  Bad code detected";
      break;
    case Damage::BadE1Code:
      high = 0xE1;
      // The line names the full code, so it is put together after the switch, once the code is
      // known.
      low = static_cast<std::uint8_t>(rng.Below(256));
      break;
    case Damage::BadTkIndex:
      high = 0xE2;
      // 0x16 >> 1 = 11 is the first row past the TK table; 0x20 would already be a computed form.
      low = static_cast<std::uint8_t>(rng.Between(0x16, 0x1F));
      bad.line = "  Bad code detected";
      break;
    case Damage::BadTkComputed: {
      high = 0xE2;
      // Redraws low bytes that have a length, which leaves 0x27-0x7E, 0xF2-0xFD and 0xFF.
      do {
        low = static_cast<std::uint8_t>(rng.Between(0x27, 0xFF));
      } while (TkComputedLength(low) != 0);
      break;
    }
    case Damage::BadExtCode: {
      high = 0xE3;
      const std::uint32_t pick = rng.Below(4);
      if (pick == 0) {
        // A computed length that wraps to 0 counts as a code not in use.
        low = 0x04;
        // The count 65515 plus 21 makes 65536, which is 0 modulo 65536. It fills bytes 19 and 20,
        // well inside the 26.
        PutU16(bad.bytes.data() + 19, 65536 - 21);
      } else if (pick == 1) {
        low = static_cast<std::uint8_t>(rng.Between(0xF0, 0xFF));
        PutU16(bad.bytes.data() + 20, 65536 - 22);
      } else {
        // Redraws until the table says 0. Computed codes hold -1 there and are redrawn as well.
        do {
          low = static_cast<std::uint8_t>(rng.Below(256));
        } while (ExtLength(low) != 0);
      }
      bad.line = "  Bad code detected - $e3" + Hex(low, 2);
      break;
    }
    case Damage::BadOneByteCode: {
      // The two gaps among the one-byte codes: between the filler 0x00 and the status codes, and
      // between those and 0xE0.
      const auto c = static_cast<std::uint8_t>(rng.Below(2) != 0 ? rng.Between(0x01, 0x7F)
                                                                 : rng.Between(0xAC, 0xDF));
      bad.bytes[0] = c;
      bad.code = c;
      bad.line = "  Bad code detected";
      // Returns here because the shared ending would write a second code byte and build a two-byte
      // code.
      return bad;
    }
    case Damage::BadHighCode:
      high = static_cast<std::uint8_t>(rng.Between(0xEA, 0xFF));
      low = static_cast<std::uint8_t>(rng.Below(256));
      bad.line = "  Bad code detected";
      break;
    default:
      throw std::logic_error("not a bad-code damage");
  }
  bad.bytes[0] = high;
  bad.bytes[1] = low;
  bad.code = static_cast<std::uint16_t>(high << 8 | low);
  if (kind == Damage::BadE1Code) {
    bad.line = "  Bad code detected - Code=$" + Hex(bad.code, 4);
  }
  return bad;
}

// A sound log of kDamagedLogSize bytes with the bad record of `kind` near
// kDamageAt; a two-byte bad code is split by a block-length word.
Log LogWithBadRecord(Damage kind, std::uint32_t seed, std::string* line) {
  Log log;
  LogWriter w(seed, kDamagedLogSize, &log.records);
  // Drawn before any sound record. DamagedFile and ExpectedVerdict both come through this function
  // with the same seed, so the file and the expected line describe the same bad code.
  BadRecord bad = MakeBadRecord(kind, w.rng());
  // 5000 / 231 is 21, so this is 22 * 231 = 5082, the first block end after kDamageAt.
  const std::size_t blockEnd = (kDamageAt / kBlock + 1) * kBlock;
  // A two-byte code starts at 5081, with its second byte behind the word. A one-byte code cannot
  // be split and starts 1 to 30 bytes before the block end.
  const std::size_t at = bad.code >= 0xE000 ? blockEnd - 1 : blockEnd - w.rng().Between(1, 30);
  // The 600 bytes before the bad record stay zero. Each counts as a record of length 1, so a
  // reader going from record to record arrives exactly at `at`.
  w.FillSound(at - 600);
  w.SkipTo(at);
  w.EmitRaw(bad.bytes, bad.code, Family::Bad);
  w.FillSound(kDamagedLogSize);
  log.bytes = w.Take();
  if (line != nullptr) {
    *line = bad.line;
  }
  return log;
}

// The record offset that the verifier names when the word of block `block`
// (block >= 1) is too large: the offset of the record walked in the cycle
// in which that word is first wholly in the 4096-byte buffer. Modelled in
// file offsets: the buffer holds the file from the record's first byte to
// `end`, less the words already taken out, and is topped up to 4096 bytes.
std::uint32_t BlockErrorOffset(const Log& log, std::size_t fileSize, std::size_t block) {
  // Blocks count from 0, and the word of block b starts at 268 + 235 * b. For block 33 that is
  // 8023, so its end is 8027.
  const std::uint64_t wordEnd = kHeader + 235ull * block + 4;
  // Words wholly inside [from, to) of the file.
  auto wordsInside = [](std::uint64_t from, std::uint64_t to) {
    std::uint64_t n = 0;
    // The start value rounds up to the first word that begins at or after `from`. For `from` = 272
    // it is (4 + 234) / 235 = 1, which leaves out the word at 268. `from` must not lie before the
    // header's end, as the values are unsigned.
    for (std::uint64_t k = (from - kHeader + 234) / 235; kHeader + 235 * k + 4 <= to; ++k) {
      ++n;
    }
    return n;
  };
  std::uint64_t end = kHeader + 4;  // nothing buffered yet
  std::uint32_t offset = 0;
  std::size_t next = 0;  // the next listed record
  std::uint64_t position = 0;
  // FrameLog fills the last block with zeros, and the walk goes through them as fillers: 12000
  // bytes become 12012.
  const std::uint64_t padded = (log.bytes.size() + kBlock - 1) / kBlock * kBlock;
  while (position < padded) {
    const std::uint64_t first = FileOffsetOfLogPosition(position);
    // File bytes from the record to `end`, less 4 for each whole word among them, since words do
    // not stay in the buffer.
    const std::uint64_t held = (end - first) - 4 * wordsInside(first, end);
    end = std::min<std::uint64_t>(end + (kVerifierBuffer - held), fileSize);
    // Tested after the top-up and before the step, so the offset is that of the record about to be
    // walked.
    if (wordEnd <= end) {
      return offset;
    }
    // A filler run is walked byte by byte, so its entry falls behind `position` and is passed over
    // here.
    while (next < log.records.size() && log.records[next].start < position) {
      ++next;
    }
    std::uint32_t length = 1;  // a filler, also inside a listed run of them
    std::uint32_t taken = 0;
    if (next < log.records.size() && log.records[next].start == position &&
        log.records[next].family != Family::Filler) {
      length = log.records[next].length;
      taken = log.records[next].duress ? 4 : 0;
    }
    position += length;
    // The offset leaves out duress numbers and so falls 4 behind the log position for each one: a
    // 146-byte event adds 146 to `position` but 142 here.
    offset += length - taken;
  }
  return offset;
}

}  // namespace

// ---------------------------------------------------------------------------

const char* FamilyName(Family family) {
  // There is no default label, so a compiler can warn when a new Family value has no case.
  switch (family) {
    case Family::Filler:
      return "filler";
    case Family::Status:
      return "status";
    case Family::Event:
      return "event";
    case Family::TkTable:
      return "tk-table";
    case Family::TkComputed:
      return "tk-computed";
    case Family::ExtFixed:
      return "ext-fixed";
    case Family::ExtComputed:
      return "ext-computed";
    case Family::ExtUnruled:
      return "ext-unruled";
    case Family::Short:
      return "short";
    case Family::Bad:
      return "bad";
  }
  return "?";
}

// Returns 0 for a bad code. The length comes from the record's own bytes and may be larger than
// `available`, so the caller has to compare the two.
std::uint32_t RecordLength(const std::uint8_t* record, std::size_t available) {
  // Bytes past the end read as 0: a lone 0xE0 at the end is taken as row 0 without a duress
  // number, 22 bytes.
  auto b = [&](std::size_t k) -> std::uint32_t { return k < available ? record[k] : 0; };
  const std::uint32_t c = b(0);
  if (c == 0x00) {
    return 1;
  }
  if (c >= 0x80 && c <= 0xAB) {
    return 21;
  }
  // What is left below 0xE0 is 0x01-0x7F and 0xAC-0xDF, none of them a code in use.
  if (c < 0xE0) {
    return 0;
  }
  const auto low = static_cast<std::uint8_t>(b(1));
  const bool duress = (low & 1) != 0;
  const std::uint32_t row = low >> 1;
  switch (c) {
    case 0xE0:
      return row < kEventPayload.size() ? kEventStart + (duress ? 4 : 0) + kEventPayload[row] : 0;
    case 0xE2:
      if (low >= 0x20) {
        return TkComputedLength(low);
      }
      return row < kTkPayload.size() ? kEventStart + (duress ? 4 : 0) + kTkPayload[row] : 0;
    case 0xE3: {
      const int fixed = ExtLength(low);
      if (fixed != kComputed) {
        return static_cast<std::uint32_t>(fixed);
      }
      // May be 0 when the count wraps, which then looks the same as an unused code, and is 65535
      // for a code without a rule.
      return ComputedExtLength(low, b);
    }
    default:
      return (c >= 0xE4 && c <= 0xE9) ? 20 : 0;
  }
}

std::uint64_t FileOffsetOfLogPosition(std::uint64_t position) {
  // Position 230 is at file offset 502 and position 231 at 507, with the second block's word
  // between them. This holds for 231-byte blocks, not for other sizes given to FrameBlocks.
  return kHeader + 4 + position + 4 * (position / kBlock);
}

Log SoundLogWithRecords(std::uint32_t seed, std::size_t size) {
  Log log;
  LogWriter w(seed, size, &log.records);
  w.FillSound(size);
  log.bytes = w.Take();
  return log;
}

// Gives the same bytes as SoundLogWithRecords for the same seed and size, because listing records
// draws no random numbers. The LaterBlockTooLarge case depends on it.
Bytes SoundLog(std::uint32_t seed, std::size_t size) {
  LogWriter w(seed, size, nullptr);
  w.FillSound(size);
  return w.Take();
}

Bytes FrameBlocks(const Bytes& log, const std::vector<std::uint32_t>& blockSizes,
                  std::uint32_t unitId, double dateTime) {
  // A repeating size of 0 would write words forever without taking a byte from the log. Zeros
  // before the last entry are allowed and give empty blocks.
  if (blockSizes.empty() || blockSizes.back() == 0) {
    throw std::invalid_argument("the last block size repeats and must not be 0");
  }
  Bytes out = Header(unitId, dateTime);
  out.reserve(kHeader + log.size() + log.size() / 32 + 8192);
  std::size_t pos = 0;
  std::size_t i = 0;
  while (pos < log.size()) {
    const std::uint32_t block = blockSizes[std::min(i++, blockSizes.size() - 1)];
    AppendU32(out, block);
    const std::size_t n = std::min<std::size_t>(block, log.size() - pos);
    out.insert(out.end(), log.begin() + static_cast<std::ptrdiff_t>(pos),
               log.begin() + static_cast<std::ptrdiff_t>(pos + n));
    // Fills the last block up to its stated size. 9000 bytes in blocks of 2048 leave 808 for the
    // fifth, which gets 1240 zeros.
    out.resize(out.size() + (block - n), 0);
    pos += n;
  }
  return out;
}

Bytes FrameLog(const Bytes& log, std::uint32_t unitId, double dateTime) {
  const std::size_t blocks = (log.size() + kBlock - 1) / kBlock;
  // Sized once up front: growing the header vector in place trips a false
  // -Warray-bounds in GCC 12 at -O2.
  Bytes out(kHeader + blocks * (kBlock + 4), 0);
  const Bytes header = Header(unitId, dateTime);
  std::memcpy(out.data(), header.data(), kHeader);
  std::size_t at = kHeader;
  for (std::size_t b = 0; b < blocks; ++b) {
    PutU32(out, at, kBlock);
    const std::size_t from = b * kBlock;
    // The last block may be short. Its remaining bytes keep the zeros from the buffer's creation
    // and read as fillers.
    const std::size_t n = std::min<std::size_t>(kBlock, log.size() - from);
    std::memcpy(out.data() + at + 4, log.data() + from, n);
    at += kBlock + 4;
  }
  return out;
}

// Joins the block contents again. Padding cannot be told from data and stays in the result, so a
// framed log can come back longer than it was.
Bytes UnframeFile(const Bytes& file) {
  Bytes log;
  if (file.size() < kHeader + 4) {
    return log;
  }
  log.reserve(file.size());
  std::size_t at = kHeader;
  for (;;) {
    const std::uint32_t word = static_cast<std::uint32_t>(file[at]) | file[at + 1] << 8 |
                               file[at + 2] << 16 | static_cast<std::uint32_t>(file[at + 3]) << 24;
    at += 4;
    // A word larger than the rest of the file takes what is there.
    const std::size_t n = std::min<std::size_t>(word, file.size() - at);
    log.insert(log.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
               file.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    // Each turn uses up at least the 4 bytes of a word, so the loop ends even on a row of empty
    // blocks.
    if (file.size() - at < 4) {
      // A word cut off by the end of the file is data.
      log.insert(log.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
      return log;
    }
  }
}

// A new kind needs its entry here and a branch in both DamagedFile and ExpectedVerdict. Without
// one it falls to their default branch, where MakeBadRecord throws if it does not know the kind.
const std::vector<DamageCase>& AllDamages() {
  static const std::vector<DamageCase> kAll = {
      {Damage::HeaderBlockTooLarge, "HeaderBlockTooLarge"},
      {Damage::LaterBlockTooLarge, "LaterBlockTooLarge"},
      {Damage::BadEventIndex, "BadEventIndex"},
      {Damage::BadE1Code, "BadE1Code"},
      {Damage::BadTkIndex, "BadTkIndex"},
      {Damage::BadTkComputed, "BadTkComputed"},
      {Damage::BadExtCode, "BadExtCode"},
      {Damage::BadOneByteCode, "BadOneByteCode"},
      {Damage::BadHighCode, "BadHighCode"},
      {Damage::NoLogData, "NoLogData"},
  };
  return kAll;
}

namespace {

// Starts one above the 4096-byte buffer. The entry is chosen by seed % 4 in both DamagedFile and
// ExpectedVerdict, so file and expected text name the same size.
constexpr std::array<std::uint32_t, 4> kTooLarge = {4097, 5000, 65536, 0xFFFFFFFFu};
constexpr std::size_t kBadBlock = 33;  // well past what the first cycle buffers

}  // namespace

Bytes DamagedFile(Damage kind, std::uint32_t seed) {
  switch (kind) {
    case Damage::HeaderBlockTooLarge: {
      Bytes file = FrameLog(SoundLog(seed, kDamagedLogSize));
      // Overwrites the first block's word alone; the data after it and the file size stay the
      // same.
      PutU32(file, kHeader, kTooLarge[seed % kTooLarge.size()]);
      return file;
    }
    case Damage::LaterBlockTooLarge: {
      Bytes file = FrameLog(SoundLog(seed, kDamagedLogSize));
      PutU32(file, kHeader + 235 * kBadBlock, kTooLarge[seed % kTooLarge.size()]);
      return file;
    }
    case Damage::NoLogData: {
      // The header alone, or with the start of a word cut off.
      Bytes file = Header(4711, 37816.37885);
      // Adds 0 to 3 bytes, always fewer than a length word needs.
      file.resize(kHeader + seed % 4, 0xE7);
      return file;
    }
    default:
      return FrameLog(LogWithBadRecord(kind, seed, nullptr).bytes);
  }
}

// Works out the outcome from kind and seed alone, by building the same log that DamagedFile
// builds. A change to how one of them makes its log has to be made in the other.
Verdict ExpectedVerdict(Damage kind, std::uint32_t seed) {
  Verdict v;
  v.result = 2;
  switch (kind) {
    case Damage::HeaderBlockTooLarge:
      v.line = "  BlockError (header)Block larger than buffer (" +
               std::to_string(kTooLarge[seed % kTooLarge.size()]) + ")";
      break;
    case Damage::LaterBlockTooLarge: {
      const Log log = SoundLogWithRecords(seed, kDamagedLogSize);
      // Replacing a word does not change the file's length, so the undamaged file gives the right
      // size.
      const std::size_t fileSize = FrameLog(log.bytes).size();
      v.message = "BlockError\r\nBlock larger than buffer ([" +
                  std::to_string(BlockErrorOffset(log, fileSize, kBadBlock)) +
                  "]:" + std::to_string(kTooLarge[seed % kTooLarge.size()]) + ")";
      break;
    }
    case Damage::NoLogData:
      v.line = "  Error: No log data in file";
      break;
    default:
      // The log itself is not needed; the call is made for the line it fills in.
      LogWithBadRecord(kind, seed, &v.line);
      break;
  }
  return v;
}

// Each kind listed needs a case in EdgeFile, which returns empty bytes for any other value.
const std::vector<EdgeCase>& AllEdges() {
  static const std::vector<EdgeCase> kAll = {
      {Edge::UnruledExtended, "UnruledExtended", false},
      {Edge::CutLastRecord, "CutLastRecord", false},
      {Edge::CutTwoByteCode, "CutTwoByteCode", false},
      {Edge::EmptyBlocks, "EmptyBlocks", false},
      {Edge::ReportLargestBlock, "ReportLargestBlock", false},
      {Edge::VerifierLargestBlock, "VerifierLargestBlock", true},
  };
  return kAll;
}

Bytes EdgeFile(Edge kind, std::uint32_t seed) {
  constexpr std::size_t kSize = 9000;
  switch (kind) {
    case Edge::UnruledExtended: {
      LogWriter w(seed, kSize, nullptr);
      // Fills the first half exactly, so the record without a rule starts at log position 4500.
      w.FillSound(kSize / 2);
      w.Emit(w.Unruled());
      w.FillSound(kSize);
      return FrameLog(w.Take());
    }
    case Edge::CutLastRecord:
    case Edge::CutTwoByteCode: {
      // A log that ends inside a record, framed without padding.
      Log log = SoundLogWithRecords(seed, kSize);
      std::size_t cut = kSize;
      // Searches from the end, so the cut falls in the last record that suits. If none did, `cut`
      // would stay at the full size and the file would just lose its padding.
      for (auto it = log.records.rbegin(); it != log.records.rend(); ++it) {
        // One byte in keeps the high byte of the code and nothing after it; the other case keeps
        // half of the record.
        const std::size_t at = it->start + (kind == Edge::CutTwoByteCode ? 1 : it->length / 2);
        // Not right after a word: where such a file stands is left open.
        if (it->code >= 0xE000 && it->length > 8 && at % kBlock != 0) {
          cut = at;
          break;
        }
      }
      Bytes file = FrameLog(log.bytes);
      // The offset is that of the first byte dropped, so the file ends with log byte cut - 1. The
      // last word still gives the full 231 bytes.
      file.resize(FileOffsetOfLogPosition(cut));
      return file;
    }
    case Edge::EmptyBlocks:
      // The last size repeats, so after the mixed start the rest of the log is in blocks of 231.
      return FrameBlocks(SoundLog(seed, kSize), {231, 0, 0, 231, 0, 100, 0, 231});
    case Edge::ReportLargestBlock:
      return FrameBlocks(SoundLog(seed, kSize), {2048});
    case Edge::VerifierLargestBlock:
      // Exactly the buffer size, one less than the smallest entry of kTooLarge.
      return FrameBlocks(SoundLog(seed, kSize), {4096});
  }
  return {};
}

}  // namespace trel::gen
