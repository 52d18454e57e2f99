// SPDX-License-Identifier: MIT
// Message boxes and the file dialog, behind an interface so that tests can
// answer them from a script. The Qt implementation shows the real boxes.
#pragma once

#include <QPointer>
#include <QString>
#include <string_view>

class QMessageBox;
class QWidget;

namespace trel {

enum class MessageIcon { None, Information, Question, Warning, Critical };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A modal box with an OK button, centred on the screen. The text may hold
  // "\r\n" line breaks.
  virtual void ShowMessage(const QString& title, const QString& text, MessageIcon icon) = 0;
  // A Yes/No question without an owner window: the other windows stay usable
  // while it waits, in a nested event loop. No is the default. True for Yes.
  virtual bool AskYesNo(const QString& title, const QString& text, MessageIcon icon) = 0;
  // Closes an open question as if No had been chosen; nothing when none is open.
  virtual void WithdrawQuestion() = 0;
  // A file-open dialog; empty when cancelled.
  virtual QString OpenFile(QWidget* parent, const QString& filter) = 0;
  // The application's standard error box: the text as given, an OK button,
  // the error icon, titled with the application's title.
  virtual void ShowError(const QString& text) = 0;
};

class QtDialogs : public Dialogs {
 public:
  void ShowMessage(const QString& title, const QString& text, MessageIcon icon) override;
  bool AskYesNo(const QString& title, const QString& text, MessageIcon icon) override;
  void WithdrawQuestion() override;
  QString OpenFile(QWidget* parent, const QString& filter) override;
  void ShowError(const QString& text) override;

 private:
  QPointer<QMessageBox> question_;
};

// The title of message and error boxes: the program file's name without
// folder and extension, every letter after the first in lower case.
QString ApplicationTitleFor(const QString& programPath);
QString ApplicationTitle();

// The core's WithFullStop for a QString: a full stop is added when the last
// character's code is above that of the full stop.
QString WithFullStop(const QString& text);

// The text of the error box for an error raised by a platform operation:
// its text under the full-stop rule, then the detail (if any) on a line of
// its own.
QString ErrorBoxText(std::string_view error, const QString& detail = QString());

// "\r\n" as the line break Qt shows.
QString DisplayLineBreaks(const QString& text);

}  // namespace trel
