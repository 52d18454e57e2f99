// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/datafile/format.h"
#include "core/datafile/tables.h"

namespace trel {
namespace {

// Pins the record tables and the functions that turn a code into a length or a family. Each group
// has a case struct, a parameterized test and a list of cases, and no state passes between tests.
// The event, Tk and extended tables share this struct, but `index` differs: for the first two it
// is half of the code's low byte, for the extended table the whole low byte. Lengths differ as
// well: a payload length comes on top of 22 fixed bytes, while a record length covers the whole
// record.
struct RowCase {
  const char* label;
  std::size_t index;
  int length;
  const char* name;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.label; }

// The three tables have the same kind of case but need a fixture each, so that every list of rows
// runs only against its own table.
class EventTableRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(EventTableRow, HasLengthAndName) {
  const RowCase& c = GetParam();
  EXPECT_EQ(EventTable[c.index].payloadLength, c.length);
  // Names are compared letter by letter, so the spelling in the table is part of what is pinned.
  EXPECT_EQ(EventTable[c.index].name, c.name);
}

// Row 29 serves codes 0xE03A and 0xE03B, the even one without and the odd one with a duress
// number. Row 52 is the last: 0xE069 still reaches it, and 0xE06A would need row 53.
INSTANTIATE_TEST_SUITE_P(
    Rows, EventTableRow,
    ::testing::Values(
        RowCase{"Broadcast", 0, 0, "Broadcast"}, RowCase{"SpeedingStart", 1, 2, "Speeding start"},
        RowCase{"PanicStop", 3, 120, "PanicStop"}, RowCase{"Diagnostic", 4, 34, "Diagnostic"},
        RowCase{"Maintanance", 5, 0, "Maintanance"},
        RowCase{"LogOut", 11, 15, "Log out with odometer"}, RowCase{"Spare4", 12, 0, "Spare 4"},
        RowCase{"Spare9", 17, 0, "Spare 9"}, RowCase{"Spare15", 23, 0, "Spare 15"},
        RowCase{"IButtonKnown", 24, 8, "Log in - iButton ID known"},
        RowCase{"RestTime", 26, 14, "Driver rest time"},
        RowCase{"Crossing", 29, 2, "State boarder crossing"},
        RowCase{"CommsFailure", 33, 0, "Road Relay Comms Failure"},
        RowCase{"ResurvedFirst", 34, 0, "Resurved"}, RowCase{"ResurvedLast", 47, 0, "Resurved"},
        RowCase{"Trip", 48, 538, "Trip"},
        RowCase{"GoodResponse", 49, 17, "Recieved prompt - Good response"},
        RowCase{"Displayed", 51, 33, "Message recieved and displayed"},
        RowCase{"Acknowledged", 52, 33, "Displayed messaged acknowlaged by driver"}),
    [](const auto& info) { return std::string(info.param.label); });

class TkTableRow : public ::testing::TestWithParam<RowCase> {};

// As with events, the payload is added to 22: row 1 with 4 gives a record of 26 bytes.
TEST_P(TkTableRow, HasLengthAndName) {
  const RowCase& c = GetParam();
  EXPECT_EQ(TkTable[c.index].payloadLength, c.length);
  EXPECT_EQ(TkTable[c.index].name, c.name);
}

// Row 10 is the last, reached by 0xE214 and 0xE215. Rows 3 and 6 share a name but not a length, so
// a name does not identify a row.
INSTANTIATE_TEST_SUITE_P(Rows, TkTableRow,
                         ::testing::Values(RowCase{"Unused", 0, 0, "Unused"},
                                           RowCase{"Connection", 1, 4, "Connection"},
                                           RowCase{"TimedLog", 3, 6, "Timed Data Log"},
                                           RowCase{"Alarm", 4, 16, "Alarm:"},
                                           RowCase{"TimedLogLong", 6, 10, "Timed Data Log"},
                                           RowCase{"EventCodes", 8, 5, "Event codes"},
                                           RowCase{"ExtAlarm", 10, 2, "Ext. Alarm state"}),
                         [](const auto& info) { return std::string(info.param.label); });

class ExtTableRow : public ::testing::TestWithParam<RowCase> {};

// A `recordLength` of 0 marks a code not in use, and -1 one whose length is not fixed in the
// table.
TEST_P(ExtTableRow, HasLengthAndName) {
  const RowCase& c = GetParam();
  EXPECT_EQ(ExtTable[c.index].recordLength, c.length);
  EXPECT_EQ(ExtTable[c.index].name, c.name);
}

// Many rows sit at the ends of numbered runs, where a row missing or added in between would show.
// Inputs 0 to 31 going high are 0x70 to 0x8F, since 0x70 + 31 = 0x8F; the same inputs going low
// follow at 0x90 to 0xAF, and ports 0 to 15 fill 0xF0 to 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExtTableRow,
    ::testing::Values(
        RowCase{"GpsPosition", 0x00, 15, "GPS Position without speed"},
        RowCase{"ConfigChanged", 0x04, -1, "Config changed"},
        RowCase{"TripHistogram", 0x0C, 502, "Trip Histogram"},
        RowCase{"Unused0F", 0x0F, 0, "Unused"}, RowCase{"Cannded", 0x15, -1, "Cannded message"},
        RowCase{"Unused17", 0x17, 0, "Unused"}, RowCase{"Unused1E", 0x1E, 0, "Unused"},
        RowCase{"ShortPosition", 0x1F, 19, "Short Position Message"},
        RowCase{"EmptyName", 0x2F, -1, ""}, RowCase{"Odometer30", 0x30, 19, "Odometer"},
        RowCase{"Accident", 0x3F, 26, "Accident Detected"}, RowCase{"Unused46", 0x46, 0, "Unused"},
        RowCase{"Analogue48", 0x48, 20, "Analogue Threshold exceeded"},
        RowCase{"Analogue49", 0x49, 18, "Analogue Threshold exceeded"},
        RowCase{"Unused4F", 0x4F, 0, "Unused"}, RowCase{"LoggerFault", 0x57, 20, "Logger Fault"},
        RowCase{"Unused5F", 0x5F, 0, "Unused"},
        RowCase{"Conter", 0x62, -1, "Digital Input Accumulated Conter Values"},
        RowCase{"TimerInputs", 0x67, 27, "Current Timer Inputs"},
        RowCase{"Restored6E", 0x6E, 25, "Timer Input 0 Restored After Exceeding Lower Threshold"},
        RowCase{"Restored6F", 0x6F, 25, "Timer Input 0 Restored After Exceeding Lower Threshold"},
        RowCase{"Input0Up", 0x70, 19, "Digital Input 0 Low to High"},
        RowCase{"Input31Up", 0x8F, 19, "Digital Input 31 Low to High"},
        RowCase{"Input0Down", 0x90, 19, "Digital Input 0 High to Low"},
        RowCase{"Input31Down", 0xAF, 19, "Digital Input 31 High to Low"},
        RowCase{"Output15On", 0xBF, 19, "Digital Output 15 Switched On"},
        RowCase{"Output0Off", 0xC0, 19, "Digital Output 0 Switched Off"},
        RowCase{"Analogue7Above", 0xD7, 19, "Analogue Input 7 Above Upper Threshold Detected"},
        RowCase{"Analogue0RestoredUpper", 0xD8, 23,
                "Analogue Input 0 Restored after exceeding Upper Threshold"},
        RowCase{"Analogue7Below", 0xE7, 19, "Analogue Input 7 Below Lower Threshold Detected"},
        RowCase{"Analogue7RestoredLower", 0xEF, 23,
                "Analogue Input 7 Restored after exceeding Lower Threshold"},
        RowCase{"Port0", 0xF0, -1, "Received Message Communications Port 0"},
        RowCase{"Port15", 0xFF, -1, "Received Message Communications Port 15"}),
    [](const auto& info) { return std::string(info.param.label); });

// The variable rows are exactly those the length rules and the no-rule list
// name; everything else has its fixed length.
TEST(ExtTable, VariableRowsAreTheRuleCodes) {
  // Filled in ascending order, so the expected list must be ascending too, or equal sets would
  // compare as different.
  std::vector<unsigned> variable;
  for (unsigned c = 0; c < 256; ++c) {
    if (ExtTable[c].recordLength == -1) {
      variable.push_back(c);
    }
  }
  // 0x60, 0x61, 0x63, 0x64 and 0x66 are the codes without a rule; the others compute a length from
  // bytes of the record. With the sixteen port codes added below, 35 rows are variable.
  std::vector<unsigned> expected = {0x04, 0x15, 0x16, 0x2F, 0x38, 0x40, 0x41, 0x42, 0x43, 0x44,
                                    0x45, 0x47, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66};
  for (unsigned c = 0xF0; c <= 0xFF; ++c) {
    expected.push_back(c);
  }
  EXPECT_EQ(variable, expected);
}

struct ExtLengthCase {
  const char* label;
  std::uint16_t code;
  // Pairs of position and value. Each position must be below `recordSize`, because the test writes
  // them without a check.
  std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // set in a zeroed record
  std::size_t recordSize;
  std::uint16_t length;
};

void PrintTo(const ExtLengthCase& c, std::ostream* os) { *os << c.label; }

class ExtLength : public ::testing::TestWithParam<ExtLengthCase> {};

TEST_P(ExtLength, FromCodeAndBytes) {
  const ExtLengthCase& c = GetParam();
  // The size is part of the case: a short record shows what a rule does when its bytes are
  // missing, and size 0 passes an empty one.
  std::vector<std::uint8_t> record(c.recordSize, 0);
  if (!record.empty()) {
    record[0] = 0xE3;
  }
  if (record.size() > 1) {
    record[1] = static_cast<std::uint8_t>(c.code);
  }
  // Set after the two code bytes, so a case naming position 0 or 1 would overwrite the code.
  for (const auto& [at, value] : c.bytes) {
    record[at] = value;
  }
  EXPECT_EQ(ExtRecordLength(c.code, record), c.length);
}

// Results are cut to 16 bits. Config adds 21 to the word at bytes 19 and 20: 16 gives 37, 65535
// gives 65556 and so 20, and 0xFFEB gives exactly 65536 and so 0, the value an unused code has.
// SevenTimes is 21 + 7 * 3 = 42. Both HarshBraking cases fit 17 + 4 * (sum of two bytes): 17 + 4 *
// 3 = 29 and 17 + 4 * 510 = 2057. A code without a rule gives 65535, which is -1 in 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Rules, ExtLength,
    ::testing::Values(
        ExtLengthCase{"FixedIgnoresBytes", 0xE300, {{5, 0xFF}, {19, 0xFF}}, 26, 15},
        ExtLengthCase{"NotInUse", 0xE30F, {{19, 7}}, 26, 0},
        ExtLengthCase{"NoRuleIsMinusOne", 0xE360, {{15, 9}, {19, 9}, {20, 9}}, 26, 65535},
        ExtLengthCase{"NoRuleEvenWithoutBytes", 0xE366, {}, 0, 65535},
        ExtLengthCase{"Config", 0xE304, {{19, 0x10}, {20, 0x00}}, 26, 37},
        ExtLengthCase{"ConfigWraps", 0xE304, {{19, 0xFF}, {20, 0xFF}}, 26, 20},
        ExtLengthCase{"ConfigWrapsToZero", 0xE304, {{19, 0xEB}, {20, 0xFF}}, 26, 0},
        ExtLengthCase{"Cannded", 0xE315, {{21, 200}}, 26, 222},
        ExtLengthCase{"JobResponse", 0xE316, {{25, 255}}, 26, 281},
        ExtLengthCase{"SevenTimes", 0xE32F, {{19, 3}}, 26, 42},
        ExtLengthCase{"SevenTimesWraps", 0xE32F, {{19, 0xFF}, {20, 0xFF}}, 26, 14},
        ExtLengthCase{"HarshBraking", 0xE338, {{15, 2}, {16, 1}}, 26, 29},
        ExtLengthCase{"HarshBrakingLargest", 0xE338, {{15, 255}, {16, 255}}, 26, 2057},
        ExtLengthCase{"DigitalInput", 0xE340, {{15, 4}}, 26, 24},
        ExtLengthCase{"AnalogueInputs", 0xE347, {{15, 255}}, 26, 526},
        ExtLengthCase{"DigitalOutputZero", 0xE345, {{15, 0}}, 26, 16},
        ExtLengthCase{"DigitalOutput", 0xE345, {{15, 9}}, 26, 25},
        ExtLengthCase{"Counters", 0xE362, {{19, 5}}, 26, 30},
        ExtLengthCase{"AnalogueValues", 0xE365, {{19, 1}}, 26, 22},
        ExtLengthCase{"Port7", 0xE3F7, {{20, 0x05}, {21, 0x01}}, 26, 283},
        ExtLengthCase{"PortWrapsToZero", 0xE3FF, {{20, 0xEA}, {21, 0xFF}}, 26, 0},
        // Bytes the record does not hold read as zero.
        ExtLengthCase{"ShortRecordReadsZero", 0xE315, {}, 10, 22},
        ExtLengthCase{"HalfAWord", 0xE304, {{19, 2}}, 20, 23}),
    [](const auto& info) { return std::string(info.param.label); });

// Every rule reads only below ExtRecordLengthNeeds, and does read its last
// byte; fixed lengths read nothing.
TEST(ExtLength, ReadsExactlyTheBytesItNeeds) {
  for (unsigned low = 0; low < 256; ++low) {
    const auto code = static_cast<std::uint16_t>(0xE300 | low);
    const std::size_t needs = ExtRecordLengthNeeds(code);
    // One past the last byte the rule reads, so 21 for a rule that uses bytes 19 and 20, and 0
    // when nothing is read.
    std::vector<std::uint8_t> base(40, 0);
    // The 40 bytes reach well past the longest need of 26, so reads beyond the stated limit would
    // be noticed.
    base[0] = 0xE3;
    base[1] = static_cast<std::uint8_t>(low);
    const std::uint16_t plain = ExtRecordLength(code, base);
    // Starts at 2 because bytes 0 and 1 hold the code itself.
    for (std::size_t k = 2; k < base.size(); ++k) {
      std::vector<std::uint8_t> changed = base;
      // One byte changes at a time, from 0 to 1, so a different length can only come from that
      // byte. In the high half of a word it adds 256 or a multiple of that, which still shows in
      // 16 bits.
      changed[k] = 0x01;
      const bool differs = ExtRecordLength(code, changed) != plain;
      // Must be tested first: when `needs` is 0 every byte lands here, and `needs - 1`, which
      // would wrap to a huge number, is never computed. Bytes before the last needed one are not
      // checked, since a rule may skip them, as one using only byte 19 does.
      if (k >= needs) {
        EXPECT_FALSE(differs) << "code " << std::hex << code << " byte " << std::dec << k;
      } else if (k == needs - 1) {
        EXPECT_TRUE(differs) << "code " << std::hex << code << " byte " << std::dec << k;
      }
    }
    // What the rule reads lies inside the length it gives back, unless the
    // sum wraps.
    if (needs > 0) {
      EXPECT_GE(plain, needs) << "code " << std::hex << code;
    }
  }
}

// `length` is the whole record, with nothing to add, and 0 means that the code has no length here.
struct TkCase {
  const char* label;
  std::uint16_t code;
  std::uint16_t length;
};

void PrintTo(const TkCase& c, std::ostream* os) { *os << c.label; }

class TkLength : public ::testing::TestWithParam<TkCase> {};

TEST_P(TkLength, FromLowByte) { EXPECT_EQ(TkRecordLength(GetParam().code), GetParam().length); }

// The cases sit on both sides of the changes: 0xE226 has a length and 0xE227 none, 0xE27E none and
// 0xE27F 16, 0xE2F1 16 and 0xE2F2 none, and 0xE2FE stands alone between two zeros. 0xE21F lies
// below the computed codes and gives 0 as well.
INSTANTIATE_TEST_SUITE_P(Codes, TkLength,
                         ::testing::Values(TkCase{"E220", 0xE220, 16}, TkCase{"E221", 0xE221, 19},
                                           TkCase{"E222", 0xE222, 15}, TkCase{"E223", 0xE223, 19},
                                           TkCase{"E224", 0xE224, 25}, TkCase{"E225", 0xE225, 17},
                                           TkCase{"E226", 0xE226, 20}, TkCase{"E227", 0xE227, 0},
                                           TkCase{"E27E", 0xE27E, 0}, TkCase{"E27F", 0xE27F, 16},
                                           TkCase{"E2B0", 0xE2B0, 16}, TkCase{"E2F1", 0xE2F1, 16},
                                           TkCase{"E2F2", 0xE2F2, 0}, TkCase{"E2FD", 0xE2FD, 0},
                                           TkCase{"E2FE", 0xE2FE, 16}, TkCase{"E2FF", 0xE2FF, 0},
                                           TkCase{"E21F", 0xE21F, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

struct FamilyCase {
  const char* label;
  std::uint16_t code;
  RecordFamily family;
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.label; }

class Family : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(Family, OfCode) { EXPECT_EQ(FamilyOf(GetParam().code), GetParam().family); }

// Neighbours pin where each family ends: 0x7F and 0x80, 0xAB and 0xAC, 0xE069 and 0xE06A, 0xE215
// and 0xE216, 0xE9FF and 0xEA00. Within the extended range the table decides: 0xE30F, whose length
// is 0, is Bad, while 0xE360, whose length is -1, is still Extended.
INSTANTIATE_TEST_SUITE_P(Codes, Family,
                         ::testing::Values(FamilyCase{"Filler", 0x00, RecordFamily::Filler},
                                           FamilyCase{"OneByte01", 0x01, RecordFamily::Bad},
                                           FamilyCase{"OneByte7F", 0x7F, RecordFamily::Bad},
                                           FamilyCase{"Status80", 0x80, RecordFamily::Status},
                                           FamilyCase{"StatusAB", 0xAB, RecordFamily::Status},
                                           FamilyCase{"OneByteAC", 0xAC, RecordFamily::Bad},
                                           FamilyCase{"OneByteDF", 0xDF, RecordFamily::Bad},
                                           FamilyCase{"EventE000", 0xE000, RecordFamily::Event},
                                           FamilyCase{"EventE069", 0xE069, RecordFamily::Event},
                                           FamilyCase{"EventE06A", 0xE06A, RecordFamily::Bad},
                                           FamilyCase{"E105", 0xE105, RecordFamily::Bad},
                                           FamilyCase{"TkE215", 0xE215, RecordFamily::TkTable},
                                           FamilyCase{"TkE216", 0xE216, RecordFamily::Bad},
                                           FamilyCase{"TkE220", 0xE220, RecordFamily::TkComputed},
                                           FamilyCase{"TkE227", 0xE227, RecordFamily::Bad},
                                           FamilyCase{"ExtE300", 0xE300, RecordFamily::Extended},
                                           FamilyCase{"ExtE30F", 0xE30F, RecordFamily::Bad},
                                           FamilyCase{"ExtE360", 0xE360, RecordFamily::Extended},
                                           FamilyCase{"ShortE400", 0xE400, RecordFamily::Short},
                                           FamilyCase{"ShortE9FF", 0xE9FF, RecordFamily::Short},
                                           FamilyCase{"EA00", 0xEA00, RecordFamily::Bad},
                                           FamilyCase{"FFFF", 0xFFFF, RecordFamily::Bad}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace trel
