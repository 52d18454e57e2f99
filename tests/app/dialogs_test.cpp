// SPDX-License-Identifier: MIT
// The Qt boxes behind the Dialogs interface: the question leaves the other
// windows usable, No is its default, and "\r\n" shows as a line break.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "platform/gui/dialogs.h"
#include "tests/app/qt_printers.h"

namespace trel {
namespace {

QMessageBox* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
      return box;
    }
  }
  return nullptr;
}

// Runs `inside` once a box is open (from within its event loop).
void WhileOpen(const std::function<void(QMessageBox*)>& inside) {
  QTimer::singleShot(0, [inside] {
    QMessageBox* box = OpenBox();
    ASSERT_NE(box, nullptr);
    inside(box);
  });
}

TEST(QtDialogsTest, QuestionWithoutOwnerDefaultsToNo) {
  QtDialogs dialogs;
  QWidget other;
  other.show();
  bool checked = false;
  WhileOpen([&](QMessageBox* box) {
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // other windows stay usable
    EXPECT_EQ(box->windowTitle(), "Clear Trel Data");
    EXPECT_EQ(box->text(), "Data successfully acquired\nClear data in Trel unit?");
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    checked = true;
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_TRUE(dialogs.AskYesNo("Clear Trel Data",
                               "Data successfully acquired\r\nClear data in Trel unit?",
                               MessageIcon::Question));
  EXPECT_TRUE(checked);
}

TEST(QtDialogsTest, WithdrawnQuestionAnswersNo) {
  QtDialogs dialogs;
  WhileOpen([&](QMessageBox*) { dialogs.WithdrawQuestion(); });
  EXPECT_FALSE(dialogs.AskYesNo("Clear Trel Data", "?", MessageIcon::Question));
  dialogs.WithdrawQuestion();  // none open: nothing happens
}

// Closing the window while the clear question waits asks a second question;
// once that is answered, Cancel must still withdraw the first.
TEST(QtDialogsTest, QuestionAskedWhileAnotherWaitsLeavesTheOuterWithdrawable) {
  QtDialogs dialogs;
  bool inner = true;
  WhileOpen([&](QMessageBox*) {
    QTimer::singleShot(0, [] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box != nullptr && box->isVisible() && box->windowTitle() == "Trelharvo") {
          box->button(QMessageBox::No)->click();
        }
      }
    });
    inner = dialogs.AskYesNo("Trelharvo", "A download is running. Stop it and quit?",
                             MessageIcon::Question);
    dialogs.WithdrawQuestion();
  });
  EXPECT_FALSE(dialogs.AskYesNo("Clear Trel Data", "?", MessageIcon::Question));
  EXPECT_FALSE(inner);
}

TEST(QtDialogsTest, MessageAndErrorBoxesAreModalWithOk) {
  QtDialogs dialogs;
  WhileOpen([](QMessageBox* box) {
    EXPECT_EQ(QApplication::activeModalWidget(), box);
    EXPECT_EQ(box->windowTitle(), "Title");
    EXPECT_EQ(box->text(), "BlockError\nBlock larger than buffer (4097)");
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    box->button(QMessageBox::Ok)->click();
  });
  dialogs.ShowMessage("Title", "BlockError\r\nBlock larger than buffer (4097)", MessageIcon::None);
  WhileOpen([](QMessageBox* box) {
    EXPECT_EQ(box->windowTitle(), ApplicationTitle());
    EXPECT_EQ(box->text(), "Error opening com port.");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    box->button(QMessageBox::Ok)->click();
  });
  dialogs.ShowError("Error opening com port.");
}

}  // namespace
}  // namespace trel
