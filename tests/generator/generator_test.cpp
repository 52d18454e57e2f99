// SPDX-License-Identifier: MIT
// The generator's own guarantees: exact sizes, sound layouts measured by its
// own knowledge of the records, framing as the writer frames, and records,
// codes and duress numbers that fall across block-length words.
#include "tools/generator/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace trel::gen {
namespace {

// Data bytes in one block. In a framed file each block also has a four-byte length word in front,
// hence the stride of 235 used in the tests below.
constexpr std::size_t kBlock = 231;

// Reads a little-endian word: the bytes 04 03 02 01 give 0x01020304. Nothing checks the range, so
// four bytes must exist from `at` on.
std::uint32_t U32At(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// --- sound logs -------------------------------------------------------------

struct LogCase {
  const char* name;
  std::uint32_t seed;
  std::size_t size;
};

class SoundLogTest : public testing::TestWithParam<LogCase> {};

TEST_P(SoundLogTest, IsExactlyTheSizeAndDeterministic) {
  const LogCase& c = GetParam();
  const Bytes log = SoundLog(c.seed, c.size);
  EXPECT_EQ(log.size(), c.size);
  EXPECT_EQ(log, SoundLog(c.seed, c.size));
  EXPECT_EQ(log, SoundLogWithRecords(c.seed, c.size).bytes);
  // Very short logs leave little room for seeds to differ, so a different seed must change the
  // bytes only from 64 bytes up.
  if (c.size >= 64) {
    EXPECT_NE(log, SoundLog(c.seed + 1, c.size));
  }
}

// Walks the log by the generator's own length rule from byte 0: every
// record it meets is the next listed one, and the walk covers the log.
TEST_P(SoundLogTest, RecordsTileTheLogAndMeasureAsListed) {
  const LogCase& c = GetParam();
  const Log log = SoundLogWithRecords(c.seed, c.size);
  // Two cursors move together: pos over the bytes and next over the listed records. They agree
  // when each record that is not a filler starts and measures as its list entry says.
  std::size_t pos = 0;
  std::size_t next = 0;
  while (pos < log.bytes.size()) {
    const std::uint32_t length = RecordLength(log.bytes.data() + pos, log.bytes.size() - pos);
    ASSERT_GT(length, 0u) << "bad code at " << pos;
    ASSERT_LT(length, 600u) << "at " << pos;
    if (log.bytes[pos] == 0) {
      ++pos;  // a filler: listed as part of a run, or the tail
      continue;
    }
    ASSERT_LT(next, log.records.size()) << "unlisted record at " << pos;
    // The bytes of a filler were stepped over one at a time above, so its list entries are passed
    // here before comparing the next real record.
    while (log.records[next].family == Family::Filler) {
      ++next;
    }
    const Record& r = log.records[next++];
    ASSERT_EQ(r.start, pos);
    ASSERT_EQ(r.length, length) << FamilyName(r.family) << " at " << pos;
    ASSERT_LE(pos + length, log.bytes.size()) << "record runs past the end";
    pos += length;
  }
  // The bytes are used up here, so an entry left over may only be a filler of the tail; another
  // family would mean a record listed but not written.
  for (; next < log.records.size(); ++next) {
    EXPECT_EQ(log.records[next].family, Family::Filler);
  }
}

// The sizes 230, 231 and 232 sit just under, on and just over one block; 65537 and 262144 make the
// walk cross many blocks.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SoundLogTest,
    testing::Values(LogCase{"Empty", 1, 0}, LogCase{"OneByte", 2, 1},
                    LogCase{"ShortRecordOnly", 3, 20}, LogCase{"StatusOnly", 4, 21},
                    LogCase{"JustUnderABlock", 5, 230}, LogCase{"OneBlock", 6, 231},
                    LogCase{"OneBlockAndAByte", 7, 232}, LogCase{"FourKiB", 8, 4096},
                    LogCase{"OverAPage", 9, 65537}, LogCase{"QuarterMiB", 10, 262144}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoundLog, HoldsEveryFamilyAndNoUnruledCode) {
  const Log log = SoundLogWithRecords(42, 64 * 1024);
  std::map<std::string, int> seen;
  for (const Record& r : log.records) {
    ++seen[FamilyName(r.family)];
    if (r.family == Family::Status) {
      // Status codes 0x9C to 0x9F are counted apart from the other status codes, so a log holding
      // just one of the two groups fails below.
      ++seen[r.code >= 0x9C && r.code <= 0x9F ? "status-io" : "status-old"];
    }
    if (r.family == Family::Event || r.family == Family::TkTable) {
      ++seen[std::string(FamilyName(r.family)) + (r.duress ? "+duress" : "")];
    }
    EXPECT_NE(r.family, Family::ExtUnruled);
    EXPECT_NE(r.family, Family::Bad);
  }
  for (const char* family :
       {"filler", "status-io", "status-old", "event", "event+duress", "tk-table", "tk-table+duress",
        "tk-computed", "ext-fixed", "ext-computed", "short"}) {
    // Indexing the map creates a missing name with a count of 0, so an absent family fails here
    // with its name.
    EXPECT_GT(seen[family], 0) << family;
  }
}

// --- block-length words across records -------------------------------------

// How the word at a block end cuts the record that holds it.
std::string CutOf(const Record& r, std::size_t before) {
  // `before` is the number of the record's bytes that lie ahead of the word. A code from 0xE000 up
  // takes two bytes, so one byte before the word means the code itself is cut.
  const bool twoByte = r.code >= 0xE000;
  if (twoByte && before == 1) {
    return "code";
  }
  // The four timestamp bytes follow the code. After a one-byte code they are bytes 1 to 4, cut
  // when 2 to 4 bytes come before the word; a two-byte code moves that range to 3 to 5.
  if (before >= (twoByte ? 3u : 2u) && before <= (twoByte ? 5u : 4u)) {
    return "timestamp";
  }
  // The duress number takes bytes 22 to 25, so a word falls inside it only after 23, 24 or 25
  // bytes; after 22 it would fall in front of the number.
  if (r.duress && before >= 23 && before <= 25) {
    return "duress";
  }
  if (r.family == Family::ExtComputed) {
    const std::uint8_t low = r.code & 0xFF;
    // The count sits at a different place for each group of codes, told apart by the low byte, and
    // each group has a single cut that splits it.
    if (((low == 0x04 || low == 0x2F) && before == 20) || (low == 0x38 && before == 16) ||
        (low >= 0xF0 && before == 21)) {
      return "count";
    }
  }
  return "body";
}

std::set<std::string> CutsOf(const Log& log) {
  std::set<std::string> cuts;
  for (const Record& r : log.records) {
    if (r.family == Family::Filler) {
      continue;
    }
    // Starts at the first block end after the record's start and visits each one inside the
    // record. A record at 225 with length 22 covers 225 to 246, so the end at 231 cuts it after 6
    // bytes. A record that finishes exactly on a block end is not cut, hence the strict
    // comparison.
    for (std::size_t end = (r.start / kBlock + 1) * kBlock; end < r.start + r.length;
         end += kBlock) {
      cuts.insert(CutOf(r, end - r.start));
    }
  }
  return cuts;
}

class StraddleTest : public testing::TestWithParam<LogCase> {};

// A log of 1130 bytes has just four block ends, at 231, 462, 693 and 924, so each must cut a
// different one of the four kinds for the small cases to pass.
TEST_P(StraddleTest, WordsFallInsideCodesTimestampsDuressNumbersAndCounts) {
  const LogCase& c = GetParam();
  const std::set<std::string> cuts = CutsOf(SoundLogWithRecords(c.seed, c.size));
  for (const char* cut : {"code", "timestamp", "duress", "count"}) {
    EXPECT_TRUE(cuts.count(cut)) << "no word inside a " << cut;
  }
}

// The first four block ends hold one placed record of each kind; the
// longest of them (a count split) ends by byte 1126.
INSTANTIATE_TEST_SUITE_P(SmallLogs, StraddleTest,
                         testing::Values(LogCase{"Seed0", 0, 1130}, LogCase{"Seed1", 1, 1130},
                                         LogCase{"Seed7", 7, 1130}, LogCase{"Seed99", 99, 1130},
                                         LogCase{"Seed12345", 12345, 1130},
                                         LogCase{"Large", 3, 1 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- framing ---------------------------------------------------------------

struct FrameCase {
  const char* name;
  std::size_t logSize;
  // The 268 header bytes plus 235 for each block begun, since a part block is padded to full size.
  std::size_t fileSize;
};

class FrameTest : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, WordsOf231BeforeEveryBlockAndZeroPadding) {
  const FrameCase& c = GetParam();
  const Bytes log = SoundLog(5, c.logSize);
  const Bytes file = FrameLog(log, 0x01020304, 37816.37885);
  ASSERT_EQ(file.size(), c.fileSize);
  EXPECT_EQ(U32At(file, 0), 0x01020304u);
  double dateTime = 0;
  std::memcpy(&dateTime, file.data() + 4, 8);
  EXPECT_EQ(dateTime, 37816.37885);
  // Bytes 0 to 3 hold the number and 4 to 11 the date; the rest of the header, up to the first
  // length word at 268, must be zero.
  EXPECT_TRUE(std::all_of(file.begin() + 12, file.begin() + 268, [](auto b) { return b == 0; }));
  for (std::size_t at = 268; at < file.size(); at += 235) {
    EXPECT_EQ(U32At(file, at), 231u) << at;
  }
  // Checks FileOffsetOfLogPosition and FrameLog against each other, byte by byte; padding is left
  // to the round trip below.
  for (std::size_t i = 0; i < log.size(); ++i) {
    ASSERT_EQ(file[FileOffsetOfLogPosition(i)], log[i]) << i;
  }
  Bytes padded = log;
  // Rounds up to whole blocks: 232 bytes give (232 + 230) / 231 = 2 blocks, or 462 bytes, while an
  // empty log stays empty.
  padded.resize((log.size() + kBlock - 1) / kBlock * kBlock, 0);
  EXPECT_EQ(UnframeFile(file), padded);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameTest,
                         testing::Values(FrameCase{"NoData", 0, 268}, FrameCase{"OneByte", 1, 503},
                                         FrameCase{"PartBlock", 131, 503},
                                         FrameCase{"OneBlock", 231, 503},
                                         FrameCase{"OneBlockAndAByte", 232, 738},
                                         FrameCase{"ManyBlocks", 10000, 268 + 235 * 44}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameBlocks, TakesAnyBlockSizesAndUnframesBack) {
  const Bytes log = SoundLog(9, 3000);
  // The words land at 268, 503, 507 and 611, as each block takes 4 bytes plus its size; the empty
  // block is a bare word. The first three blocks hold 331 of the 3000 log bytes, and the last
  // holds 2669 and 1427 zeros.
  const Bytes file = FrameBlocks(log, {231, 0, 100, 4096});
  EXPECT_EQ(U32At(file, 268), 231u);
  EXPECT_EQ(U32At(file, 268 + 235), 0u);
  EXPECT_EQ(U32At(file, 268 + 239), 100u);
  EXPECT_EQ(U32At(file, 268 + 343), 4096u);
  EXPECT_EQ(file.size(), 268u + 235 + 4 + 104 + 4100);
  Bytes padded = log;
  padded.resize(231 + 100 + 4096, 0);
  EXPECT_EQ(UnframeFile(file), padded);
}

TEST(UnframeFile, ReadsAWordCutByTheEndAsData) {
  Bytes file = FrameLog(SoundLog(1, 231));
  // Two bytes after a full block are too few for a length word, so they come back as log bytes 231
  // and 232.
  file.push_back(0xE7);
  file.push_back(0x00);
  const Bytes log = UnframeFile(file);
  ASSERT_EQ(log.size(), 233u);
  EXPECT_EQ(log[231], 0xE7);
  // Here only two bytes follow the header, before any block, and the result is empty.
  EXPECT_TRUE(UnframeFile(Bytes(270, 0)).empty());
}

// --- damaged and edge files -------------------------------------------------

class DamageTest : public testing::TestWithParam<DamageCase> {};

// The stream of a bad-code file walks soundly by the generator's own rule up
// to the bad record, which lies split across a word when its code has two
// bytes; the expected line names it.
TEST_P(DamageTest, IsDeterministicAndCarriesItsFault) {
  const DamageCase& c = GetParam();
  for (std::uint32_t seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Bytes file = DamagedFile(c.kind, seed);
    EXPECT_EQ(file, DamagedFile(c.kind, seed));
    const Verdict v = ExpectedVerdict(c.kind, seed);
    EXPECT_EQ(v.result, 2);
    switch (c.kind) {
      case Damage::NoLogData:
        // The first length word would end at byte 272, so a shorter file cannot hold one whole.
        EXPECT_LT(file.size(), 272u);
        EXPECT_EQ(v.line, "  Error: No log data in file");
        break;
      case Damage::HeaderBlockTooLarge:
        EXPECT_GT(U32At(file, 268), 4096u);
        EXPECT_EQ(v.line, "  BlockError (header)Block larger than buffer (" +
                              std::to_string(U32At(file, 268)) + ")");
        break;
      case Damage::LaterBlockTooLarge: {
        int tooLarge = 0;
        // Steps by the full block stride, so it finds the words only while the blocks ahead hold
        // 231 bytes. Exactly one word may exceed 4096.
        for (std::size_t at = 268; at + 4 <= file.size(); at += 235) {
          tooLarge += U32At(file, at) > 4096;
        }
        EXPECT_EQ(tooLarge, 1);
        // Searching backwards from position 0 can match only at the start, so this tests a prefix;
        // the numbers after the bracket are not compared.
        EXPECT_EQ(v.message.rfind("BlockError\r\nBlock larger than buffer ([", 0), 0u) << v.message;
        EXPECT_TRUE(v.line.empty());
        break;
      }
      default: {
        const Bytes log = UnframeFile(file);
        std::size_t pos = 0;
        std::uint32_t length = 0;
        // RecordLength gives 0 for a bad record, which ends the walk there with pos on its first
        // byte. Reaching the end of the log instead means the fault is missing.
        while (pos < log.size() &&
               (length = RecordLength(log.data() + pos, log.size() - pos)) > 0) {
          pos += length;
        }
        ASSERT_LT(pos, log.size()) << "no bad record";
        if (log[pos] >= 0xE0) {
          // The first code byte must be the last of its block, as at position 230, so that the
          // length word separates it from the second.
          EXPECT_EQ((pos + 1) % kBlock, 0u) << "code not split by a word";
        }
        EXPECT_EQ(v.line.empty(), c.kind == Damage::BadTkComputed) << v.line;
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, DamageTest, testing::ValuesIn(AllDamages()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedFile, EveryKindIsListedOnce) {
  std::set<Damage> kinds;
  for (const DamageCase& c : AllDamages()) {
    kinds.insert(c.kind);
  }
  // Ten distinct kinds in a list of ten entries leave no room for a duplicate. A new kind needs
  // both numbers raised.
  EXPECT_EQ(kinds.size(), 10u);
  EXPECT_EQ(AllDamages().size(), 10u);
}

TEST(EdgeFile, CutFilesEndInsideARecordNotAfterAWord) {
  for (Edge edge : {Edge::CutLastRecord, Edge::CutTwoByteCode}) {
    const Bytes file = EdgeFile(edge, 3);
    // Position within the last block, counting its word: 0 would mean the file ends after a whole
    // block, and 4 directly after a word.
    const std::size_t inBlock = (file.size() - 268) % 235;
    EXPECT_NE(inBlock, 0u);
    EXPECT_NE(inBlock, 4u);
    const Bytes log = UnframeFile(file);
    std::size_t pos = 0;
    while (pos < log.size()) {
      const std::uint32_t length = RecordLength(log.data() + pos, log.size() - pos);
      ASSERT_GT(length, 0u);
      // RecordLength can report more bytes than are left, which is how the cut record is
      // recognised; pos then stays at its start.
      if (pos + length > log.size()) {
        break;
      }
      pos += length;
    }
    EXPECT_LT(pos, log.size()) << "the last record is whole";
    if (edge == Edge::CutTwoByteCode) {
      // Only the first byte of the two-byte code is left in the log.
      EXPECT_EQ(log.size() - pos, 1u);
    }
  }
}

}  // namespace
}  // namespace trel::gen
