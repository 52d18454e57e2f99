// The screenshot run (TRELHARVO_SCREENSHOT_DIR set): the program drives
// itself through a download from the port in TRELHARVO_SCREENSHOT_PORT,
// saves PNG pictures of its windows into the folder at the moments worth
// showing, and exits. tools/screenshots.sh runs it under Xvfb beside the
// simulator. Pictures: rest.png (at start), download.png (transfer with
// Details open), question.png (the clear question), finished.png, and
// report.png (the report window on the stored file).
#pragma once

#include <QString>
#include <memory>

#include "platform/gui/dialogs.h"

namespace trel {

class TfrmMain;
class TFrmPlendoRep;

// Dialogs that take their pictures and answer by themselves: the question
// with Yes, the file dialog with the file the download stored.
std::unique_ptr<Dialogs> MakeScreenshotDialogs(const QString& folder);

// Schedules the run on the event loop; the application quits at its end.
void StartScreenshotRun(TfrmMain& main, TFrmPlendoRep& report, Dialogs& dialogs,
                        const QString& folder);

}  // namespace trel
