// SPDX-License-Identifier: MIT
#include "platform/gui/dialogs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "core/text/shown_text.h"

namespace trel {
namespace {

// Shows parentless message boxes whose text first goes through DisplayLineBreaks, and builds
// titles and error texts for them. ShowMessage and ShowError block in exec() until the box closes,
// while AskYesNo waits in an event loop of its own. That wait and WithdrawQuestion share
// question_, which points at the innermost open question, so a withdrawal ends the wait with the
// answer No.
QMessageBox::Icon ToQt(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Question:
      return QMessageBox::Question;
    case MessageIcon::Warning:
      return QMessageBox::Warning;
    case MessageIcon::Critical:
      return QMessageBox::Critical;
    case MessageIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

void QtDialogs::ShowMessage(const QString& title, const QString& text, MessageIcon icon) {
  // No parent: a parentless box is centred on the screen.
  QMessageBox box(ToQt(icon), title, DisplayLineBreaks(text), QMessageBox::Ok);
  box.exec();
}

bool QtDialogs::AskYesNo(const QString& title, const QString& text, MessageIcon icon) {
  QMessageBox box(ToQt(icon), title, DisplayLineBreaks(text), QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  // Not modal: the main window's Cancel must stay usable while it waits.
  box.setWindowModality(Qt::NonModal);
  // A question asked while another waits (closing the window during the
  // clear question) must not hide the outer one from WithdrawQuestion.
  const QPointer<QMessageBox> outer = question_;
  question_ = &box;
  QEventLoop loop;
  // done() emits finished, whether a button or WithdrawQuestion led to it, and that ends the wait;
  // without this connection exec() below would go on after the box had closed.
  QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
  box.show();
  loop.exec();
  // Without this the QPointer would go null with the local box, and an outer question still
  // waiting could no longer be withdrawn.
  question_ = outer;
  return box.result() == QMessageBox::Yes;
}

void QtDialogs::WithdrawQuestion() {
  if (question_) {
    question_->done(QMessageBox::No);
  }
}

QString QtDialogs::OpenFile(QWidget* parent, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

void QtDialogs::ShowError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), DisplayLineBreaks(text),
                  QMessageBox::Ok);
  box.exec();
}

QString ApplicationTitleFor(const QString& programPath) {
  // Only the last extension goes: "/opt/MYTOOL.v2.bin" gives "MYTOOL.v2", and then "Mytool.v2"
  // below.
  QString name = QFileInfo(programPath).completeBaseName();
  if (name.isEmpty()) {
    return name;
  }
  return name.left(1) + name.mid(1).toLower();
}

QString ApplicationTitle() { return ApplicationTitleFor(QCoreApplication::applicationFilePath()); }

QString WithFullStop(const QString& text) {
  return QString::fromStdString(trel::WithFullStop(text.toStdString()));
}

QString ErrorBoxText(std::string_view error, const QString& detail) {
  QString text =
      WithFullStop(QString::fromUtf8(error.data(), static_cast<qsizetype>(error.size())));
  // The detail is added after the full-stop rule, so its own ending stays as given.
  if (!detail.isEmpty()) {
    text += QStringLiteral("\r\n") + detail;
  }
  return text;
}

QString DisplayLineBreaks(const QString& text) {
  return QString::fromStdString(PlainLineBreaks(text.toStdString()));
}

}  // namespace trel
