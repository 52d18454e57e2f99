// SPDX-License-Identifier: MIT
// Appends lines to a memo in batches: one insertion for many lines, where a
// line at a time would update the memo's layout and scroll range for each.
// Meant to live for one burst of lines (one report).
#pragma once

#include <QString>
#include <QStringList>

class QPlainTextEdit;

namespace trel {

class BatchedAppender {
 public:
  explicit BatchedAppender(QPlainTextEdit& edit);
  ~BatchedAppender();
  BatchedAppender(const BatchedAppender&) = delete;
  BatchedAppender& operator=(const BatchedAppender&) = delete;

  // Queues a line; it reaches the memo at the next Flush (or when the batch
  // has grown large).
  void Add(const QString& line);
  // Appends every queued line, each as a new last line of the memo.
  void Flush();

  [[nodiscard]] qsizetype Pending() const { return pending_.size(); }

 private:
  static constexpr qsizetype kMaxBatch = 65536;
  QPlainTextEdit& edit_;
  bool centered_;
  QStringList pending_;
};

// Adds `text` as a new last line of the memo (the first line of an empty one).
void AppendMemoLine(QPlainTextEdit& edit, const QString& text);

}  // namespace trel
