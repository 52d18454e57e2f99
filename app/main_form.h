// SPDX-License-Identifier: MIT
// The main window: pick a port, Start a download, watch its activity and,
// with Details, its traffic. The download itself is trel::Download; the
// window's handlers forward to it, and the window is the download's view.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/datafile/io.h"
#include "core/download/download.h"
#include "core/download/ports.h"
#include "platform/comm32.h"
#include "platform/gui/capped_memo.h"
#include "platform/gui/dialogs.h"
#include "platform/posix_files.h"

class QCheckBox;
class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace trel {

class PortComboBox;

class TfrmMain : public QWidget, public DownloadView {
  Q_OBJECT
 public:
  // uploadRoot: the folder that receives "UploadData".
  explicit TfrmMain(Dialogs& dialogs, std::string uploadRoot = DefaultUploadRoot(),
                    QWidget* parent = nullptr);
  ~TfrmMain() override;
  TfrmMain(const TfrmMain&) = delete;
  TfrmMain& operator=(const TfrmMain&) = delete;

  // Controls and components, named and ordered as on the form.
  QPushButton* butCom1 = nullptr;
  QPlainTextEdit* mmoAct = nullptr;
  QLabel* Label1 = nullptr;
  QTimer* timSM = nullptr;
  QPushButton* butCancel = nullptr;
  TComm32* Comm32_1 = nullptr;
  QProgressBar* prgBarDone = nullptr;
  QPlainTextEdit* mmoComms = nullptr;
  QCheckBox* cbDetails = nullptr;
  PortComboBox* ComboBoxPort = nullptr;

  // The handlers. None lets an exception out: an error ends the handler in
  // the application's error box.
  void FormCreate();
  void FormDestroy();
  void butCom1Click();
  void butCancelClick();
  void cbDetailsClick();
  void timSMTimer();
  void Comm32_1ReceiveData(const std::uint8_t* buffer, std::uint16_t bufferLength);

  // The window the Ctrl+R shortcut shows.
  void SetReportWindow(QWidget* window) { reportWindow_ = window; }
  // What the Ctrl+L shortcut does: open the log viewer.
  void SetViewerOpener(std::function<void()> open) { openViewer_ = std::move(open); }

  // The download, for those who watch it (tests, the screenshot run).
  [[nodiscard]] Download* download() { return download_.get(); }
  [[nodiscard]] CappedMemo& commsLog() { return *commsLog_; }

  // DownloadView
  void AddLine(std::string_view line) override;
  void ShowMessage(std::string_view text) override;
  void AddCommsLine(std::string_view line) override;
  void SetProgressRange(std::uint32_t min, std::uint32_t max) override;
  void SetProgressPosition(std::uint32_t position) override;
  bool AskClearUnit() override;
  void DownloadFinished() override;

  static constexpr int kCollapsedHeight = 259;
  static constexpr int kExpandedHeight = 464;

 protected:
  // Closing while a download runs asks first (No by default); Yes ends the
  // download as Cancel does, then closes.
  void closeEvent(QCloseEvent* event) override;

 signals:
  // A download has run its last state (the port is closed).
  void downloadFinished();

 private:
  void ShowReportWindow();

  Dialogs& dialogs_;
  std::string uploadRoot_;
  PosixFileSystem files_;
  SystemClock clock_;
  std::unique_ptr<Download> download_;
  CappedMemo* commsLog_ = nullptr;
  QWidget* reportWindow_ = nullptr;
  std::function<void()> openViewer_;
  int progressShift_ = 0;  // the bar's range is an int: big counts are scaled down
  std::uint32_t progressMax_ = 100;
  bool quitWhenFinished_ = false;  // close once the cancelled download has ended
};

// The main window, as the program created it at start-up.
extern TfrmMain* frmMain;

}  // namespace trel
