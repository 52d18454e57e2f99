// SPDX-License-Identifier: MIT
// The report window: decodes a chosen data file into one line per record,
// appended below whatever the text box already holds.
#pragma once

#include <QWidget>

#include "core/datafile/io.h"
#include "platform/gui/dialogs.h"

class QPlainTextEdit;
class QPushButton;

namespace trel {

class TFrmPlendoRep : public QWidget {
  Q_OBJECT
 public:
  // The file dialog's filter: one entry, files that end in ".dat".
  static constexpr char kOpenFilter[] = "Dat files (*.dat)";

  TFrmPlendoRep(Dialogs& dialogs, FileSystem& files, QWidget* parent = nullptr);

  // Controls, named as on the form.
  QPushButton* Button1 = nullptr;
  QPlainTextEdit* RichEdit1 = nullptr;

  // Builds one report from the file the dialog gives.
  void Button1Click();
  void RichEdit1Change() {}
  void AddReportLine(const QString& line);

 protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  QString OpenDialog_Rep();

  Dialogs& dialogs_;
  FileSystem& files_;
  bool framed_ = false;  // the outer size has been applied with the real frame
};

// The report window, as the program created it at start-up.
extern TFrmPlendoRep* FrmPlendoRep;

}  // namespace trel
