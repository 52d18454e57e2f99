// SPDX-License-Identifier: MIT
#include "app/screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <cstdio>

#include "app/main_form.h"
#include "app/program.h"
#include "platform/gui/port_combo_box.h"
#include "report/plendo_rep.h"
#include "viewer/archive_pane.h"
#include "viewer/timeline.h"

namespace trel {
namespace {

// Drives the program without a user and saves pictures of its windows. StartScreenshotRun clicks
// Details and Start after a pause, a poll timer takes the picture during the transfer, and the
// downloadFinished handler takes the remaining ones and exits. ScreenshotDialogs answers the
// questions on the way and carries the stored file's path and an error flag between the steps.
// StartViewerScreenshot is the shorter run, with one picture of the viewer on given files.
constexpr int kSettleMs = 600;  // let the window system draw before a picture
constexpr int kPollMs = 50;
// Two minutes, counted from the start of the run and not from its last progress.
constexpr int kGiveUpMs = 120000;

void Save(const QPixmap& picture, const QString& folder, const char* name) {
  const QString path = QDir(folder).filePath(QString::fromLatin1(name));
  // A failed save is only reported on stderr; the run goes on and its exit code does not change.
  if (!picture.save(path, "PNG")) {
    std::fprintf(stderr, "screenshot: cannot save %s\n", qPrintable(path));
  }
}

// The screen, cut to the rectangle that holds all of `rect`.
QPixmap ScreenPart(const QRect& rect) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    // An empty pixmap cannot be saved, so Save reports the missing screen.
    return {};
  }
  // Window 0 means the screen itself, so several windows and their frames come out in one picture,
  // where QWidget::grab draws a single widget.
  return screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height());
}

void Wait(int ms) {
  // A nested event loop instead of a sleep: painting, timers and port events go on meanwhile, so
  // other handlers can run before this returns.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Until the open file is indexed and the archive pane has verified its files.
void WaitForViewer(viewer::ViewerWindow& viewer) {
  // Both have to hold, as the log can be complete while the archive is still checking its files.
  // Wait lets events through between two looks.
  while (!viewer.loader().log()->complete || !viewer.archive()->idle()) {
    Wait(kPollMs);
  }
  Wait(kSettleMs);
}

class ScreenshotDialogs : public Dialogs {
 public:
  explicit ScreenshotDialogs(QString folder) : folder_(std::move(folder)) {}

  void ShowMessage(const QString& title, const QString& text, MessageIcon icon) override {
    std::fprintf(stderr, "screenshot: message: %s\n", qPrintable(DisplayLineBreaks(text)));
    (void)title;
    (void)icon;
  }

  bool AskYesNo(const QString& title, const QString& text, MessageIcon icon) override {
    // Built here and not run with exec(), which would block until somebody answered.
    QMessageBox box(QMessageBox::Question, title, DisplayLineBreaks(text),
                    QMessageBox::Yes | QMessageBox::No);
    (void)icon;
    box.setDefaultButton(QMessageBox::No);
    box.setWindowModality(Qt::NonModal);
    box.show();
    Wait(kSettleMs);
    // Covers the question and the main window together, so the picture shows both wherever the box
    // was placed; 8 pixels are added on each side.
    QRect area = box.frameGeometry();
    if (frmMain != nullptr) {
      area = area.united(frmMain->frameGeometry());
    }
    Save(ScreenPart(area.adjusted(-8, -8, 8, 8)), folder_, "question.png");
    // Closes the box; the Yes returned below is fixed and does not depend on it.
    box.done(QMessageBox::Yes);
    return true;
  }

  // Nothing to do: AskYesNo closes its own box before it returns.
  void WithdrawQuestion() override {}

  QString OpenFile(QWidget* parent, const QString& filter) override {
    (void)parent;
    (void)filter;
    // Empty until SetFile has been called.
    return file_;
  }

  void ShowError(const QString& text) override {
    std::fprintf(stderr, "screenshot: error: %s\n", qPrintable(DisplayLineBreaks(text)));
    // An error does not stop the run; StartScreenshotRun turns the flag into exit code 1 after the
    // last picture.
    failed_ = true;
  }

  void SetFile(const QString& path) { file_ = path; }
  [[nodiscard]] const QString& File() const { return file_; }
  [[nodiscard]] bool Failed() const { return failed_; }

 private:
  QString folder_;
  QString file_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Dialogs> MakeScreenshotDialogs(const QString& folder) {
  return std::make_unique<ScreenshotDialogs>(folder);
}

void StartScreenshotRun(Program& program, Dialogs& dialogs, const QString& folder) {
  // The cast is not checked, so the dialogs passed in must come from MakeScreenshotDialogs.
  auto& shots = static_cast<ScreenshotDialogs&>(dialogs);
  TfrmMain& main = program.mainWindow();
  TFrmPlendoRep& report = program.reportWindow();
  QDir().mkpath(folder);
  QTimer::singleShot(kGiveUpMs, qApp, [] {
    std::fprintf(stderr, "screenshot: gave up waiting\n");
    QApplication::exit(1);
  });
  QObject::connect(
      &main, &TfrmMain::downloadFinished, &main, [&program, &main, &report, &shots, folder] {
        Wait(kSettleMs);
        Save(main.grab(), folder, "finished.png");
        const Download* download = main.download();
        // Set before the report's button is clicked, so that a request for a file gets the one
        // just stored. A base of /tmp/a gives /tmp/a.dat.
        shots.SetFile(QFile::decodeName(QByteArray::fromStdString(download->uploadBase + ".dat")));
        report.show();
        report.raise();
        Wait(kSettleMs);
        report.Button1Click();
        Wait(kSettleMs);
        Save(report.grab(), folder, "report.png");
        // The viewer on the stored file, the download's folder in its archive.
        viewer::ViewerWindow& viewer = program.OpenViewer();
        viewer.OpenFile(shots.File());
        WaitForViewer(viewer);
        Save(viewer.grab(), folder, "viewer.png");
        QApplication::exit(shots.Failed() ? 1 : 0);
      });
  QTimer::singleShot(kSettleMs, &main, [&main, folder] {
    Save(main.grab(), folder, "rest.png");
    const QString port = qEnvironmentVariable("TRELHARVO_SCREENSHOT_PORT");
    main.ComboBoxPort->setEditText(port);
    // click() emits clicked as a user would, so the window's own handlers run; setChecked would
    // not open the traffic log.
    main.cbDetails->click();
    main.butCom1->click();
    // A picture once a third of the log has come in.
    auto* poll = new QTimer(&main);
    QObject::connect(poll, &QTimer::timeout, &main, [&main, poll, folder] {
      const Download* download = main.download();
      // With 3000 bytes to fetch this holds from 1000 on. The state test is needed because with
      // both counts at 0 the comparison alone would already be true.
      if (download->smState == 8 && download->bytesReceived >= download->bytesToGrab / 3) {
        // Stopped before saving, so the picture is taken once.
        poll->stop();
        Save(main.grab(), folder, "download.png");
      }
    });
    poll->start(kPollMs);
  });
}

void StartViewerScreenshot(viewer::ViewerWindow& viewer, const QStringList& paths,
                           const QString& folder) {
  QDir().mkpath(folder);
  QString name = qEnvironmentVariable("TRELHARVO_SCREENSHOT_NAME");
  if (name.isEmpty()) {
    name = QStringLiteral("viewer.png");
  }
  QTimer::singleShot(kGiveUpMs, qApp, [] {
    std::fprintf(stderr, "screenshot: gave up waiting\n");
    QApplication::exit(1);
  });
  // TRELHARVO_SCREENSHOT_SCENE: "day" zooms the timeline to the file's
  // second day, "detail" selects the first duress receipt for the detail
  // pane, "problems" switches the archive to problems only.
  const QString scene = qEnvironmentVariable("TRELHARVO_SCREENSHOT_SCENE");
  // Paths, folder, name and scene are copied because this runs after the function has returned;
  // the viewer is held by reference and has to outlive the run.
  QTimer::singleShot(kSettleMs, &viewer, [&viewer, paths, folder, name, scene] {
    viewer.OpenPaths(paths);
    WaitForViewer(viewer);
    const viewer::LoadedLog& log = *viewer.loader().log();
    if (scene == QLatin1String("day") && log.summary.anyTime) {
      // Rounds down to the start of the first day and adds one day of 86400 seconds. A first time
      // of 200000 gives 172800 + 86400 = 259200, and the range ends at 345599, the day's last
      // second.
      const std::uint32_t day = log.summary.firstTime / 86400 * 86400 + 86400;
      viewer.timeline()->SetSelection(viewer::TimeRange{day, day + 86399});
      viewer.timeline()->ZoomToSelection();
      // The selection only served the zoom; clearing it keeps its marking out of the picture.
      viewer.timeline()->SetSelection(std::nullopt);
    } else if (scene == QLatin1String("detail")) {
      for (int r = 0; r < viewer.model()->rowCount(); ++r) {
        // Takes the first row with text in this column; if there is none, the table stays as it
        // was.
        if (!viewer.model()->Cell(r, viewer::RecordTableModel::kDuress).isEmpty()) {
          viewer.table()->setCurrentIndex(viewer.model()->index(r, 0));
          viewer.table()->scrollTo(viewer.model()->index(r, 0),
                                   QAbstractItemView::PositionAtCenter);
          break;
        }
      }
    } else if (scene == QLatin1String("problems")) {
      viewer.archive()->SetProblemsOnly(true);
    }
    // A zoom can leave the timeline still computing its bins, and a picture taken now would show
    // it unfinished.
    while (viewer.timeline()->binning()) {
      Wait(kPollMs);
    }
    Wait(kSettleMs);
    Save(viewer.grab(), folder, name.toUtf8().constData());
    QApplication::exit(0);
  });
}

}  // namespace trel
