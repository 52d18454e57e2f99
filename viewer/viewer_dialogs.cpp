// SPDX-License-Identifier: MIT
#include "viewer/viewer_dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

namespace trel::viewer {

// Puts the viewer's questions to the user through Qt's stock dialogs. The calls wait until the
// dialog is closed and hand its answer straight back, with an empty string or list for a cancelled
// one; nothing is kept between calls.
QStringList QtViewerDialogs::OpenFiles(QWidget* parent, const QString& folder) {
  return QFileDialog::getOpenFileNames(parent, QStringLiteral("Open Data Files"), folder,
                                       QString::fromLatin1(kDataFileFilter));
}

QString QtViewerDialogs::OpenFolder(QWidget* parent, const QString& folder) {
  return QFileDialog::getExistingDirectory(parent, QStringLiteral("Open Folder"), folder);
}

QString QtViewerDialogs::SaveFile(QWidget* parent, const QString& title, const QString& suggested,
                                  const QString& filters, QString* selected) {
  return QFileDialog::getSaveFileName(parent, title, suggested, filters, selected);
}

// The dialog writes the user's choices into the caller's `printer`, so the caller goes on with
// that same object after true.
bool QtViewerDialogs::Print(QWidget* parent, QPrinter& printer) {
  QPrintDialog dialog(&printer, parent);
  return dialog.exec() == QDialog::Accepted;
}

QString QtViewerDialogs::AskText(QWidget* parent, const QString& title, const QString& label) {
  // A cancelled box and an empty line both come back empty.
  return QInputDialog::getText(parent, title, label);
}

void QtViewerDialogs::ShowError(QWidget* parent, const QString& text) {
  QMessageBox::warning(parent, QStringLiteral("Trel Harvo Log Viewer"), text);
}

}  // namespace trel::viewer
