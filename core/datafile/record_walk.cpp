// SPDX-License-Identifier: MIT
#include "core/datafile/record_walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "core/datafile/tables.h"
#include "core/datafile/text_format.h"

namespace trel {
namespace {

constexpr std::size_t kReadAhead = std::size_t{64} * 1024;
// A record is measured from at most this many of its first bytes.
constexpr std::size_t kMeasureReach = 26;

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

// The bytes of 0 from `at` on, at least one (at[0] is 0) and at most
// `limit`; read eight at a time.
std::size_t ZeroRun(const std::uint8_t* at, std::size_t limit) {
  std::size_t run = 1;
  while (run + 8 <= limit) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, at + run, 8);
    if (eight != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return run + static_cast<std::size_t>(std::countr_zero(eight)) / 8;
      }
      break;
    }
    run += 8;
  }
  while (run < limit && at[run] == 0) {
    ++run;
  }
  return run;
}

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

StopText DescribeStop(const WalkStep& step) {
  StopText out;
  out.form = StopText::Form::Line;
  switch (step.event) {
    case WalkEvent::NoLogData:
      out.text = "Error: No log data in file";
      break;
    case WalkEvent::HeaderBlockError:
      out.text = "BlockError (header)Block larger than buffer (";
      AppendDecimal(out.text, step.length);
      out.text += ")";
      break;
    case WalkEvent::BlockError:
      out.form = StopText::Form::Box;
      out.text = "BlockError\r\nBlock larger than buffer ([";
      // The box's own form: its offset counts in 32 bits, as it always did.
      AppendDecimal(out.text, static_cast<std::uint32_t>(step.offset));
      out.text += "]:";
      AppendDecimal(out.text, step.length);
      out.text += ")";
      break;
    case WalkEvent::BadCode:
      out.text = "Bad code detected";
      break;
    case WalkEvent::BadE1Code:
      out.text = "Bad code detected - Code=$";
      AppendHex(out.text, step.code, 4);
      break;
    case WalkEvent::BadExtCode:
      out.text = "Bad code detected - $e3";
      AppendHex(out.text, step.code, 2);
      break;
    case WalkEvent::TkNoLength:
      // The verifier says nothing here; the other readers say this.
      out.form = StopText::Form::Silent;
      out.text = "Bad code detected - no length for $";
      AppendHex(out.text, step.code, 4);
      break;
    case WalkEvent::Record:
    case WalkEvent::End:
      out.form = StopText::Form::Silent;
      break;
  }
  return out;
}

void RecordWalker::Window::Start(std::uint64_t at) {
  file_.Seek(at);
  base_ = at;
  end_ = 0;
  eof_ = false;
}

std::uint32_t RecordWalker::Window::Le32At(std::uint64_t at) const {
  return *LeBytes(std::span<const std::uint8_t>(At(at), 4)).U32(0);
}

std::size_t RecordWalker::Window::Ensure(std::uint64_t keep, std::uint64_t at, std::size_t n) {
  const std::uint64_t need = at + n;
  if (need <= base_ + end_) {
    return n;
  }
  if (!eof_) {
    Refill(keep, need);
  }
  const std::uint64_t held = base_ + end_;
  return held <= at ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, held - at));
}

void RecordWalker::Window::Cut(std::uint64_t keep, std::uint64_t from, std::uint64_t to) {
  // The bytes from `to` on keep their place; those from `keep` to `from`
  // move up to meet them (a record's first bytes at most), and what
  // stood before them is no longer held.
  const auto n = static_cast<std::size_t>(to - from);
  const auto at = static_cast<std::size_t>(keep - base_);
  std::memmove(buffer_.get() + at + n, buffer_.get() + at, static_cast<std::size_t>(from - keep));
}

std::size_t RecordWalker::Window::Refill(std::uint64_t keep, std::uint64_t need) {
  if (keep > base_ && buffer_) {
    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(keep - base_, end_));
    std::memmove(buffer_.get(), buffer_.get() + drop, end_ - drop);
    end_ -= drop;
    base_ += drop;
  }
  const std::size_t want = static_cast<std::size_t>(need - base_);
  if (size_ < std::max(want, kReadAhead)) {
    // Grown without zeroing: only bytes read from the file are ever read.
    const std::size_t size = std::max({want, kReadAhead, size_ * 2});
    std::unique_ptr<std::uint8_t[]> grown = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (end_ > 0) {
      std::memcpy(grown.get(), buffer_.get(), end_);
    }
    buffer_ = std::move(grown);
    size_ = size;
  }
  while (base_ + end_ < need) {
    const std::size_t got = file_.Read(std::span<std::uint8_t>(buffer_.get() + end_, size_ - end_));
    if (got == 0) {
      eof_ = true;
      break;
    }
    end_ += std::min(got, size_ - end_);
  }
  return end_;
}

RecordWalker::RecordWalker(InputFile& file, bool withFillers, std::uint64_t firstWord,
                           std::uint64_t firstRecord)
    : window_(file),
      scratch_(kWindow),
      codes_(CodeInfoTable()),
      withFillers_(withFillers),
      firstWord_(firstWord),
      firstRecord_(firstRecord) {}

WalkEvent RecordWalker::Stop(WalkEvent event) {
  over_ = true;
  step_.event = event;
  return event;
}

WalkEvent RecordWalker::Pause() {
  step_.event = WalkEvent::Record;
  return WalkEvent::Record;
}

WalkState RecordWalker::State() const {
  return {start_, end_, word_, nextWord_, fill_, fileEnded_, chainEnded_};
}

namespace {
std::uint64_t HeldBytesDigest(const std::uint8_t* bytes, std::size_t n) {
  // FNV-1a over eight bytes at a time, then the rest: changed bytes are
  // found, not forged ones; a few kilobytes a mark.
  constexpr std::uint64_t kPrime = 0x100000001B3u;
  std::uint64_t h = 0xCBF29CE484222325u ^ n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, bytes + i, 8);
    h = (h ^ eight) * kPrime;
    h ^= h >> 29;
  }
  for (; i < n; ++i) {
    h = (h ^ bytes[i]) * kPrime;
  }
  return h;
}
}  // namespace

std::uint64_t RecordWalker::HeldDigest() const {
  if (!started_ || end_ <= start_ || start_ < window_.Base() || end_ > window_.HeldEnd()) {
    return 0;
  }
  return HeldBytesDigest(window_.At(start_), static_cast<std::size_t>(end_ - start_));
}

bool RecordWalker::Resume(const WalkState& state, std::uint64_t offset, std::uint64_t heldDigest) {
  started_ = true;
  step_ = WalkStep();
  over_ = true;
  if (state.end < state.start) {
    return false;
  }
  // All that walk reads again lies from the record start to the buffer's end.
  window_.Start(state.start);
  const auto held = static_cast<std::size_t>(state.end - state.start);
  if (window_.Ensure(state.start, state.start, held) < held) {
    return false;
  }
  if ((held == 0 ? 0 : HeldBytesDigest(window_.At(state.start), held)) != heldDigest) {
    return false;
  }
  start_ = state.start;
  end_ = state.end;
  word_ = state.word;
  nextWord_ = state.next;
  fill_ = state.fill;
  fileEnded_ = state.fileEnded;
  chainEnded_ = state.chainEnded;
  offset_ = offset;
  over_ = false;
  return true;
}

WalkEvent RecordWalker::EndWell(bool pastData, std::size_t held) {
  step_.pastData = pastData;
  step_.bytes = pastData ? Gather(held) : LeBytes();
  return Stop(WalkEvent::End);
}

bool RecordWalker::Start() {
  started_ = true;
  window_.Start(firstWord_);
  if (window_.Ensure(firstWord_, firstWord_, kBlockWordSize) < kBlockWordSize) {
    step_.event = WalkEvent::NoLogData;
    return false;
  }
  const std::uint32_t length = window_.Le32At(firstWord_);
  if (length > kVerifierBufferSize) {
    step_.event = WalkEvent::HeaderBlockError;
    step_.length = length;
    return false;
  }
  start_ = end_ = firstWord_ + kBlockWordSize;
  word_ = nextWord_ = start_ + length;
  if (firstRecord_ > start_ && firstRecord_ < nextWord_) {
    start_ = end_ = firstRecord_;
  }
  return true;
}

bool RecordWalker::TopUp() {
  for (;;) {
    const auto want = static_cast<std::size_t>(static_cast<std::int64_t>(kWindow) - fill_);
    if (want > 0 && !fileEnded_) {
      const std::size_t got = window_.Ensure(start_, end_, want);
      if (got < want) {
        fileEnded_ = true;
      }
      end_ += got;
      fill_ += static_cast<std::int64_t>(got);
    }
    // The words of 0 just taken out, in a row up to word_.
    std::uint64_t zerosFrom = UINT64_MAX;
    bool tookZero = false;
    while (!chainEnded_ && word_ + kBlockWordSize <= end_) {
      const std::uint32_t length = window_.Le32At(word_);
      if (length > kVerifierBufferSize) {
        // No record stands behind a faulty word: nothing of the last record
        // walked stays in the step, so every walk that meets it says the same.
        step_.offset = offset_;
        step_.length = length;
        step_.code = 0;
        step_.bytes = LeBytes();
        return false;
      }
      if (length == 0) {
        // A run of them at once: every four bytes of 0 from here on are one.
        const auto run = static_cast<std::size_t>(
            ZeroRun(window_.At(word_), static_cast<std::size_t>(end_ - word_)) / kBlockWordSize);
        zerosFrom = std::min(zerosFrom, word_);
        tookZero = true;
        fill_ -= static_cast<std::int64_t>(run * kBlockWordSize);
        word_ += run * kBlockWordSize;
        continue;
      }
      zerosFrom = UINT64_MAX;
      fill_ -= static_cast<std::int64_t>(kBlockWordSize);
      word_ += kBlockWordSize + length;
    }
    if (fileEnded_) {
      chainEnded_ = true;  // a word cut off by the end of the file is data
    }
    // A word of 0 takes no room in the buffer: a top-up that took one out
    // tops up again before a record is read, so a run of them, however
    // long, is read through. Files without such words are walked as ever.
    // Nothing but words taken out: read on too, rather than end with file
    // bytes unread.
    if ((fill_ > 0 && !tookZero) || fileEnded_) {
      break;
    }
    if (zerosFrom != UINT64_MAX) {
      DropWords(zerosFrom, word_);
    }
  }
  SkipWordsAtStart();
  return true;
}

void RecordWalker::DropWords(std::uint64_t from, std::uint64_t to) {
  // The held bytes before the run move up to it, and the walk's places
  // there with them, so that what is held stays within the buffer's reach
  // however long the run; a record begun before the run keeps where it
  // stands in the file (FilePos).
  const std::uint64_t n = to - from;
  window_.Cut(start_, from, to);
  if (start_ < from) {
    if (!cuts_.empty() && cuts_.back().end == from) {
      cuts_.back() = {to, cuts_.back().size + n};
    } else {
      for (Cut& cut : cuts_) {
        cut.end += n;  // it stands before the run, and moves up with the rest
      }
      cuts_.push_back({to, n});
    }
  }
  start_ += n;
  if (nextWord_ <= from) {
    nextWord_ += n;
  }
}

std::uint64_t RecordWalker::FilePos(std::uint64_t at) {
  while (!cuts_.empty() && cuts_.front().end <= at) {
    cuts_.erase(cuts_.begin());
  }
  std::uint64_t shift = 0;
  for (const Cut& cut : cuts_) {
    shift += cut.size;
  }
  return at - shift;
}

void RecordWalker::SkipWordsAtStart() {
  while (WordAhead() && start_ == nextWord_) {
    start_ = nextWord_ + kBlockWordSize;
    nextWord_ = start_ + window_.Le32At(nextWord_);
  }
}

LeBytes RecordWalker::Gather(std::size_t n) {
  if (!WordAhead() || start_ + n <= nextWord_) {
    return LeBytes(std::span<const std::uint8_t>(window_.At(start_), n));
  }
  if (scratch_.size() < n) {
    scratch_.resize(n);
  }
  std::uint64_t at = start_;
  std::uint64_t word = nextWord_;
  std::size_t got = 0;
  while (got < n) {
    std::size_t run = n - got;
    if (word < word_ && at + run > word) {
      run = static_cast<std::size_t>(word - at);
    }
    std::memcpy(scratch_.data() + got, window_.At(at), run);
    got += run;
    at += run;
    if (got < n) {
      at = word + kBlockWordSize;
      word = at + window_.Le32At(word);
    }
  }
  return LeBytes(std::span<const std::uint8_t>(scratch_.data(), n));
}

void RecordWalker::Consume(std::uint32_t length, std::size_t extent, std::size_t contiguous) {
  offset_ += length;
  fill_ -= static_cast<std::int64_t>(extent);
  if (extent < contiguous) {
    start_ += extent;
  } else {
    AdvanceAcrossWords(extent);
  }
}

void RecordWalker::AdvanceAcrossWords(std::size_t n) {
  std::uint64_t left = n;
  while (WordAhead() && start_ + left > nextWord_) {
    left -= nextWord_ - start_;
    start_ = nextWord_ + kBlockWordSize;
    nextWord_ = start_ + window_.Le32At(nextWord_);
  }
  start_ += left;
}

WalkEvent RecordWalker::Next() { return Walk<true>(); }

WalkEvent RecordWalker::SkipRecords(RecordTally* tally) { return SkipRecordsTo(UINT64_MAX, tally); }

WalkEvent RecordWalker::SkipRecordsTo(std::uint64_t at, RecordTally* tally) {
  tally_ = tally;
  pauseAt_ = at;
  const WalkEvent event = Walk<false>();
  tally_ = nullptr;
  pauseAt_ = UINT64_MAX;
  return event;
}

void RecordWalker::Tally(LeBytes record, std::size_t codeSize, bool duress) {
  RecordTally& t = *tally_;
  ++t.records;
  if (const std::optional<std::uint32_t> time = record.U32(codeSize)) {
    t.firstTime = std::min(t.firstTime.value_or(*time), *time);
    t.lastTime = std::max(t.lastTime.value_or(*time), *time);
  }
  t.duress += duress ? 1 : 0;
}

void RecordWalker::MarkPosition() {
  step_.offset = offset_;
  step_.filePos = cuts_.empty() ? start_ : FilePos(start_);
  step_.toWord = WordAhead() || !chainEnded_ ? static_cast<std::uint32_t>(nextWord_ - start_)
                                             : RecordLocation::kNoWord;
}

// kSteps: every record is a step of its own, with its details in step_;
// otherwise records are walked on until the walk ends or stops.
template <bool kSteps>
WalkEvent RecordWalker::Walk() {
  step_.duress.reset();
  step_.pastData = false;
  step_.codeKnown = false;
  step_.length = 0;
  if (over_) {
    step_ = WalkStep();
    return WalkEvent::End;
  }
  if (!started_) {
    if (!Start()) {
      return Stop(step_.event);
    }
  } else if (fill_ <= 0) {
    return EndWell(false, 0);  // the last record took the last buffered byte
  }

  for (;;) {
    // Most cycles top up a few bytes that are read ahead already and
    // complete no block-length word.
    const auto want = static_cast<std::uint64_t>(static_cast<std::int64_t>(kWindow) - fill_);
    if (!fileEnded_ && end_ + want <= window_.HeldEnd() && word_ + kBlockWordSize > end_ + want) {
      end_ += want;
      fill_ = static_cast<std::int64_t>(kWindow);
      if (start_ == nextWord_ && WordAhead()) {
        SkipWordsAtStart();
      }
    } else if (!TopUp()) {
      const std::uint32_t length = step_.length;
      MarkPosition();
      step_.length = length;
      return Stop(WalkEvent::BlockError);
    }
    if constexpr (!kSteps) {
      if (!fileEnded_ && fill_ >= static_cast<std::int64_t>(kBlockWordSize)) {
        // The walk of most records, in four forms, so that a walk that
        // neither counts nor pauses pays for neither.
        const bool pause = pauseAt_ != UINT64_MAX;
        const RunEnd run = tally_ != nullptr
                               ? (pause ? RunInPlace<true, true>() : RunInPlace<true, false>())
                               : (pause ? RunInPlace<false, true>() : RunInPlace<false, false>());
        if (run == RunEnd::TopUpFirst) {
          continue;
        }
        if (run == RunEnd::Paused) {
          return Pause();
        }
      }
    }
    // A word only partly buffered while the file goes on is not data.
    std::int64_t heldBytes = fill_;
    if (!chainEnded_ && word_ < end_) {
      heldBytes -= static_cast<std::int64_t>(end_ - word_);
    }
    if (heldBytes <= 0) {
      MarkPosition();
      return EndWell(false, 0);
    }
    const auto held = static_cast<std::size_t>(heldBytes);
    const std::size_t contiguous =
        WordAhead() ? std::min<std::size_t>(held, nextWord_ - start_) : held;
    const std::uint8_t* at = window_.At(start_);

    const std::uint8_t lead = at[0];
    if (lead == 0x00 && (!kSteps || !withFillers_)) {
      // A run of fillers at once, where that reads exactly as one cycle per
      // filler: each later cycle tops up one byte, so none may complete a
      // word or need bytes not read ahead yet.
      std::size_t limit = 1;
      if (fileEnded_) {
        limit = contiguous;
      } else if (fill_ == static_cast<std::int64_t>(kWindow)) {
        limit = static_cast<std::size_t>(std::min<std::uint64_t>(
            {contiguous, word_ + kBlockWordSize - end_, window_.HeldEnd() - end_ + 1}));
      }
      const std::size_t run = ZeroRun(at, limit);
      offset_ += static_cast<std::uint32_t>(run);
      if (fileEnded_) {
        fill_ -= static_cast<std::int64_t>(run);
      } else {
        end_ += run - 1;
        fill_ -= 1;
      }
      if (run < contiguous) {
        start_ += run;
      } else {
        AdvanceAcrossWords(run);
      }
      if (fill_ <= 0) {
        MarkPosition();
        return EndWell(false, 0);
      }
      continue;
    }
    if (lead == 0x00) {
      MarkPosition();
      offset_ += 1;
      fill_ -= 1;
      if (contiguous > 1) {
        start_ += 1;
      } else {
        AdvanceAcrossWords(1);
      }
      {
        step_.code = 0;
        step_.codeKnown = true;
        step_.length = 1;
        step_.bytes = LeBytes(std::span<const std::uint8_t>(at, 1));
        step_.event = WalkEvent::Record;
        return WalkEvent::Record;
      }
    }

    // The record's first bytes as one run: where a word splits them, a copy.
    LeBytes front(std::span<const std::uint8_t>(at, contiguous));
    std::uint16_t code = lead;
    std::size_t index = lead;
    if (lead >= kTwoByteCodeLead) {
      if (contiguous < 2) {
        if (held < 2) {
          MarkPosition();
          return EndWell(true, held);  // cut short in its code
        }
        front = Gather(std::min(held, kMeasureReach));
      }
      const std::uint8_t second = front.span()[1];
      code = static_cast<std::uint16_t>((lead << 8) | second);
      index =
          kCodeTableTwoByteBase + (static_cast<std::size_t>(lead - kTwoByteCodeLead) << 8) + second;
    }
    const CodeInfo& info = codes_[index];
    std::uint32_t length = info.length;
    if (length == 0) {
      MarkPosition();
      step_.code = code;
      step_.codeKnown = true;
      switch (info.cls) {
        case CodeClass::Extended:
          if (info.ruleReach > held) {
            return EndWell(true, held);  // the bytes its length rule reads are not all here
          }
          if (info.ruleReach > front.size()) {
            front = Gather(std::min(held, kMeasureReach));
          }
          length = ExtRecordLength(code, front.span());
          if (length == 0) {
            return Stop(WalkEvent::BadExtCode);
          }
          break;
        case CodeClass::E1:
          return Stop(WalkEvent::BadE1Code);
        case CodeClass::TkNoLength:
          return Stop(WalkEvent::TkNoLength);
        case CodeClass::ExtUnused:
          return Stop(WalkEvent::BadExtCode);
        default:
          return Stop(WalkEvent::BadCode);
      }
    }

    const std::size_t extent = length + (info.duress ? kDuressSize : 0);
    if (extent > held) {
      MarkPosition();
      step_.code = code;
      step_.codeKnown = true;
      return EndWell(true, held);  // runs past the buffered data
    }
    if constexpr (!kSteps) {
      if (tally_ != nullptr) {
        Tally(extent <= contiguous ? LeBytes(std::span<const std::uint8_t>(at, extent))
                                   : Gather(std::min(extent, kMeasureReach)),
              lead >= kTwoByteCodeLead ? 2 : 1, info.duress);
      }
      Consume(length, extent, contiguous);
      if (fill_ <= 0) {
        return EndWell(false, 0);  // as a step would on its next call
      }
      if (start_ >= pauseAt_ && info.cls != CodeClass::Filler) {
        return Pause();
      }
      continue;
    }
    MarkPosition();
    step_.code = code;
    step_.codeKnown = true;
    step_.bytes =
        extent <= contiguous ? LeBytes(std::span<const std::uint8_t>(at, extent)) : Gather(extent);
    if (info.duress) {
      step_.duress = *step_.bytes.U32(kEventStartSize);
    }
    step_.event = WalkEvent::Record;
    step_.length = length;
    Consume(length, extent, contiguous);
    return WalkEvent::Record;
  }
}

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

std::size_t ReadRecordBytes(InputFile& file, const RecordLocation& at, std::size_t count,
                            std::vector<std::uint8_t>& out) {
  out.resize(count);
  file.Seek(at.filePos);
  std::size_t got = 0;
  std::uint64_t toWord = at.toWord;
  while (got < count) {
    std::size_t run = count - got;
    if (toWord < run) {
      run = static_cast<std::size_t>(toWord);
    }
    const std::size_t n = file.Read(std::span<std::uint8_t>(out.data() + got, run));
    got += n;
    toWord -= n;
    if (n < run) {
      break;
    }
    if (got < count) {
      std::uint8_t word[kBlockWordSize] = {};
      const std::size_t w = file.Read(word);
      if (w < kBlockWordSize) {
        // A word cut off by the end of the file is record data.
        const std::size_t keep = std::min(w, count - got);
        std::memcpy(out.data() + got, word, keep);
        got += keep;
        break;
      }
      toWord = *LeBytes(word).U32(0);
    }
  }
  out.resize(got);
  return got;
}

}  // namespace trel
