// SPDX-License-Identifier: MIT
#include "core/datafile/export_pieces.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/datafile/piece_crew.h"

namespace trel {

std::optional<int> ExportRowsUntil(RecordWalker& walker, const ExportSource& source,
                                   ExportModule& module, const WalkMark* to) {
  const auto emit = [&](ExportRow& row) {
    row.file = source.file;
    row.unitId = source.unitId;
    module.Record(row);
  };
  for (;;) {
    if (to != nullptr && walker.State().start >= to->state.start) {
      return std::nullopt;
    }
    const WalkEvent event = walker.Next();
    const WalkStep& step = walker.step();
    if (event == WalkEvent::Record) {
      ExportRow row = DecodeRecordRow(step.bytes, step.offset);
      row.location = step.location();
      row.bytes = step.bytes.span();
      emit(row);
      continue;
    }
    if (event == WalkEvent::End) {
      if (step.pastData) {
        ExportRow row = PastDataRow(step);
        emit(row);
      }
      return kExportComplete;
    }
    ExportRow row = StopRow(step);
    emit(row);
    return kExportStopped;
  }
}

namespace {

// Lines appended to a string that the writer's thread changes per piece.
class TextSink final : public LineSink {
 public:
  void AddLine(std::string_view line) override {
    into->append(line);
    into->push_back('\n');
  }
  void AddLines(std::string_view lines) override { into->append(lines); }
  std::string* into = nullptr;
};

// Rows from one mark (or the header) to the next (or the end).
struct Piece {
  const WalkMark* from = nullptr;  // none: the header
  const WalkMark* to = nullptr;    // none: the walk's end
  std::string text;
  std::unique_ptr<SharedInput> view;
  std::unique_ptr<RecordWalker> walker;
  bool resumed = true;        // the walk could stand where `from` says
  bool reached = false;       // it came to stand exactly at `to`
  std::optional<int> result;  // the walk ended in this piece
  std::exception_ptr error;
  bool done = false;
};

// One thread's writer of rows, and where it writes them.
struct Writer {
  TextSink sink;
  std::unique_ptr<ExportModule> module;
};

void Render(Piece& piece, Writer& writer, InputFile& file, const ExportSource& source,
            std::size_t reserve) {
  piece.view = std::make_unique<SharedInput>(file);
  piece.walker = std::make_unique<RecordWalker>(*piece.view);
  // Rows take some 3.4 (CSV) to 6.5 (JSON Lines) bytes a byte of the file.
  piece.text.reserve(reserve);
  writer.sink.into = &piece.text;
  try {
    if (piece.from != nullptr &&
        !piece.walker->Resume(piece.from->state, piece.from->offset, piece.from->held)) {
      piece.resumed = false;  // the file no longer holds what the first walk read
      return;
    }
    piece.result = ExportRowsUntil(*piece.walker, source, *writer.module, piece.to);
    writer.module->Flush();
    // It stands where the next piece resumes, over the bytes that piece
    // checks it holds: so the pieces' rows are those of one walk.
    piece.reached = !piece.result && piece.walker->State() == piece.to->state &&
                    piece.walker->Offset() == piece.to->offset &&
                    piece.walker->HeldDigest() == piece.to->held;
  } catch (...) {
    writer.module->Flush();  // the rows before a read error still go out
    piece.error = std::current_exception();
  }
}

}  // namespace

std::optional<int> ExportInPieces(InputFile& file, const ExportSource& source, ExportModule& module,
                                  const ExportPlan& plan) {
  const std::optional<std::uint64_t> size = file.SharedSize();
  if (!size || *size < plan.least || plan.split.markEvery == 0) {
    return std::nullopt;
  }
  const bool inline_ = plan.split.inlineParts;
  const unsigned threads = inline_ ? 1 : PieceThreads(plan.threads);
  if (!inline_ && threads < 2) {
    return std::nullopt;  // one thread writes them no faster than one walk
  }
  std::vector<Writer> writers(threads);
  for (Writer& writer : writers) {
    writer.module = module.RowWriter(writer.sink);
    if (!writer.module) {
      return std::nullopt;
    }
  }
  SplitWalk walk;
  try {
    walk = SkipRecordsSplit(file, nullptr, plan.split);
  } catch (const std::exception&) {
    return std::nullopt;  // the one walk meets the error again, in its place among the rows
  }
  if (walk.marks.empty()) {
    return std::nullopt;
  }

  const std::size_t count = walk.marks.size() + 1;
  if (plan.pieces != nullptr) {
    *plan.pieces = count;
  }
  const auto reserve = static_cast<std::size_t>(plan.split.markEvery * 7);
  PieceCrew<Piece, Writer> crew(
      plan.ahead != 0 ? plan.ahead : std::size_t{2} * threads,
      [&](Piece& piece, Writer& writer) { Render(piece, writer, file, source, reserve); });
  for (std::size_t k = 0; k < count; ++k) {
    crew.Add([&](Piece& piece) {
      piece.from = k == 0 ? nullptr : &walk.marks[k - 1];
      piece.to = k < walk.marks.size() ? &walk.marks[k] : nullptr;
    });
  }
  crew.Finish();
  if (!inline_) {
    crew.Start(writers);
  }
  // Where a piece's walk did not go as the first walk went (the file
  // changed), the rows go on from the last walk that did, one at a time.
  RecordWalker* goOn = nullptr;
  Piece* before = nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    Piece& piece = *crew.Get(k, writers.front());
    if (!piece.resumed) {
      goOn = before->walker.get();  // it stands at this piece's start
      break;
    }
    module.Rendered(piece.text);
    if (piece.error) {
      std::rethrow_exception(piece.error);
    }
    if (piece.result) {
      return piece.result;
    }
    if (!piece.reached) {
      goOn = piece.walker.get();
      break;
    }
    if (before != nullptr) {
      before->walker.reset();
      before->view.reset();
    }
    before = &piece;
    crew.Written(k + 1, std::move(piece.text));
  }
  crew.Stop();
  return ExportRows(*goOn, source, module);
}

}  // namespace trel
