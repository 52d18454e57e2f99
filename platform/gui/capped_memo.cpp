// SPDX-License-Identifier: MIT
#include "platform/gui/capped_memo.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cmath>

namespace trel {
namespace {

constexpr qsizetype kMaxKept = 1000000;

// Marks the memo's text as changed by us, so that the change watcher leaves
// the count alone.
class EditScope {
 public:
  explicit EditScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~EditScope() { flag_ = false; }
  EditScope(const EditScope&) = delete;
  EditScope& operator=(const EditScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

CappedMemo::CappedMemo(QPlainTextEdit& edit, int maxLines)
    : QObject(&edit), edit_(edit), maxLines_(maxLines) {
  Recount();
  connect(edit_.document(), &QTextDocument::contentsChange, this, [this](int, int, int) {
    if (!editing_) {
      dirty_ = true;  // typed by the user, or set from outside
    }
  });
}

int CappedMemo::WrapWidth(const QPlainTextEdit& edit) {
  // The viewport is laid out only once a resize event has been delivered,
  // which a hidden memo has not had; its geometry is known all the same.
  int width = edit.contentsRect().width();
  const QScrollBar* bar = edit.verticalScrollBar();
  if (edit.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn && bar != nullptr) {
    width -= bar->sizeHint().width();
  }
  return std::max(width, 0);
}

int CappedMemo::DisplayedLines(const QPlainTextEdit& edit, const QString& line) {
  if (edit.lineWrapMode() == QPlainTextEdit::NoWrap || line.isEmpty()) {
    return 1;
  }
  const QTextDocument* doc = edit.document();
  qreal available = WrapWidth(edit);
  if (available <= 0) {
    available = INT_MAX;
  }
  available -= 2 * doc->documentMargin();
  QTextLayout layout(line, doc->defaultFont());
  layout.setTextOption(doc->defaultTextOption());
  layout.beginLayout();
  int count = 0;
  for (QTextLine piece = layout.createLine(); piece.isValid(); piece = layout.createLine()) {
    piece.setLeadingIncluded(true);
    piece.setLineWidth(available);
    ++count;
  }
  layout.endLayout();
  return std::max(count, 1);
}

QString CappedMemo::KeptPart(const QString& joined) {
  const qsizetype length = joined.size();
  // Never more than kMaxKept, and always the newest: the cut keeps the end.
  const qsizetype from = std::max<qsizetype>({length / 2 - 1, length - kMaxKept, 0});
  return joined.mid(from);
}

bool CappedMemo::InSync() const {
  return !dirty_ && countedWidth_ == WrapWidth(edit_) &&
         countedFont_ == edit_.document()->defaultFont();
}

void CappedMemo::Recount() {
  lines_ = 0;
  const QTextDocument* doc = edit_.document();
  empty_ = doc->isEmpty();
  if (!empty_) {
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
      lines_ += DisplayedLines(edit_, block.text());
    }
    // An empty last line after the final line break is not a line.
    if (doc->blockCount() > 1 && doc->lastBlock().text().isEmpty()) {
      --lines_;
    }
  }
  countedWidth_ = WrapWidth(edit_);
  countedFont_ = doc->defaultFont();
  dirty_ = false;
}

int CappedMemo::LineCount() {
  if (!InSync()) {
    Recount();
  }
  return lines_;
}

void CappedMemo::Cut() {
  QString joined = edit_.toPlainText();
  joined.replace(u'\n', QStringLiteral("\r\n"));
  QString kept = KeptPart(joined);
  kept.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  {
    EditScope scope(editing_);
    edit_.setPlainText(kept);
  }
  Recount();
}

void CappedMemo::AddLine(const QString& text) {
  if (LineCount() > maxLines_) {
    Cut();
  }
  EditScope scope(editing_);
  // A memo whose text ends in a line break shows the new line in the empty
  // block after it; otherwise the line goes into a block of its own.
  const QTextDocument* doc = edit_.document();
  if (empty_) {
    edit_.setPlainText(text);
  } else if (doc->blockCount() > 1 && doc->lastBlock().text().isEmpty()) {
    QTextCursor cursor(edit_.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    // The empty last line was not counted; it now holds the text.
  } else {
    edit_.appendPlainText(text);
  }
  empty_ = false;
  lines_ += DisplayedLines(edit_, text);
}

void CappedMemo::Clear() {
  {
    EditScope scope(editing_);
    edit_.clear();
  }
  Recount();
}

}  // namespace trel
