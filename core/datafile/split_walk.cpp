// SPDX-License-Identifier: MIT
#include "core/datafile/split_walk.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/datafile/byte_reader.h"
#include "core/datafile/format.h"
#include "core/datafile/tables.h"
#include "core/datafile/threads.h"

namespace trel {
namespace {

// Blocks in which a first record is looked for.
constexpr std::size_t kTrialBlocks = 4;

// A latch on a mutex: std::latch waits through the library's atomic wait,
// which the Windows build's libstdc++ builds on a shared pool of waiters
// that can miss a wake-up and leave a part waiting for ever.
class PartsLatch {
 public:
  explicit PartsLatch(std::ptrdiff_t count) : left_(count) {}

  void CountDown() {
    const std::scoped_lock lock(mutex_);
    if (--left_ <= 0) {
      done_.notify_all();
    }
  }

  void ArriveAndWait() {
    std::unique_lock lock(mutex_);
    if (--left_ <= 0) {
      done_.notify_all();
      return;
    }
    done_.wait(lock, [this] { return left_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::ptrdiff_t left_;
};

// Whether records read from stream[at] on reach `span` bytes further
// without a code that stops the walk (or reach the stream's end, when that
// is the file's).
bool ReadsOn(std::span<const std::uint8_t> stream, std::size_t at, std::size_t span, bool toEnd) {
  const std::size_t until = at + span;
  while (at < until) {
    if (at + 2 > stream.size()) {
      return toEnd;
    }
    const std::uint8_t lead = stream[at];
    const auto code =
        static_cast<std::uint16_t>(lead >= kTwoByteCodeLead ? (lead << 8) | stream[at + 1] : lead);
    const CodeInfo& info = ClassifyCode(code);
    std::size_t length = info.length;
    if (length == 0) {
      if (info.cls != CodeClass::Extended) {
        return false;
      }
      if (at + info.ruleReach > stream.size()) {
        return toEnd;
      }
      length = ExtRecordLength(code, stream.subspan(at, info.ruleReach));
      if (length == 0) {
        return false;
      }
    }
    at += length + (info.duress ? kDuressSize : 0);
  }
  return true;
}

struct Guess {
  std::uint64_t word = 0;    // a block-length word
  std::uint64_t record = 0;  // a record's first byte in that word's block
};

// Where a part's walk begins: the first offset from `from` on where a chain
// of block-length words, each within the verifier's buffer, starts and
// holds for the plan's span (or to the end of the file), and the first
// place in one of its first blocks from which records read on.
std::optional<Guess> GuessStart(InputFile& file, std::uint64_t from, const SplitPlan& plan) {
  const auto chainSpan = static_cast<std::size_t>(plan.chainSpan);
  const std::size_t reach = kVerifierBufferSize + kBlockWordSize + chainSpan +
                            std::max(chainSpan, static_cast<std::size_t>(plan.trialSpan) * 2);
  std::vector<std::uint8_t> raw(reach);
  const std::size_t n = file.ReadAt(from, raw);
  const bool toEnd = n < reach;
  const LeBytes held(std::span<const std::uint8_t>(raw.data(), n));
  const std::size_t candidates = std::min<std::size_t>(n, kVerifierBufferSize + kBlockWordSize);
  std::optional<std::size_t> chain;
  for (std::size_t c = 0; c < candidates && !chain; ++c) {
    std::size_t at = c;
    for (;;) {
      if (at - c >= chainSpan || (at + kBlockWordSize > n && toEnd)) {
        chain = c;
        break;
      }
      const std::optional<std::uint32_t> length = held.U32(at);
      if (!length || *length > kVerifierBufferSize) {
        break;
      }
      at += kBlockWordSize + *length;
    }
  }
  if (!chain) {
    return std::nullopt;
  }
  // The record stream from the chain's first block on, and where blocks begin in it.
  std::vector<std::uint8_t> stream;
  stream.reserve(n);
  struct Block {
    std::size_t word;   // in raw
    std::size_t start;  // in stream
  };
  std::vector<Block> blocks;
  for (std::size_t at = *chain; at + kBlockWordSize <= n;) {
    const std::size_t length = *held.U32(at);
    const std::size_t data = at + kBlockWordSize;
    blocks.push_back({at, stream.size()});
    const std::size_t take = std::min(length, n - data);
    stream.insert(stream.end(), raw.begin() + static_cast<std::ptrdiff_t>(data),
                  raw.begin() + static_cast<std::ptrdiff_t>(data + take));
    at = data + length;
  }
  for (std::size_t b = 0; b + 1 < blocks.size() && b < kTrialBlocks; ++b) {
    for (std::size_t c = blocks[b].start; c < blocks[b + 1].start; ++c) {
      if (ReadsOn(stream, c, static_cast<std::size_t>(plan.trialSpan), toEnd)) {
        return Guess{from + blocks[b].word,
                     from + blocks[b].word + kBlockWordSize + (c - blocks[b].start)};
      }
    }
  }
  return std::nullopt;
}

struct Part {
  std::uint64_t from = 0;  // where its guess is looked for
  std::unique_ptr<SharedInput> view;
  std::unique_ptr<RecordWalker> walker;
  bool guessed = false;  // it came to its checkpoint (the first part: always)
  WalkState checkpoint;
  std::uint64_t checkpointOffset = 0;
  std::uint64_t checkpointHeld = 0;  // what it held there (HeldDigest)
  std::size_t target = 0;            // the part whose checkpoint it walks to
  WalkEvent event = WalkEvent::End;
  RecordTally tally;
  std::exception_ptr error;
  std::vector<WalkMark> marks;  // offsets its own
  std::uint64_t nextMark = 0;
};

void AddTally(RecordTally& into, const RecordTally& more) {
  into.records += more.records;
  into.duress += more.duress;
  if (more.firstTime) {
    into.firstTime = std::min(into.firstTime.value_or(*more.firstTime), *more.firstTime);
  }
  if (more.lastTime) {
    into.lastTime = std::max(into.lastTime.value_or(*more.lastTime), *more.lastTime);
  }
}

std::size_t NextGuessed(const std::vector<Part>& parts, std::size_t after) {
  std::size_t next = after + 1;
  while (next < parts.size() && !parts[next].guessed) {
    ++next;
  }
  return next;
}

// The walk of `part` to its target's checkpoint (or on to its end), with
// its marks on the way.
WalkEvent WalkToTarget(std::vector<Part>& parts, Part& part, bool tallied,
                       std::uint64_t markEvery) {
  const std::uint64_t at =
      part.target < parts.size() ? parts[part.target].checkpoint.start : UINT64_MAX;
  RecordTally* tally = tallied ? &part.tally : nullptr;
  while (markEvery != 0 && part.nextMark < at) {
    const WalkEvent event = part.walker->SkipRecordsTo(part.nextMark, tally);
    if (event != WalkEvent::Record) {
      return event;
    }
    const WalkState here = part.walker->State();
    if (here.start >= at) {
      return event;  // no record before this one ended past `at`: the target's pause too
    }
    part.marks.push_back({here, part.walker->Offset(), part.walker->HeldDigest()});
    part.nextMark = here.start + markEvery;
  }
  return part.walker->SkipRecordsTo(at, tally);
}

// The marks of the walk that stands at `part`, offsets made the file's.
void TakeMarks(Part& part, std::uint64_t delta, std::vector<WalkMark>& into) {
  for (WalkMark& mark : part.marks) {
    mark.offset += delta;
    into.push_back(mark);
  }
  part.marks.clear();
}

SplitWalk Result(const RecordWalker& walker, WalkEvent event, std::uint64_t delta,
                 std::size_t parts, std::size_t taken) {
  SplitWalk out;
  out.parts = parts;
  out.taken = taken;
  out.event = event;
  out.step = walker.step();
  out.step.offset += delta;
  out.step.bytes = LeBytes();
  return out;
}

}  // namespace

SplitWalk SkipRecordsSplit(InputFile& file, RecordTally* tally, const SplitPlan& plan) {
  const std::optional<std::uint64_t> size = file.SharedSize();
  const std::uint64_t minPart = std::max({plan.minPart, plan.warmUp * 2, std::uint64_t{1}});
  const std::uint64_t body = size && *size > kHeaderSize ? *size - kHeaderSize : 0;
  std::size_t count = 0;
  if (body / minPart >= 2) {  // the cores are asked for only then: it reads a file
    const unsigned threads = plan.inlineParts ? plan.threads : PoolThreads(plan.threads);
    count = static_cast<std::size_t>(std::min<std::uint64_t>(threads, body / minPart));
  }
  if (count < 2) {
    Part whole;
    whole.walker = std::make_unique<RecordWalker>(file);
    whole.nextMark = kHeaderSize + plan.markEvery;
    std::vector<Part> one;
    const WalkEvent event = WalkToTarget(one, whole, tally != nullptr, plan.markEvery);
    if (tally != nullptr) {
      AddTally(*tally, whole.tally);
    }
    SplitWalk out = Result(*whole.walker, event, 0, 1, 1);
    TakeMarks(whole, 0, out.marks);
    return out;
  }

  const bool tallied = tally != nullptr;
  const std::uint64_t markEvery = plan.markEvery;
  std::vector<Part> parts(count);
  for (std::size_t k = 0; k < count; ++k) {
    parts[k].from = kHeaderSize + body * k / count;
    parts[k].view = std::make_unique<SharedInput>(file);
  }
  // A part's walk to its checkpoint, from its guess.
  const auto guess = [&](std::size_t k) {
    Part& part = parts[k];
    if (k == 0) {
      part.walker = std::make_unique<RecordWalker>(*part.view);
      part.guessed = true;
      part.nextMark = kHeaderSize + markEvery;
      return;
    }
    // A guess that fails in any way leaves the part to the walk before it.
    try {
      if (const std::optional<Guess> start = GuessStart(file, part.from, plan)) {
        part.walker = std::make_unique<RecordWalker>(*part.view, false, start->word, start->record);
        if (part.walker->SkipRecordsTo(start->record + plan.warmUp, nullptr) == WalkEvent::Record) {
          part.checkpoint = part.walker->State();
          part.checkpointOffset = part.walker->Offset();
          part.checkpointHeld = part.walker->HeldDigest();
          part.guessed = true;
          part.nextMark = part.checkpoint.start + markEvery;
        }
      }
    } catch (...) {
      part.guessed = false;
    }
  };
  // Once every part has come to its checkpoint (or not), its walk on to the next.
  const auto walkOn = [&](std::size_t k) {
    Part& part = parts[k];
    if (!part.guessed) {
      return;
    }
    part.target = NextGuessed(parts, k);
    try {
      part.event = WalkToTarget(parts, part, tallied, markEvery);
    } catch (...) {
      part.error = std::current_exception();
    }
  };

  if (plan.inlineParts) {
    for (std::size_t k = 0; k < count; ++k) {
      guess(k);
    }
    for (std::size_t k = 0; k < count; ++k) {
      walkOn(k);
    }
  } else {
    PartsLatch guessed(static_cast<std::ptrdiff_t>(count));
    const auto work = [&](std::size_t k) {
      guess(k);
      guessed.ArriveAndWait();
      walkOn(k);
    };
    std::vector<std::thread> workers;
    workers.reserve(count - 1);
    for (std::size_t k = 1; k < count; ++k) {
      try {
        workers.emplace_back(work, k);
      } catch (...) {
        guessed.CountDown();  // no thread: the part is left to the walk before it
      }
    }
    work(0);
    for (std::thread& worker : workers) {
      worker.join();
    }
  }

  // Follow the walk from the header: at each checkpoint where it meets the
  // part's walk, that walk is its own from there on.
  RecordTally sum;
  std::uint64_t delta = 0;  // the record offset of the current part's walk at its start
  std::size_t current = 0;
  std::size_t taken = 1;
  std::vector<WalkMark> marks;
  for (;;) {
    Part& part = parts[current];
    if (part.error) {
      std::rethrow_exception(part.error);
    }
    if (part.event != WalkEvent::Record) {
      AddTally(sum, part.tally);
      if (tally != nullptr) {
        AddTally(*tally, sum);
      }
      SplitWalk out = Result(*part.walker, part.event, delta, count, taken);
      TakeMarks(part, delta, marks);
      out.marks = std::move(marks);
      return out;
    }
    const Part& met = parts[part.target];
    // Standing alike, they go on alike only over the same bytes: where the
    // file changed between their reads, the walk before goes on.
    if (part.walker->State() == met.checkpoint && part.walker->HeldDigest() == met.checkpointHeld) {
      AddTally(sum, part.tally);
      TakeMarks(part, delta, marks);
      if (markEvery != 0) {
        marks.push_back({met.checkpoint, part.walker->Offset() + delta, met.checkpointHeld});
      }
      delta += part.walker->Offset() - met.checkpointOffset;
      current = part.target;
      ++taken;
      continue;
    }
    // They did not meet: this walk goes on through that part.
    part.target = NextGuessed(parts, part.target);
    part.event = WalkToTarget(parts, part, tallied, markEvery);
  }
}

}  // namespace trel
