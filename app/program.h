// SPDX-License-Identifier: MIT
// The program's windows as the command line asks for them: the main window
// (with the report window, hidden) or, for --viewer and files given, the log
// viewer alone with the main window hidden.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "app/main_form.h"
#include "app/start_options.h"
#include "app/station_window.h"
#include "platform/gui/dialogs.h"
#include "platform/posix_files.h"
#include "report/plendo_rep.h"
#include "viewer/viewer_dialogs.h"
#include "viewer/viewer_window.h"

namespace trel {

class Program {
 public:
  Program(const StartOptions& options, Dialogs& dialogs, viewer::ViewerDialogs& viewerDialogs,
          std::string uploadRoot);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Shows what the options ask for.
  void Start();

  // The viewer, made when it is first asked for (Ctrl+L, --viewer, files),
  // shown and raised.
  viewer::ViewerWindow& OpenViewer();
  [[nodiscard]] viewer::ViewerWindow* viewerWindow() const { return viewer_.get(); }
  // The station window (Ctrl+T, --station), made and started when first
  // asked for, with the configuration file's settings.
  StationWindow& OpenStation();
  [[nodiscard]] StationWindow* stationWindow() const { return station_.get(); }
  [[nodiscard]] TfrmMain& mainWindow() { return mainWindow_; }
  [[nodiscard]] TFrmPlendoRep& reportWindow() { return reportWindow_; }

 private:
  StartOptions options_;
  viewer::ViewerDialogs& viewerDialogs_;
  std::string uploadRoot_;
  PosixFileSystem files_;
  TfrmMain mainWindow_;
  TFrmPlendoRep reportWindow_;
  std::unique_ptr<viewer::ViewerWindow> viewer_;
  std::unique_ptr<StationWindow> station_;
};

}  // namespace trel
