// SPDX-License-Identifier: MIT
// The verifier's walk over a data file, record by record, shared by the
// verifier, the structured export and the archive listing, so that all of
// them judge a file alike.
//
// The walk keeps the observable behaviour of a reader with one 4096-byte
// buffer that, once per record, tops the buffer up from the file (4096 minus
// what it holds), takes out every block-length word that is then wholly
// buffered, and measures the record at the front. A faulty word is therefore
// met in the cycle in which its last byte is read, with the record offset of
// that cycle. It does not hold such a buffer: it keeps that buffer's counts
// (where its end stands in the file, how many bytes it holds) and walks the
// records in place in a large read-ahead of the file, copying only a record
// that a block-length word splits.
//
// Where that reader would have read past what it holds:
// - a record whose code, or the bytes its length rule reads, are not all
//   buffered ends the walk well, like a record that runs past the data;
// - a record that runs into a block-length word of which only a part is
//   buffered (the rest still in the file) also runs past the buffered data
//   and ends the walk well; the word is never read as record data.
// A word cut off by the end of the file is record data.
//
// A buffer that holds nothing but block-length words (a run of words of 0)
// is topped up again before the walk goes on, so the walk reads on to the
// file's end rather than ending well with file bytes unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/datafile/byte_reader.h"
#include "core/datafile/format.h"
#include "core/datafile/io.h"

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

// Where a record stands in its file, enough to read it again on its own
// (see ReadRecordBytes).
struct RecordLocation {
  std::uint64_t filePos = 0;  // file offset of the record's first byte
  std::uint64_t offset = 0;   // its record offset
  // Record-stream bytes from its first byte to the next block-length word;
  // kNoWord when no further word stands in the file.
  std::uint32_t toWord = 0;
  static constexpr std::uint32_t kNoWord = 0xFFFFFFFFu;
};

struct WalkStep {
  WalkEvent event = WalkEvent::End;
  // Record, bad codes, End: the record offset of the record; block errors:
  // the record offset of the cycle in which the word was met.
  std::uint64_t offset = 0;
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
  // Record, bad codes and End with pastData: where the record stands.
  std::uint64_t filePos = 0;
  std::uint32_t toWord = RecordLocation::kNoWord;

  [[nodiscard]] RecordLocation location() const { return {filePos, offset, toWord}; }
};

// What a walk that stopped says, written once for every reader: the
// verifier adds it as a memo line (indented by two blanks) or shows it in a
// message box; the export puts it in its note; the archive shows it.
struct StopText {
  enum class Form : std::uint8_t { Line, Box, Silent };
  Form form = Form::Silent;
  std::string text;  // without the indent; a box's text may hold "\r\n"
};
// For every event but Record and End.
StopText DescribeStop(const WalkStep& step);

// What a walk saw of the records it walked on (fillers left out).
struct RecordTally {
  std::uint64_t records = 0;
  std::optional<std::uint32_t> firstTime;  // earliest timestamp
  std::optional<std::uint32_t> lastTime;   // latest timestamp
  std::uint64_t duress = 0;                // duress receipt numbers
};

// Where a walk stands between two records: all that decides how it goes on
// (its record offset aside), so two walks of one file that stand alike go
// on alike.
struct WalkState {
  std::uint64_t start = 0;  // the next record's first byte (or a word before it)
  std::uint64_t end = 0;    // up to where the buffer has read
  std::uint64_t word = 0;   // the next word the buffer has not taken out
  std::uint64_t next = 0;   // the first word at or after start
  std::int64_t fill = 0;    // bytes the buffer holds from start on
  bool fileEnded = false;
  bool chainEnded = false;
  bool operator==(const WalkState&) const = default;
};

class RecordWalker {
 public:
  static constexpr std::size_t kWindow = 4096;

  // Fillers are walked one cycle each like any record; they are reported as
  // records only when `withFillers` is set. The walk takes its first
  // block-length word at `firstWord`, after the header; a walk that guesses
  // where words and records stand in a part of a file takes it where it
  // guesses one, and its first record at `firstRecord` in that word's block
  // (0: right after the word).
  explicit RecordWalker(InputFile& file, bool withFillers = false,
                        std::uint64_t firstWord = kHeaderSize, std::uint64_t firstRecord = 0);

  // The next event; its details in step(). After any event but Record the
  // walk is over and further calls return End.
  WalkEvent Next();
  // Walks on past every record to the walk's end or first stop, and gives
  // that event (never Record); for readers that want the verdict, and,
  // when `tally` is given, counts and times of the records.
  WalkEvent SkipRecords(RecordTally* tally = nullptr);
  // As SkipRecords, but pauses after the first record other than a filler
  // that ends at or past file offset `at`: gives Record then, and the walk
  // goes on at the next call.
  WalkEvent SkipRecordsTo(std::uint64_t at, RecordTally* tally);
  // Stands this walk, not yet begun, where another walk of the same file
  // stood between two records (its State(), Offset() and HeldDigest()), so
  // that it goes on as that walk went on. False, and the walk is over,
  // where the file no longer holds the bytes that walk had buffered, or
  // holds others there (it changed): the words among them would lead this
  // walk elsewhere than its state says.
  bool Resume(const WalkState& state, std::uint64_t offset, std::uint64_t heldDigest);
  [[nodiscard]] const WalkStep& step() const { return step_; }
  [[nodiscard]] WalkState State() const;
  // A digest of the bytes the walk holds from State().start to .end: all it
  // reads again of the file as it goes on. Two walks that stand alike and
  // hold alike go on alike over what the file holds further on.
  [[nodiscard]] std::uint64_t HeldDigest() const;
  // The record offset the walk stands at.
  [[nodiscard]] std::uint64_t Offset() const { return offset_; }
  // The bytes of memory its read-ahead of the file takes: within a bound
  // whatever the file holds.
  [[nodiscard]] std::size_t HeldRoom() const { return window_.Room(); }

 private:
  // The file's bytes from a given offset on, read ahead in large pieces.
  class Window {
   public:
    explicit Window(InputFile& file) : file_(file) {}
    void Start(std::uint64_t at);
    // Makes [at, at + n) held, keeping what is held from `keep` on (keep <=
    // at); returns how many of those bytes the file has (fewer at its end).
    std::size_t Ensure(std::uint64_t keep, std::uint64_t at, std::size_t n);
    [[nodiscard]] const std::uint8_t* At(std::uint64_t at) const {
      return buffer_.get() + (at - base_);
    }
    [[nodiscard]] std::uint32_t Le32At(std::uint64_t at) const;
    // Takes the held bytes [from, to) out: those from `keep` on before them
    // move up by their length, so that offsets from `to` on stay the file's.
    void Cut(std::uint64_t keep, std::uint64_t from, std::uint64_t to);
    // The file offsets from and up to which bytes are held.
    [[nodiscard]] std::uint64_t Base() const { return base_; }
    [[nodiscard]] std::size_t Room() const { return size_; }
    [[nodiscard]] std::uint64_t HeldEnd() const { return base_ + end_; }

   private:
    std::size_t Refill(std::uint64_t keep, std::uint64_t need);
    InputFile& file_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t size_ = 0;
    std::uint64_t base_ = 0;  // file offset of buffer_[0]
    std::size_t end_ = 0;     // bytes held
    bool eof_ = false;
  };

  template <bool kSteps>
  WalkEvent Walk();
  // Walks on record by record in the common case; see record_walk.cpp.
  enum class RunEnd : std::uint8_t { MeasureHere, TopUpFirst, Paused };
  template <bool kTally, bool kPause>
  RunEnd RunInPlace();
  // Sets the step's offset and place to the current record's.
  void MarkPosition();
  void Tally(LeBytes record, std::size_t codeSize, bool duress);
  bool Start();
  WalkEvent Stop(WalkEvent event);
  WalkEvent Pause();
  WalkEvent EndWell(bool pastData, std::size_t held);
  // Tops the buffer up and takes out the words it then holds whole; false
  // at a faulty word.
  bool TopUp();
  // Record-stream bytes from the current record on, up to `n` (n <= held).
  LeBytes Gather(std::size_t n);
  // Moves the record start on by n record-stream bytes, past the words
  // among them.
  void AdvanceAcrossWords(std::size_t n);
  // Takes a walked record of `length` (`extent` with its duress receipt
  // number) off the buffer; `contiguous` bytes stood before the next word.
  void Consume(std::uint32_t length, std::size_t extent, std::size_t contiguous);
  void SkipWordsAtStart();
  // Takes the run of words of 0 [from, to) out of what is held.
  void DropWords(std::uint64_t from, std::uint64_t to);
  // Where the walk's place `at` stands in the file, before the runs taken out.
  std::uint64_t FilePos(std::uint64_t at);
  [[nodiscard]] bool WordAhead() const { return nextWord_ < word_; }

  Window window_;
  WalkStep step_;
  std::vector<std::uint8_t> scratch_;
  const CodeInfo* codes_;
  RecordTally* tally_ = nullptr;
  std::uint64_t start_ = 0;     // file offset of the current record's first byte
  std::uint64_t end_ = 0;       // file offset up to which the buffer has read
  std::int64_t fill_ = 0;       // bytes the buffer holds from start_ on
  std::uint64_t word_ = 0;      // the next word the buffer has not taken out
  std::uint64_t nextWord_ = 0;  // the first word at or after start_
  bool chainEnded_ = false;     // word_ lies past the end of the file
  bool fileEnded_ = false;      // a top-up got fewer bytes than it asked for
  bool withFillers_ = false;
  bool started_ = false;
  bool over_ = false;
  std::uint64_t offset_ = 0;  // 64 bits: files over 4 GiB
  std::uint64_t firstWord_;
  std::uint64_t firstRecord_;
  std::uint64_t pauseAt_ = UINT64_MAX;  // see SkipRecordsTo
  // Runs of words of 0 taken out behind the current record's start (in
  // the walk's places, which lie that much past the file's before them).
  struct Cut {
    std::uint64_t end = 0;
    std::uint64_t size = 0;
  };
  std::vector<Cut> cuts_;
};

// The record-stream bytes of the record at `at`, block-length words taken
// out: its first `count` bytes, fewer where the file ends. For reading one
// record again after a walk has found it.
std::size_t ReadRecordBytes(InputFile& file, const RecordLocation& at, std::size_t count,
                            std::vector<std::uint8_t>& out);

}  // namespace trel
