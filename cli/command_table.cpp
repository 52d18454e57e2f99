// SPDX-License-Identifier: MIT
// Every subcommand of trelharvo-cli with its options. A new subcommand is a
// new entry here plus its Run function; a new option is a new line.
#include "cli/command_table.h"

#include <string>

#include "cli/commands.h"
#include "cli/config_option.h"
#include "cli/simulator/defaults.h"
#include "cli/simulator/faults.h"
#include "cli/simulator/pty_link.h"
#include "core/datafile/export_formats.h"

namespace trel::cli {
namespace {

// Builds the table from which the command line is parsed and documented. One function per
// subcommand fills a CommandSpec with its texts, options and operands, then sets either a run
// function or the serial flag; Commands() calls these functions once, on first use, and keeps the
// result. Help that depends on export formats, simulator faults or simulator defaults is put
// together at run time from their registries and constants. Options are made by the OptionSpec
// factories and refined by chained calls, of which Default() also rewrites the help text.
constexpr const char* kManyFilesExit =
    "with several files the highest code of any file (2 over 1 over 0).";

// FILE... as the operands; `required`: at least one.
void TakesFiles(CommandSpec& c, bool required = true) {
  c.operands = "FILE...";
  // The kind serves the bash completion only; it does not make the parser check that a file
  // exists.
  c.operandKind = ValueKind::File;
  // export passes false, because its files can come from --upload-root instead; verify and report
  // keep the default, so a call without a file is refused.
  c.operandsRequired = required;
}

CommandSpec Verify() {
  CommandSpec c;
  c.name = "verify";
  c.summary = "verify data files (0 sound, 2 damaged, 1 unreadable)";
  c.description =
      "Walks each data file record by record and prints the verifier's lines. A block error "
      "found after the header (a message box in the window) goes to standard error.\n\n"
      "FILE - reads standard input.";
  TakesFiles(c);
  // The std::string is needed: a literal and the pointer kManyFilesExit cannot be joined with +.
  // For several files the sentence means, for example, that codes 0, 1 and 2 end in 2, and 0 and 1
  // end in 1.
  c.epilog = std::string("exit: 0 sound, 2 damaged, 1 missing or unreadable; ") + kManyFilesExit;
  c.run = RunVerify;
  return c;
}

// The report's own text, then every export format of the registry.
std::vector<std::string> ReportFormats() {
  // The report's own form comes first, so the choices are listed with it ahead of the registry's
  // formats.
  std::vector<std::string> ids = {std::string(kReportText)};
  for (const ExportFormatInfo& info : ExportFormats()) {
    // A format added to the registry becomes a value of report --format through this loop, with no
    // edit here.
    ids.emplace_back(info.id);
  }
  return ids;
}

// The export formats' ids, as "csv, jsonl".
std::string ExportFormatList() {
  std::string list;
  for (const ExportFormatInfo& info : ExportFormats()) {
    // The separator goes in only once the list has text: "" becomes "csv", then "csv, jsonl". An
    // empty registry gives an empty string.
    list += list.empty() ? "" : ", ";
    list += info.id;
  }
  return list;
}

// The registry is read for the choices, the description and the epilog alike, so the formats the
// help names are the ones --format takes.
CommandSpec Report() {
  CommandSpec c;
  c.name = "report";
  c.summary = "decode data files into one line per record";
  // kReportText is a string_view, which cannot be joined to a literal with +, so it becomes a
  // std::string first.
  c.description =
      std::string(kReportText) +
      " (the default): the lines the report window appends, from its line of hyphens on; "
      "duress receipt numbers and block errors (message boxes in the window) go to standard "
      "error.\n\n" +
      ExportFormatList() +
      ": one row per record, every record family measured as the verifier measures it; the "
      "walk stops at a bad code or a block error with a last row that says so. "
      "docs/export.md describes every column.";
  // Each format gets a paragraph of its own. The empty line is put before it, since the text above
  // ends without one, and the full stop is added here, so a registry help text should come without
  // its own.
  for (const ExportFormatInfo& info : ExportFormats()) {
    c.description += "\n\n" + std::string(info.id) + ": " + std::string(info.help) + ".";
  }
  // Appended after the loop, so the notes on standard input and threads follow the last format's
  // paragraph.
  c.description +=
      "\n\nFILE - reads standard input.\n\n"
      "A file of 4 MiB or more is read on several threads, in pieces written out in order: the "
      "output is the same as from one thread.";
  // Default() turns "(default)" in this help into "(default: text)" and stores "text" as the value
  // used when --format is absent.
  c.options = {
      OptionSpec::Choice("format", "format", ReportFormats(), "the form of the output (default)")
          .Default(std::string(kReportText)),
  };
  TakesFiles(c);
  c.epilog = "exit: 0 the report ran to its end, 2 it stopped at a block error (" +
             ExportFormatList() + ": also at a bad code), 1 a file cannot be opened; " +
             kManyFilesExit;
  c.run = RunReport;
  return c;
}

CommandSpec Download() {
  CommandSpec c;
  c.name = "download";
  c.summary = "download the log of a unit";
  c.description =
      "Downloads the log of a unit on serial port NAME into DIR/UploadData/<unit>/<year>/, "
      "verifies it and keeps it as \".dat\" when sound, \".err\" when damaged. NAME is any "
      "name \"trelharvo-cli ports\" lists (ttyUSB0, /dev/ttyUSB0 or its /dev/serial/by-id/ "
      "path) or any device path; COM1 is /dev/ttyS0.";
  // Only --port is required. --clear does not use Default(), because its default is not one value:
  // it is "ask" on a terminal and "no" elsewhere. byDefault therefore stays empty, and the code
  // that reads the option has to tell the two cases apart.
  c.options = {
      OptionSpec::Valued("port", "NAME", "the serial port", ValueKind::Port).Required(),
      OptionSpec::Valued("upload-root", "DIR",
                         "the folder that holds UploadData (default: the user's data folder "
                         "when installed, else beside the program when writable)",
                         ValueKind::Folder),
      OptionSpec::Choice("clear", "--clear answer", {"ask", "yes", "no"},
                         "whether to clear the unit after a sound download (default: ask when "
                         "on a terminal, else no)"),
      OptionSpec::Flag("traffic", "every command and reply line on standard error"),
  };
  c.epilog =
      "Ctrl-C cancels (the partial file stays as \".tmp\"); a second Ctrl-C quits at once.\n\n"
      "Exit status: 0 the whole log stored as \".dat\", 2 any other end, 1 port not "
      "opened.";
  // With serial set, run stays null. Whoever dispatches a command must look at serial before
  // calling run, or it would call a null pointer.
  c.serial = true;
  return c;
}

CommandSpec Simulate() {
  // The defaults for baud, unit id and random size come from the simulator's constants, so the
  // help follows when one changes. The defaults written out below, such as seed 1, have to be kept
  // in step by hand.
  const std::string defaultBaud = std::to_string(sim::kDefaultBaud);
  CommandSpec c;
  c.name = "simulate";
  c.summary = "answer as a unit on a pseudo-terminal";
  c.description =
      "Opens a pseudo-terminal, prints the path of its far end as the first line of standard "
      "output, and answers there as a unit would until SIGINT or SIGTERM. Commands end with CR "
      "(LF is ignored); reply lines end with CR LF.\n\n"
      "A command that arrives while the dump is being sent stops the dump after the line being "
      "sent. \"@c1\" empties the log.";
  // Order matters here: OrPrevious() pairs an option with the one just before it in the synopsis,
  // --log with --bytes and --no-pace with --pace. An option put between two of these would change
  // the pair. On pace: an 8N1 character takes ten bits (start, eight data, stop), so 9600 baud is
  // 960 characters a second.
  c.options = {
      OptionSpec::Valued("unit-id", "N",
                         "the unit identifier \".cd 1 ta\" gives (default " +
                             std::to_string(sim::kDefaultUnitId) + ")"),
      OptionSpec::Valued("bytes", "N",
                         "the log: a generated sound log of N bytes (default: a working week, or " +
                             std::to_string(sim::kDefaultRandomBytes) + " bytes with --random)"),
      OptionSpec::Valued("log", "FILE", "the log: the raw bytes of FILE", ValueKind::File)
          .OrPrevious(),
      OptionSpec::Flag("random",
                       "generate records of every family in a random mix instead of a vehicle's "
                       "working week"),
      OptionSpec::Valued("seed", "S",
                         "seed of the generated log, which moves its shifts and events (default "
                         "1)"),
      OptionSpec::Valued("start", "DAY",
                         "the working week's first day, YYYY-MM-DD (UTC), the same bytes every "
                         "time (default: the week, or weeks for --bytes, ends at the moment of "
                         "each download, by the unit's clock)"),
      OptionSpec::Valued("pace", "BAUD",
                         "send at the rate of a BAUD 8N1 line, BAUD/10 characters a second "
                         "(default " +
                             defaultBaud + ")"),
      OptionSpec::Flag("no-pace",
                       "send as fast as a download takes it: at " +
                           std::to_string(sim::kFastestBaud) +
                           " baud, the most its 4 KB receive buffer and 100 ms tick keep up with")
          .OrPrevious(),
      OptionSpec::Flag("once",
                       "end (exit 0) when, after an empty command that follows any other "
                       "command (the download's closing command, also after an abort), no "
                       "further command has come for " +
                           std::to_string(sim::kOnceGraceMs) + " ms"),
      OptionSpec::Valued("record", "FILE", "append every received command line to FILE, one a line",
                         ValueKind::File),
      OptionSpec::Flag("verbose", "print every received command on standard error"),
  };
  // One constant serves as the group's label and as the group of each fault option. The two texts
  // must match for an option to be shown under the heading.
  constexpr const char* kFaults = "fault options";
  c.groups = {{kFaults, "Faults (any may be combined)"}};
  // OptionSpec names carry no dashes, so substr(2) cuts them off: "--upper-hex" becomes
  // "upper-hex". A registry flag must therefore start with two dashes; one shorter than two
  // characters would make substr throw. TakesValue() goes by the value's name, so a fault with an
  // empty argument counts as a plain flag.
  for (const sim::FaultInfo& info : sim::AllFaults()) {
    c.options.push_back(OptionSpec::Valued(std::string(info.flag.substr(2)),
                                           std::string(info.argument), std::string(info.help))
                            .InGroup(kFaults));
  }
  // This option sets where some faults strike and is no fault itself, so it is added by hand after
  // the loop and stands last in the group. K counts from 0: the default 3 is the fourth line. The
  // three faults it applies to are named in the text and do not follow the registry.
  c.options.push_back(OptionSpec::Valued("fault-line", "K",
                                         "the line --upper-hex, --wrong-address and --long-line "
                                         "strike, from 0 (default 3: line 0030)")
                          .InGroup(kFaults));
  // Unlike download, ports and watch, simulate is not marked serial and is started through run.
  c.run = RunSimulate;
  return c;
}

CommandSpec Ports() {
  CommandSpec c;
  c.name = "ports";
  c.summary = "list the serial ports, and whether you may open them";
  c.description =
      "Lists the serial ports the system knows: the name download --port takes (the device "
      "path and the stable /dev/serial/by-id/ link, where there is one, are taken too), the "
      "description, manufacturer, serial number and USB vendor and product id; and whether you "
      "may open each one, with what to do when you may not. Pseudo-terminals are not listed.";
  // Default() replaces just the "(default)" mark, so the help reads "(default: text); jsonl: one
  // object a port" and the rest stays as written.
  c.options = {
      OptionSpec::Choice("format", "format", {"text", "jsonl"},
                         "the form of the output (default); jsonl: one object a port, every "
                         "field present, null where the port has none")
          .Default("text"),
  };
  c.epilog = "exit: 0, also when no port is found.";
  // Listing ports goes through the serial runner too, so run stays null here as well.
  c.serial = true;
  return c;
}

}  // namespace

// Only the first "(default)" in the help is replaced. Without that mark the help stays as it is,
// but the value is still stored. A second call would find no mark left, since "(default: text)"
// does not contain "(default)": the help would keep the first value while byDefault took the
// second.
OptionSpec& OptionSpec::Default(std::string value) {
  constexpr std::string_view kMark = "(default)";
  const std::size_t at = help.find(kMark);
  if (at != std::string::npos) {
    help.replace(at, kMark.size(), "(default: " + value + ")");
  }
  // The move must come last, because the help text above still reads value.
  byDefault = std::move(value);
  return *this;
}

// Shared by archive, sync and watch, whose root can also come from the configuration. download and
// export declare their own --upload-root, as its default or its meaning differs there. The
// argument must not be null, since a std::string is made from it.
OptionSpec UploadRoot(const char* what) {
  return OptionSpec::Valued("upload-root", "DIR",
                            std::string(what) +
                                " (default: the configuration's upload-root, else the user's "
                                "data folder when installed, else beside the program when "
                                "writable)",
                            ValueKind::Folder);
}

CommandSpec Archive() {
  CommandSpec c;
  c.name = "archive";
  c.summary = "list and verify every data file under UploadData";
  c.description =
      "Finds every data file under DIR/UploadData/<unit>/<year>/ (ten digits and \".dat\", "
      "\".err\" or \".tmp\"; other files are ignored), verifies each with the verifier's walk "
      "on N threads, and prints one row per file: file, unit_id, downloaded (the header's "
      "local date-time), state, verdict (what the verifier says now), verifier_line, bytes, "
      "records, first_time_utc, last_time_utc, duress and unit_name (the unit's name in the "
      "configuration file).\n\n"
      "state: sound (a .dat that still verifies), damaged (an .err, or a .dat that no longer "
      "verifies: it changed after it was stored), incomplete (a .tmp), unreadable.\n\n"
      "text (the default) is a table grouped by unit, newest first, with a summary line per "
      "unit and one for the archive; csv and jsonl give one row per file. Rows come in a "
      "stable order (unit, then file name) whatever N is. docs/export.md describes every "
      "column.";
  // --jobs has no Default() value, because one thread per core depends on the machine; its help
  // only describes the rule.
  c.options = {
      UploadRoot("the folder that holds UploadData"),
      OptionSpec::Choice("format", "format", {"text", "csv", "jsonl"},
                         "the form of the output (default)")
          .Default("text"),
      OptionSpec::Valued("jobs", "N", "verify on N threads (default: one per core)"),
      ConfigOption(),
  };
  // Damage outranks unreadability here: an archive with one ".tmp" and one unreadable file ends in
  // 2, not 1.
  c.epilog =
      "exit: 0 every file sound, 2 any damaged or incomplete, 1 any unreadable or no "
      "DIR/UploadData (2 over 1).";
  c.run = RunArchive;
  return c;
}

CommandSpec Export() {
  CommandSpec c;
  c.name = "export";
  c.summary = "import data files into a fleet database (SQLite)";
  c.description =
      "Imports every data file under DIR/UploadData/<unit>/<year>/, or the files given, into "
      "the SQLite database DB (created when missing; a version 1 database is upgraded): each "
      "file once, known by its resolved path and the SHA-256 of its bytes, and each logged "
      "record once, however many downloads and files it came in. The view events holds every "
      "logged record once, with the file it was first seen in. docs/export.md describes the "
      "schema and gives queries.\n\n"
      "Each file is imported in a transaction of its own: an import that is stopped keeps "
      "every file it finished and none by half. A file already imported with the same path, "
      "size and modification time, or the same bytes, is skipped, and so is a copy of one "
      "imported under another path (whose row takes the new path where the old one is gone: "
      "moved); a changed one has its rows replaced. The last line says: imported N files (M "
      "records, K new), skipped S unchanged and C copies, then \", V moved\" where any (M the "
      "rows of the files imported, K the logged records no file held before).";
  // --sqlite is always needed, while the source is either --upload-root or the operands. The table
  // has no field for "one of these two", so the spec marks neither as required.
  c.options = {
      OptionSpec::Valued("sqlite", "DB", "the database file", ValueKind::File).Required(),
      OptionSpec::Valued("upload-root", "DIR", "import the archive under DIR instead of files",
                         ValueKind::Folder),
      ConfigOption(),
  };
  TakesFiles(c, false);
  c.epilog =
      "exit: 0 every file imported or skipped, 1 a file or the database could not be read or "
      "written.";
  c.run = RunExport;
  return c;
}

CommandSpec Sync() {
  CommandSpec c;
  c.name = "sync";
  c.summary = "send the stored files to the central fleet database (PostgreSQL)";
  // The order in the outbox matters: a file is marked only after its COMMIT has returned. If the
  // connection breaks in between, the file stays pending and is sent again, and the server,
  // knowing it by its SHA-256, stores it once. Marking first could leave a file unsent for good.
  c.description =
      "Sends every stored data file under DIR/UploadData/<unit>/<year>/ (\".dat\" and "
      "\".err\"; a \".tmp\" is not sent) that the central database has not yet acknowledged, "
      "each file in a transaction of its own, and creates the database's schema when it has "
      "none. A file is known by its content (SHA-256): one the server holds already, from this "
      "depot or another, is stored once, and a logged record that came in another file is "
      "counted once. docs/export.md describes the schema.\n\n"
      "CONNINFO is a libpq connection string or URI (\"host=fleet.example dbname=fleet "
      "sslmode=verify-full\", \"service=fleet\"); give the password in a password file "
      "(~/.pgpass), a service file or the environment, as libpq reads them. CONNINFO is never "
      "written to any output.\n\n"
      "The outbox DIR/SyncOutbox.sqlite keeps which files the server has acknowledged, each "
      "once its COMMIT has returned. When the server cannot be reached the files stay "
      "pending and the next sync sends them. The last line says: sent N files (M rows, R new "
      "records), K already acknowledged.";
  // --postgres keeps the kind Text, so the completion does not treat a connection string as a file
  // or a port.
  c.options = {
      OptionSpec::Valued("postgres", "CONNINFO", "the central database, as libpq takes it")
          .Required(),
      UploadRoot("the folder that holds UploadData"),
      OptionSpec::Valued("depot", "NAME",
                         "the name this depot sends under (default: the configuration's depot, "
                         "else the host name)"),
      ConfigOption(),
  };
  // Code 3 stands for a state that a later sync can clear by itself. 1 wins when both occur, so an
  // unreadable file is not hidden behind a lost connection.
  c.epilog =
      "exit: 0 every file acknowledged, 3 the server could not be reached or the connection "
      "broke (the files not acknowledged stay pending), 1 a file or folder could not be read or "
      "the server refused (a newer schema, no right to write); 1 over 3.";
  c.run = RunSync;
  return c;
}

CommandSpec Watch() {
  CommandSpec c;
  c.name = "watch";
  c.summary = "download every unit that is plugged in, unattended";
  c.description =
      "Watches DIR, a folder of device links (by default /dev/serial/by-id, the stable names "
      "the system makes), through the kernel's file notifications, and downloads each unit "
      "whose link appears, and each --port NAME, once: as download does, into "
      "UploadData/<unit>/<year>/ of the upload root, up to N at once. A unit left plugged in is "
      "downloaded once; one plugged in again is downloaded again into a new file. A port held "
      "by another program is reported busy and tried again until it frees.\n\n"
      "--format text (the default): one line per event; on a terminal, one live line per port "
      "below them in place of the progress events. jsonl: one object per event, every field "
      "present (null where it has none): time_utc, event (started, progress, finished, failed, "
      "busy, vanished), port, device, unit_id, unit_name, bytes, announced, file, state, "
      "verdict, cleared, reason; progress at most once a second per port.\n\n"
      ".tmp files an earlier run left are reported at the start and left as they are. The "
      "configuration file (docs/configuration.md) gives what the options do not.";
  // --clear has no "ask" here, since nobody is there to answer. "(default no)" and "(default 8)"
  // are plain help text: Default() is not called, byDefault stays empty, and the reader of the
  // options must supply these values. The waits that --sync describes run 5, 10, 20, 40, 80 and
  // 160 seconds, then stay at 300, because 320 would pass the five-minute limit.
  c.options = {
      OptionSpec::Valued("devices", "DIR",
                         "the folder of device links to watch (default /dev/serial/by-id; none "
                         "when only --port is given)",
                         ValueKind::Folder),
      OptionSpec::Valued("port", "NAME", "a port to download once as well (may be repeated)",
                         ValueKind::Port),
      UploadRoot("the folder that holds UploadData"),
      OptionSpec::Choice("clear", "--clear answer", {"yes", "no"},
                         "whether to clear a unit once its log is stored sound (default no)"),
      OptionSpec::Valued("max-parallel", "N", "download at most N units at once (default 8)"),
      OptionSpec::Valued("sqlite", "DB",
                         "import each stored file into the fleet database DB, as export does",
                         ValueKind::File),
      OptionSpec::Valued("sync", "CONNINFO",
                         "after each stored file, send what the central database has not "
                         "acknowledged, as sync --postgres does, on a thread of its own; while "
                         "the server cannot be reached, again after 5 s, then twice as long each "
                         "time up to 5 minutes"),
      OptionSpec::Choice("format", "format", {"text", "jsonl"}, "the form of the output (default)")
          .Default("text"),
      ConfigOption(),
  };
  // Two cases share code 0: a signal ends the watch with 0 even if a download was cut short, so 0
  // alone does not prove that every log was stored.
  c.epilog =
      "SIGTERM or SIGINT ends every running download as Cancel does (the partial file stays as "
      "\".tmp\") and exits 0 once every port is closed.\n\n"
      "Exit status, when only --port is given and every download has ended: as download's for "
      "the worst of them (2 over 1 over 0); 1 the folder cannot be watched; 0 when ended by a "
      "signal.";
  c.serial = true;
  return c;
}

// The table is built on the first call, not at program start, so the registries it reads need not
// be initialised before it. C++ makes that first call thread-safe, and the reference stays valid
// until the program ends. A new subcommand's function must be added to this list, at the place
// where the usage should show it.
const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> kCommands = {
      Verify(), Report(), Download(), Simulate(), Ports(), Archive(), Export(), Sync(), Watch()};
  return kCommands;
}

}  // namespace trel::cli
