// SPDX-License-Identifier: MIT
#include "report/plendo_rep.h"

#include <QFile>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <exception>
#include <memory>

#include "core/datafile/report.h"
#include "platform/gui/batched_appender.h"
#include "platform/gui/fonts.h"
#include "platform/gui/window_geometry.h"

namespace trel {

TFrmPlendoRep* FrmPlendoRep = nullptr;

namespace {

constexpr int kLeft = 193;
constexpr int kTop = 228;
constexpr int kWidth = 696;
constexpr int kHeight = 480;

// The report's lines and boxes, into the window: lines wait in a batch that
// is flushed before each box, so lines and boxes keep their order.
class ReportSink : public ReaderSink {
 public:
  ReportSink(QPlainTextEdit& edit, Dialogs& dialogs) : lines_(edit), dialogs_(dialogs) {}

  void AddLine(std::string_view line) override {
    lines_.Add(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
  }
  void ShowMessage(std::string_view text) override {
    lines_.Flush();
    dialogs_.ShowMessage(ApplicationTitle(),
                         QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())),
                         MessageIcon::None);
  }
  void Flush() { lines_.Flush(); }

 private:
  BatchedAppender lines_;
  Dialogs& dialogs_;
};

}  // namespace

TFrmPlendoRep::TFrmPlendoRep(Dialogs& dialogs, FileSystem& files, QWidget* parent)
    : QWidget(parent, Qt::Window), dialogs_(dialogs), files_(files) {
  setObjectName(QStringLiteral("FrmPlendoRep"));
  setWindowTitle(QStringLiteral("Plendo Report"));
  setFont(FormFont());
  move(kLeft, kTop);
  SetOuterSize(*this, kWidth, kHeight);

  Button1 = new QPushButton(QStringLiteral("Button1"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(112, 16, 75, 25);
  Button1->setAccessibleName(QStringLiteral("Open a data file and report it"));
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  RichEdit1 = new QPlainTextEdit(this);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  RichEdit1->setGeometry(216, 48, 449, 393);
  RichEdit1->setPlainText(QStringLiteral("RichEdit1"));
  // The form sets no scroll bars; the wheel and the keys still scroll.
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  RichEdit1->setTabChangesFocus(true);
  RichEdit1->setAccessibleName(QStringLiteral("Report"));
  connect(RichEdit1, &QPlainTextEdit::textChanged, this, [this] { RichEdit1Change(); });
}

void TFrmPlendoRep::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Sent before the window is mapped: size it for the frame it will get, so
  // that its outer size is right from the first show.
  if (!framed_) {
    SetOuterSize(*this, kWidth, kHeight);
    framed_ = IsFramed(*this);
  }
}

void TFrmPlendoRep::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // A window manager frames the window after it is mapped and then moves
  // it: correct the size once for the frame it really got.
  if (!framed_ && isVisible() && IsFramed(*this)) {
    framed_ = true;
    SetOuterSize(*this, kWidth, kHeight);
  }
}

QString TFrmPlendoRep::OpenDialog_Rep() {
  return dialogs_.OpenFile(this, QString::fromLatin1(kOpenFilter));
}

void TFrmPlendoRep::AddReportLine(const QString& line) { AppendMemoLine(*RichEdit1, line); }

void TFrmPlendoRep::Button1Click() {
  const QString path = OpenDialog_Rep();
  if (path.isEmpty()) {
    return;
  }
  ReportSink sink(*RichEdit1, dialogs_);
  QString error;
  try {
    std::unique_ptr<InputFile> file = files_.OpenRead(QFile::encodeName(path).toStdString());
    ReportDataFile(*file, sink);
  } catch (const std::exception& e) {
    error = ErrorBoxText(e.what());
  } catch (...) {
    error = ErrorBoxText("Unknown error");
  }
  sink.Flush();
  if (!error.isEmpty()) {
    dialogs_.ShowError(error);
  }
}

}  // namespace trel
