// SPDX-License-Identifier: MIT
// The main window during a paced download: one tick of the transfer (three
// dump lines, as 100 ms at 19200 baud bring) through the window's handler,
// with the traffic memo, progress bar and data file; and the traffic memo's
// append with its line cut in steady state. Goal: a tick well under 5 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "app/main_form.h"
#include "platform/gui/capped_memo.h"
#include "tools/generator/generator.h"

namespace {

// Drives the real main window through a download without a serial port, and times the traffic memo
// alone. The transfer benchmark ticks the state machine and feeds it the unit's replies as text
// until it reaches state 8, then each iteration hands over three dump lines and ticks once.
// QuietDialogs answers without blocking, and prints error boxes to standard error so that a failed
// setup leaves a trace.
class QuietDialogs : public trel::Dialogs {
 public:
  void ShowMessage(const QString&, const QString&, trel::MessageIcon) override {}
  bool AskYesNo(const QString&, const QString&, trel::MessageIcon) override { return false; }
  void WithdrawQuestion() override {}
  QString OpenFile(QWidget*, const QString&) override { return {}; }
  void ShowError(const QString& text) override {
    std::fprintf(stderr, "error box: %s\n", qPrintable(text));
  }
};

// Builds one line as the unit sends it: address, 16 hex bytes with a bar after every fourth, then
// the printable characters. That is 6 + 48 + 1 + 16 = 71 characters, well inside the buffer, and
// 73 with the line break. The length is passed on explicitly, as the text part writes no
// terminating zero.
std::string DumpLine(std::uint16_t address, const std::uint8_t* bytes) {
  char line[128];
  int n = std::snprintf(line, sizeof line, "%04x |", address);
  for (int k = 0; k < 16; ++k) {
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02x%c", bytes[k],
                       k % 4 == 3 ? '|' : ' ');
  }
  line[n++] = ' ';
  for (int k = 0; k < 16; ++k) {
    line[n++] = bytes[k] >= 0x20 && bytes[k] < 0x7F ? static_cast<char>(bytes[k]) : '.';
  }
  return std::string(line, static_cast<std::size_t>(n)) + "\r\n";
}

void Feed(trel::TfrmMain& form, const std::string& bytes) {
  form.Comm32_1ReceiveData(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           static_cast<std::uint16_t>(bytes.size()));
}

// Gives up silently after 100 ticks, so a stuck setup cannot hang the run; the state check after
// the timed loop reports it.
void TickUntil(trel::TfrmMain& form, int state) {
  for (int i = 0; i < 100 && form.download()->smState != state; ++i) {
    form.timSMTimer();
  }
}

void BM_TransferTick(benchmark::State& state) {
  QTemporaryDir root;
  QuietDialogs dialogs;
  trel::TfrmMain form(dialogs, root.path().toStdString());
  form.show();
  if (state.range(0) != 0) {
    form.cbDetails->click();  // the traffic memo on screen
  }
  form.download()->Start();
  TickUntil(form, 3);
  // The huge byte count keeps the transfer from completing while the benchmark iterates.
  Feed(form, "Bytes: 4000000000, Recs : 1\r\n");
  TickUntil(form, 5);
  Feed(form, "4711 TA\r\n");
  TickUntil(form, 8);
  const trel::gen::Bytes log = trel::gen::SoundLog(3, 1 << 16);
  std::size_t at = 0;
  std::uint16_t address = 0;
  for (auto _ : state) {
    // Three lines make a chunk of 219 bytes, far below the 16-bit length that Feed passes on.
    std::string chunk;
    for (int i = 0; i < 3; ++i) {
      chunk += DumpLine(address, log.data() + at);
      // The address wraps as four hex digits do: 0xfff0 is followed by 0x0000.
      address = static_cast<std::uint16_t>(address + 16);
      at = (at + 16) % log.size();
    }
    Feed(form, chunk);
    form.timSMTimer();
  }
  if (form.download()->smState != 8) {
    state.SkipWithError("the transfer did not run");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransferTick)->Arg(0)->Arg(1)->ArgName("details")->Unit(benchmark::kMicrosecond);

void BM_TrafficLine(benchmark::State& state) {
  QPlainTextEdit memo;
  memo.setGeometry(8, 240, 545, 193);
  memo.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  trel::CappedMemo log(memo, 400);
  const QString line =
      QStringLiteral("< 0120 |e3 f1 13 8c|24 40 9e 5e|9f e9 ce c9|ae 4b 06 f1| ....$@.^.....K..");
  for (auto _ : state) {
    log.AddLine(line);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrafficLine)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // Comes after QApplication, which has by then removed Qt's own options from argv.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
