// SPDX-License-Identifier: MIT
#include "app/program.h"

#include <utility>

#include "platform/gui/port_combo_box.h"

namespace trel {

// Owns the main, report and viewer windows and joins them: the constructor publishes the first two
// through their global pointers and gives the main window its shortcut targets. Start shows either
// the main window or the viewer, which OpenViewer makes on first use and reuses afterwards.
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
  // The flag is tested and not the text, so an empty name that was given also replaces the
  // default.
  if (options_.portGiven) {
    mainWindow_.ComboBoxPort->setEditText(options_.port);
  }
}

Program::~Program() {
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
  // For a viewer already open, show() changes nothing; the next two calls bring it to the front.
  viewer_->show();
  viewer_->raise();
  viewer_->activateWindow();
  return *viewer_;
}

}  // namespace trel
