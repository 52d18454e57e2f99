// SPDX-License-Identifier: MIT
#include "core/datafile/report_pieces.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/datafile/piece_crew.h"
#include "core/datafile/report_walk.h"
#include "core/datafile/threads.h"

namespace trel::report_parts {
namespace {

// The lines and boxes of one piece, as the sink would have had them.
struct ReportPiece {
  std::shared_ptr<const ReportMark> from;  // none: the header
  std::shared_ptr<const ReportMark> to;    // none: the walk's end
  std::string text;
  std::vector<std::pair<std::size_t, std::string>> boxes;  // where in text, and what
  bool reached = false;                                    // it stood at `to` exactly
  std::optional<int> result;                               // the walk ended in it
  std::optional<ReportMark> stoodAt;  // where it stopped instead (the file changed)
  std::exception_ptr error;
  bool done = false;
};

// Takes what the report sends into the piece being written.
class PieceSink final : public ReaderSink {
 public:
  void AddLine(std::string_view line) override {
    piece->text.append(line);
    piece->text.push_back('\n');
  }
  void AddLines(std::string_view lines) override { piece->text.append(lines); }
  void ShowMessage(std::string_view text) override {
    piece->boxes.emplace_back(piece->text.size(), text);
  }
  ReportPiece* piece = nullptr;
};

struct ReportWorker {
  std::unique_ptr<PieceSink> sink = std::make_unique<PieceSink>();
  std::unique_ptr<TextReport> report = std::make_unique<TextReport>(*sink);
};

void WritePiece(ReportPiece& piece, ReportWorker& worker, InputFile& file) {
  SharedInput view(file);
  worker.sink->piece = &piece;
  try {
    ReportWalk<TextReport> walk(view, *worker.report);
    const int result = piece.from == nullptr ? walk.Run(piece.to.get())
                                             : walk.RunFrom(*piece.from, piece.to.get());
    worker.report->Flush();
    if (result != kReportPaused) {
      piece.result = result;
    } else if (ReportMark here = walk.Mark(); here == *piece.to) {
      piece.reached = true;
    } else {
      piece.stoodAt = std::move(here);
    }
  } catch (...) {
    worker.report->Flush();  // the lines before a read error still go out
    piece.error = std::current_exception();
  }
}

// The lines and boxes of a piece, in their order.
void HandOn(const ReportPiece& piece, ReaderSink& sink) {
  std::size_t at = 0;
  for (const auto& [where, text] : piece.boxes) {
    if (where > at) {
      sink.AddLines(std::string_view(piece.text).substr(at, where - at));
      at = where;
    }
    sink.ShowMessage(text);
  }
  if (at < piece.text.size()) {
    sink.AddLines(std::string_view(piece.text).substr(at));
  }
}

// A mark that counts itself while it is held.
struct CountedMark {
  CountedMark(ReportMark&& m, std::atomic<std::size_t>& count) : mark(std::move(m)), held(count) {
    ++held;
  }
  CountedMark(const CountedMark&) = delete;
  CountedMark& operator=(const CountedMark&) = delete;
  ~CountedMark() { --held; }
  ReportMark mark;
  std::atomic<std::size_t>& held;
};

// Ends the walk that finds the marks, once the pieces are no longer wanted.
struct NoMorePieces {};

}  // namespace

// One thread walks ahead and notes the marks; the pieces between them are
// written on other threads as the marks come.
std::optional<int> ReportInPieces(InputFile& file, ReaderSink& sink, TextReport& report,
                                  const ReportPlan& plan) {
  const std::optional<std::uint64_t> size = file.SharedSize();
  if (!size || *size < plan.least || plan.pieceBytes == 0) {
    return std::nullopt;
  }
  // The walk that finds the marks is the slowest part: more than four
  // threads that write pieces only take processors from it. Under three
  // usable cores the finder and one writer are no faster than one walk.
  constexpr unsigned kMostWriters = 4;
  const unsigned cores = plan.inlinePieces || plan.threads != 0 ? 0 : UsableCores();
  if (cores != 0 && cores < 3) {
    return std::nullopt;
  }
  const unsigned threads = plan.inlinePieces   ? 1
                           : plan.threads != 0 ? plan.threads
                                               : std::min(cores, kMostWriters + 1) - 1;
  std::vector<ReportWorker> workers(threads);
  std::atomic<std::size_t> held = 0;  // marks held now, and at most
  std::atomic<std::size_t> most = 0;
  const std::size_t ahead = plan.ahead != 0 ? plan.ahead : std::size_t{2} * threads;
  PieceCrew<ReportPiece, ReportWorker> crew(
      ahead,
      [&file](ReportPiece& piece, ReportWorker& worker) { WritePiece(piece, worker, file); });
  // A mark is held by the pieces it begins and ends, and goes with them.
  std::shared_ptr<const ReportMark> lastMark;
  std::atomic<bool> unwanted = false;
  const auto find = [&] {
    try {
      SharedInput view(file);
      Skipper skipper;
      ReportWalk<Skipper> first(view, skipper);
      first.NoteMarks(
          [&](ReportMark&& mark) {
            // The finder stays a few pieces ahead of those handed on, so
            // that the marks held stay within a bound; on one thread every
            // piece is found first.
            if (unwanted || (!plan.inlinePieces && !crew.WaitForRoom(ahead + 2))) {
              throw NoMorePieces{};
            }
            std::shared_ptr<const ReportMark> from = std::move(lastMark);
            const auto counted = std::make_shared<const CountedMark>(std::move(mark), held);
            most = std::max(most.load(), held.load());
            lastMark = std::shared_ptr<const ReportMark>(counted, &counted->mark);
            crew.Add([&](ReportPiece& piece) {
              piece.from = std::move(from);
              piece.to = lastMark;
            });
          },
          plan.pieceBytes);
      first.Run();
      crew.Add([&](ReportPiece& piece) { piece.from = lastMark; });
    } catch (...) {
      // A read error: the pieces so far stand, and the walk on from the
      // last of them meets it in its place; NoMorePieces: none is wanted.
    }
    crew.Finish();
  };
  std::thread finder;
  if (!plan.inlinePieces) {
    crew.Start(workers);
    try {
      finder = std::thread(find);
    } catch (const std::system_error&) {
      find();
    }
  } else {
    find();
  }
  // The finder ends before what it writes to goes away; one that waits for
  // room is woken by the crew's stop.
  struct JoinFinder {
    std::thread& thread;
    std::atomic<bool>& unwanted;
    PieceCrew<ReportPiece, ReportWorker>& crew;
    ~JoinFinder() {
      unwanted = true;
      crew.Stop();
      if (thread.joinable()) {
        thread.join();
      }
    }
  } joinFinder{finder, unwanted, crew};

  std::size_t count = 0;
  std::optional<ReportMark> goOn;
  bool fromHeader = true;  // no piece was handed on whole
  for (ReportPiece* piece = crew.Get(0, workers.front()); piece != nullptr;
       piece = crew.Get(count, workers.front())) {
    ++count;
    HandOn(*piece, sink);
    if (piece->error) {
      std::rethrow_exception(piece->error);
    }
    if (piece->result) {
      if (plan.pieces != nullptr) {
        *plan.pieces = count;
      }
      if (plan.mostMarks != nullptr) {
        *plan.mostMarks = most;
      }
      return piece->result;
    }
    if (!piece->reached) {
      goOn = std::move(piece->stoodAt);
      fromHeader = false;
      break;
    }
    goOn = *piece->to;
    fromHeader = false;
    piece->boxes.clear();
    crew.Written(count, std::move(piece->text));
  }
  if (plan.pieces != nullptr) {
    *plan.pieces = count;
  }
  if (plan.mostMarks != nullptr) {
    *plan.mostMarks = most;
  }
  // Where a piece's walk did not stand where the first walk stood (the
  // file changed), or the first walk met a read error, the report goes on
  // from there on this thread.
  unwanted = true;
  crew.Stop();
  ReportWalk<TextReport> walk(file, report);
  return fromHeader ? walk.Run() : walk.RunFrom(*goOn, nullptr);
}

}  // namespace trel::report_parts
