// SPDX-License-Identifier: MIT
// Small builders for data files and records, and recording sinks, for the
// data-file tests. Independent of the generator tool on purpose: each test
// spells out the bytes it needs.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/datafile/export.h"
#include "core/datafile/io.h"
#include "core/datafile/reporting.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_files.h"

namespace trel::fixture {

using Bytes = std::vector<std::uint8_t>;

inline void PutLe32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

inline Bytes Repeat(const Bytes& part, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// The 268-byte header: unit id, a date-time, reserved zeros.
inline Bytes Header(std::uint32_t unitId = 4711) {
  // Sized up front: growing a 4-byte vector to 268 trips a false
  // -Wstringop-overread in GCC 12 at -O2.
  Bytes out(268, 0);
  for (int i = 0; i < 4; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(unitId >> (8 * i));
  }
  out[4 + 7] = 0x40;  // some date-time; nobody reads it
  return out;
}

// A file with another unit's id in its header.
inline Bytes ForUnit(Bytes file, std::uint32_t unit) {
  for (int i = 0; i < 4; ++i) {
    file[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(unit >> (8 * i));
  }
  return file;
}

// A UTC date and hour as a record timestamp.
inline std::uint32_t Utc(int year, int month, int day, int hour) {
  using namespace std::chrono;
  const sys_days date{std::chrono::year{year} / month / day};
  return static_cast<std::uint32_t>(
      duration_cast<seconds>(date.time_since_epoch() + hours{hour}).count());
}

// Frames a record stream as the download's writer does: a word before every
// `block` data bytes, the last block padded with zeros.
inline Bytes Frame(const Bytes& log, std::uint32_t block = 231) {
  Bytes out = Header();
  for (std::size_t at = 0; at < log.size(); at += block) {
    PutLe32(out, block);
    for (std::size_t i = 0; i < block; ++i) {
      out.push_back(at + i < log.size() ? log[at + i] : 0);
    }
  }
  return out;
}

// A file laid out piece by piece: words and data bytes exactly as given.
class FileBuilder {
 public:
  FileBuilder() : bytes_(Header()) {}
  FileBuilder& Word(std::uint32_t value) {
    PutLe32(bytes_, value);
    return *this;
  }
  FileBuilder& Data(const Bytes& data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  // A block: its word (the data's size) and its data.
  FileBuilder& Block(const Bytes& data) {
    return Word(static_cast<std::uint32_t>(data.size())).Data(data);
  }
  [[nodiscard]] Bytes Build() const { return bytes_; }

 private:
  Bytes bytes_;
};

inline Bytes CodeBytes(std::uint16_t code) {
  if (code >= 0xE000) {
    return {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
  }
  return {static_cast<std::uint8_t>(code)};
}

// A record of `length` bytes in all: code, timestamp, then `fill` bytes.
// The default fill is a bad one-byte code, so a walk that loses its place
// in a record does not go unnoticed.
inline Bytes Rec(std::uint16_t code, std::uint32_t timestamp, std::size_t length,
                 std::uint8_t fill = 0x11) {
  Bytes out = CodeBytes(code);
  PutLe32(out, timestamp);
  if (out.size() < length) {
    out.resize(length, fill);
  }
  return out;
}

// An event or table-form TK record: 22-byte start, the duress receipt
// number when given, then the payload.
inline Bytes EventRec(std::uint16_t code, std::uint32_t timestamp, std::size_t payload,
                      std::optional<std::uint32_t> duress = std::nullopt,
                      std::uint8_t fill = 0x11) {
  Bytes out = Rec(code, timestamp, 22, fill);
  if (duress) {
    PutLe32(out, *duress);
  }
  out.resize(out.size() + payload, fill);
  return out;
}

inline Bytes Status(std::uint8_t code, std::uint32_t timestamp,
                    std::array<std::uint8_t, 4> bytes17to20 = {}) {
  Bytes out = Rec(code, timestamp, 21);
  for (std::size_t i = 0; i < 4; ++i) {
    out[17 + i] = bytes17to20[i];
  }
  return out;
}

// A framed file of old status records at time 0, some 200 KiB of them:
// more than the readers take in one read.
inline Bytes ManyOldStatusRecords() {
  Bytes log;
  while (log.size() < 200 * 1024) {
    const Bytes r = Status(0x80, 0);
    log.insert(log.end(), r.begin(), r.end());
  }
  return Frame(log);
}

// Reads `bytes` in place; every read after the first `reads` throws a
// PlatformError, as a failing disk does part way through a file.
class FailsAfterReads : public InputFile {
 public:
  FailsAfterReads(const Bytes& bytes, int reads) : inner_(bytes), left_(reads) {}
  std::size_t Read(std::span<std::uint8_t> into) override {
    if (left_-- <= 0) {
      throw PlatformError("read error");
    }
    return inner_.Read(into);
  }
  void Seek(std::uint64_t offset) override { inner_.Seek(offset); }

 private:
  MemoryInputFile inner_;
  int left_;
};

// Lines and message boxes in the order they came; "box: " marks a box.
class RecordingSink : public ReaderSink {
 public:
  void AddLine(std::string_view line) override { events.emplace_back(line); }
  void ShowMessage(std::string_view text) override {
    events.push_back("box: " + std::string(text));
  }
  std::vector<std::string> events;
};

class LineRecorder : public LineSink {
 public:
  void AddLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// The clock and the file system of tests/support under the names these
// tests have used: one implementation each.
using FixedClock = test::FakeClock;
using BytesFileSystem = test::MemoryFileSystem;

}  // namespace trel::fixture
