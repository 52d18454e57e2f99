// SPDX-License-Identifier: MIT
// The verifier's walk in place: the common records walked on with one
// table lookup each (RecordWalker::RunInPlace), and the tables it reads.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "core/datafile/record_walk.h"
#include "core/datafile/record_walk_parts.h"
#include "core/datafile/tables.h"

namespace trel {
using walk_parts::kMeasureReach;
using walk_parts::ZeroRun;

namespace {

// What the walk in place needs of a code, in 16 bits so that the whole
// table stays in the first-level cache beside the bytes walked: the
// record's whole extent (a duress receipt number included), or with kRule
// the index of its LengthRule; where its timestamp stands. An extent of 0
// leaves the record to the general cycle: codes that stop the walk, and
// lengths computed by a rule it does not know.
using FastStep = std::uint16_t;
constexpr FastStep kExtentMask = 0x07FF;
constexpr unsigned kTimeAtShift = 11;  // 0: no timestamp; else its place, 1 or 2
constexpr FastStep kCounted = 0x2000;  // a record that is not a filler
constexpr FastStep kDuress = 0x4000;   // ends in a duress receipt number
constexpr FastStep kRule = 0x8000;     // extent bits: a LengthRule's index

// An extended length rule as the sum it is: base + m1 * byte[p1] + m2 *
// byte[p2], wrapped at 16 bits, read from the record's first `reach` bytes.
struct LengthRule {
  std::uint32_t base = 0;
  std::uint32_t m1 = 0;
  std::uint32_t m2 = 0;
  std::uint8_t p1 = 0;
  std::uint8_t p2 = 0;
  std::uint8_t reach = 0;
};
constexpr std::size_t kRulesMax = 32;

constexpr std::size_t kFastTableSize = kCodeTableTwoByteBase + std::size_t{32} * 256;
// Longer records (none of the fixed lengths comes near) take the general cycle.
constexpr std::uint32_t kFastExtentMax = 1024;

struct FastTables {
  std::vector<FastStep> steps = std::vector<FastStep>(kFastTableSize);
  std::array<LengthRule, kRulesMax> rules{};
};

// The rule behind ExtRecordLength for `code`, found by asking it: each byte
// it reads moves the length by a fixed multiple. A rule that is not such a
// sum of at most two bytes (checked on varied records) is left alone.
std::optional<LengthRule> ProbeRule(std::uint16_t code, std::size_t reach) {
  std::array<std::uint8_t, kMeasureReach> record{};
  if (reach == 0 || reach > record.size()) {
    return std::nullopt;
  }
  const std::span<const std::uint8_t> bytes(record.data(), reach);
  LengthRule rule;
  rule.reach = static_cast<std::uint8_t>(reach);
  rule.base = ExtRecordLength(code, bytes);
  int terms = 0;
  for (std::size_t p = 0; p < reach; ++p) {
    record[p] = 1;
    const std::uint32_t m = (ExtRecordLength(code, bytes) - rule.base) & 0xFFFFu;
    record[p] = 0;
    if (m == 0) {
      continue;
    }
    if (++terms == 1) {
      rule.m1 = m;
      rule.p1 = static_cast<std::uint8_t>(p);
    } else if (terms == 2) {
      rule.m2 = m;
      rule.p2 = static_cast<std::uint8_t>(p);
    } else {
      return std::nullopt;
    }
  }
  for (std::size_t seed = 1; seed <= 64; ++seed) {
    for (std::size_t p = 0; p < reach; ++p) {
      record[p] = static_cast<std::uint8_t>((seed * 167 + p * 29) ^ (seed << (p % 5)));
    }
    const std::uint32_t sum = rule.base + rule.m1 * record[rule.p1] + rule.m2 * record[rule.p2];
    if ((sum & 0xFFFFu) != ExtRecordLength(code, bytes)) {
      return std::nullopt;
    }
  }
  return rule;
}

const FastTables& Fast() {
  static const FastTables tables = [] {
    FastTables t;
    std::size_t rules = 1;  // rule 0: none
    const CodeInfo* codes = CodeInfoTable();
    for (std::size_t i = 0; i < kFastTableSize; ++i) {
      const CodeInfo& info = codes[i];
      const bool twoByte = i >= kCodeTableTwoByteBase;
      if (!twoByte && i >= kTwoByteCodeLead) {
        continue;  // the first byte of a two-byte code
      }
      const std::size_t codeSize = twoByte ? 2 : 1;
      FastStep& step = t.steps[i];
      if (info.length == 0) {
        if (info.cls != CodeClass::Extended || rules == kRulesMax) {
          continue;
        }
        const auto code =
            static_cast<std::uint16_t>((kTwoByteCodeLead << 8) + (i - kCodeTableTwoByteBase));
        if (const std::optional<LengthRule> rule = ProbeRule(code, info.ruleReach)) {
          t.rules[rules] = *rule;
          step = static_cast<FastStep>(kRule | kCounted | rules);
          ++rules;
        }
        continue;
      }
      const std::uint32_t extent = info.length + (info.duress ? kDuressSize : 0);
      if (extent > kFastExtentMax) {
        continue;
      }
      step = static_cast<FastStep>(
          extent | (extent >= codeSize + 4 ? codeSize << kTimeAtShift : 0) |
          (info.cls == CodeClass::Filler ? 0 : kCounted) | (info.duress ? kDuress : 0));
    }
    return t;
  }();
  return tables;
}

}  // namespace

// The cycle of the general walk for the common record, with nothing that
// depends on a record's family left to a branch: one table lookup gives its
// extent. It starts at a cycle that is topped up and ends either there, for
// a record that it leaves to the general cycle (MeasureHere), or after a
// record, where the next top-up needs bytes not read ahead yet or meets a
// word it does not take (TopUpFirst). The counts move exactly as the
// general cycle moves them.
template <bool kTally, bool kPause>
RecordWalker::RunEnd RecordWalker::RunInPlace() {
  const FastTables& fast = Fast();
  const FastStep* steps = fast.steps.data();
  const std::uint64_t heldEnd = window_.HeldEnd();
  const std::uint64_t pauseAt = pauseAt_;
  const auto window = static_cast<std::int64_t>(kWindow);
  std::uint64_t s = start_;
  std::uint64_t end = end_;
  std::uint64_t word = word_;
  std::uint64_t next = nextWord_;
  std::int64_t fill = fill_;
  std::uint64_t offset = offset_;
  std::uint64_t records = 0;
  std::uint64_t duress = 0;
  std::uint32_t first = 0xFFFFFFFFu;
  std::uint32_t latest = 0;
  bool timed = false;
  const auto le32 = [this](std::uint64_t at) { return window_.Le32At(at); };
  std::array<std::uint8_t, kMeasureReach> joined{};
  RunEnd result = RunEnd::MeasureHere;
  for (;;) {
    // A word only partly buffered is not data.
    const std::int64_t held = fill - (word < end ? static_cast<std::int64_t>(end - word) : 0);
    const bool wordAhead = next < word;
    // Bytes up to the record start and on in place, before a word splits them.
    const std::uint64_t inPlace = wordAhead ? next - s : static_cast<std::uint64_t>(held);
    // At least four bytes are buffered from s on.
    const std::uint8_t* at = window_.At(s);
    const unsigned lead = at[0];
    unsigned second = at[1];
    if (wordAhead && inPlace == 1) {
      // The code's second byte stands past the word that splits it, unless
      // another word follows at once.
      const std::uint64_t after = next + kBlockWordSize;
      if (held < 2 || (le32(next) == 0 && after < word)) {
        break;
      }
      second = *window_.At(after);
    }
    // The record's first `need` bytes as one run: in place, or joined across
    // the word that splits them; nullptr when a second word splits them too.
    const auto front = [&](std::uint64_t need) -> const std::uint8_t* {
      if (!wordAhead || need <= inPlace) {
        return at;
      }
      const std::uint64_t after = next + kBlockWordSize;
      const std::uint64_t following = after + le32(next);
      if (need > joined.size() || (following < word && need - inPlace > following - after)) {
        return nullptr;
      }
      std::memcpy(joined.data(), at, inPlace);
      std::memcpy(joined.data() + inPlace, window_.At(after), need - inPlace);
      return joined.data();
    };
    // One- and two-byte codes come mixed at random: the index is computed
    // without a branch (a mask of all ones for a two-byte code).
    const unsigned twoByte = lead >= kTwoByteCodeLead ? 1u : 0u;
    const std::size_t twoByteIndex = kCodeTableTwoByteBase +
                                     ((static_cast<std::size_t>(lead) << 8) | second) -
                                     (std::size_t{kTwoByteCodeLead} << 8);
    const std::size_t mask = std::size_t{0} - twoByte;
    const std::size_t index = (twoByteIndex & mask) | (lead & ~mask);
    const FastStep step = steps[index];
    std::uint32_t extent = step & kExtentMask;
    unsigned timeAt = (step >> kTimeAtShift) & 3u;
    // The record's first bytes that are read: the length rule's, and for
    // the tally the timestamp's.
    const std::uint8_t* bytes = at;
    if ((step & kRule) != 0) {
      const LengthRule& rule = fast.rules[extent];
      if (static_cast<std::int64_t>(rule.reach) > held || (bytes = front(rule.reach)) == nullptr) {
        break;
      }
      const std::uint32_t length =
          (rule.base + rule.m1 * bytes[rule.p1] + rule.m2 * bytes[rule.p2]) & 0xFFFFu;
      extent = length <= kFastExtentMax ? length : 0;
      timeAt = length >= 6 ? 2 : 0;
    }
    if constexpr (kTally) {
      // A record without a timestamp reads its first four bytes instead,
      // unused: the same steps for every record, rather than a branch that
      // records of both kinds, mixed at random, would mispredict.
      const std::uint64_t read = timeAt + 4u;
      if (static_cast<std::int64_t>(read) > held ||
          (wordAhead && read > inPlace && (bytes = front(read)) == nullptr)) {
        break;
      }
    }
    // Left to the general cycle: codes it measures, a record that takes the
    // last held byte.
    if ((extent == 0) | (static_cast<std::int64_t>(extent) >= held)) {
      break;
    }
    if (lead == 0 && fill == window) {
      // A run of fillers at once, as the general cycle takes it: each later
      // filler's cycle tops up one byte, so the run stops before a top-up
      // would complete a word or need bytes not read ahead.
      const std::size_t run = ZeroRun(at, static_cast<std::size_t>(std::min<std::uint64_t>(
                                              {inPlace, static_cast<std::uint64_t>(held),
                                               word + kBlockWordSize - end, heldEnd - end + 1})));
      offset += static_cast<std::uint32_t>(run);
      s += run;
      end += run - 1;
      fill -= 1;
    } else {
      const std::uint32_t duressBytes = (step & kDuress) != 0 ? kDuressSize : 0;
      if constexpr (kTally) {
        records += (step & kCounted) != 0 ? 1 : 0;
        duress += duressBytes != 0 ? 1 : 0;
        const bool hasTime = timeAt != 0;
        const std::uint32_t time =
            *LeBytes(std::span<const std::uint8_t>(bytes + timeAt, 4)).U32(0);
        first = std::min(first, hasTime ? time : first);
        latest = std::max(latest, hasTime ? time : latest);
        timed = timed || hasTime;
      }
      offset += extent - duressBytes;
      fill -= extent;
      if (!wordAhead || s + extent < next) {
        s += extent;
      } else {
        std::uint64_t left = extent;
        while (next < word && s + left > next) {
          left -= next - s;
          s = next + kBlockWordSize;
          next = s + le32(next);
        }
        s += left;
      }
      if (kPause && (s >= pauseAt) & ((step & kCounted) != 0)) {
        result = RunEnd::Paused;
        break;
      }
    }
    // The next cycle's top-up, and the words it completes.
    const std::uint64_t topped = end + static_cast<std::uint64_t>(window - fill);
    if (topped > heldEnd) {
      result = RunEnd::TopUpFirst;
      break;
    }
    std::int64_t toppedFill = window;
    std::uint64_t toppedWord = word;
    while (toppedWord + kBlockWordSize <= topped) {
      const std::uint32_t length = le32(toppedWord);
      if (length > kVerifierBufferSize || length == 0) {
        // The general top-up meets a faulty word and says so, and reads on
        // past words of 0.
        toppedFill = 0;
        break;
      }
      toppedFill -= static_cast<std::int64_t>(kBlockWordSize);
      toppedWord += kBlockWordSize + length;
    }
    if (toppedFill <= 0) {
      result = RunEnd::TopUpFirst;
      break;
    }
    end = topped;
    fill = toppedFill;
    word = toppedWord;
    while (next < word && s == next) {
      s = next + kBlockWordSize;
      next = s + le32(next);
    }
  }
  if constexpr (kTally) {
    RecordTally& t = *tally_;
    t.records += records;
    t.duress += duress;
    if (timed) {
      t.firstTime = std::min(t.firstTime.value_or(first), first);
      t.lastTime = std::max(t.lastTime.value_or(latest), latest);
    }
  }
  start_ = s;
  end_ = end;
  word_ = word;
  nextWord_ = next;
  fill_ = fill;
  offset_ = offset;
  return result;
}

template RecordWalker::RunEnd RecordWalker::RunInPlace<false, false>();
template RecordWalker::RunEnd RecordWalker::RunInPlace<false, true>();
template RecordWalker::RunEnd RecordWalker::RunInPlace<true, false>();
template RecordWalker::RunEnd RecordWalker::RunInPlace<true, true>();

}  // namespace trel
