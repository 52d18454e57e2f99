// SPDX-License-Identifier: MIT
#include "core/datafile/tables.h"

#include "core/datafile/byte_reader.h"

namespace trel {

// Holds the names and numbers for three families of record codes and works out record lengths, so
// that a walk can step from one record to the next. EventTable and TkTable are laid out by
// position: a code's row is its low byte halved, so 0xE03A is row 29, the row whose report line
// has crossing fields. An extended code goes to ExtTable by its whole low byte; where that row
// holds -1, a rule reads a count from the record itself, and ExtRecordLengthNeeds tells how many
// leading bytes that rule reads. Nothing here keeps state between calls.
const std::array<EventRow, 53> EventTable = {{
    {0, "Broadcast"},                                  // 0xE000
    {2, "Speeding start"},                             // 0xE002
    {0, "Shutdown"},                                   // 0xE004
    {120, "PanicStop"},                                // 0xE006
    {34, "Diagnostic"},                                // 0xE008
    {0, "Maintanance"},                                // 0xE00A
    {0, "Idle"},                                       // 0xE00C
    {0, "Moving again"},                               // 0xE00E
    {0, "RRelay comms established"},                   // 0xE010
    {15, "Log in Good with odometer"},                 // 0xE012
    {15, "Log in Bad with odometer"},                  // 0xE014
    {15, "Log out with odometer"},                     // 0xE016
    {0, "Spare 4"},                                    // 0xE018
    {0, "Spare 5"},                                    // 0xE01A
    {0, "Spare 6"},                                    // 0xE01C
    {0, "Spare 7"},                                    // 0xE01E
    {0, "Spare 8"},                                    // 0xE020
    {0, "Spare 9"},                                    // 0xE022
    {0, "Spare 10"},                                   // 0xE024
    {0, "Spare 11"},                                   // 0xE026
    {0, "Spare 12"},                                   // 0xE028
    {0, "Spare 13"},                                   // 0xE02A
    {0, "Spare 14"},                                   // 0xE02C
    {0, "Spare 15"},                                   // 0xE02E
    {8, "Log in - iButton ID known"},                  // 0xE030
    {8, "Log in - iButton ID UNKNOWN"},                // 0xE032
    {14, "Driver rest time"},                          // 0xE034
    {17, "Log in prompt - valid"},                     // 0xE036
    {17, "Log in prompt - INVALID"},                   // 0xE038
    {2, "State boarder crossing"},                     // 0xE03A
    {8, "Speed governing change"},                     // 0xE03C
    {8, "Driver Log out"},                             // 0xE03E
    {2, "Speeding end"},                               // 0xE040
    {0, "Road Relay Comms Failure"},                   // 0xE042
    {0, "Resurved"},                                   // 0xE044
    {0, "Resurved"},                                   // 0xE046
    {0, "Resurved"},                                   // 0xE048
    {0, "Resurved"},                                   // 0xE04A
    {0, "Resurved"},                                   // 0xE04C
    {0, "Resurved"},                                   // 0xE04E
    {0, "Resurved"},                                   // 0xE050
    {0, "Resurved"},                                   // 0xE052
    {0, "Resurved"},                                   // 0xE054
    {0, "Resurved"},                                   // 0xE056
    {0, "Resurved"},                                   // 0xE058
    {0, "Resurved"},                                   // 0xE05A
    {0, "Resurved"},                                   // 0xE05C
    {0, "Resurved"},                                   // 0xE05E
    {538, "Trip"},                                     // 0xE060
    {17, "Recieved prompt - Good response"},           // 0xE062
    {17, "Recieved prompt - Bad response"},            // 0xE064
    {33, "Message recieved and displayed"},            // 0xE066
    {33, "Displayed messaged acknowlaged by driver"},  // 0xE068
}};

// Rows follow the code in steps of two, so 0xE20C is row 12 / 2 = 6. A row taken out or put in the
// middle would shift the code of each row after it, and a list shorter than the array size still
// compiles, with empty rows at the end. Names are not unique: rows 3 and 6 share one but carry 6
// and 10, so a row cannot be found by its name. The names are report text, so an edit here changes
// the printed lines.
const std::array<EventRow, 11> TkTable = {{
    {0, "Unused"},             // 0xE200
    {4, "Connection"},         // 0xE202
    {0, "Disconnection"},      // 0xE204
    {6, "Timed Data Log"},     // 0xE206
    {16, "Alarm:"},            // 0xE208
    {4, "Unit Id"},            // 0xE20A
    {10, "Timed Data Log"},    // 0xE20C
    {2, "Set Point Changed"},  // 0xE20E
    {5, "Event codes"},        // 0xE210
    {2, "Alarm state"},        // 0xE212
    {2, "Ext. Alarm state"},   // 0xE214
}};

// -1: computed by ExtRecordLength from the record's bytes; 0: not in use.
const std::array<ExtRow, 256> ExtTable = {{
    {15, "GPS Position without speed"},                                 // 0x00
    {26, "Known driver logged on"},                                     // 0x01
    {26, "Unknown driver logged on"},                                   // 0x02
    {26, "Driver logged off"},                                          // 0x03
    {-1, "Config changed"},                                             // 0x04
    {20, "Primary comms RSSI"},                                         // 0x05
    {20, "Secondary comms RSSI"},                                       // 0x06
    {31, "Odometer"},                                                   // 0x07
    {31, "Engine start"},                                               // 0x08
    {31, "Engine stop"},                                                // 0x09
    {19, "Logger armed"},                                               // 0x0A
    {19, "Logger disarmed"},                                            // 0x0B
    {502, "Trip Histogram"},                                            // 0x0C
    {31, "PTO ENGAGED"},                                                // 0x0D
    {31, "PTO DISENGAGED"},                                             // 0x0E
    {0, "Unused"},                                                      // 0x0F
    {21, "Enter region"},                                               // 0x10
    {21, "Exit region"},                                                // 0x11
    {21, "Speeding detected in region"},                                // 0x12
    {24, "Speeding in region"},                                         // 0x13
    {19, "Exited all Regions"},                                         // 0x14
    {-1, "Cannded message"},                                            // 0x15
    {-1, "Job Canned response"},                                        // 0x16
    {0, "Unused"},                                                      // 0x17
    {0, "Unused"},                                                      // 0x18
    {0, "Unused"},                                                      // 0x19
    {0, "Unused"},                                                      // 0x1A
    {0, "Unused"},                                                      // 0x1B
    {0, "Unused"},                                                      // 0x1C
    {0, "Unused"},                                                      // 0x1D
    {0, "Unused"},                                                      // 0x1E
    {19, "Short Position Message"},                                     // 0x1F
    {21, "Extended GPS Data"},                                          // 0x20
    {19, "Duress Button Pressed"},                                      // 0x21
    {22, "Driver Logged On"},                                           // 0x22
    {22, "Driver Logged Off"},                                          // 0x23
    {22, "Unknown Driver Logged On"},                                   // 0x24
    {15, "Logger Power On"},                                            // 0x25
    {15, "Logger Power Off"},                                           // 0x26
    {19, "Moved outside radius"},                                       // 0x27
    {22, "EEPROM Updated"},                                             // 0x28
    {22, "Download completed"},                                         // 0x29
    {22, "Memory Initialised"},                                         // 0x2A
    {16, "Primary RSSI"},                                               // 0x2B
    {16, "Secondary RSSI"},                                             // 0x2C
    {26, "Driver Registered"},                                          // 0x2D
    {26, "Driver DERegistered"},                                        // 0x2E
    {-1, ""},                                                           // 0x2F
    {19, "Odometer"},                                                   // 0x30
    {19, "Over Speed detected"},                                        // 0x31
    {22, "Over Speed end"},                                             // 0x32
    {19, "Over Revving detected"},                                      // 0x33
    {22, "Over Revving end"},                                           // 0x34
    {19, "Over Idling detected"},                                       // 0x35
    {21, "Over Idling end"},                                            // 0x36
    {19, "Harsh braking detected"},                                     // 0x37
    {-1, "Harsh braking data"},                                         // 0x38
    {23, "Engine Start"},                                               // 0x39
    {23, "Engine Stop"},                                                // 0x3A
    {19, "Over Speed Band 2 detected"},                                 // 0x3B
    {22, "Over Speed Band 2 end"},                                      // 0x3C
    {19, "Over Speed Band 3 detected"},                                 // 0x3D
    {22, "Over Speed Band 3 end"},                                      // 0x3E
    {26, "Accident Detected"},                                          // 0x3F
    {-1, "Current Digital Input"},                                      // 0x40
    {-1, "Digital Input COS"},                                          // 0x41
    {-1, "Trigger Input COS"},                                          // 0x42
    {-1, "Duress Input COS"},                                           // 0x43
    {-1, "Digital Output COS"},                                         // 0x44
    {-1, "Current Digital Output"},                                     // 0x45
    {0, "Unused"},                                                      // 0x46
    {-1, "Analogue Inputs"},                                            // 0x47
    {20, "Analogue Threshold exceeded"},                                // 0x48
    {18, "Analogue Threshold exceeded"},                                // 0x49
    {0, "Unused"},                                                      // 0x4A
    {0, "Unused"},                                                      // 0x4B
    {0, "Unused"},                                                      // 0x4C
    {0, "Unused"},                                                      // 0x4D
    {0, "Unused"},                                                      // 0x4E
    {0, "Unused"},                                                      // 0x4F
    {20, "GPS Device Fault"},                                           // 0x50
    {20, "Low Battery"},                                                // 0x51
    {20, "Primary Communications Device Fault"},                        // 0x52
    {20, "Secondary Communications Device Fault"},                      // 0x53
    {20, "ECM Fault"},                                                  // 0x54
    {20, "GPS speed and Engine Speed mismatch"},                        // 0x55
    {20, "Data Download Request"},                                      // 0x56
    {20, "Logger Fault"},                                               // 0x57
    {0, "Unused"},                                                      // 0x58
    {0, "Unused"},                                                      // 0x59
    {0, "Unused"},                                                      // 0x5A
    {0, "Unused"},                                                      // 0x5B
    {0, "Unused"},                                                      // 0x5C
    {0, "Unused"},                                                      // 0x5D
    {0, "Unused"},                                                      // 0x5E
    {0, "Unused"},                                                      // 0x5F
    {-1, "Current Digital Input Values"},                               // 0x60
    {-1, "Digital Input Change of State"},                              // 0x61
    {-1, "Digital Input Accumulated Conter Values"},                    // 0x62
    {-1, "Current Digital Output Values"},                              // 0x63
    {-1, "Digital Output Change of State"},                             // 0x64
    {-1, "Current Analogue Input Values"},                              // 0x65
    {-1, "Current Analogue Output Values"},                             // 0x66
    {27, "Current Timer Inputs"},                                       // 0x67
    {19, "Timer Input 0 Above Upper Threshold Detect"},                 // 0x68
    {19, "Timer Input 1 Above Upper Threshold Detect"},                 // 0x69
    {25, "Timer Input 0 Restored After Reaching Upper Threshold"},      // 0x6A
    {25, "Timer Input 1 Restored After Reaching Upper Threshold"},      // 0x6B
    {19, "Timer Input 0 Below Lower Threshold Detect"},                 // 0x6C
    {19, "Timer Input 1 Below Lower Threshold Detect"},                 // 0x6D
    {25, "Timer Input 0 Restored After Exceeding Lower Threshold"},     // 0x6E
    {25, "Timer Input 0 Restored After Exceeding Lower Threshold"},     // 0x6F
    {19, "Digital Input 0 Low to High"},                                // 0x70
    {19, "Digital Input 1 Low to High"},                                // 0x71
    {19, "Digital Input 2 Low to High"},                                // 0x72
    {19, "Digital Input 3 Low to High"},                                // 0x73
    {19, "Digital Input 4 Low to High"},                                // 0x74
    {19, "Digital Input 5 Low to High"},                                // 0x75
    {19, "Digital Input 6 Low to High"},                                // 0x76
    {19, "Digital Input 7 Low to High"},                                // 0x77
    {19, "Digital Input 8 Low to High"},                                // 0x78
    {19, "Digital Input 9 Low to High"},                                // 0x79
    {19, "Digital Input 10 Low to High"},                               // 0x7A
    {19, "Digital Input 11 Low to High"},                               // 0x7B
    {19, "Digital Input 12 Low to High"},                               // 0x7C
    {19, "Digital Input 13 Low to High"},                               // 0x7D
    {19, "Digital Input 14 Low to High"},                               // 0x7E
    {19, "Digital Input 15 Low to High"},                               // 0x7F
    {19, "Digital Input 16 Low to High"},                               // 0x80
    {19, "Digital Input 17 Low to High"},                               // 0x81
    {19, "Digital Input 18 Low to High"},                               // 0x82
    {19, "Digital Input 19 Low to High"},                               // 0x83
    {19, "Digital Input 20 Low to High"},                               // 0x84
    {19, "Digital Input 21 Low to High"},                               // 0x85
    {19, "Digital Input 22 Low to High"},                               // 0x86
    {19, "Digital Input 23 Low to High"},                               // 0x87
    {19, "Digital Input 24 Low to High"},                               // 0x88
    {19, "Digital Input 25 Low to High"},                               // 0x89
    {19, "Digital Input 26 Low to High"},                               // 0x8A
    {19, "Digital Input 27 Low to High"},                               // 0x8B
    {19, "Digital Input 28 Low to High"},                               // 0x8C
    {19, "Digital Input 29 Low to High"},                               // 0x8D
    {19, "Digital Input 30 Low to High"},                               // 0x8E
    {19, "Digital Input 31 Low to High"},                               // 0x8F
    {19, "Digital Input 0 High to Low"},                                // 0x90
    {19, "Digital Input 1 High to Low"},                                // 0x91
    {19, "Digital Input 2 High to Low"},                                // 0x92
    {19, "Digital Input 3 High to Low"},                                // 0x93
    {19, "Digital Input 4 High to Low"},                                // 0x94
    {19, "Digital Input 5 High to Low"},                                // 0x95
    {19, "Digital Input 6 High to Low"},                                // 0x96
    {19, "Digital Input 7 High to Low"},                                // 0x97
    {19, "Digital Input 8 High to Low"},                                // 0x98
    {19, "Digital Input 9 High to Low"},                                // 0x99
    {19, "Digital Input 10 High to Low"},                               // 0x9A
    {19, "Digital Input 11 High to Low"},                               // 0x9B
    {19, "Digital Input 12 High to Low"},                               // 0x9C
    {19, "Digital Input 13 High to Low"},                               // 0x9D
    {19, "Digital Input 14 High to Low"},                               // 0x9E
    {19, "Digital Input 15 High to Low"},                               // 0x9F
    {19, "Digital Input 16 High to Low"},                               // 0xA0
    {19, "Digital Input 17 High to Low"},                               // 0xA1
    {19, "Digital Input 18 High to Low"},                               // 0xA2
    {19, "Digital Input 19 High to Low"},                               // 0xA3
    {19, "Digital Input 20 High to Low"},                               // 0xA4
    {19, "Digital Input 21 High to Low"},                               // 0xA5
    {19, "Digital Input 22 High to Low"},                               // 0xA6
    {19, "Digital Input 23 High to Low"},                               // 0xA7
    {19, "Digital Input 24 High to Low"},                               // 0xA8
    {19, "Digital Input 25 High to Low"},                               // 0xA9
    {19, "Digital Input 26 High to Low"},                               // 0xAA
    {19, "Digital Input 27 High to Low"},                               // 0xAB
    {19, "Digital Input 28 High to Low"},                               // 0xAC
    {19, "Digital Input 29 High to Low"},                               // 0xAD
    {19, "Digital Input 30 High to Low"},                               // 0xAE
    {19, "Digital Input 31 High to Low"},                               // 0xAF
    {19, "Digital Output 0 Switched On"},                               // 0xB0
    {19, "Digital Output 1 Switched On"},                               // 0xB1
    {19, "Digital Output 2 Switched On"},                               // 0xB2
    {19, "Digital Output 3 Switched On"},                               // 0xB3
    {19, "Digital Output 4 Switched On"},                               // 0xB4
    {19, "Digital Output 5 Switched On"},                               // 0xB5
    {19, "Digital Output 6 Switched On"},                               // 0xB6
    {19, "Digital Output 7 Switched On"},                               // 0xB7
    {19, "Digital Output 8 Switched On"},                               // 0xB8
    {19, "Digital Output 9 Switched On"},                               // 0xB9
    {19, "Digital Output 10 Switched On"},                              // 0xBA
    {19, "Digital Output 11 Switched On"},                              // 0xBB
    {19, "Digital Output 12 Switched On"},                              // 0xBC
    {19, "Digital Output 13 Switched On"},                              // 0xBD
    {19, "Digital Output 14 Switched On"},                              // 0xBE
    {19, "Digital Output 15 Switched On"},                              // 0xBF
    {19, "Digital Output 0 Switched Off"},                              // 0xC0
    {19, "Digital Output 1 Switched Off"},                              // 0xC1
    {19, "Digital Output 2 Switched Off"},                              // 0xC2
    {19, "Digital Output 3 Switched Off"},                              // 0xC3
    {19, "Digital Output 4 Switched Off"},                              // 0xC4
    {19, "Digital Output 5 Switched Off"},                              // 0xC5
    {19, "Digital Output 6 Switched Off"},                              // 0xC6
    {19, "Digital Output 7 Switched Off"},                              // 0xC7
    {19, "Digital Output 8 Switched Off"},                              // 0xC8
    {19, "Digital Output 9 Switched Off"},                              // 0xC9
    {19, "Digital Output 10 Switched Off"},                             // 0xCA
    {19, "Digital Output 11 Switched Off"},                             // 0xCB
    {19, "Digital Output 12 Switched Off"},                             // 0xCC
    {19, "Digital Output 13 Switched Off"},                             // 0xCD
    {19, "Digital Output 14 Switched Off"},                             // 0xCE
    {19, "Digital Output 15 Switched Off"},                             // 0xCF
    {19, "Analogue Input 0 Above Upper Threshold Detected"},            // 0xD0
    {19, "Analogue Input 1 Above Upper Threshold Detected"},            // 0xD1
    {19, "Analogue Input 2 Above Upper Threshold Detected"},            // 0xD2
    {19, "Analogue Input 3 Above Upper Threshold Detected"},            // 0xD3
    {19, "Analogue Input 4 Above Upper Threshold Detected"},            // 0xD4
    {19, "Analogue Input 5 Above Upper Threshold Detected"},            // 0xD5
    {19, "Analogue Input 6 Above Upper Threshold Detected"},            // 0xD6
    {19, "Analogue Input 7 Above Upper Threshold Detected"},            // 0xD7
    {23, "Analogue Input 0 Restored after exceeding Upper Threshold"},  // 0xD8
    {23, "Analogue Input 1 Restored after exceeding Upper Threshold"},  // 0xD9
    {23, "Analogue Input 2 Restored after exceeding Upper Threshold"},  // 0xDA
    {23, "Analogue Input 3 Restored after exceeding Upper Threshold"},  // 0xDB
    {23, "Analogue Input 4 Restored after exceeding Upper Threshold"},  // 0xDC
    {23, "Analogue Input 5 Restored after exceeding Upper Threshold"},  // 0xDD
    {23, "Analogue Input 6 Restored after exceeding Upper Threshold"},  // 0xDE
    {23, "Analogue Input 7 Restored after exceeding Upper Threshold"},  // 0xDF
    {19, "Analogue Input 0 Below Lower Threshold Detected"},            // 0xE0
    {19, "Analogue Input 1 Below Lower Threshold Detected"},            // 0xE1
    {19, "Analogue Input 2 Below Lower Threshold Detected"},            // 0xE2
    {19, "Analogue Input 3 Below Lower Threshold Detected"},            // 0xE3
    {19, "Analogue Input 4 Below Lower Threshold Detected"},            // 0xE4
    {19, "Analogue Input 5 Below Lower Threshold Detected"},            // 0xE5
    {19, "Analogue Input 6 Below Lower Threshold Detected"},            // 0xE6
    {19, "Analogue Input 7 Below Lower Threshold Detected"},            // 0xE7
    {23, "Analogue Input 0 Restored after exceeding Lower Threshold"},  // 0xE8
    {23, "Analogue Input 1 Restored after exceeding Lower Threshold"},  // 0xE9
    {23, "Analogue Input 2 Restored after exceeding Lower Threshold"},  // 0xEA
    {23, "Analogue Input 3 Restored after exceeding Lower Threshold"},  // 0xEB
    {23, "Analogue Input 4 Restored after exceeding Lower Threshold"},  // 0xEC
    {23, "Analogue Input 5 Restored after exceeding Lower Threshold"},  // 0xED
    {23, "Analogue Input 6 Restored after exceeding Lower Threshold"},  // 0xEE
    {23, "Analogue Input 7 Restored after exceeding Lower Threshold"},  // 0xEF
    {-1, "Received Message Communications Port 0"},                     // 0xF0
    {-1, "Received Message Communications Port 1"},                     // 0xF1
    {-1, "Received Message Communications Port 2"},                     // 0xF2
    {-1, "Received Message Communications Port 3"},                     // 0xF3
    {-1, "Received Message Communications Port 4"},                     // 0xF4
    {-1, "Received Message Communications Port 5"},                     // 0xF5
    {-1, "Received Message Communications Port 6"},                     // 0xF6
    {-1, "Received Message Communications Port 7"},                     // 0xF7
    {-1, "Received Message Communications Port 8"},                     // 0xF8
    {-1, "Received Message Communications Port 9"},                     // 0xF9
    {-1, "Received Message Communications Port 10"},                    // 0xFA
    {-1, "Received Message Communications Port 11"},                    // 0xFB
    {-1, "Received Message Communications Port 12"},                    // 0xFC
    {-1, "Received Message Communications Port 13"},                    // 0xFD
    {-1, "Received Message Communications Port 14"},                    // 0xFE
    {-1, "Received Message Communications Port 15"},                    // 0xFF
}};

// Gives the whole length of an extended record, counted from the first byte of its code, in one of
// three ways: the fixed length of its row, a rule over a count in the record, or 0xFFFF where
// there is neither. `record` must start at the code, since the offsets in the rules count from
// there. The result may be 0, which a caller has to treat as a stop, as ReadsOn does: adding 0
// would leave the walk standing on the same record for ever.
std::uint16_t ExtRecordLength(std::uint16_t code, std::span<const std::uint8_t> record) {
  // Only the low byte chooses the row, and it cannot pass 255, so the 256 rows need no range
  // check. The high byte is dropped without a look: 0xE004 would get the answer of row 0x04, so
  // the caller must already know that the code is an extended one.
  const unsigned c = code & 0xFFu;
  // Kept as a signed int so that the -1 marker can still be told from a real length; cast to 16
  // bits first, it would be 65535 and the test below would not match.
  const int fixed = ExtTable[c].recordLength;
  // Rows with a fixed length, and the unused rows with 0, are answered without touching the
  // record, so for them `record` may even be empty. Code 0x0C gives 502 and code 0x0F gives 0
  // here.
  if (fixed != -1) {
    return static_cast<std::uint16_t>(fixed);
  }
  // From here on the row holds -1 and the length depends on the record's content. ReadsOn hands
  // over just the first info.ruleReach bytes, not the whole record, so a rule that looks further
  // in needs a longer reach there too.
  const LeBytes r(record);
  // Sums and products wrap at 16 bits.
  const auto wrap = [](unsigned v) { return static_cast<std::uint16_t>(v & 0xFFFFu); };
  // Each rule is a fixed part plus a count times the size of one item. The sums are done in
  // unsigned int and cut to 16 bits only at the end; the largest, 7 * 65535 + 21 = 458766, fits
  // easily before the cut. A new rule here needs a matching entry in ExtRecordLengthNeeds.
  switch (c) {
    // The 16-bit count at offset 19 is the number of bytes after the first 21, so a count of 10
    // gives 31. Counts from 65515 up wrap: 65515 gives 0, and 65520 gives 5, which is shorter than
    // the fixed part itself.
    case 0x04:
      return wrap(r.U16Or0(19) + 21u);
    // A one-byte count at offset 21, the last byte of the fixed part. The length runs from 22 for
    // a count of 0 to 277 for 255, so this rule cannot wrap.
    case 0x15:
      return wrap(r.U8Or0(21) + 22u);
    // The same shape as 0x15 with the count four bytes later, at offset 25: a count of 0 gives 26
    // and 255 gives 281.
    case 0x16:
      return wrap(r.U8Or0(25) + 26u);
    // The 16-bit count at offset 19 is of items of seven bytes, so 3 items give 7 * 3 + 21 = 42.
    // The largest count that does not wrap is 9359, which gives 65534; 9360 comes out as 5.
    case 0x2F:
      return wrap(7u * r.U16Or0(19) + 21u);
    // Two one-byte counts, at offsets 15 and 16, share one item size of four bytes. Counts of 2
    // and 3 give 4 * 5 + 17 = 37, and two counts of 255 give 2057, so there is no wrap.
    case 0x38:
      return wrap(4u * (r.U8Or0(15) + r.U8Or0(16)) + 17u);
    // These six codes share one rule: the count at offset 15 is of two-byte items after a fixed
    // part of 16 bytes. A count of 8 gives 32 and 255 gives 526. Code 0x45 is left out of the run
    // because its items are half the size.
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x47:
      return wrap(2u * r.U8Or0(15) + 16u);
    // The count stands at offset 15 as for its neighbours, but here it adds one byte per item: 8
    // gives 24, not 32. Moving this label into the group above would make the walk overshoot the
    // next record whenever the count is not 0.
    case 0x45:
      return wrap(r.U8Or0(15) + 16u);
    // Two-byte items again, but with the count at offset 19 and a fixed part of 20 bytes: a count
    // of 4 gives 28, and 255 gives 530.
    case 0x62:
    case 0x65:
      return wrap(2u * r.U8Or0(19) + 20u);
    default:
      // Reached by the codes from 0xF0 up, handled as a range below, and by the rows that hold -1
      // but have no rule: 0x60, 0x61, 0x63, 0x64 and 0x66.
      break;
  }
  // All sixteen rows from 0xF0 to 0xFF hold -1 and share this rule: a 16-bit count of bytes at
  // offset 20, after which the data begins. A count of 100 gives 122. From 65514 up the sum wraps,
  // and 65514 itself gives 0. No upper bound is needed, as the mask above keeps the value within
  // 0xFF.
  if (c >= 0xF0) {
    return wrap(r.U16Or0(20) + 22u);
  }
  // A variable length with no rule: the -1 marker read as unsigned.
  return 0xFFFF;
}

// Tells how many bytes from the record's start must be at hand before ExtRecordLength can apply
// its rule: one past the last byte that the rule reads. It is not the record's length, only the
// least needed to learn it. For each rule it equals the length with a count of 0, as the count is
// the last thing in the fixed part. The two functions must be changed together, or a length could
// be worked out from bytes that have not been read yet.
std::size_t ExtRecordLengthNeeds(std::uint16_t code) {
  // The same mask as in ExtRecordLength, so that both functions settle on the same row for a code.
  const unsigned c = code & 0xFFu;
  // A fixed or unused row is answered from the table alone, so no byte of the record is needed.
  // The 0 returned here therefore says nothing about whether the code is in use: 0x00, with a
  // length of 15, and 0x0F, with 0, both give it.
  if (ExtTable[c].recordLength != -1) {
    return 0;
  }
  switch (c) {
    // Both rules read a 16-bit count at offset 19, which takes up bytes 19 and 20, hence 21. Their
    // item sizes of one and seven bytes do not matter here, only where the count ends.
    case 0x04:
    case 0x2F:
      return 21;
    // The count is the single byte at offset 21, so 22 bytes reach it.
    case 0x15:
      return 22;
    // The count is the single byte at offset 25, so this is the longest reach of all the rules.
    case 0x16:
      return 26;
    // Two counts are read, at offsets 15 and 16; the reach has to cover the second one, so it is
    // 17 and not 16.
    case 0x38:
      return 17;
    // 0x45 can stand with the others here, unlike in ExtRecordLength: its items are smaller, but
    // its count is the same byte at offset 15.
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x45:
    case 0x47:
      return 16;
    // One count byte at offset 19 for both codes, so 20 bytes are enough.
    case 0x62:
    case 0x65:
      return 20;
    default:
      break;
  }
  // The codes from 0xF0 up read a 16-bit count in bytes 20 and 21, hence 22. The 0 is for the rows
  // that hold -1 without a rule: ExtRecordLength gives 0xFFFF for them whatever the record holds,
  // so there is nothing to wait for.
  return c >= 0xF0 ? 22 : 0;
}

// Gives a record length from the code alone; no byte of the record is read, so it can be called
// before anything past the code is at hand. A result of 0 means that this function has no length
// for the code, and it must not be used as a step forward.
std::uint16_t TkRecordLength(std::uint16_t code) {
  // The high byte is ignored here as well, so the caller must have settled which family the code
  // belongs to. The low byte is used whole, not halved as for a TkTable row, and odd values such
  // as 0x21 have lengths of their own.
  const unsigned c = code & 0xFFu;
  // These lengths follow no formula, so each is listed: 0x21 and 0x23 share 19, while 0x24 between
  // them takes 25. The low bytes 0x00 to 0x14 of the codes beside TkTable's rows are not among
  // them and give 0, so having a name there does not mean having a length here.
  switch (c) {
    case 0x20:
      return 16;
    case 0x21:
      return 19;
    case 0x22:
      return 15;
    case 0x23:
      return 19;
    case 0x24:
      return 25;
    case 0x25:
      return 17;
    case 0x26:
      return 20;
    // Listed by itself because it lies outside the range tested below, although the length is the
    // same 16.
    case 0xFE:
      return 16;
    default:
      break;
  }
  // Both ends of the range belong to it: 0x7F and 0xF1 give 16, while 0x7E and 0xF2 give 0. What
  // is left over, namely 0x00 to 0x1F, 0x27 to 0x7E, 0xF2 to 0xFD and 0xFF, gives 0 too.
  return (c >= 0x7F && c <= 0xF1) ? 16 : 0;
}

}  // namespace trel
