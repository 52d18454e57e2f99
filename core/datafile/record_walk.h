// The verifier's walk over a data file, record by record, shared by the
// verifier and the structured export so that both judge a file alike.
//
// The walk keeps the observable behaviour of a reader with one 4096-byte
// buffer that, once per record, tops the buffer up from the file (4096 minus
// what it holds), takes out every block-length word that is then wholly
// buffered, and measures the record at the front. A faulty word is therefore
// met in the cycle in which its last byte is read, with the record offset of
// that cycle. Instead of moving the rest of the buffer to the front after
// every record, it keeps a read position into a larger array and compacts
// only when it tops up near the array's end: constant work per record. A run
// of fillers is walked at once where that reads exactly as one cycle per
// filler would.
//
// Where that reader would have read past what it holds:
// - a record whose code, or the bytes its length rule reads, are not all
//   buffered ends the walk well, like a record that runs past the data;
// - a record that runs into a block-length word of which only a part is
//   buffered (the rest still in the file) also runs past the buffered data
//   and ends the walk well; the word is never read as record data.
// A word cut off by the end of the file is record data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/datafile/byte_reader.h"
#include "core/datafile/format.h"
#include "core/datafile/io.h"
#include "core/datafile/read_ahead.h"

namespace trel {

enum class WalkEvent : std::uint8_t {
  Record,            // a record was walked
  End,               // the walk ended well
  NoLogData,         // the file ends before its first block-length word
  HeaderBlockError,  // the first block-length word is above 4096
  BlockError,        // a later block-length word is above 4096
  BadCode,           // an event or TK index without a row, or a code of no family
  BadE1Code,         // a code from 0xE100 to 0xE1FF
  BadExtCode,        // an extended code whose length is 0
  TkNoLength,        // a computed-form TK code whose length is 0
};

struct WalkStep {
  WalkEvent event = WalkEvent::End;
  // Record, bad codes, End: the record offset of the record; block errors:
  // the record offset of the cycle in which the word was met.
  std::uint32_t offset = 0;
  std::uint16_t code = 0;
  bool codeKnown = false;
  // Record: the record's length, without a duress receipt number.
  // Block errors: the word's value.
  std::uint32_t length = 0;
  std::optional<std::uint32_t> duress;
  // Record: its bytes from the first code byte on, the duress receipt number
  // still in place. End: the buffered bytes of a record that ran past the
  // data (empty when the data simply ran out). Valid until the next Next().
  LeBytes bytes;
  // End: a record was begun but runs past the buffered data.
  bool pastData = false;
};

class RecordWalker {
 public:
  static constexpr std::size_t kWindow = 4096;

  // Fillers are walked one cycle each like any record; they are reported as
  // records only when `withFillers` is set.
  explicit RecordWalker(InputFile& file, bool withFillers = false);

  // The next event; its details in step(). After any event but Record the
  // walk is over and further calls return End.
  WalkEvent Next();
  [[nodiscard]] const WalkStep& step() const { return step_; }

 private:
  bool Start();
  // Tops the window up to kWindow bytes (4096 minus what it holds),
  // block-length words taken out as they complete; false at a faulty word.
  bool TopUp();
  bool TopUpSlowly(std::size_t want);
  // How many of the fillers at the front can be walked at once: while the
  // bytes that refill them are plain record data, one top-up after k fillers
  // reads exactly what k cycles of one filler each would.
  [[nodiscard]] std::size_t FillerRun() const;
  WalkEvent Stop(WalkEvent event);
  WalkEvent EndWell(bool pastData);

  static constexpr std::size_t kArray = 16 * kWindow;

  ReadAhead input_;
  std::vector<std::uint8_t> buffer_;
  WalkStep step_;
  std::size_t start_ = 0;  // the current record's first byte in buffer_
  std::size_t held_ = 0;   // record-stream bytes held from start_ on
  std::uint8_t word_[4] = {};
  std::size_t wordHeld_ = 0;  // bytes of a block-length word read so far
  std::uint32_t toWord_ = 0;  // record-stream bytes before the next word
  bool fileEnded_ = false;    // a top-up got fewer bytes than it asked for
  bool withFillers_ = false;
  bool started_ = false;
  bool over_ = false;
  std::uint32_t offset_ = 0;
};

}  // namespace trel
