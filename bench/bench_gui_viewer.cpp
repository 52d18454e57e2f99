// SPDX-License-Identifier: MIT
// Not a Google Benchmark: the log viewer's responsiveness, run by
// bench/viewer_ratio.sh under the offscreen platform, one process per file
// so that the peak memory is the viewer's own.
//
//   bench_gui_viewer FILE...     open each FILE in turn in one window and
//                                filter it (the figures of the last; the
//                                peak memory of them all)
//   bench_gui_viewer --archive ROOT   list and verify ROOT/UploadData
//
// Prints "name value" lines: times in milliseconds from the moment the file
// is opened; "first_rows" when the table has painted rows, "whole" when the
// index, the verdict and the timeline are in place and painted; the longest
// lateness of a 5 ms timer on the window's thread while loading and while
// filtering; the peak resident memory in MB.
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "viewer/archive_pane.h"
#include "viewer/timeline.h"
#include "viewer/viewer_dialogs.h"
#include "viewer/viewer_window.h"

namespace {

// Records how late a 5 ms timer fires: the window's thread is busy that
// long without handling events.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTick);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      worst_ = std::max(worst_, now - last_ - kTick * 1000000ll);
      last_ = now;
    });
  }
  void Start() {
    worst_ = 0;
    clock_.start();
    last_ = clock_.nsecsElapsed();
    timer_.start();
  }
  double StopMs() {
    timer_.stop();
    return static_cast<double>(worst_) / 1e6;
  }

 private:
  static constexpr int kTick = 5;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 worst_ = 0;
};

double PeakMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
}

void Spin(const std::function<bool()>& done) {
  while (!done()) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

int BenchFiles(const QStringList& paths) {
  trel::viewer::QtViewerDialogs dialogs;
  trel::viewer::ViewerWindow window(dialogs, QString());
  window.resize(1280, 800);
  window.show();
  QApplication::processEvents();
  for (qsizetype k = 0; k + 1 < paths.size(); ++k) {
    bool loaded = false;
    const QMetaObject::Connection c =
        QObject::connect(&window, &trel::viewer::ViewerWindow::fileLoaded, [&] { loaded = true; });
    window.OpenFile(paths[k]);
    Spin([&] { return loaded; });
    QObject::disconnect(c);
    window.duressOnly()->click();
    Spin([&] { return !window.model()->filtering(); });
    window.duressOnly()->click();
  }
  const QString path = paths.back();

  StallMeter stall;
  QElapsedTimer clock;
  bool loaded = false;
  QObject::connect(&window, &trel::viewer::ViewerWindow::fileLoaded, [&] { loaded = true; });
  stall.Start();
  clock.start();
  window.OpenFile(path);
  Spin([&] { return window.model()->rowCount() > 0 || loaded; });
  window.table()->viewport()->repaint();
  const double firstRows = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  Spin([&] { return loaded; });
  window.timeline()->repaint();
  window.table()->viewport()->repaint();
  const double whole = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  // Let the queued events drain before the stall meter stops.
  QApplication::processEvents();
  const double loadStall = stall.StopMs();
  const double loadPeak = PeakMb();

  // Filtering: typing a name, a family off, duress only, a time range.
  stall.Start();
  QElapsedTimer filtering;
  filtering.start();
  // Each step until its rows and the timeline's bins are painted: a large
  // index is filtered and binned in the background while the window goes
  // on handling events.
  const auto settle = [&] {
    Spin([&] { return !window.model()->filtering() && !window.timeline()->binning(); });
    window.table()->viewport()->repaint();
    QApplication::processEvents();
  };
  const QString typed = QStringLiteral("Speeding");
  for (int i = 1; i <= typed.size(); ++i) {
    window.filterText()->setText(typed.left(i));
    QApplication::processEvents();
    window.ApplyFilterNow();
    settle();
  }
  window.filterText()->clear();
  window.ApplyFilterNow();
  settle();
  window.familyButton(trel::RecordFamily::Status)->click();
  settle();
  window.duressOnly()->click();
  settle();
  const trel::viewer::IndexSummary& s = window.loader().log()->summary;
  window.SetTimeRange(
      trel::viewer::TimeRange{s.firstTime, s.firstTime + (s.lastTime - s.firstTime) / 3});
  settle();
  window.model()->sort(trel::viewer::RecordTableModel::kTime, Qt::DescendingOrder);
  settle();
  const double filterMs = static_cast<double>(filtering.nsecsElapsed()) / 1e6;
  const double filterStall = stall.StopMs();

  std::printf("records %zu\n", window.loader().log()->entries.size());
  std::printf("index_mb %.1f\n",
              static_cast<double>(window.loader().log()->entries.MemoryBytes()) / 1e6);
  std::printf("time_order_runs %zu\n", window.loader().log()->timeOrder->runs.size());
  std::printf("verdict %s\n", qPrintable(window.verdictLabel()->text()));
  std::printf("first_rows_ms %.1f\n", firstRows);
  std::printf("whole_ms %.1f\n", whole);
  std::printf("load_stall_ms %.1f\n", loadStall);
  std::printf("filter_steps_ms %.1f\n", filterMs);
  std::printf("filter_stall_ms %.1f\n", filterStall);
  std::printf("load_peak_mb %.1f\n", loadPeak);
  std::printf("peak_mb %.1f\n", PeakMb());
  return 0;
}

int BenchArchive(const QString& root) {
  trel::viewer::ArchivePane pane;
  pane.resize(600, 800);
  pane.show();
  StallMeter stall;
  QElapsedTimer clock;
  stall.Start();
  clock.start();
  pane.AddRoot(root);
  Spin([&] { return pane.idle(); });
  const double listed = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  // How many files the tree shows as sound: all of them, or the figure lies.
  int sound = 0;
  std::function<void(QStandardItem*)> count = [&](QStandardItem* item) {
    for (int r = 0; r < item->rowCount(); ++r) {
      QStandardItem* child = item->child(r);
      if (!child->data(trel::viewer::ArchivePane::kPathRole).toString().isEmpty()) {
        sound += pane.StateOf(child->data(trel::viewer::ArchivePane::kPathRole).toString()) ==
                         QLatin1String("sound")
                     ? 1
                     : 0;
      }
      count(child);
    }
  };
  count(pane.model()->invisibleRootItem());
  std::printf("archive_sound %d\n", sound);
  std::printf("archive_ms %.1f\n", listed);
  std::printf("archive_stall_ms %.1f\n", stall.StopMs());
  std::printf("peak_mb %.1f\n", PeakMb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() == 3 && args[1] == QLatin1String("--archive")) {
    return BenchArchive(args[2]);
  }
  if (args.size() >= 2 && !args[1].startsWith(QLatin1String("--"))) {
    return BenchFiles(args.mid(1));
  }
  std::fputs("usage: bench_gui_viewer FILE... | --archive ROOT\n", stderr);
  return 64;
}
