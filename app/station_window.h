// SPDX-License-Identifier: MIT
// The station window (TrelHarvo --station, Ctrl+T on the main window): the
// same watch as trelharvo-cli watch, one row per port with its stable name,
// the unit and its name, a progress bar, bytes, rate, time left and the last
// result. A double click opens that row's file in the log viewer. Nothing
// here blocks: the station is driven by a timer and the device folder's
// notifications.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix_files.h"
#include "station/serial/comm_port.h"
#include "station/station.h"

class QCheckBox;
class QLabel;
class QSocketNotifier;
class QTableWidget;

namespace trel {

class StationWindow : public QWidget, public StationSink {
  Q_OBJECT
 public:
  struct Settings {
    std::string devicesFolder = "/dev/serial/by-id";
    std::string uploadRoot;
    unsigned maxParallel = 8;
    std::map<std::uint32_t, std::string> unitNames;
    std::optional<std::string> sqlite;
    QString configProblem;  // the configuration file's faults, shown at the foot
  };
  // `openFile`: opens a stored file in the log viewer.
  StationWindow(Settings settings, std::function<void(const QString&)> openFile,
                QWidget* parent = nullptr);
  ~StationWindow() override;

  // Starts watching; the foot says so, or why not.
  void StartWatching();

  [[nodiscard]] QTableWidget* table() const { return table_; }
  [[nodiscard]] QCheckBox* clearBox() const { return clear_; }
  [[nodiscard]] QLabel* footLabel() const { return foot_; }

  enum Column { ColPort, ColUnit, ColProgress, ColBytes, ColRate, ColLeft, ColResult, ColCount };

 protected:
  void closeEvent(QCloseEvent* event) override;

 public:
  void Event(const StationEvent& event) override;

 private:
  int RowOf(const std::string& device);
  void Refresh();
  void Settle();

  Settings settings_;
  std::function<void(const QString&)> openFile_;
  PosixFileSystem files_;
  SystemClock clock_;
  CommPorts ports_;
  std::unique_ptr<Station> station_;
  std::unique_ptr<QSocketNotifier> folderNotifier_;
  QTimer ticks_;
  int sinceRefresh_ = 0;
  bool closing_ = false;
  QTableWidget* table_ = nullptr;
  QCheckBox* clear_ = nullptr;
  QLabel* foot_ = nullptr;
};

}  // namespace trel
