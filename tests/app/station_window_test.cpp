// SPDX-License-Identifier: MIT
// The station window against simulated units on pseudo-terminals behind a
// folder of links of the test's own, with the real timer: a row per port,
// each download to its sound file, names shown safely, the clear setting
// off by default, a double click handing the file to the viewer.
// TREL_STATION_SHOTS=DIR saves a picture of the window mid-download there.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QProgressBar>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/station_window.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tools/generator/generator.h"

namespace trel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs four simulated units, each in a process of its own, and checks that one station window
// downloads them all. Each unit prints the port it listens on, and a link to that port goes into a
// temporary folder the window watches. The window works on its real timer, so the test pumps
// events until every row reports a result, then reads the table, the files and the bytes each unit
// received. A unit's process must stay alive until its download has ended, so the list that owns
// the processes is declared before the window and destroyed after it.
struct SimUnit {
  std::unique_ptr<test::Process> process;
  std::string port;
  fs::path received;
};

TEST(StationWindow, DownloadsEveryUnitPluggedInIntoItsOwnRow) {
  test::TempDir tmp("trel-station");
  const fs::path devices = tmp / "by-id";
  fs::create_directories(devices);
  const char* shots = std::getenv("TREL_STATION_SHOTS");
  // Paced as real units when a picture is wanted mid-download.
  const std::string pace = shots != nullptr ? "19200" : "230400";
  std::vector<SimUnit> units;
  // The last name holds an escape character, which a device name may contain and which must not
  // reach the table as it is.
  const std::vector<std::string> links = {"usb-FTDI_FT232R_A10K3J2Q-if00-port0",
                                          "usb-Prolific_PL2303-if00-port0",
                                          "usb-Silicon_Labs_CP2102-if00-port0", "odd\x1b[2Jname"};
  for (std::uint32_t i = 0; i < links.size(); ++i) {
    // The units are numbered 4711 to 4714 and their logs are of different sizes, asked for as
    // 3000, 3500, 4000 and 4500, so the downloads do not run in step.
    const std::uint32_t id = 4711 + i;
    const fs::path log = tmp / ("unit" + std::to_string(id) + ".log");
    const gen::Bytes bytes = gen::SoundLog(id, 3000 + 500 * i);
    std::ofstream(log, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    SimUnit unit;
    unit.received = tmp / ("received" + std::to_string(id));
    const fs::path out = tmp / ("sim" + std::to_string(id) + ".out");
    unit.process = std::make_unique<test::Process>(
        std::vector<std::string>{TRELHARVO_CLI, "simulate", "--unit-id", std::to_string(id),
                                 "--log", log.string(), "--pace", pace, "--record",
                                 unit.received.string()},
        out, tmp / ("sim" + std::to_string(id) + ".err"));
    // The port's path is the first line the simulator prints. Waiting for the line break makes
    // sure the path is whole before the link is made to it.
    ASSERT_TRUE(
        test::WaitUntil([&] { return test::ReadText(out).find('\n') != std::string::npos; }, 10s));
    unit.port = test::Lines(test::ReadText(out)).at(0);
    fs::create_symlink(unit.port, devices / links[i]);
    // SimUnit owns its process through a unique_ptr and cannot be copied, so it is moved into the
    // list.
    units.push_back(std::move(unit));
  }

  StationWindow::Settings settings;
  settings.devicesFolder = devices.string();
  settings.uploadRoot = (tmp / "root").string();
  // Only one unit has a name, which makes its row recognisable later.
  settings.unitNames = {{4711, "Reefer HX-12"}};
  QString opened;
  StationWindow window(settings, [&](const QString& file) { opened = file; });
  window.show();
  window.StartWatching();
  EXPECT_FALSE(window.clearBox()->isChecked());
  QTableWidget* table = window.table();
  const auto result = [&](int row) { return table->item(row, StationWindow::ColResult)->text(); };
  const auto allDone = [&] {
    // Comes first because item() returns null for a row that is not there yet, and the lambda
    // result would use that pointer.
    if (table->rowCount() != 4) {
      return false;
    }
    for (int row = 0; row < 4; ++row) {
      if (!result(row).startsWith(QStringLiteral("sound"))) {
        return false;
      }
    }
    return true;
  };
  if (shots != nullptr) {
    ASSERT_TRUE(test::PumpUntil(
        [&] {
          for (int row = 0; row < table->rowCount(); ++row) {
            auto* bar =
                static_cast<QProgressBar*>(table->cellWidget(row, StationWindow::ColProgress));
            // A maximum of 1 or less means the size is not known yet. The picture waits until each
            // bar is at least a third full; 40 of 120 is enough, 39 is not.
            if (bar->maximum() <= 1 || bar->value() * 3 < bar->maximum()) {
              return false;
            }
          }
          // The loop finds nothing to object to in an empty or short table, so the row count has
          // to be checked as well.
          return table->rowCount() == 4;
        },
        120s));
    const char* scale = std::getenv("QT_SCALE_FACTOR");
    window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/station-") +
                       QString::fromLocal8Bit(scale != nullptr ? scale : "1") +
                       QStringLiteral("x.png"));
  }
  ASSERT_TRUE(test::PumpUntil(allDone, 120s)) << result(0).toStdString();

  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(result(row), QStringLiteral("sound, not cleared"));
    auto* bar = static_cast<QProgressBar*>(table->cellWidget(row, StationWindow::ColProgress));
    EXPECT_EQ(bar->value(), bar->maximum());
  }
  QStringList ports;
  QStringList unitTexts;
  for (int row = 0; row < 4; ++row) {
    ports << table->item(row, StationWindow::ColPort)->text();
    unitTexts << table->item(row, StationWindow::ColUnit)->text();
  }
  // The escape byte appears as the four visible characters \x1B, so the name can be told apart but
  // has no effect where it is printed.
  EXPECT_TRUE(ports.contains(QStringLiteral("odd\\x1B[2Jname"))) << ports.join(',').toStdString();
  EXPECT_TRUE(unitTexts.contains(QStringLiteral("4711 (Reefer HX-12)")))
      << unitTexts.join(',').toStdString();
  for (const SimUnit& unit : units) {
    // With the clear box off, no unit may have received "@c1"; this looks at what reached the
    // unit, not at what the window says.
    EXPECT_EQ(test::ReadText(unit.received).find("@c1"), std::string::npos);
  }

  // Rows come in the order the window found the ports, so the row is looked up by its text.
  const int row = static_cast<int>(unitTexts.indexOf(QStringLiteral("4711 (Reefer HX-12)")));
  // The signal is emitted directly, without a simulated mouse; the callback given to the window
  // then stores the path in opened.
  emit table->cellDoubleClicked(row, StationWindow::ColResult);
  EXPECT_TRUE(opened.endsWith(QStringLiteral(".dat"))) << opened.toStdString();
  EXPECT_TRUE(opened.contains(QStringLiteral("/UploadData/4711/"))) << opened.toStdString();
  EXPECT_TRUE(fs::exists(opened.toStdString()));
  window.close();
}

}  // namespace
}  // namespace trel
