// SPDX-License-Identifier: MIT
// The report window on a 1 MiB sound data file: from the click to the
// report drawn in the window. Goal: within one second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "core/datafile/report.h"
#include "platform/posix_files.h"
#include "report/plendo_rep.h"
#include "tools/generator/generator.h"

namespace {

// Times the report window from a click to the drawn text, and the same report without a window for
// comparison. One generated 1 MiB log feeds both: the window reads it from a temporary file whose
// path FileDialogs hands over in place of a user's choice, the core reads it from memory.
// FileDialogs also counts message and error boxes, so no box waits for an answer and a failed open
// shows up after the loop.
class FileDialogs : public trel::Dialogs {
 public:
  explicit FileDialogs(QString file) : file_(std::move(file)) {}
  void ShowMessage(const QString&, const QString&, trel::MessageIcon) override { ++boxes; }
  bool AskYesNo(const QString&, const QString&, trel::MessageIcon) override { return false; }
  void WithdrawQuestion() override {}
  QString OpenFile(QWidget*, const QString&) override { return file_; }
  void ShowError(const QString&) override { ++errors; }
  int boxes = 0;
  int errors = 0;

 private:
  QString file_;
};

void BM_ReportOneMiB(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath("sound.dat");
  {
    // The inner scope closes the file, and so flushes it, before the window opens the same path.
    const trel::gen::Bytes file = trel::gen::FrameLog(trel::gen::SoundLog(1, 1 << 20));
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<qint64>(file.size()));
  }
  FileDialogs dialogs(path);
  trel::PosixFileSystem files;
  qsizetype lines = 0;
  for (auto _ : state) {
    // Building, showing and destroying the form stay outside the timing; only the click and the
    // grab count. Each iteration gets a new form, so no earlier report is left in the memo.
    state.PauseTiming();
    auto form = std::make_unique<trel::TFrmPlendoRep>(dialogs, files);
    form->show();
    QCoreApplication::processEvents();
    state.ResumeTiming();
    form->Button1Click();
    benchmark::DoNotOptimize(form->grab());  // the report as drawn
    state.PauseTiming();
    lines = form->RichEdit1->document()->blockCount();
    form.reset();
    state.ResumeTiming();
  }
  if (dialogs.errors != 0) {
    state.SkipWithError("the file did not open");
  }
  state.counters["lines"] = static_cast<double>(lines);
  // The box count runs over all iterations, so it is divided: 5 boxes in 5 iterations report as 1.
  state.counters["boxes"] =
      static_cast<double>(dialogs.boxes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReportOneMiB)->Unit(benchmark::kMillisecond)->Iterations(5);

// The share of the core: the same report into a sink that keeps nothing.
void BM_ReportOneMiBCoreOnly(benchmark::State& state) {
  const trel::gen::Bytes file = trel::gen::FrameLog(trel::gen::SoundLog(1, 1 << 20));
  // chars adds up over all iterations; it only gives the lines a use that cannot be optimised
  // away.
  struct Null : trel::ReaderSink {
    void AddLine(std::string_view line) override { chars += line.size(); }
    void ShowMessage(std::string_view) override {}
    std::size_t chars = 0;
  } sink;
  for (auto _ : state) {
    trel::MemoryInputFile in(file);
    trel::ReportDataFile(in, sink);
  }
  benchmark::DoNotOptimize(sink.chars);
}
BENCHMARK(BM_ReportOneMiBCoreOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform plugin when constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
