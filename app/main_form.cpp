// SPDX-License-Identifier: MIT
#include "app/main_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <exception>
#include <limits>
#include <utility>

#include "platform/gui/batched_appender.h"
#include "platform/gui/fonts.h"
#include "platform/gui/port_combo_box.h"
#include "platform/gui/window_geometry.h"

namespace trel {

// Builds the main window and connects its buttons, timer, shortcuts and serial port to one
// Download, which reports back through the DownloadView methods. Start checks the upload folder,
// opens the port, starts the download and then the timer; from then on each tick and each block of
// received bytes is handed to the download. DownloadFinished puts buttons and timer back to rest.
// Closing during a download goes the way of Cancel and waits for DownloadFinished. The pointer
// below owns nothing: Program sets it, and the window's destructor clears it.
TfrmMain* frmMain = nullptr;

namespace {

constexpr int kLeft = 193;
constexpr int kTop = 113;
constexpr int kClientWidth = 556;
// The traffic memo starts at y 240, so a height of 230 leaves it outside the window until Details
// makes the window taller.
constexpr int kClientHeight = 230;
constexpr int kTrafficLines = 400;

QString FromUtf8(std::string_view text) {
  // The length is passed because a string_view need not end in a zero byte.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Text from the unit is one character a byte, not decoded.
QString FromBytes(std::string_view text) {
  // Latin-1 maps each byte to the character of the same number, so 0xE9 becomes U+00E9. Decoding
  // as UTF-8 would replace bytes that form no valid sequence.
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, const QFont& font) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(QString::fromLatin1(name));
  memo->setFont(font);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // With the horizontal scroll bar off, a word wider than the memo has to break inside, or its end
  // could not be read.
  memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Tab moves on to the next control instead of typing a tab character, so the tab order set in
  // the constructor passes through the memos.
  memo->setTabChangesFocus(true);
  return memo;
}

// The Details box takes clicks anywhere in its area, not only on its box and
// caption.
class DetailsCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  // Qt passes a position in the box's own coordinates. At the 97 x 17 size set below, a click at
  // (90, 8) counts wherever the caption ends.
  [[nodiscard]] bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace

// The controls are created with this window as parent, so Qt deletes them with it and the raw
// pointers need no delete. The window flags name the buttons wanted; maximize is left out because
// the size is fixed.
TfrmMain::TfrmMain(Dialogs& dialogs, std::string uploadRoot, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      dialogs_(dialogs),
      uploadRoot_(std::move(uploadRoot)) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Trel Harvo"));
  setFont(FormFont());
  move(kLeft, kTop);
  setFixedSize(kClientWidth, kClientHeight);

  butCom1 = new QPushButton(QStringLiteral("Start"), this);
  butCom1->setObjectName(QStringLiteral("butCom1"));
  butCom1->setGeometry(8, 48, 75, 25);
  butCom1->setAccessibleName(QStringLiteral("Start"));
  butCom1->setAccessibleDescription(QStringLiteral("Opens the port and starts a download"));

  mmoAct = MakeMemo(this, "mmoAct", MapFont(QStringLiteral("Arial"), -11));
  mmoAct->setGeometry(96, 16, 457, 185);
  mmoAct->setAccessibleName(QStringLiteral("Activity log"));

  Label1 = new QLabel(QStringLiteral("Progress"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(96, 0, 41, 13);
  // Gives the label the size its text needs in the font in use, in place of the 41 x 13 above,
  // which could cut it off.
  Label1->adjustSize();
  Label1->move(96, 0);
  Label1->setAccessibleName(QStringLiteral("Progress"));

  timSM = new QTimer(this);
  timSM->setObjectName(QStringLiteral("timSM"));
  timSM->setTimerType(Qt::PreciseTimer);  // the download counts its time-outs in ticks
  timSM->setInterval(kTickMs);

  butCancel = new QPushButton(QStringLiteral("Cancel"), this);
  butCancel->setObjectName(QStringLiteral("butCancel"));
  butCancel->setGeometry(8, 80, 75, 25);
  // The enabled state also tells the Esc shortcut whether there is a download to cancel.
  butCancel->setEnabled(false);
  butCancel->setAccessibleName(QStringLiteral("Cancel"));
  butCancel->setAccessibleDescription(QStringLiteral("Ends the running download"));

  Comm32_1 = new TComm32(this);
  Comm32_1->setObjectName(QStringLiteral("Comm32_1"));

  prgBarDone = new QProgressBar(this);
  prgBarDone->setObjectName(QStringLiteral("prgBarDone"));
  prgBarDone->setGeometry(8, 208, 425, 17);
  // Stands until the download calls SetProgressRange; progressMax_ starts at the same 100.
  prgBarDone->setRange(0, 100);
  prgBarDone->setValue(0);
  prgBarDone->setTextVisible(false);
  prgBarDone->setAccessibleName(QStringLiteral("Download progress"));

  cbDetails = new DetailsCheckBox(QStringLiteral("Details"), this);
  cbDetails->setObjectName(QStringLiteral("cbDetails"));
  cbDetails->setGeometry(448, 208, 97, 17);
  cbDetails->setChecked(false);
  cbDetails->setAccessibleName(QStringLiteral("Details"));
  cbDetails->setAccessibleDescription(QStringLiteral("Shows and hides the traffic log"));

  mmoComms = MakeMemo(this, "mmoComms", MapFont(QStringLiteral("Courier New"), -11));
  mmoComms->setGeometry(8, 240, 545, 193);
  mmoComms->setAccessibleName(QStringLiteral("Traffic log"));
  mmoComms->hide();
  commsLog_ = new CappedMemo(*mmoComms, kTrafficLines);

  ComboBoxPort = new PortComboBox(this);
  ComboBoxPort->setObjectName(QStringLiteral("ComboBoxPort"));
  ComboBoxPort->setGeometry(8, 16, 73, 21);
  ComboBoxPort->setEditText(QStringLiteral("COM1"));
  ComboBoxPort->setAccessibleName(QStringLiteral("Port"));
  ComboBoxPort->setAccessibleDescription(QStringLiteral("Name of the serial port to open"));

  // Each call puts its second control right after its first, so the pairs have to form a chain in
  // this order.
  QWidget::setTabOrder(butCom1, mmoAct);
  QWidget::setTabOrder(mmoAct, butCancel);
  QWidget::setTabOrder(butCancel, prgBarDone);
  QWidget::setTabOrder(prgBarDone, mmoComms);
  QWidget::setTabOrder(mmoComms, cbDetails);
  QWidget::setTabOrder(cbDetails, ComboBoxPort);

  connect(butCom1, &QPushButton::clicked, this, [this] { butCom1Click(); });
  connect(butCancel, &QPushButton::clicked, this, [this] { butCancelClick(); });
  // Unlike toggled, clicked is not emitted by setChecked: code that wants the window to change
  // height has to call click().
  connect(cbDetails, &QCheckBox::clicked, this, [this] { cbDetailsClick(); });
  connect(timSM, &QTimer::timeout, this, [this] { timSMTimer(); });
  Comm32_1->OnReceiveData = [this](const std::uint8_t* buffer, std::uint16_t length) {
    Comm32_1ReceiveData(buffer, length);
  };

  auto* showReport = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
  showReport->setObjectName(QStringLiteral("shortcutReport"));
  connect(showReport, &QShortcut::activated, this, [this] { ShowReportWindow(); });
  auto* showViewer = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
  showViewer->setObjectName(QStringLiteral("shortcutViewer"));
  connect(showViewer, &QShortcut::activated, this, [this] {
    // Empty until SetViewerOpener is called; Ctrl+L does nothing before that, where calling an
    // empty std::function would throw.
    if (openViewer_) {
      openViewer_();
    }
  });

  // Esc is Cancel while a download runs.
  auto* cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  cancelKey->setObjectName(QStringLiteral("shortcutCancel"));
  connect(cancelKey, &QShortcut::activated, this, [this] {
    // Without this test Esc in an idle window would call Cancel on the download and start the
    // timer again.
    if (butCancel->isEnabled()) {
      butCancelClick();
    }
  });
  // A port that fails mid-download is said in the memo; the quiet rules
  // then end the download.
  connect(Comm32_1, &TComm32::PortFailed, this, [this](const QString& reason) {
    // Comm32_1 is a child and is deleted after FormDestroy has dropped the download, so the
    // pointer can be null while the port object still exists.
    if (download_) {
      download_->SerialFailed(reason.toLocal8Bit().toStdString());
    }
  });

  // Comes last because the download is handed the port, which has to exist by now.
  FormCreate();
}

TfrmMain::~TfrmMain() {
  // Runs while the child controls still exist; the QWidget base class deletes them only after this
  // destructor's body.
  FormDestroy();
  if (frmMain == this) {
    frmMain = nullptr;
  }
}

void TfrmMain::FormCreate() {
  // The download owns the receive FIFO; it lives as long as the window.
  download_ = std::make_unique<Download>(*Comm32_1, *this, files_, clock_, uploadRoot_);
}

void TfrmMain::FormDestroy() {
  // Stopped first, so that no further tick is delivered to a download about to go.
  timSM->stop();
  // Nothing may reach the download once it is gone.
  Comm32_1->OnReceiveData = nullptr;
  Comm32_1->ClosePort();
  // The port, the view and the file and clock members it was given are all still alive at this
  // point.
  download_.reset();
}

// A failure before the download starts returns with the buttons untouched, so the user can correct
// the port name and press Start again.
void TfrmMain::butCom1Click() {
  // A download that could not be stored is found before the port opens.
  if (const std::string fault = UploadRootFault(uploadRoot_); !fault.empty()) {
    dialogs_.ShowError(ErrorBoxText(fault));
    return;
  }
  // Line settings and port name have to be in place before OpenPort, which takes no arguments.
  Comm32_1->SetLineSettings(kDownloadLine);
  Comm32_1->CommPort = ComboBoxPort->currentText();
  mmoAct->clear();
  commsLog_->Clear();
  AddLine("Opening comms port");
  bool opened = false;
  try {
    opened = Comm32_1->OpenPort();
  } catch (const ECommsError& e) {
    dialogs_.ShowError(ErrorBoxText(e.what(), Comm32_1->LastOpenFailureDetail()));
    return;
  } catch (const std::exception& e) {
    dialogs_.ShowError(ErrorBoxText(e.what()));
    return;
  }
  // OpenPort can fail in two ways: by an exception, handled above, or by returning false, which
  // brings a plain message without a reason.
  if (!opened) {
    dialogs_.ShowMessage(ApplicationTitle(), QStringLiteral("Could not open comms port"),
                         MessageIcon::None);
    return;
  }
  // Keeps a second Start from reopening a port in use; DownloadFinished swaps the two buttons
  // back.
  butCom1->setEnabled(false);
  butCancel->setEnabled(true);
  // Started before the timer, so the first Tick finds a download under way.
  download_->Start();
  timSM->setInterval(kTickMs);
  timSM->start();
}

// Cancelling does not end the download at once: its closing states still need ticks, so a stopped
// timer is started again. The buttons change only in DownloadFinished.
void TfrmMain::butCancelClick() {
  download_->Cancel();
  if (!timSM->isActive()) {
    timSM->start();
  }
  // A clear question still open no longer has a download to answer for.
  dialogs_.WithdrawQuestion();
}

void TfrmMain::cbDetailsClick() {
  // The box has already switched when clicked arrives, so this is the new state. The traffic memo
  // ends at y 433 (240 + 193), which the expanded height has to make room for.
  if (cbDetails->isChecked()) {
    SetFixedOuterHeight(*this, kExpandedHeight);
    mmoComms->show();
  } else {
    SetFixedOuterHeight(*this, kCollapsedHeight);
    mmoComms->hide();
  }
}

void TfrmMain::timSMTimer() {
  // Qt does not support exceptions passing through its event loop, so whatever Tick throws has to
  // end here.
  try {
    download_->Tick();
  } catch (const std::exception& e) {
    // The download rests where it stood until Cancel.
    dialogs_.ShowError(ErrorBoxText(e.what()));
  } catch (...) {
    dialogs_.ShowError(ErrorBoxText("Unknown error"));
  }
}

void TfrmMain::Comm32_1ReceiveData(const std::uint8_t* buffer, std::uint16_t bufferLength) {
  if (download_) {
    download_->ReceiveData(buffer, bufferLength);
  }
}

void TfrmMain::ShowReportWindow() {
  if (reportWindow_ != nullptr) {
    // Showing a window that is already visible does not bring it forward, hence the raise and the
    // activation.
    reportWindow_->show();
    reportWindow_->raise();
    reportWindow_->activateWindow();
  }
}

void TfrmMain::AddLine(std::string_view line) { AppendMemoLine(*mmoAct, FromUtf8(line)); }

void TfrmMain::ShowMessage(std::string_view text) {
  dialogs_.ShowMessage(ApplicationTitle(), FromUtf8(text), MessageIcon::None);
}

// Traffic can hold arbitrary bytes from the unit, so it is not read as UTF-8 as AddLine's text is.
void TfrmMain::AddCommsLine(std::string_view line) { commsLog_->AddLine(FromBytes(line)); }

void TfrmMain::SetProgressRange(std::uint32_t min, std::uint32_t max) {
  progressShift_ = 0;
  // Finds the smallest shift that fits max into an int. For 3000000000 one step gives 1500000000,
  // below the limit of 2147483647; no 32-bit count needs more than one step.
  while ((max >> progressShift_) > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    ++progressShift_;
  }
  progressMax_ = max;
  prgBarDone->setRange(static_cast<int>(min >> progressShift_),
                       static_cast<int>(max >> progressShift_));
}

void TfrmMain::SetProgressPosition(std::uint32_t position) {
  // A bar does not go past its end.
  const std::uint32_t shown = position < progressMax_ ? position : progressMax_;
  // Uses the shift of the range, so both stay on one scale. QProgressBar ignores a value outside
  // its range: without the limit above, position 250 of 200 would leave the bar where it was
  // instead of full.
  prgBarDone->setValue(static_cast<int>(shown >> progressShift_));
}

bool TfrmMain::AskClearUnit() {
  // If Cancel is pressed while this question is open, butCancelClick withdraws it.
  return dialogs_.AskYesNo(QStringLiteral("Clear Trel Data"),
                           QStringLiteral("Data successfully acquired\r\nClear data in Trel unit?"),
                           MessageIcon::Question);
}

void TfrmMain::DownloadFinished() {
  // The bar repaints by itself only when its value has moved a few pixels:
  // draw the last value now that nothing moves it any more.
  prgBarDone->update();
  butCom1->setEnabled(true);
  butCancel->setEnabled(false);
  timSM->stop();
  // Emitted once the buttons and timer are at rest, so listeners see an idle window.
  emit downloadFinished();
  if (quitWhenFinished_) {
    quitWhenFinished_ = false;
    // Queued because the download itself is calling this method; the window closes only after that
    // call has returned to the event loop.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (!download_ || !download_->Running()) {
    QWidget::closeEvent(event);
    return;
  }
  // Refused before asking, so every path below leaves the window open unless close() is called
  // anew.
  event->ignore();
  // A second close request while the cancelled download winds down is dropped without asking
  // again.
  if (quitWhenFinished_ ||
      !dialogs_.AskYesNo(ApplicationTitle(),
                         QStringLiteral("A download is running. Stop it and quit?"),
                         MessageIcon::Question)) {
    return;
  }
  if (!download_->Running()) {
    // Comes back into closeEvent, which now takes the first branch and accepts.
    close();  // it ended while the question was open
    return;
  }
  // As Cancel: the closing states send the empty command and close the
  // port, the partial file keeps its ".tmp" name; then the window closes.
  quitWhenFinished_ = true;
  // Called after the flag is set, so that a DownloadFinished arriving at any time from here on
  // closes the window.
  butCancelClick();
}

}  // namespace trel
