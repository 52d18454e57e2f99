// SPDX-License-Identifier: MIT
#include "platform/gui/batched_appender.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace trel {

void AppendMemoLine(QPlainTextEdit& edit, const QString& text) {
  if (edit.document()->isEmpty()) {
    edit.setPlainText(text);
  } else {
    edit.appendPlainText(text);
  }
}

BatchedAppender::BatchedAppender(QPlainTextEdit& edit)
    : edit_(edit), centered_(edit.centerOnScroll()) {
  // With centring on, the memo sizes its scroll range from the line count
  // alone; otherwise every insertion lays out a screenful of the last lines
  // again. The memo's own setting comes back with the last batch.
  edit_.setCenterOnScroll(true);
}

BatchedAppender::~BatchedAppender() {
  Flush();
  edit_.setCenterOnScroll(centered_);
}

void BatchedAppender::Add(const QString& line) {
  pending_.append(line);
  if (pending_.size() >= kMaxBatch) {
    Flush();
  }
}

void BatchedAppender::Flush() {
  if (pending_.isEmpty()) {
    return;
  }
  QTextDocument* doc = edit_.document();
  QTextCursor cursor(doc);
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  if (!doc->isEmpty()) {
    cursor.insertBlock();
  }
  cursor.insertText(pending_.join(u'\n'));
  cursor.endEditBlock();
  pending_.clear();
}

}  // namespace trel
