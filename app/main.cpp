// TrelHarvo: the application object, the main window, the report window
// (created hidden) and the message loop. The program takes no command line.
#include <QApplication>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "app/app_icon.h"
#include "app/main_form.h"
#include "app/screenshot.h"
#include "platform/gui/dialogs.h"
#include "platform/posix_files.h"
#include "report/plendo_rep.h"

int main(int argc, char** argv) {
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

  trel::PosixFileSystem files;
  trel::TfrmMain mainWindow(dialogs, uploadRoot);
  trel::frmMain = &mainWindow;
  trel::TFrmPlendoRep reportWindow(dialogs, files);
  trel::FrmPlendoRep = &reportWindow;
  mainWindow.SetReportWindow(&reportWindow);
  mainWindow.show();

  if (shotDialogs) {
    trel::StartScreenshotRun(mainWindow, reportWindow, *shotDialogs, shotDir);
  }
  return QApplication::exec();
}
