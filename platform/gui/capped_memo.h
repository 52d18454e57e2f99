// SPDX-License-Identifier: MIT
// A memo that keeps a bounded history: before a line is added to a memo of
// more than `maxLines` displayed lines, its text is cut to the part that
// starts one character before its middle. Lines are counted as the memo
// shows them: a line wider than the memo wraps and counts once per piece.
#pragma once

#include <QFont>
#include <QObject>
#include <QString>

class QPlainTextEdit;

namespace trel {

class CappedMemo : public QObject {
  Q_OBJECT
 public:
  explicit CappedMemo(QPlainTextEdit& edit, int maxLines = 400);

  // The cut rule (when over the limit), then the text as a new last line.
  void AddLine(const QString& text);
  // Empties the memo.
  void Clear();
  // The memo's displayed line count; an empty memo has none.
  int LineCount();

  // The part of `joined` (the memo's lines joined by CR LF) that the cut
  // keeps: its last L - L/2 + 1 characters, and at most the last 1,000,000.
  static QString KeptPart(const QString& joined);
  // How many lines `line` takes in a memo of this font, wrapping and width.
  static int DisplayedLines(const QPlainTextEdit& edit, const QString& line);
  // The width the memo's text wraps at, from its geometry, also while hidden.
  static int WrapWidth(const QPlainTextEdit& edit);

 private:
  void Cut();
  void Recount();
  bool InSync() const;

  QPlainTextEdit& edit_;
  int maxLines_;
  int lines_ = 0;       // displayed lines of the memo's text
  bool empty_ = true;   // no line yet: the next one fills the first block
  bool dirty_ = false;  // someone else changed the text: count again
  bool editing_ = false;
  int countedWidth_ = -1;
  QFont countedFont_;
};

}  // namespace trel
