// SPDX-License-Identifier: MIT
// The viewer's file dialogs and printer dialog, behind an interface so that
// tests answer them from a script.
#pragma once

#include <QString>
#include <QStringList>

class QPrinter;
class QWidget;

namespace trel::viewer {

class ViewerDialogs {
 public:
  virtual ~ViewerDialogs() = default;
  // Data files to open; empty when cancelled.
  virtual QStringList OpenFiles(QWidget* parent, const QString& folder) = 0;
  // A folder to add to the archive pane; empty when cancelled.
  virtual QString OpenFolder(QWidget* parent, const QString& folder) = 0;
  // A file to write; `filters` as QFileDialog takes them, `selected` in and
  // out. Empty when cancelled.
  virtual QString SaveFile(QWidget* parent, const QString& title, const QString& suggested,
                           const QString& filters, QString* selected) = 0;
  // The print dialog; false when cancelled.
  virtual bool Print(QWidget* parent, QPrinter& printer) = 0;
  // A box that says what went wrong.
  virtual void ShowError(QWidget* parent, const QString& text) = 0;
  // A line of text asked for; empty when cancelled.
  virtual QString AskText(QWidget* /*parent*/, const QString& /*title*/, const QString& /*label*/) {
    return {};
  }
};

class QtViewerDialogs : public ViewerDialogs {
 public:
  QStringList OpenFiles(QWidget* parent, const QString& folder) override;
  QString OpenFolder(QWidget* parent, const QString& folder) override;
  QString SaveFile(QWidget* parent, const QString& title, const QString& suggested,
                   const QString& filters, QString* selected) override;
  bool Print(QWidget* parent, QPrinter& printer) override;
  void ShowError(QWidget* parent, const QString& text) override;
  QString AskText(QWidget* parent, const QString& title, const QString& label) override;
};

// The filter of the open dialog: every kind of data file a download leaves.
inline constexpr char kDataFileFilter[] =
    "Data files (*.dat *.err *.tmp);;Sound files (*.dat);;All files (*)";

}  // namespace trel::viewer
