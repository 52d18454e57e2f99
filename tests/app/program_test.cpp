// SPDX-License-Identifier: MIT
// What TrelHarvo shows for its command line: the main window, or with files
// or --viewer the log viewer alone; Ctrl+L on the main window opens the
// viewer beside it.
#include "app/program.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "tests/app/script_dialogs.h"
#include "tests/viewer/viewer_fixture.h"
#include "viewer/archive_pane.h"

namespace trel {
namespace {

// Builds a Program from parsed options, two scripted dialog doubles and a temporary folder, starts
// it, and then asks its windows directly what is visible. Each test makes its Program a local, so
// it is gone before the fixture's dialogs and folder are destroyed. The folder is the Program's
// last argument, and the viewer's archive is expected to have it as its one root when the command
// line names no path.
class ProgramTest : public ::testing::Test {
 protected:
  QString DataFile() {
    return viewer::testing::WriteFile(root.filePath("UploadData/4711/2003/0714090533.dat"),
                                      gen::FrameLog(gen::WorkingWeekLog(1)));
  }
  QTemporaryDir root;
  testing::ScriptDialogs dialogs;
  viewer::testing::ScriptViewerDialogs viewerDialogs;
};

TEST_F(ProgramTest, AFileOpensTheViewerAloneWithIt) {
  const QString file = DataFile();
  Program program(ParseStartOptions({"TrelHarvo", file}), dialogs, viewerDialogs,
                  root.path().toStdString());
  program.Start();
  viewer::ViewerWindow* viewer = program.viewerWindow();
  // ASSERT rather than EXPECT, because the lines below dereference the pointer.
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_FALSE(program.mainWindow().isVisible());
  EXPECT_FALSE(program.reportWindow().isVisible());
  EXPECT_EQ(viewer->openPath(), file);
  // Alone, closing it ends the program.
  EXPECT_TRUE(viewer->testAttribute(Qt::WA_QuitOnClose));
  // A spy counts only what is emitted after it is built, so the load has to finish after Start()
  // has returned. wait() then runs the event loop until the signal comes or kWaitMs has passed.
  QSignalSpy loaded(viewer, &viewer::ViewerWindow::fileLoaded);
  ASSERT_TRUE(loaded.count() > 0 || loaded.wait(viewer::testing::kWaitMs));
  EXPECT_EQ(viewer->windowTitle(), QStringLiteral("0714090533.dat — Trel Harvo Log Viewer"));
}

TEST_F(ProgramTest, ViewerOptionWithoutFilesShowsTheArchive) {
  Program program(ParseStartOptions({"TrelHarvo", "--viewer"}), dialogs, viewerDialogs,
                  root.path().toStdString());
  program.Start();
  ASSERT_NE(program.viewerWindow(), nullptr);
  EXPECT_FALSE(program.mainWindow().isVisible());
  EXPECT_EQ(program.viewerWindow()->windowTitle(), QStringLiteral("Trel Harvo Log Viewer"));
  EXPECT_EQ(program.viewerWindow()->archive()->roots(), QStringList({root.path()}));
}

TEST_F(ProgramTest, CtrlLOnTheMainWindowOpensTheViewerBesideIt) {
  Program program(ParseStartOptions({"TrelHarvo"}), dialogs, viewerDialogs,
                  root.path().toStdString());
  program.Start();
  EXPECT_TRUE(program.mainWindow().isVisible());
  EXPECT_EQ(program.viewerWindow(), nullptr);
  QApplication::setActiveWindow(&program.mainWindow());
  // Qt matches a window's shortcuts only while that window is active, so the key press must wait
  // for the activation.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&program.mainWindow()));
  QTest::keyClick(&program.mainWindow(), Qt::Key_L, Qt::ControlModifier);
  ASSERT_NE(program.viewerWindow(), nullptr);
  EXPECT_TRUE(program.viewerWindow()->isVisible());
  EXPECT_TRUE(program.mainWindow().isVisible());
  // Closing the main window still ends the program, the viewer open or not.
  EXPECT_FALSE(program.viewerWindow()->testAttribute(Qt::WA_QuitOnClose));
  viewer::ViewerWindow* first = program.viewerWindow();
  // The viewer may have taken the activation when it opened, and the second Ctrl+L must reach the
  // main window again.
  QApplication::setActiveWindow(&program.mainWindow());
  QTest::keyClick(&program.mainWindow(), Qt::Key_L, Qt::ControlModifier);
  EXPECT_EQ(program.viewerWindow(), first);  // one viewer, raised again
}

}  // namespace
}  // namespace trel
