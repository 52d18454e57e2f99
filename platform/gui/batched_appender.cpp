#include "platform/gui/batched_appender.h"

#include <QPlainTextEdit>
#include <QTextDocument>

namespace trel {

void AppendMemoLine(QPlainTextEdit& edit, const QString& text) {
  if (edit.document()->isEmpty()) {
    edit.setPlainText(text);
  } else {
    edit.appendPlainText(text);
  }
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
  AppendMemoLine(edit_, pending_.join(u'\n'));
  pending_.clear();
}

}  // namespace trel
