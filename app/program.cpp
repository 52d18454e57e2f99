// SPDX-License-Identifier: MIT
#include "app/program.h"

#include <QKeySequence>
#include <QShortcut>
#include <utility>

#include "platform/config.h"
#include "platform/gui/port_combo_box.h"

namespace trel {

// Owns the program's windows: the main and report windows exist from the start, the viewer and
// station windows from their first use. Start shows the one the options ask for, with the viewer
// taking precedence over the station. Shortcuts on the main window lead to the same Open methods,
// which reuse an existing window. The two global pointers are set here and cleared in the
// destructor.
Program::Program(const StartOptions& options, Dialogs& dialogs,
                 viewer::ViewerDialogs& viewerDialogs, std::string uploadRoot)
    : options_(options),
      viewerDialogs_(viewerDialogs),
      uploadRoot_(std::move(uploadRoot)),
      mainWindow_(dialogs, uploadRoot_),
      reportWindow_(dialogs, files_) {
  frmMain = &mainWindow_;
  FrmPlendoRep = &reportWindow_;
  mainWindow_.SetReportWindow(&reportWindow_);
  mainWindow_.SetViewerOpener([this] { OpenViewer(); });
  auto* showStation = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), &mainWindow_);
  showStation->setObjectName(QStringLiteral("shortcutStation"));
  QObject::connect(showStation, &QShortcut::activated, &mainWindow_, [this] { OpenStation(); });
  if (options_.portGiven) {
    mainWindow_.ComboBoxPort->setEditText(options_.port);
  }
}

Program::~Program() {
  // Goes before the viewer, because the station's callback opens files through OpenViewer.
  station_.reset();
  viewer_.reset();
  if (frmMain == &mainWindow_) {
    frmMain = nullptr;
  }
  if (FrmPlendoRep == &reportWindow_) {
    FrmPlendoRep = nullptr;
  }
}

void Program::Start() {
  if (options_.viewer) {
    OpenViewer().OpenPaths(options_.paths);
  } else if (options_.station) {
    OpenStation();
  } else {
    mainWindow_.show();
  }
}

viewer::ViewerWindow& Program::OpenViewer() {
  if (!viewer_) {
    viewer_ =
        std::make_unique<viewer::ViewerWindow>(viewerDialogs_, QString::fromStdString(uploadRoot_));
    // Beside the main window the viewer does not keep the program running:
    // closing the main window still ends it.
    viewer_->setAttribute(Qt::WA_QuitOnClose, options_.viewer);
  }
  // Runs on later calls too, so a hidden or covered viewer comes back to the front.
  viewer_->show();
  viewer_->raise();
  viewer_->activateWindow();
  return *viewer_;
}

StationWindow& Program::OpenStation() {
  if (!station_) {
    const ConfigLoad load = LoadConfig();
    StationWindow::Settings settings;
    // The configured folder wins over the one given to Program; without one, both windows use the
    // same root.
    settings.uploadRoot = load.config.uploadRoot.value_or(uploadRoot_);
    if (load.config.devicesFolder) {
      settings.devicesFolder = *load.config.devicesFolder;
    }
    settings.maxParallel = load.config.maxParallel.value_or(settings.maxParallel);
    settings.unitNames = load.config.unitNames;
    settings.sqlite = load.config.sqliteDatabase;
    for (const ConfigError& e : load.errors) {
      // The line break goes only between entries: errors A and B give two lines, with no empty one
      // first.
      settings.configProblem +=
          (settings.configProblem.isEmpty() ? QString() : QStringLiteral("\n")) +
          QString::fromStdString(e.Text());
    }
    station_ = std::make_unique<StationWindow>(
        std::move(settings), [this](const QString& file) { OpenViewer().OpenFile(file); });
    // Closing the station ends the program only if it was started as the station.
    station_->setAttribute(Qt::WA_QuitOnClose, options_.station);
    station_->StartWatching();
  }
  station_->show();
  station_->raise();
  station_->activateWindow();
  return *station_;
}

}  // namespace trel
