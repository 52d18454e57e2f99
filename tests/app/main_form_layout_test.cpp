// SPDX-License-Identifier: MIT
// The main window as the form gives it: geometry, captions, fonts, settings
// at start, tab order, and no caption clipped by its control.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTimer>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "platform/gui/port_combo_box.h"
#include "tests/app/script_dialogs.h"

namespace trel {
namespace {

// Compares a freshly built TfrmMain, which is not shown here, with the expected design. A table of
// ControlRow values feeds one parameterised test that finds each control by object name and checks
// its class, place, caption, state and font. The MainFormTest cases cover what belongs to the
// window as a whole: its frame, its starting settings, the tab order and accessible names. TextOf
// and CaptionRoom put the different control classes on one footing, so that the clipping test can
// compare the width of a caption with the room for it.
struct ControlRow {
  const char* name;
  const char* kind;  // a class the control inherits
  QRect geometry;
  const char* text;  // caption or initial text
  bool enabled;
  bool hidden;
  const char* family;
  int pixelSize;
};

// googletest prints a parameter through this operator; without it a failing row would appear as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const ControlRow& row) { return os << row.name; }

class MainFormLayoutTest : public ::testing::TestWithParam<ControlRow> {
 protected:
  QTemporaryDir root;
  testing::ScriptDialogs dialogs;
  TfrmMain form{dialogs, root.path().toStdString()};
};

// Gives the text a user would read, whatever the class calls it. A class not handled here, such as
// the progress bar, gives an empty string, which is what its row expects.
QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QPushButton*>(w)) {
    return b->text();
  }
  if (auto* c = qobject_cast<QCheckBox*>(w)) {
    return c->text();
  }
  if (auto* l = qobject_cast<QLabel*>(w)) {
    return l->text();
  }
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
    return m->toPlainText();
  }
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    return c->currentText();
  }
  return QString();
}

TEST_P(MainFormLayoutTest, ControlAsOnTheForm) {
  const ControlRow& row = GetParam();
  // The search goes by objectName, so a row's name must match the string set on the control and
  // not just the member's name.
  auto* w = form.findChild<QWidget*>(QString::fromLatin1(row.name));
  ASSERT_NE(w, nullptr);
  // Compares with the meta-object's class name, which includes the namespace; hence
  // `trel::PortComboBox` in the table.
  EXPECT_TRUE(w->inherits(row.kind)) << w->metaObject()->className();
  EXPECT_EQ(w->parentWidget(), &form);
  if (std::string(row.name) == "Label1") {
    // A label sizes itself to its text; its place is the form's.
    EXPECT_EQ(w->pos(), row.geometry.topLeft());
    // The width and height in Label1's row are not compared, since the font decides them.
    EXPECT_EQ(w->size(), w->sizeHint());
  } else {
    EXPECT_EQ(w->geometry(), row.geometry);
  }
  EXPECT_EQ(TextOf(w), QString::fromLatin1(row.text));
  EXPECT_EQ(w->isEnabled(), row.enabled);
  // isVisible would be false for every control while the window is not shown; isHidden tells only
  // whether the control itself is hidden.
  EXPECT_EQ(w->isHidden(), row.hidden);
  // QFontInfo describes the font really in use after matching, so a machine without the wanted
  // family fails here instead of passing with a substitute.
  const QFontInfo font(w->font());
  EXPECT_EQ(font.family(), QString::fromLatin1(row.family));
  EXPECT_EQ(font.pixelSize(), row.pixelSize);
  EXPECT_FALSE(w->accessibleName().isEmpty());
}

// Each row becomes a test named after its control, so names must be unique and made of characters
// that a test name allows. butCancel is the one disabled row and mmoComms the one hidden row.
INSTANTIATE_TEST_SUITE_P(
    Controls, MainFormLayoutTest,
    ::testing::Values(
        ControlRow{"ComboBoxPort",
                   "trel::PortComboBox",
                   {8, 16, 73, 21},
                   "COM1",
                   true,
                   false,
                   "Liberation Sans",
                   11},
        ControlRow{
            "butCom1", "QPushButton", {8, 48, 75, 25}, "Start", true, false, "Liberation Sans", 11},
        ControlRow{"butCancel",
                   "QPushButton",
                   {8, 80, 75, 25},
                   "Cancel",
                   false,
                   false,
                   "Liberation Sans",
                   11},
        ControlRow{
            "Label1", "QLabel", {96, 0, 41, 13}, "Progress", true, false, "Liberation Sans", 11},
        ControlRow{
            "mmoAct", "QPlainTextEdit", {96, 16, 457, 185}, "", true, false, "Liberation Sans", 11},
        ControlRow{"prgBarDone",
                   "QProgressBar",
                   {8, 208, 425, 17},
                   "",
                   true,
                   false,
                   "Liberation Sans",
                   11},
        ControlRow{"cbDetails",
                   "QCheckBox",
                   {448, 208, 97, 17},
                   "Details",
                   true,
                   false,
                   "Liberation Sans",
                   11},
        ControlRow{"mmoComms",
                   "QPlainTextEdit",
                   {8, 240, 545, 193},
                   "",
                   true,
                   true,
                   "Liberation Mono",
                   11}),
    [](const ::testing::TestParamInfo<ControlRow>& info) { return std::string(info.param.name); });

// The same set-up without a row, for checks that concern the whole window. Every test gets a new
// window and a new temporary folder.
class MainFormTest : public ::testing::Test {
 protected:
  QTemporaryDir root;
  testing::ScriptDialogs dialogs;
  TfrmMain form{dialogs, root.path().toStdString()};
};

// Checks the collapsed state: the client area is 230 high while the traffic memo starts at y 240,
// so the memo stays out of sight until the window grows.
TEST_F(MainFormTest, WindowAsOnTheForm) {
  EXPECT_EQ(form.objectName(), "frmMain");
  EXPECT_EQ(form.windowTitle(), "Trel Harvo");
  EXPECT_EQ(form.pos(), QPoint(193, 113));
  EXPECT_EQ(form.size(), QSize(556, 230));
  // Fixed border: the user cannot resize it.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  const QFontInfo font(form.font());
  EXPECT_EQ(font.family(), "Liberation Sans");
  EXPECT_EQ(font.pixelSize(), 11);
  // The traffic memo lies below the collapsed client area.
  EXPECT_GE(form.mmoComms->y(), form.height());
}

TEST_F(MainFormTest, SettingsAtStart) {
  QStringList items;
  for (int i = 0; i < form.ComboBoxPort->count(); ++i) {
    items << form.ComboBoxPort->itemText(i);
  }
  // Only the first eight entries are fixed; ports found on the machine may follow them.
  EXPECT_EQ(items.mid(0, 8),
            QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}));
  EXPECT_TRUE(form.ComboBoxPort->isEditable());
  EXPECT_EQ(form.prgBarDone->minimum(), 0);
  EXPECT_EQ(form.prgBarDone->maximum(), 100);
  EXPECT_EQ(form.prgBarDone->value(), 0);
  EXPECT_FALSE(form.cbDetails->isChecked());
  EXPECT_FALSE(form.timSM->isActive());
  EXPECT_FALSE(form.Comm32_1->IsOpen());
  EXPECT_EQ(form.Comm32_1->CommPort, "COM1");
  // These are the values before the first start. Clicking Start writes others, 19200 for BaudRate
  // and 10 for ReadInterval, even if the port then fails to open.
  EXPECT_EQ(form.Comm32_1->BaudRate, 9600);
  EXPECT_EQ(form.Comm32_1->Parity, 'n');
  EXPECT_EQ(form.Comm32_1->DataBits, 8);
  EXPECT_EQ(form.Comm32_1->StopBits, 1);
  EXPECT_EQ(form.Comm32_1->ReadInterval, 250);
  EXPECT_EQ(form.Comm32_1->RxQueue, 4096);
  // Both memos scroll vertically and wrap; Tab leaves them.
  for (QPlainTextEdit* memo : {form.mmoAct, form.mmoComms}) {
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn)
        << memo->objectName().toStdString();
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth)
        << memo->objectName().toStdString();
    EXPECT_FALSE(memo->isReadOnly()) << memo->objectName().toStdString();
    EXPECT_TRUE(memo->tabChangesFocus()) << memo->objectName().toStdString();
  }
}

TEST_F(MainFormTest, TabOrderAsOnTheForm) {
  const QStringList ours = {"butCom1",  "mmoAct",    "butCancel",   "prgBarDone",
                            "mmoComms", "cbDetails", "ComboBoxPort"};
  QStringList order;
  QWidget* w = form.butCom1;
  // The focus chain is a ring, so the walk ends when it is back at butCom1. It also passes inner
  // widgets such as viewports; the name filter skips those, and the second condition keeps a name
  // from being listed twice.
  do {
    if (ours.contains(w->objectName()) && !order.contains(w->objectName())) {
      order << w->objectName();
    }
    w = w->nextInFocusChain();
  } while (w != form.butCom1);
  EXPECT_EQ(order, ours);
}

// The room a control's style leaves for its caption.
int CaptionRoom(QWidget* w) {
  // Starts from the control's full width and takes off what the style draws around the text:
  // margin and both frame edges for a button, indicator and gap for a check box. An editable combo
  // box reports its edit field directly, and a label has its whole width.
  QStyle* style = w->style();
  if (auto* button = qobject_cast<QPushButton*>(w)) {
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    const int margins = style->pixelMetric(QStyle::PM_ButtonMargin, &opt, w) +
                        2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, w);
    return w->width() - margins;
  }
  if (qobject_cast<QCheckBox*>(w) != nullptr) {
    return w->width() - style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) -
           style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
  }
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    // Set by hand because initFrom fills in only the general widget state, and the style may place
    // the edit field differently for an editable box.
    opt.editable = combo->isEditable();
    return style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, w)
        .width();
  }
  if (qobject_cast<QLabel*>(w) != nullptr) {
    return w->width();
  }
  // No room at all, so a control class not handled above fails the comparison unless its caption
  // is empty.
  return 0;
}

TEST_F(MainFormTest, NoCaptionClipped) {
  for (QWidget* w :
       std::vector<QWidget*>{form.butCom1, form.butCancel, form.cbDetails, form.Label1}) {
    const int advance = w->fontMetrics().horizontalAdvance(TextOf(w));
    EXPECT_LE(advance, CaptionRoom(w)) << w->objectName().toStdString();
  }
  // Limited to the eight COM names, because detected ports can have names of any length and differ
  // from one machine to the next.
  for (int i = 0; i < form.ComboBoxPort->count() && i < 8; ++i) {
    const int advance =
        form.ComboBoxPort->fontMetrics().horizontalAdvance(form.ComboBoxPort->itemText(i));
    EXPECT_LE(advance, CaptionRoom(form.ComboBoxPort))
        << form.ComboBoxPort->itemText(i).toStdString();
  }
}

TEST_F(MainFormTest, EveryControlHasAnAccessibleName) {
  // Direct children only: the inner parts of a control, such as a memo's viewport, need no name of
  // their own.
  for (QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
  }
}

}  // namespace
}  // namespace trel
