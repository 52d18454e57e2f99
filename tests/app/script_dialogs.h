// SPDX-License-Identifier: MIT
// A Dialogs double for window tests: records every box in order and answers
// from a script. A hook runs while a box is "open", so a test can press
// buttons or run ticks as the nested event loop of a real box would.
#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/dialogs.h"
#include "tests/app/qt_printers.h"

namespace trel::testing {

struct DialogCall {
  std::string kind;  // "message", "question", "open", "error"
  QString title;
  QString text;
  MessageIcon icon = MessageIcon::None;
};

class ScriptDialogs : public Dialogs {
 public:
  void ShowMessage(const QString& title, const QString& text, MessageIcon icon) override {
    Record({"message", title, text, icon});
  }
  bool AskYesNo(const QString& title, const QString& text, MessageIcon icon) override {
    withdrawn = false;
    Record({"question", title, text, icon});
    if (withdrawn) {
      return false;
    }
    if (answers.empty()) {
      return false;  // No is the default button
    }
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void WithdrawQuestion() override { withdrawn = true; }
  QString OpenFile(QWidget*, const QString& filter) override {
    Record({"open", QString(), filter, MessageIcon::None});
    if (files.empty()) {
      return QString();
    }
    QString file = files.front();
    files.pop_front();
    return file;
  }
  void ShowError(const QString& text) override {
    Record({"error", ApplicationTitle(), text, MessageIcon::Critical});
  }

  // The calls of one kind, texts only.
  std::vector<QString> Texts(const std::string& kind) const {
    std::vector<QString> texts;
    for (const DialogCall& call : calls) {
      if (call.kind == kind) {
        texts.push_back(call.text);
      }
    }
    return texts;
  }

  std::vector<DialogCall> calls;
  std::deque<bool> answers;   // AskYesNo answers, in order
  std::deque<QString> files;  // OpenFile answers, in order; none: cancelled
  // Runs inside each box, before it is answered.
  std::function<void(const DialogCall&)> whileOpen;
  bool withdrawn = false;

 private:
  void Record(const DialogCall& call) {
    calls.push_back(call);
    if (whileOpen) {
      whileOpen(call);
    }
  }
};

}  // namespace trel::testing
