// SPDX-License-Identifier: MIT
// The screenshot run (TRELHARVO_SCREENSHOT_DIR set): the program drives
// itself through a download from the port in TRELHARVO_SCREENSHOT_PORT,
// saves PNG pictures of its windows into the folder at the moments worth
// showing, and exits. tools/screenshots.sh runs it under Xvfb beside the
// simulator. Pictures: rest.png (at start), download.png (transfer with
// Details open), question.png (the clear question), finished.png, and
// report.png (the report window on the stored file), viewer.png (the log
// viewer on it). With --viewer and files instead, one picture of the viewer
// on those files, named by TRELHARVO_SCREENSHOT_NAME (default viewer.png).
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "platform/gui/dialogs.h"

namespace trel {

class Program;
namespace viewer {
class ViewerWindow;
}

// Dialogs that take their pictures and answer by themselves: the question
// with Yes, the file dialog with the file the download stored.
std::unique_ptr<Dialogs> MakeScreenshotDialogs(const QString& folder);

// Schedules the run on the event loop; the application quits at its end.
void StartScreenshotRun(Program& program, Dialogs& dialogs, const QString& folder);
// The viewer's picture on `paths`; the application quits after it.
void StartViewerScreenshot(viewer::ViewerWindow& viewer, const QStringList& paths,
                           const QString& folder);

}  // namespace trel
