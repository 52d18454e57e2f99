// SPDX-License-Identifier: MIT
#include "reference/reference_walk.h"

#include <cstring>

#include "core/datafile/io.h"
#include "core/datafile/tables.h"

namespace trel::reference {
namespace {

// Walks a data file through one buffer and returns the event lines, the verdict and the offset and
// code of each record passed. Each round tops the buffer up, cuts out the block-length words
// within reach, derives the length of the front record from its code and moves the rest down. The
// fill level and the place of the next word carry over between rounds, so both must be corrected
// whenever bytes leave the buffer. The verdict becomes 0 only through good(); the other returns
// leave it at 2.
constexpr std::int64_t kBuffer = 4096;

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// How far into the record each length rule reads (one past the last byte).
std::int64_t RuleReach(unsigned low) {
  switch (low) {
    case 0x04:
    case 0x2F:
      return 21;
    case 0x15:
      return 22;
    case 0x16:
      return 26;
    case 0x38:
      return 17;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x45:
    case 0x47:
      return 16;
    case 0x62:
    case 0x65:
      return 20;
    default:
      // A reach of 0 never exceeds the data held, so these codes go straight to ExtRecordLength.
      return low >= 0xF0 ? 22 : 0;
  }
}

std::string Hex(unsigned v, int digits) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s;
  for (int i = digits - 1; i >= 0; --i) {
    s.push_back(kDigits[(v >> (4 * i)) & 0xF]);
  }
  return s;
}

}  // namespace

ReferenceOutcome ReferenceVerify(std::span<const std::uint8_t> file, const std::string& path) {
  ReferenceOutcome out;
  auto good = [&] {
    out.events.push_back("  File Verified ok - took 0 seconds");
    out.verdict = 0;
    return out;
  };
  out.events.push_back("Verify data from " + path);
  // The first block length sits at 268 and the records start at 272; a file of exactly 272 bytes
  // passes as one without records.
  if (file.size() < 272) {
    out.events.push_back("  Error: No log data in file");
    return out;
  }
  const std::uint32_t first = Le32(file.data() + 268);
  if (first > 4096) {
    out.events.push_back("  BlockError (header)Block larger than buffer (" + std::to_string(first) +
                         ")");
    return out;
  }
  MemoryInputFile input(file);
  input.Seek(272);

  std::uint8_t buf[kBuffer] = {};
  std::int64_t fill = 0;
  // Index in buf of the next block-length word, counted from the front record; it may lie beyond
  // fill.
  std::int64_t wordPos = first;
  // Counts record bytes only: neither block-length words nor duress numbers are in it.
  std::uint32_t offset = 0;
  bool fileEnded = false;
  for (;;) {
    // A buffer of nothing but words is topped up again: the walk reads on.
    // So is one from which a word of 0 was taken out: such words take no
    // room in the buffer.
    bool tookZero = false;
    do {
      tookZero = false;
      const std::int64_t want = kBuffer - fill;
      const auto got = static_cast<std::int64_t>(
          input.Read(std::span<std::uint8_t>(buf + fill, static_cast<std::size_t>(want))));
      fill += got;
      if (got < want) {
        fileEnded = true;
      }
      while (fill >= wordPos + 4) {
        if (wordPos < 0) {
          out.readOutside = true;
          return out;
        }
        const std::uint32_t length = Le32(buf + wordPos);
        if (length > 4096) {
          out.events.push_back("box: BlockError\r\nBlock larger than buffer ([" +
                               std::to_string(offset) + "]:" + std::to_string(length) + ")");
          return out;
        }
        // With fill 4096, wordPos 100 and a length of 200, this leaves fill 4092 and wordPos 300,
        // where the next word now stands.
        std::memmove(buf + wordPos, buf + wordPos + 4,
                     static_cast<std::size_t>(fill - wordPos - 4));
        fill -= 4;
        wordPos += length;
        tookZero = tookZero || length == 0;
      }
    } while ((fill == 0 || tookZero) && !fileEnded);
    // A word only partly buffered while the file goes on is not data.
    const std::int64_t dataEnd = (!fileEnded && wordPos < fill) ? wordPos : fill;
    if (dataEnd < 1) {
      return good();
    }
    std::uint16_t code = buf[0];
    if (buf[0] >= 0xE0) {
      if (dataEnd < 2) {
        return good();
      }
      code = static_cast<std::uint16_t>(buf[0] * 256 + buf[1]);
    }
    const unsigned low = code & 0xFFu;
    const unsigned index = low >> 1;
    std::int64_t p = 0;
    bool duress = false;
    if (code == 0) {
      p = 1;
    } else if (code >= 0x80 && code <= 0xAB) {
      p = 21;
    } else if (code >= 0xE000 && code <= 0xE0FF) {
      // The lowest bit of the code is the duress flag, so two codes share a row: 0xE006 and 0xE007
      // both use row 3.
      if (index > 52) {
        out.events.push_back("  Bad code detected");
        return out;
      }
      // 22 covers the two code bytes, the timestamp and the 16 bytes after it.
      p = 22 + EventTable[index].payloadLength;
      duress = (low & 1u) != 0;
    } else if (code >= 0xE100 && code <= 0xE1FF) {
      out.events.push_back("  Bad code detected - Code=$" + Hex(code, 4));
      return out;
    } else if (code >= 0xE200 && code <= 0xE21F) {
      if (index > 10) {
        out.events.push_back("  Bad code detected");
        return out;
      }
      p = 22 + TkTable[index].payloadLength;
      duress = (low & 1u) != 0;
    } else if (code >= 0xE220 && code <= 0xE2FF) {
      p = TkRecordLength(code);
      if (p == 0) {
        return out;
      }
    } else if (code >= 0xE300 && code <= 0xE3FF) {
      // The length depends on bytes inside the record, so they must be held first: 0xE316 needs
      // 26, and with 25 the walk ends as good.
      if (RuleReach(low) > dataEnd) {
        return good();
      }
      p = ExtRecordLength(code,
                          std::span<const std::uint8_t>(buf, static_cast<std::size_t>(dataEnd)));
      if (p == 0) {
        out.events.push_back("  Bad code detected - $e3" + Hex(low, 2));
        return out;
      }
    } else if (code >= 0xE400 && code <= 0xE9FF) {
      p = 20;
    } else {
      out.events.push_back("  Bad code detected");
      return out;
    }
    // A record cut short by the end of the data is no error. The duress number has to fit too,
    // though p leaves it out.
    if (p + (duress ? 4 : 0) > dataEnd) {
      return good();
    }
    if (duress) {
      // The number fills bytes 22 to 25. Once it is cut out, the record is p bytes long again, and
      // the next word, lying behind it, moves down by 4 as well.
      std::memmove(buf + 22, buf + 26, static_cast<std::size_t>(fill - 26));
      fill -= 4;
      wordPos -= 4;
    }
    // Noted before offset moves on, so it is the start of this record.
    out.records.emplace_back(offset, code);
    offset += static_cast<std::uint32_t>(p);
    if (p < fill) {
      std::memmove(buf, buf + p, static_cast<std::size_t>(fill - p));
    }
    wordPos -= p;
    fill -= p;
    if (fill <= 0) {
      return good();
    }
  }
}

}  // namespace trel::reference
