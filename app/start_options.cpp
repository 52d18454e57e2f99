// SPDX-License-Identifier: MIT
#include "app/start_options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace trel {

namespace {

// Turns the argument list into a StartOptions that tells the caller what to do and what to print;
// nothing is printed and no window is opened here. Each option, the window system's included, is
// declared to one parser before the parse, because an undeclared one counts as an error. The
// outcomes are then tested in a fixed order: usage error, help, version, and last the fields of a
// normal run.
constexpr const char* kProgram = "TrelHarvo";

// Options the GUI application object takes for itself; declared so the
// parser lets them through, and kept out of the help.
void AddWindowSystemOptions(QCommandLineParser& parser) {
  for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "display",
                           "geometry", "qwindowgeometry", "qwindowtitle", "title", "qwindowicon",
                           "icon", "name", "style", "stylesheet", "session", "qmljsdebugger"}) {
    QCommandLineOption option(QString::fromLatin1(name));
    // The value name makes the parser take the next argument as this option's value. Without it,
    // "-platform offscreen" would leave "offscreen" behind as a positional argument, and that
    // would open the log viewer.
    option.setValueName(QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  // These are plain switches without a value, so in "-sync a.dat" the file stays a positional
  // argument.
  for (const char* name : {"reverse", "nograb", "dograb", "sync", "widgetcount"}) {
    QCommandLineOption option(QString::fromLatin1(name));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
}

QString HelpText(const QCommandLineParser& parser) {
  // The parser's own text names the program by argv[0]; name it as installed.
  QString text = parser.helpText();
  const qsizetype options = text.indexOf(QStringLiteral("[options]"));
  // The 7 is the length of "Usage: ". With "Usage: ./t [options]", options is 11, so the 4
  // characters "./t " give way to the installed name and a space. Text of another shape, where
  // indexOf may give -1, is returned unchanged.
  if (text.startsWith(QStringLiteral("Usage: ")) && options > 0) {
    text.replace(7, options - 7, QString::fromLatin1(kProgram) + QLatin1Char(' '));
  }
  return text;
}

}  // namespace

StartOptions ParseStartOptions(const QStringList& arguments) {
  QCommandLineParser parser;
  // Lets "-platform" be read as the one long option "platform" instead of a cluster of single
  // letters; "-h" still works.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(
      QStringLiteral("Downloads the event log of a Trel unit over a serial line, stores and "
                     "verifies it."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version(QStringLiteral("version"),
                                   QStringLiteral("Show the version and exit."));
  const QCommandLineOption port(QStringLiteral("port"),
                                QStringLiteral("Put NAME into the port box at start."),
                                QStringLiteral("NAME"));
  const QCommandLineOption viewer(
      QStringLiteral("viewer"),
      QStringLiteral("Open the log viewer (with the files and folders given) instead of the main "
                     "window."));
  parser.addOption(help);
  parser.addOption(version);
  parser.addOption(port);
  const QCommandLineOption station(
      QStringLiteral("station"),
      QStringLiteral("Open the station window, which downloads every unit plugged in, instead of "
                     "the main window."));
  parser.addOption(viewer);
  parser.addOption(station);
  parser.addPositionalArgument(QStringLiteral("FILE"),
                               QStringLiteral("Data files (or folders) to open in the log viewer."),
                               QStringLiteral("[FILE|DIR...]"));
  AddWindowSystemOptions(parser);

  StartOptions result;
  const QString program = QString::fromLatin1(kProgram);
  // An unknown option or a missing value ends here, before help is looked at, so "--help --bogus"
  // is a usage error.
  if (!parser.parse(arguments)) {
    const QString error = parser.errorText();
    result.action = StartOptions::Action::UsageError;
    result.text =
        QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, error);
    return result;
  }
  if (parser.isSet(help)) {
    result.action = StartOptions::Action::Help;
    result.text = HelpText(parser);
    return result;
  }
  if (parser.isSet(version)) {
    result.action = StartOptions::Action::Version;
    result.text = QStringLiteral("%1 %2\n").arg(program, QStringLiteral(TREL_VERSION));
    return result;
  }
  // portGiven tells an empty name ("--port=") from no --port at all. If the option is repeated,
  // the last value counts.
  if (parser.isSet(port)) {
    result.portGiven = true;
    result.port = parser.value(port);
  }
  result.paths = parser.positionalArguments();
  // The viewer wins over the station: "--station a.dat" gives viewer true and station false, so at
  // most one of the two is set.
  result.viewer = parser.isSet(viewer) || !result.paths.isEmpty();
  result.station = parser.isSet(station) && !result.viewer;
  return result;
}

}  // namespace trel
