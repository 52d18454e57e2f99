// SPDX-License-Identifier: MIT
// The report window: its form, and reports of real files with their boxes
// in order between the lines.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFontInfo>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <cstdint>
#include <string>
#include <vector>

#include "core/datafile/report.h"
#include "platform/gui/window_geometry.h"
#include "platform/posix_files.h"
#include "report/plendo_rep.h"
#include "tests/app/script_dialogs.h"

namespace trel {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

// A data file whose first record carries a duress receipt number, then a
// status record and fillers; after the second block a block-length word too
// large for the report's buffer, met as soon as it enters the buffer.
Bytes FixtureFile() {
  Bytes file(268, 0);
  Put32(file, 2000);  // first block
  Bytes stream;
  // 0xE003: "Speeding start" with duress receipt number 123456.
  stream = {0xE0, 0x03};
  Put32(stream, 1000000000u);
  stream.insert(stream.end(), 16, 0x11);
  Put32(stream, 123456);
  stream.insert(stream.end(), {0x05, 0x06});
  // 0x9D: a status record of 21 bytes, its input and output bytes at 17-20.
  stream.push_back(0x9D);
  Put32(stream, 86400);
  for (int i = 5; i < 21; ++i) {
    stream.push_back(static_cast<std::uint8_t>(0xA0 + i));
  }
  stream.resize(2000, 0);  // fillers up to the block end
  file.insert(file.end(), stream.begin(), stream.end());
  Put32(file, 231);  // second block: an event, then fillers
  Bytes second = {0xE0, 0x02};
  Put32(second, 0);
  second.insert(second.end(), 18, 0);
  second.resize(231, 0);
  file.insert(file.end(), second.begin(), second.end());
  Put32(file, 2049);  // too large
  file.insert(file.end(), 300, 0);
  return file;
}

// What the report gives for `bytes`, as lines and boxes in order.
struct Transcript : ReaderSink {
  void AddLine(std::string_view line) override { items.push_back("line " + std::string(line)); }
  void ShowMessage(std::string_view text) override { items.push_back("box " + std::string(text)); }
  std::vector<std::string> items;
};

std::vector<std::string> CoreTranscript(const Bytes& bytes) {
  MemoryInputFile file(bytes);
  Transcript transcript;
  ReportDataFile(file, transcript);
  return transcript.items;
}

class ReportWindowTest : public ::testing::Test {
 protected:
  QString Write(const char* name, const Bytes& bytes) {
    QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
  }
  QStringList Lines() const { return form.RichEdit1->toPlainText().split(u'\n'); }
  // Lines and boxes in the order the user saw them: at each box, the lines
  // the text box held by then.
  void Watch() {
    dialogs.whileOpen = [this](const testing::DialogCall& call) {
      if (call.kind != "message") {
        return;
      }
      const QStringList lines = Lines();
      for (qsizetype i = seen; i < lines.size(); ++i) {
        seenItems.push_back("line " + lines[i].toStdString());
      }
      seen = lines.size();
      seenItems.push_back("box " + call.text.toStdString());
    };
  }
  void CatchUp() {
    const QStringList lines = Lines();
    for (qsizetype i = seen; i < lines.size(); ++i) {
      seenItems.push_back("line " + lines[i].toStdString());
    }
    seen = lines.size();
  }

  QTemporaryDir dir;
  testing::ScriptDialogs dialogs;
  PosixFileSystem files;
  TFrmPlendoRep form{dialogs, files};
  qsizetype seen = 1;  // the first line, "RichEdit1"
  std::vector<std::string> seenItems;
};

TEST_F(ReportWindowTest, FormAsGiven) {
  EXPECT_EQ(form.objectName(), "FrmPlendoRep");
  EXPECT_EQ(form.windowTitle(), "Plendo Report");
  EXPECT_EQ(form.frameGeometry(), QRect(193, 228, 696, 480));
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.Button1->objectName(), "Button1");
  EXPECT_EQ(form.Button1->geometry(), QRect(112, 16, 75, 25));
  EXPECT_EQ(form.Button1->text(), "Button1");
  EXPECT_EQ(form.RichEdit1->objectName(), "RichEdit1");
  EXPECT_EQ(form.RichEdit1->geometry(), QRect(216, 48, 449, 393));
  EXPECT_EQ(form.RichEdit1->toPlainText(), "RichEdit1");
  EXPECT_EQ(form.RichEdit1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  for (QWidget* w : std::vector<QWidget*>{&form, form.Button1, form.RichEdit1}) {
    const QFontInfo font(w->font());
    EXPECT_EQ(font.family(), "Liberation Sans") << w->objectName().toStdString();
    EXPECT_EQ(font.pixelSize(), 11) << w->objectName().toStdString();
  }
  EXPECT_FALSE(form.Button1->accessibleName().isEmpty());
  EXPECT_FALSE(form.RichEdit1->accessibleName().isEmpty());
}

TEST_F(ReportWindowTest, CaptionsFit) {
  QStyleOptionButton opt;
  opt.initFrom(form.Button1);
  opt.text = form.Button1->text();
  QStyle* style = form.Button1->style();
  const int margins = style->pixelMetric(QStyle::PM_ButtonMargin, &opt, form.Button1) +
                      2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, form.Button1);
  EXPECT_LE(form.Button1->fontMetrics().horizontalAdvance("Button1") + margins,
            form.Button1->width());
  const int room = form.RichEdit1->viewport()->width() -
                   2 * static_cast<int>(form.RichEdit1->document()->documentMargin());
  EXPECT_LE(form.RichEdit1->fontMetrics().horizontalAdvance("RichEdit1"), room);
}

TEST_F(ReportWindowTest, CancelledDialogChangesNothing) {
  form.Button1->click();
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].kind, "open");
  EXPECT_EQ(dialogs.calls[0].text, "Dat files (*.dat)");
  EXPECT_EQ(form.RichEdit1->toPlainText(), "RichEdit1");
}

TEST_F(ReportWindowTest, LinesAndBoxesInTheirOrder) {
  const Bytes bytes = FixtureFile();
  dialogs.files = {Write("fixture.dat", bytes)};
  Watch();
  form.Button1->click();
  CatchUp();

  const std::vector<std::string> expected = CoreTranscript(bytes);
  EXPECT_EQ(seenItems, expected);
  // What the fixture holds, in the report's words.
  ASSERT_EQ(seenItems.size(), 5u) << ::testing::PrintToString(seenItems);
  EXPECT_EQ(seenItems[0], "line ----------------------------------------");
  EXPECT_EQ(seenItems[1], "box Duress recept number:123456");
  EXPECT_EQ(seenItems[2].rfind("line [0] E003:   ", 0), 0u) << seenItems[2];
  EXPECT_EQ(seenItems[2].substr(seenItems[2].size() - 15), " Speeding start");
  EXPECT_EQ(seenItems[3].rfind("line 009D:   ", 0), 0u) << seenItems[3];
  // The word sits at record offset 2000 + 231 - 4 (the duress number is not
  // counted); it is read once the 2048-byte buffer reaches past it, at 183.
  EXPECT_EQ(seenItems.back(), "box BlockError\r\nBlock larger than buffer ([183]:2049)");
  EXPECT_EQ(Lines().front(), "RichEdit1");
  for (const testing::DialogCall& call : dialogs.calls) {
    if (call.kind == "message") {
      EXPECT_EQ(call.title, ApplicationTitle());
    }
  }
}

TEST_F(ReportWindowTest, SecondClickAppendsASecondReport) {
  const Bytes bytes = FixtureFile();
  const QString path = Write("fixture.dat", bytes);
  dialogs.files = {path, path};
  form.Button1->click();
  const QStringList first = Lines();
  form.Button1->click();
  const QStringList both = Lines();
  ASSERT_EQ(both.size(), 2 * first.size() - 1);
  EXPECT_EQ(both.mid(0, first.size()), first);
  EXPECT_EQ(both.mid(first.size()), first.mid(1));
  EXPECT_EQ(both.count("----------------------------------------"), 2);
}

TEST_F(ReportWindowTest, FileThatCannotBeOpened) {
  const QString path = dir.filePath("missing.dat");
  dialogs.files = {path};
  form.Button1->click();
  ASSERT_EQ(dialogs.calls.size(), 2u);
  EXPECT_EQ(dialogs.calls[1].kind, "error");
  EXPECT_EQ(dialogs.calls[1].text, "Cannot open file " + path + ": No such file or directory.");
  EXPECT_EQ(form.RichEdit1->toPlainText(), "RichEdit1");
}

TEST_F(ReportWindowTest, HeaderOnlyFileGivesTheLineOfHyphens) {
  dialogs.files = {Write("empty.dat", Bytes(268, 0))};
  form.Button1->click();
  EXPECT_EQ(Lines(), QStringList({"RichEdit1", "----------------------------------------"}));
  EXPECT_EQ(dialogs.calls.size(), 1u);
}

// A window manager that frames each window some time after it is mapped.
// The other window of the program (the main window) is framed already.
struct LateFrameRow {
  const char* name;
  QSize otherFrame;   // the main window's frame; 0 x 0: not framed
  QSize ownFrame;     // the frame the report window gets once framed
  QSize firstClient;  // client size as first shown
};

std::ostream& operator<<(std::ostream& os, const LateFrameRow& row) { return os << row.name; }

class ReportWindowFramingTest : public ReportWindowTest,
                                public ::testing::WithParamInterface<LateFrameRow> {
 protected:
  static QSize Probe(const QWidget& window) {
    if (&window == other) {
      return GetParam().otherFrame;
    }
    return framed ? GetParam().ownFrame : QSize(0, 0);
  }
  void SetUp() override {
    other = &mainWindow;
    framed = false;
    mainWindow.show();
    SetFrameProbe(&Probe);
  }
  void TearDown() override { SetFrameProbe(nullptr); }

  static inline const QWidget* other = nullptr;
  static inline bool framed = false;
  QWidget mainWindow;
};

TEST_P(ReportWindowFramingTest, OuterSizeRightFromTheFirstShow) {
  const LateFrameRow& row = GetParam();
  form.show();
  EXPECT_EQ(form.size(), row.firstClient);
  // Framed, then moved by the window manager: the outer size is the form's.
  framed = true;
  QMoveEvent moved(form.pos(), form.pos());
  QCoreApplication::sendEvent(&form, &moved);
  EXPECT_EQ(form.size() + row.ownFrame, QSize(696, 480));
  // Shown again: the size the user left stays.
  form.resize(600, 400);
  form.hide();
  form.show();
  EXPECT_EQ(form.size(), QSize(600, 400));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ReportWindowFramingTest,
    ::testing::Values(LateFrameRow{"like_the_main_window", {8, 29}, {8, 29}, {688, 451}},
                      LateFrameRow{"unlike_the_main_window", {8, 29}, {2, 22}, {688, 451}},
                      LateFrameRow{"no_window_framed_yet", {0, 0}, {8, 29}, {696, 480}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trel
