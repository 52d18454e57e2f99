// SPDX-License-Identifier: MIT
// Start without a port, Details, the traffic memo's cut, the port box, the
// report shortcut and the texts of the boxes.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSerialPortInfo>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <string>

#include "app/main_form.h"
#include "platform/gui/capped_memo.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/port_combo_box.h"
#include "tests/app/script_dialogs.h"

namespace trel {
namespace {

// Drives a main window built on a temporary folder through clicks, key presses and direct calls,
// then checks what its widgets show and which boxes it asked for. The scripted dialogs record a
// box and return at once, so no test blocks on one. Suites that need the window derive from this
// fixture, with WithParamInterface added when they run over rows; suites that only call a free or
// static function do without it. In the row structs, name becomes the test's suffix and the other
// fields are the input and the expected result.
class MainWindowTest : public ::testing::Test {
 protected:
  QTemporaryDir root;
  testing::ScriptDialogs dialogs;
  // The form takes the dialogs and the folder's path in its constructor, so both must be declared
  // above it. Members are destroyed in reverse order, so the form also goes first and never
  // outlives the dialogs it refers to.
  TfrmMain form{dialogs, root.path().toStdString()};
};

// GoogleTest builds the test's name from name, so it may hold only letters, digits and underscores
// and must be unique within the suite.
struct PortRow {
  const char* name;
  const char* port;
};

class StartFailsTest : public MainWindowTest, public ::testing::WithParamInterface<PortRow> {};

// Start runs twice on the same window: the second pass shows that a failed start leaves nothing
// behind that would block or change the next one.
TEST_P(StartFailsTest, ErrorBoxAndTheWindowStaysIdle) {
  form.ComboBoxPort->setEditText(QString::fromLatin1(GetParam().port));
  form.AddCommsLine("> left over");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    form.butCom1->click();
    // An assertion that ends the test, because back() on an empty vector is undefined. One more
    // box per attempt also shows that a failure is reported once and not repeated.
    ASSERT_EQ(dialogs.calls.size(), static_cast<std::size_t>(attempt));
    const testing::DialogCall& box = dialogs.calls.back();
    EXPECT_EQ(box.kind, "error");
    // The second line: no such port, and the ports there are by short name.
    QStringList found;
    // The ports differ from machine to machine, so the expected second line is built from those
    // present now, with the short names the message uses.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
      found << info.portName();
    }
    EXPECT_EQ(box.text, "Error opening com port.\r\n" + MissingPortText(found));
    EXPECT_EQ(box.title, ApplicationTitle());
    EXPECT_TRUE(form.butCom1->isEnabled());
    EXPECT_FALSE(form.butCancel->isEnabled());
    EXPECT_FALSE(form.timSM->isActive());
    // Exactly one line, on the second attempt too: Start empties the memo before it writes, so the
    // messages do not pile up.
    EXPECT_EQ(form.mmoAct->toPlainText(), "Opening comms port");
    EXPECT_EQ(form.mmoComms->toPlainText(), "");
    // Start wrote the line settings before it tried.
    EXPECT_EQ(form.Comm32_1->CommPort, QString::fromLatin1(GetParam().port));
    EXPECT_EQ(form.Comm32_1->BaudRate, 19200);
    EXPECT_EQ(form.Comm32_1->ReadInterval, 10);
  }
}

// The first row names a device that does not exist; the second leaves the box empty, which must
// end in the same error box and not in a silent return.
INSTANTIATE_TEST_SUITE_P(Ports, StartFailsTest,
                         ::testing::Values(PortRow{"missing", "/dev/trelharvo-no-such-port"},
                                           PortRow{"empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first click expands the window and the second collapses it. Lines logged while the memo is
// hidden must be there when it opens, and closing it must not drop text.
TEST_F(MainWindowTest, DetailsShowsTheTrafficLoggedSoFar) {
  form.show();
  form.AddCommsLine("> @o 0");
  form.AddCommsLine("< ok");
  form.cbDetails->click();
  // frameGeometry includes the window's frame while width() further down does not, so the two
  // height constants are measured with the title bar.
  EXPECT_EQ(form.frameGeometry().height(), TfrmMain::kExpandedHeight);
  EXPECT_TRUE(form.mmoComms->isVisible());
  EXPECT_EQ(form.mmoComms->toPlainText(), "> @o 0\n< ok");
  EXPECT_EQ(form.width(), 556);
  EXPECT_EQ(form.pos(), QPoint(193, 113));
  form.AddCommsLine("> @ls");
  form.cbDetails->click();
  EXPECT_EQ(form.frameGeometry().height(), TfrmMain::kCollapsedHeight);
  EXPECT_FALSE(form.mmoComms->isVisible());
  EXPECT_EQ(form.mmoComms->toPlainText(), "> @o 0\n< ok\n> @ls");
  // Equal minimum and maximum sizes mean the user cannot resize the window; the check comes after
  // a collapse, so changing the height must keep both in step.
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
}

// The memo's lines joined by CR LF, as the cut rule measures them.
QString Joined(const QPlainTextEdit& memo) {
  QString text = memo.toPlainText();
  // toPlainText puts one character between lines. With CR LF each break counts as two, which
  // shifts the middle: "ab" and "cd" measure 6 characters here, not 5.
  text.replace(u'\n', QStringLiteral("\r\n"));
  return text;
}

QString Numbered(int i) { return QStringLiteral("< line %1").arg(i); }

// The limit is tested against the lines present before the new one goes in. At 400 nothing is cut,
// so the memo may reach 401; both ends of the text are checked to show that neither side lost
// anything.
TEST_F(MainWindowTest, TrafficMemoOf400LinesIsNotCut) {
  for (int i = 1; i <= 400; ++i) {
    form.AddCommsLine(Numbered(i).toStdString());
  }
  EXPECT_EQ(form.commsLog().LineCount(), 400);
  form.AddCommsLine("> 401");
  EXPECT_EQ(form.commsLog().LineCount(), 401);
  EXPECT_TRUE(form.mmoComms->toPlainText().startsWith("< line 1\n< line 2\n"));
  EXPECT_TRUE(form.mmoComms->toPlainText().endsWith("< line 400\n> 401"));
}

TEST_F(MainWindowTest, TrafficMemoOf401LinesIsCutBeforeTheNewLine) {
  for (int i = 1; i <= 401; ++i) {
    form.AddCommsLine(Numbered(i).toStdString());
  }
  const QString before = Joined(*form.mmoComms);
  // With these lines the length is 3902 characters of text plus 400 breaks of two, 4702 in all.
  // The part kept is 4702 - 2351 + 1 = 2352 characters: a leading break and the 196 lines from 206
  // to 401. With the empty first line and the new one that makes 198 lines, between the two bounds
  // below.
  const qsizetype length = before.size();
  form.AddCommsLine("> next");
  // The last L - L/2 + 1 characters stay, then the new line.
  QString expected = before.right(length - length / 2 + 1) + QStringLiteral("\r\n> next");
  EXPECT_EQ(Joined(*form.mmoComms), expected);
  EXPECT_LT(form.commsLog().LineCount(), 210);
  EXPECT_GT(form.commsLog().LineCount(), 195);
}

// length is the size of the text handed in and kept the number of characters that must be left of
// it.
struct KeptRow {
  const char* name;
  int length;
  int kept;
};

class KeptPartTest : public ::testing::TestWithParam<KeptRow> {};

TEST_P(KeptPartTest, KeepsOneMoreThanHalf) {
  QString joined;
  for (int i = 0; i < GetParam().length; ++i) {
    // Neighbouring characters differ, so a part taken one place too early or too late does not
    // match the end of the text.
    joined += QChar(u'a' + i % 26);
  }
  const QString kept = CappedMemo::KeptPart(joined);
  EXPECT_EQ(kept.size(), GetParam().kept);
  // With the size already checked, this pins the result to the tail: the oldest text goes and the
  // newest stays.
  EXPECT_TRUE(joined.endsWith(kept));
}

// Half is rounded down before it is taken off: 10000 gives 10000 - 5000 + 1 = 5001 and 10001 gives
// 10001 - 5000 + 1 = 5002. For 1 and 0 the formula asks for more than there is, so the whole text
// stays. 2000004 would give 1000003, but the result is capped at 1000000.
INSTANTIATE_TEST_SUITE_P(Lengths, KeptPartTest,
                         ::testing::Values(KeptRow{"ten_thousand", 10000, 5001},
                                           KeptRow{"odd", 10001, 5002}, KeptRow{"two", 2, 2},
                                           KeptRow{"one", 1, 1}, KeptRow{"none", 0, 0},
                                           KeptRow{"over_two_million", 2000004, 1000000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The memo's own count of lines as laid out on screen.
int LaidOutLines(QPlainTextEdit& memo) {
  int lines = 0;
  QAbstractTextDocumentLayout* layout = memo.document()->documentLayout();
  for (QTextBlock block = memo.document()->begin(); block.isValid(); block = block.next()) {
    layout->blockBoundingRect(block);  // lays the block out
    // Must follow the call above: a block that has not been laid out yet reports no lines, and the
    // sum would come out too small.
    lines += block.layout()->lineCount();
  }
  return lines;
}

TEST_F(MainWindowTest, WrappedLinesCountOncePerPiece) {
  // Words of 40 characters with blanks between them give the wrapping places to break; the whole
  // is 165 characters.
  const std::string wide = "< " + std::string(40, 'x') + " " + std::string(40, 'y') + " " +
                           std::string(40, 'z') + " " + std::string(40, 'w');
  for (int i = 0; i < 3; ++i) {
    form.AddCommsLine(wide);
  }
  // Taken while the window has never been shown, so the count cannot come from a layout on screen.
  // Three lines of at least two pieces each make the 6 below.
  const int counted = form.commsLog().LineCount();
  EXPECT_GE(counted, 6);  // each is wider than the memo
  // The count made while the memo was hidden is the count the memo shows.
  form.show();
  form.cbDetails->click();
  QCoreApplication::processEvents();
  // The hidden count wraps at WrapWidth. If the visible memo were wider or narrower than that, the
  // two counts could differ and the cut would come at another line than the user sees.
  EXPECT_EQ(form.mmoComms->viewport()->width(), CappedMemo::WrapWidth(*form.mmoComms));
  EXPECT_EQ(LaidOutLines(*form.mmoComms), counted);
}

TEST_F(MainWindowTest, TrafficCutCountsWrappedPieces) {
  // 200 lines of two pieces each: 400 lines as displayed, not yet cut.
  const std::string wide = "< " + std::string(60, 'a') + " " + std::string(60, 'b');
  // The numbers below rest on exactly two pieces per line, which depends on the font, so the test
  // stops here if that does not hold.
  ASSERT_EQ(CappedMemo::DisplayedLines(*form.mmoComms, QString::fromStdString(wide)), 2);
  for (int i = 0; i < 200; ++i) {
    form.AddCommsLine(wide);
  }
  EXPECT_EQ(form.commsLog().LineCount(), 400);
  // 400 displayed lines are not above the limit, so this one is added without a cut: 201 blocks,
  // 401 lines as displayed.
  form.AddCommsLine("> a");
  EXPECT_EQ(form.mmoComms->document()->blockCount(), 201);
  // Now the count is above 400 and the cut comes first. The text is 25003 characters with its
  // breaks, and 12503 stay: 100 wide lines and "> a". With the new line that is 102 blocks.
  form.AddCommsLine("> b");
  EXPECT_LT(form.mmoComms->document()->blockCount(), 150);
}

TEST_F(MainWindowTest, TextTypedIntoTheMemoIsCounted) {
  for (int i = 1; i <= 399; ++i) {
    form.AddCommsLine(Numbered(i).toStdString());
  }
  // Goes straight to the widget, past AddCommsLine. The count must therefore follow the memo's
  // content: 399 + 3 = 402, which makes the next logged line cut.
  form.mmoComms->appendPlainText("typed\nby\nhand");
  EXPECT_EQ(form.commsLog().LineCount(), 402);
  form.AddCommsLine("> cut first");
  EXPECT_LT(form.commsLog().LineCount(), 300);
}

// The port cannot be opened, so this also shows that the memos are emptied before the attempt and
// not only after a successful one. The line count must return to zero with the text, or the next
// download would be cut too early.
TEST_F(MainWindowTest, StartClearsBothMemos) {
  form.AddLine("old activity");
  form.AddCommsLine("> old traffic");
  form.ComboBoxPort->setEditText("/dev/trelharvo-no-such-port");
  form.butCom1->click();
  EXPECT_EQ(form.mmoAct->toPlainText(), "Opening comms port");
  EXPECT_EQ(form.mmoComms->toPlainText(), "");
  EXPECT_EQ(form.commsLog().LineCount(), 0);
}

// An upload root that cannot take a data file is said before the port is
// opened: the box names the folder and the system's reason, nothing else moves.
TEST(MainWindowUploadRoot, StartSaysSoBeforeThePortOpens) {
  QTemporaryDir tmp;
  const QString file = tmp.filePath("plain-file");
  {
    // The inner scope closes the file before the window is built. A plain file stands where a
    // folder would be needed, so creating anything below it fails with "Not a directory", whatever
    // rights the user running the test has.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  testing::ScriptDialogs dialogs;
  TfrmMain form{dialogs, (file + "/sub").toStdString()};
  form.AddLine("old activity");
  form.ComboBoxPort->setEditText("/dev/trelharvo-no-such-port");
  form.butCom1->click();
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "error");
  EXPECT_EQ(dialogs.calls[0].text,
            "Cannot write to folder " + file + "/sub/UploadData: Not a directory.");
  // The old line is still there: the folder is checked before Start clears the memos, unlike a
  // failure of the port, which leaves them cleared.
  EXPECT_EQ(form.mmoAct->toPlainText(), "old activity");
  EXPECT_FALSE(form.Comm32_1->IsOpen());
  EXPECT_TRUE(form.butCom1->isEnabled());
  EXPECT_FALSE(form.timSM->isActive());
}

// Each entry is the short name, the device path and a description. The last has no description,
// for the cases where only the path can be shown.
const QList<PortEntry> kDetected = {
    {"ttyS0", "/dev/ttyS0", "16550A"},
    {"ttyUSB0", "/dev/ttyUSB0", "FT232R USB UART (A1B2C3)"},
    {"ttyACM1", "/dev/ttyACM1", ""},
};

TEST_F(MainWindowTest, PortBoxOffersDetectedPortsByNameAndKeepsTypedText) {
  form.ComboBoxPort->setEditText("/dev/ttyTYPED9");
  // The eight fixed COM names come first and the detected ports follow in the order given, so
  // index 8 is ttyS0 and index 9 ttyUSB0.
  form.ComboBoxPort->Refresh(kDetected);
  QStringList items;
  for (int i = 0; i < form.ComboBoxPort->count(); ++i) {
    items << form.ComboBoxPort->itemText(i);
  }
  EXPECT_EQ(items, QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8",
                                "ttyS0", "ttyUSB0", "ttyACM1"}));
  EXPECT_EQ(form.ComboBoxPort->currentText(), "/dev/ttyTYPED9");
  // Choosing a port puts its short name into the box, which the serial
  // component opens as it is.
  form.ComboBoxPort->setCurrentIndex(9);
  EXPECT_EQ(form.ComboBoxPort->currentText(), "ttyUSB0");
  EXPECT_EQ(PortComboBox::DevicePath("ttyUSB0"), "/dev/ttyUSB0");
  // With no port detected only the fixed names remain. The chosen name leaves the list but must
  // stay in the box, or unplugging an adapter would change the user's choice.
  form.ComboBoxPort->Refresh({});
  EXPECT_EQ(form.ComboBoxPort->count(), 8);
  EXPECT_EQ(form.ComboBoxPort->currentText(), "ttyUSB0");
  // A typed name and Enter do not grow the list.
  form.ComboBoxPort->setEditText("/dev/ttyTYPED9");
  form.ComboBoxPort->setFocus();
  // An editable QComboBox adds the typed text to its list on Return unless told otherwise, so a
  // count of 9 here would mean that behaviour is back. The focus is set first so that the key goes
  // to the box.
  QTest::keyClick(form.ComboBoxPort, Qt::Key_Return);
  EXPECT_EQ(form.ComboBoxPort->count(), 8);
}

TEST_F(MainWindowTest, PortListShowsDescriptionsBesideNamesAndIsWideEnough) {
  form.show();
  form.ComboBoxPort->Refresh(kDetected);
  QAbstractItemView* list = form.ComboBoxPort->view();
  const QModelIndex usb = list->model()->index(9, 0);
  QStyleOptionViewItem option;
  option.initFrom(list);
  const QString shown = "ttyUSB0 \u2014 FT232R USB UART (A1B2C3)";
  // Measured in the list's own font, so the test holds whatever font the platform supplies.
  const int needed = list->fontMetrics().horizontalAdvance(shown);
  EXPECT_GE(list->itemDelegate()->sizeHint(option, usb).width(), needed);
  // What the list draws: render the row and look for ink past the name.
  form.ComboBoxPort->QComboBox::showPopup();
  ASSERT_TRUE(list->isVisible());
  EXPECT_GE(list->viewport()->width(), needed);
  // The list may be wider than the box it belongs to; tied to the box's width, it would cut off
  // the descriptions.
  EXPECT_GT(list->width(), form.ComboBoxPort->width());
  form.ComboBoxPort->hidePopup();
  // The box itself holds only the name.
  form.ComboBoxPort->setCurrentIndex(9);
  EXPECT_EQ(form.ComboBoxPort->lineEdit()->text(), "ttyUSB0");
}

struct ToolTipRow {
  const char* name;
  const char* text;  // typed into or chosen in the box
  const char* tip;
};

class PortToolTipTest : public MainWindowTest, public ::testing::WithParamInterface<ToolTipRow> {};

TEST_P(PortToolTipTest, ShowsDeviceAndDescription) {
  // The tip depends on the detected ports, so they must be in place before the text is set;
  // setting the text is what brings the tip up to date.
  form.ComboBoxPort->Refresh(kDetected);
  form.ComboBoxPort->setEditText(QString::fromUtf8(GetParam().text));
  EXPECT_EQ(form.ComboBoxPort->toolTip(), QString::fromUtf8(GetParam().tip));
}

// COM numbers start at 1 and the devices at 0, so COM1 is /dev/ttyS0 and COM5 is /dev/ttyS4. A
// bare name gets /dev/ in front and a path stays as typed. A description is added when the
// resulting device is among those detected, however it was entered; an empty box has an empty tip.
INSTANTIATE_TEST_SUITE_P(
    Ports, PortToolTipTest,
    ::testing::Values(ToolTipRow{"detected", "ttyUSB0",
                                 "/dev/ttyUSB0 \u2014 FT232R USB UART (A1B2C3)"},
                      ToolTipRow{"detected_without_description", "ttyACM1", "/dev/ttyACM1"},
                      ToolTipRow{"com_on_a_detected_device", "COM1", "/dev/ttyS0 \u2014 16550A"},
                      ToolTipRow{"com_not_detected", "COM5", "/dev/ttyS4"},
                      ToolTipRow{"typed_path_of_a_detected_port", "/dev/ttyUSB0",
                                 "/dev/ttyUSB0 \u2014 FT232R USB UART (A1B2C3)"},
                      ToolTipRow{"typed_bare_name", "ttyXYZ3", "/dev/ttyXYZ3"},
                      ToolTipRow{"typed_path", "/dev/pts/7", "/dev/pts/7"},
                      ToolTipRow{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The first argument wins and the second is used only when it is empty. The third goes in brackets
// after a name but stands alone, without brackets, when there is none.
TEST(PortDescription, NameSerialAndFallbacks) {
  EXPECT_EQ(PortComboBox::DescribePort("FT232R USB UART", "FTDI", "A1B2C3"),
            "FT232R USB UART (A1B2C3)");
  EXPECT_EQ(PortComboBox::DescribePort("", "FTDI", ""), "FTDI");
  EXPECT_EQ(PortComboBox::DescribePort("", "", "A1B2C3"), "A1B2C3");
  EXPECT_EQ(PortComboBox::DescribePort("", "", ""), "");
}

TEST_F(MainWindowTest, ClosesWithoutAskingWhenNoDownloadRuns) {
  form.show();
  // close() returns whether the window accepted the request, so a refused close fails here and not
  // only through the visibility check.
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(MainWindowTest, CtrlRShowsTheReportWindow) {
  QWidget report;
  form.SetReportWindow(&report);
  form.show();
  // Qt delivers a shortcut only in the active window, so the key press must wait until the form is
  // active.
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_FALSE(report.isVisible());
  QTest::keyClick(&form, Qt::Key_R, Qt::ControlModifier);
  EXPECT_TRUE(report.isVisible());
}

TEST_F(MainWindowTest, LargeCountsKeepTheBarInRange) {
  // The range exceeds the largest int, 2147483647, and QProgressBar holds ints, so the form has to
  // scale it. Only the ratio is compared, 2000000000 / 4000000000 = 0.5, which leaves the scale
  // open.
  form.SetProgressRange(0, 4000000000u);
  form.SetProgressPosition(2000000000u);
  EXPECT_NEAR(static_cast<double>(form.prgBarDone->value()) / form.prgBarDone->maximum(), 0.5,
              0.001);
  form.SetProgressRange(0, 100);
  form.SetProgressPosition(150);  // past the end: the bar stays full
  EXPECT_EQ(form.prgBarDone->value(), 100);
}

// What the window shows of a widget: its part of the window's backing store.
QImage OnScreen(QWidget& widget) {
  QWidget* window = widget.window();
  // The widget's corner in window coordinates, because the grab below is taken relative to the
  // window.
  const QRect area(widget.mapTo(window, QPoint(0, 0)), widget.size());
  return window->screen()
      ->grabWindow(window->winId(), area.x(), area.y(), area.width(), area.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

TEST_F(MainWindowTest, ProgressBarShowsItsLastValueWhenTheDownloadEnds) {
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.SetProgressRange(0, 16000);
  // 7700 of 16000 is about 48 percent and the 8000 set next is 50, a step small enough that
  // QProgressBar may leave it unpainted.
  form.SetProgressPosition(7700);
  QCoreApplication::processEvents();
  // A step too short for the bar to repaint by itself, then the end.
  form.SetProgressPosition(8000);
  form.DownloadFinished();
  QCoreApplication::processEvents();
  // grab() renders the bar afresh at its current value, while OnScreen returns what was last
  // painted. They match only if ending the download forced a repaint. Both are brought to one
  // pixel format so that the comparison sees only the picture.
  EXPECT_EQ(OnScreen(*form.prgBarDone),
            form.prgBarDone->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

struct ClickRow {
  const char* name;
  QPoint at;  // in the check box
};

// Without this GoogleTest would print the row as raw bytes; with it a failure shows the row's
// name.
std::ostream& operator<<(std::ostream& os, const ClickRow& row) { return os << row.name; }

class DetailsClickTest : public MainWindowTest, public ::testing::WithParamInterface<ClickRow> {};

TEST_P(DetailsClickTest, AnywhereInTheAreaToggles) {
  form.show();
  // The points below are chosen for this size: {96, 16} is the last pixel inside 97 by 17. At a
  // smaller size the click would miss the box.
  ASSERT_EQ(form.cbDetails->size(), QSize(97, 17));
  QTest::mouseClick(form.cbDetails, Qt::LeftButton, {}, GetParam().at);
  EXPECT_TRUE(form.cbDetails->isChecked());
  EXPECT_TRUE(form.mmoComms->isVisible());
  // The second click at the same point must undo the first, so a spot that can only switch the box
  // on would be found.
  QTest::mouseClick(form.cbDetails, Qt::LeftButton, {}, GetParam().at);
  EXPECT_FALSE(form.cbDetails->isChecked());
  EXPECT_FALSE(form.mmoComms->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Points, DetailsClickTest,
                         ::testing::Values(ClickRow{"box", {6, 8}}, ClickRow{"caption", {30, 8}},
                                           ClickRow{"right_end", {95, 8}},
                                           ClickRow{"bottom_right", {96, 16}},
                                           ClickRow{"top_left", {0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TitleRow {
  const char* name;
  const char* path;
  const char* title;
};

class TitleTest : public ::testing::TestWithParam<TitleRow> {};

TEST_P(TitleTest, NameWithoutFolderAndExtensionInLowerCaseAfterTheFirst) {
  EXPECT_EQ(ApplicationTitleFor(QString::fromLatin1(GetParam().path)),
            QString::fromLatin1(GetParam().title));
}

// Only the last extension goes: "TREL.HARVO.bin" becomes "TREL.HARVO" and then "Trel.harvo". The
// first character keeps its case and is not raised, as the row that starts with a small letter
// shows.
INSTANTIATE_TEST_SUITE_P(
    Paths, TitleTest,
    ::testing::Values(TitleRow{"program", "/usr/bin/TrelHarvo", "Trelharvo"},
                      TitleRow{"extension", "/opt/x/TrelHarvo.exe", "Trelharvo"},
                      TitleRow{"two_dots", "/opt/TREL.HARVO.bin", "Trel.harvo"},
                      TitleRow{"lower_first", "trelHARVO", "trelharvo"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StopRow {
  const char* name;
  const char* text;
  const char* shown;
};

class FullStopTest : public ::testing::TestWithParam<StopRow> {};

TEST_P(FullStopTest, AddedAfterCharactersAboveTheFullStop) {
  EXPECT_EQ(WithFullStop(QString::fromLatin1(GetParam().text)),
            QString::fromLatin1(GetParam().shown));
}

// Only the last character counts, and it gets a full stop when its code is above that of the full
// stop. Letters and digits are above it; the blank, the comma and the full stop itself are not, so
// those texts stay as they are. An empty text has no last character and stays empty.
INSTANTIATE_TEST_SUITE_P(
    Texts, FullStopTest,
    ::testing::Values(StopRow{"letter", "Error opening com port", "Error opening com port."},
                      StopRow{"blank", "File handle is not a comm handle. ",
                              "File handle is not a comm handle. "},
                      StopRow{"full_stop", "Done.", "Done."}, StopRow{"digit", "Code 7", "Code 7."},
                      StopRow{"quote", "'' is not a valid integer value",
                              "'' is not a valid integer value."},
                      StopRow{"comma", "a,", "a,"}, StopRow{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The full stop goes after the first part and CR LF before the detail. Without a detail there is
// no line break at the end.
TEST(ErrorBoxTextTest, DetailOnALineOfItsOwn) {
  EXPECT_EQ(ErrorBoxText("Error opening com port", "Ask to join the group dialout."),
            "Error opening com port.\r\nAsk to join the group dialout.");
  EXPECT_EQ(ErrorBoxText("Error opening com port"), "Error opening com port.");
}

}  // namespace
}  // namespace trel
