// SPDX-License-Identifier: MIT
// TrelHarvo: the command line, the application object, the windows the
// command line asks for (the main window with the hidden report window, or
// the log viewer) and the message loop.
#include <QApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>

#include "app/app_icon.h"
#include "app/program.h"
#include "app/screenshot.h"
#include "app/start_options.h"
#include "platform/gui/dialogs.h"
#include "platform/posix_files.h"

int main(int argc, char** argv) {
  // Read before the application object: --help and --version need no display.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) {
    arguments << QString::fromLocal8Bit(argv[i]);
  }
  const trel::StartOptions options = trel::ParseStartOptions(arguments);
  switch (options.action) {
    case trel::StartOptions::Action::Help:
    case trel::StartOptions::Action::Version:
      std::fputs(options.text.toLocal8Bit().constData(), stdout);
      return 0;
    case trel::StartOptions::Action::UsageError:
      std::fputs(options.text.toLocal8Bit().constData(), stderr);
      return trel::kExitUsage;
    case trel::StartOptions::Action::Run:
      break;
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("TrelHarvo"));
  QApplication::setApplicationVersion(QStringLiteral(TREL_VERSION));
  // Names the installed trelharvo.desktop, whose icon Wayland shows.
  QGuiApplication::setDesktopFileName(QStringLiteral("trelharvo"));
  QApplication::setWindowIcon(trel::AppIcon());

  // TRELHARVO_SCREENSHOT_DIR set: a scripted run that saves pictures of the
  // windows there and exits (tools/screenshots.sh).
  const QString shotDir = qEnvironmentVariable("TRELHARVO_SCREENSHOT_DIR");
  trel::QtDialogs qtDialogs;
  std::unique_ptr<trel::Dialogs> shotDialogs;
  if (!shotDir.isEmpty()) {
    shotDialogs = trel::MakeScreenshotDialogs(shotDir);
  }
  trel::Dialogs& dialogs = shotDialogs ? *shotDialogs : qtDialogs;

  // The screenshot run stores its download in a folder of its own.
  std::unique_ptr<QTemporaryDir> shotUploads;
  std::string uploadRoot;
  if (shotDialogs) {
    shotUploads = std::make_unique<QTemporaryDir>();
    uploadRoot = shotUploads->path().toStdString();
  } else {
    uploadRoot = trel::DefaultUploadRoot();
  }

  trel::viewer::QtViewerDialogs viewerDialogs;
  trel::Program program(options, dialogs, viewerDialogs, uploadRoot);
  if (shotDialogs && options.viewer) {
    // A picture of the viewer on the files given (tools/screenshots.sh).
    trel::StartViewerScreenshot(program.OpenViewer(), options.paths, shotDir);
  } else if (shotDialogs) {
    program.mainWindow().show();
    trel::StartScreenshotRun(program, *shotDialogs, shotDir);
  } else {
    program.Start();
  }
  return QApplication::exec();
}
