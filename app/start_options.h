// SPDX-License-Identifier: MIT
// TrelHarvo's command line, read before any window exists, so that --help,
// --version and usage errors need no display.
#pragma once

#include <QString>
#include <QStringList>

namespace trel {

struct StartOptions {
  enum class Action { Run, Help, Version, UsageError };
  Action action = Action::Run;
  // Help, Version: the text for standard output; UsageError: for standard
  // error. Both end in a line break.
  QString text;
  // --port NAME: the port box's text at start; empty when not given.
  QString port;
  bool portGiven = false;
  // --viewer, or files given: the log viewer opens with `paths` (files and
  // folders) and the main window stays hidden.
  bool viewer = false;
  QStringList paths;
  // --station: the station window opens and the main window stays hidden.
  bool station = false;
};

// Exit status of a usage error, as trelharvo-cli's.
inline constexpr int kExitUsage = 64;

// `arguments` as QCoreApplication::arguments() gives them, the program first.
// The window system's own options (-platform NAME, -display NAME, -style
// NAME, ...) are accepted and left to the application object.
StartOptions ParseStartOptions(const QStringList& arguments);

}  // namespace trel
