// SPDX-License-Identifier: MIT
#include "cli/docs.h"

#include <algorithm>

#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/options.h"

namespace trel::cli {
namespace {

// Turns the command table returned by Commands() into four texts: a man page in roff, and
// completion scripts for bash, zsh and fish. Each generator builds one string from top to bottom,
// mixing fixed text with loops over the commands and their options, so the order of the appends is
// the order of the output. Help and summary text passes through the escaper of its target format
// before it lands inside markup or quotes, while command and option names go into the shell
// scripts as they are. An option's value kind selects the file, folder or port helper of each
// shell. Nothing is kept between calls.
void RoffParagraphs(std::string& out, std::string_view text) {
  for (const std::string& paragraph : Paragraphs(text)) {
    out += ".PP\n";
    out += RoffText(paragraph);
    out += '\n';
  }
}

// An option's tag line: bold name, italic value or choices.
std::string RoffOptionTag(const OptionSpec& option) {
  // Built by appending: GCC 12 at -O2 warns falsely (-Wrestrict) on chained operator+.
  std::string tag = "\\fB";
  // The dashes go through RoffText too, so --port becomes \-\-port and is set with real minus
  // signs that can be pasted into a shell.
  tag += RoffText("--" + option.name);
  tag += "\\fR";
  // Choices win over the value's noun: with the choices yes and no the tag shows both words in
  // italics joined by a bar, and option.value is not printed.
  if (!option.choices.empty()) {
    tag += ' ';
    for (std::size_t i = 0; i < option.choices.size(); ++i) {
      if (i != 0) {
        tag += '|';
      }
      tag += "\\fI";
      tag += RoffText(option.choices[i]);
      tag += "\\fR";
    }
  } else if (!option.value.empty()) {
    tag += " \\fI";
    tag += RoffText(option.value);
    tag += "\\fR";
  }
  return tag;
}

// Writes one tagged paragraph for each option whose group equals `group`, in table order. An
// option whose group matches no label in command.groups is never asked for by ManPage and so does
// not reach the page.
void Options(std::string& out, const CommandSpec& command, const std::string& group) {
  for (const OptionSpec& option : command.options) {
    if (option.group != group) {
      continue;
    }
    // .TP takes the next line as the tag and what follows as the indented body, so the tag must
    // stand on a line of its own.
    out += ".TP\n";
    out += RoffOptionTag(option);
    out += '\n';
    out += RoffText(option.help);
    out += '\n';
  }
}

// A shell word list: the words are the table's names, which hold no quote.
std::string Words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    out += out.empty() ? "" : " ";
    out += w;
  }
  return out;
}

// The bash statement that completes an option's value. BashCompletion pastes it into a case branch
// ahead of `return`, so it has to be a valid command even when there are no candidates, hence the
// no-op ":".
std::string CompleteValue(ValueKind kind) {
  switch (kind) {
    case ValueKind::File:
      return "_filedir";
    case ValueKind::Folder:
      return "_filedir -d";
    case ValueKind::Port:
      // Bash passes the completed command's name to the completion function as $1, so the helper
      // runs the same program that was typed.
      return "_trelharvo_cli_ports \"$1\"";
    case ValueKind::Text:
      break;
  }
  return ":";  // a number or a name: nothing to offer
}

// The sections after the exit status, in roff as they stand.
constexpr const char* kManEnvironment = R"roff(.SH ENVIRONMENT
.TP
.B XDG_DATA_HOME
The default upload root of an installed program is
.IR $XDG_DATA_HOME/TrelHarvo ,
for root too
.RI ( ~/.local/share/TrelHarvo
when it is not set or not an absolute path); a build tree or an unpacked
folder keeps its data beside the program when that folder may be written.
.TP
.B XDG_CONFIG_HOME
Where the user's configuration file is read from:
.I $XDG_CONFIG_HOME/TrelHarvo/trelharvo.conf
.RI ( ~/.config
when it is not set).
)roff";

// These raw strings do not pass through RoffText, so they carry their own escapes: option hyphens
// are written \- by hand, and a line beginning with a dot is a macro call.
constexpr const char* kManFiles = R"roff(.SH FILES
.TP
.I DIR/UploadData/UNIT/YEAR/MMDDhhmmss.dat
A data file that
.B download
or
.B watch
stored, named after the month, day and time of the download:
.I .tmp
while it is written,
.I .err
when the verifier found it damaged.
.I DIR
is the upload root
.RB ( \-\-upload\-root ,
the configuration file, or the default under
.BR ENVIRONMENT ).
.TP
.I DIR/SyncOutbox.sqlite
Which files the central database has acknowledged, kept by
.B sync
and
.BR "watch \-\-sync" ;
deleted, it only makes the next sync send every file again, which the
server stores once.
.TP
.I /etc/trelharvo/trelharvo.conf
The machine's configuration file, read first; the user's
.I $XDG_CONFIG_HOME/TrelHarvo/trelharvo.conf
and then
.B \-\-config
.I FILE
replace its keys.
.TP
.I /usr/share/doc/trelharvo/docs/export.md
Every column of the CSV, JSON lines and table forms, of the archive listing
and of the fleet database, with queries to start from.
.TP
.I /usr/share/doc/trelharvo/docs/configuration.md
The keys of the configuration file.
.TP
.I /usr/share/doc/trelharvo/docs/depot.md
Setting up a depot PC: the station as a service, step by step.
)roff";

constexpr const char* kManExamples = R"roff(.SH EXAMPLES
A download from the unit on a USB serial adapter, and one from a simulated
unit (the first line it prints names its pseudo\-terminal):
.PP
.RS
.nf
trelharvo\-cli download \-\-port ttyUSB0
trelharvo\-cli simulate \-\-once >unit.port & sleep 1
trelharvo\-cli download \-\-port "$(head \-n 1 unit.port)" \-\-clear no
.fi
.RE
.PP
Verify every file of the archive, then read one as a table:
.PP
.RS
.nf
trelharvo\-cli archive
trelharvo\-cli report \-\-format table UploadData/4711/2026/1221101530.dat
.fi
.RE
.PP
Load the archive into a fleet database and ask it a question:
.PP
.RS
.nf
trelharvo\-cli export \-\-sqlite fleet.db \-\-upload\-root ~/.local/share/TrelHarvo
sqlite3 fleet.db 'SELECT unit_id, count(*) FROM events GROUP BY unit_id'
.fi
.RE
)roff";

// A help text in single quotes for zsh: the quote itself escaped, and the
// brackets that would end an _arguments description; colons too where they
// would end a field (`colons`: in _describe's entries and messages).
std::string ZshDescription(std::string_view text, bool colons = false) {
  std::string out;
  for (const char c : text) {
    if (c == '\'') {
      // A quote cannot be escaped inside a single-quoted string, so the string is closed, an
      // escaped quote added and the string opened again: don't becomes don'\''t.
      out += "'\\''";
    } else if (c == '[' || c == ']' || c == '\\' || (colons && c == ':')) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// The last field of an _arguments entry: a parenthesised word list for choices, such as (yes no),
// otherwise a completion function picked by the value kind.
std::string ZshValueAction(const OptionSpec& option) {
  if (!option.choices.empty()) {
    return std::string(1, '(').append(Words(option.choices)).append(1, ')');
  }
  switch (option.kind) {
    case ValueKind::File:
      return "_files";
    case ValueKind::Folder:
      return "_files -/";
    case ValueKind::Port:
      return "_trelharvo_cli_ports";
    case ValueKind::Text:
      break;
  }
  // _arguments reads an action of a single space as "a value is expected here, but no matches can
  // be generated", so the space must not be trimmed.
  return " ";  // a number or a name: nothing to offer
}

// Text in fish's single quotes: backslash and quote escaped.
std::string FishQuoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // Only these two characters are special between fish's single quotes; dollar signs and
    // brackets pass unchanged.
    if (c == '\\' || c == '\'') {
      out += '\\';
    }
    out += c;
  }
  return out + "'";
}

}  // namespace

// Copies the text character by character, with `lineStart` telling whether the next one opens a
// line. A leading ".conf" becomes \&.conf, "a-b" becomes a\-b and a backslash becomes \e. The
// first character counts as a line start even when the caller appends the result to a line already
// begun; \& has no width, so it does not show there.
std::string RoffText(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart && (c == '.' || c == '\'')) {
      out += "\\&";
    }
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

// Both loops below run over Commands(), so a command added to the table appears in the synopsis
// and under COMMANDS without a change here. The literals are roff already and must not be passed
// through RoffText, which would turn their backslashes into printed ones.
std::string ManPage(std::string_view version, std::string_view date) {
  std::string out = ".\\\" Made from trelharvo-cli's option table at build time; edit the table.\n";
  // The quotes keep a date such as December 2026 a single argument of .TH, and let an empty date
  // hold its place before the argument that follows.
  out += ".TH TRELHARVO\\-CLI 1 \"" + RoffText(date) + "\" \"trelharvo\\-cli " + RoffText(version) +
         "\" \"User Commands\"\n";
  out +=
      ".SH NAME\ntrelharvo\\-cli \\- download, verify and report a vehicle data logger's "
      "event log\n";
  // Neither hyphenated nor stretched: the options must read as typed.
  out += ".SH SYNOPSIS\n.nh\n.ad l\n";
  for (const CommandSpec& command : Commands()) {
    out += ".B trelharvo\\-cli " + RoffText(command.name) + "\n";
    std::string items;
    for (const std::string& item : SynopsisItems(command)) {
      std::string text = RoffText(item);
      // An item is not broken across lines: "[--record FILE]" stays whole.
      for (std::size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + 2)) {
        // One space becomes two characters, a backslash and a space, so the search goes on at `at
        // + 2`. From `at + 1` it would find the space just written and never end.
        text.replace(at, 1, "\\ ");
      }
      items += items.empty() ? "" : " ";
      items += text;
    }
    if (!items.empty()) {
      out += items + '\n';
    }
    // Breaks the line after each command; filling would otherwise run the next command's synopsis
    // on behind this one.
    out += ".br\n";
  }
  // The closing .ad and .hy bring back the adjustment and hyphenation that were switched off for
  // the synopsis.
  out += ".B trelharvo\\-cli\n\\-\\-help | \\-\\-version\n.ad\n.hy\n";
  out += ".SH DESCRIPTION\n";
  out += ".B trelharvo\\-cli\n";
  out +=
      "is the command\\-line companion of\n.BR TrelHarvo (1)\n"
      "on the same core: it downloads a unit's event log over a serial line as the window's "
      "Start does, verifies and reports data files, lists the serial ports, lists and verifies the "
      "whole archive, loads it into a fleet database (SQLite) or sends it to the central one "
      "(PostgreSQL), downloads every unit plugged in as a depot station, and simulates a unit "
      "on a pseudo\\-terminal for tests and demonstrations.\n";
  out +=
      ".PP\nEach command takes \\fB\\-\\-help\\fR (or \\fB\\-h\\fR). Options may be given "
      "as \\fB\\-\\-name value\\fR or \\fB\\-\\-name=value\\fR, before or after the operands; "
      "\\fB\\-\\-\\fR ends the options.\n";
  out += ".SH COMMANDS\n";
  for (const CommandSpec& command : Commands()) {
    out += ".SS " + RoffText(command.name) + "\n";
    out += RoffText(command.summary) + ".\n";
    RoffParagraphs(out, command.description);
    // The empty braces make an empty group name, which selects the options that belong to no
    // group.
    Options(out, command, {});
    for (const OptionGroup& group : command.groups) {
      out += ".PP\n" + RoffText(group.heading) + ":\n";
      // The heading is what the reader sees; the label is what an option's `group` field is
      // compared with.
      Options(out, command, group.label);
    }
    RoffParagraphs(out, command.epilog);
  }
  out += ".SH EXIT STATUS\n";
  // The numbers come from the constants that the commands return, so they follow a change there;
  // the wording beside them is written by hand.
  out += ".TP\n" + std::to_string(kExitOk) + "\nsuccess: sound, complete, stored.\n";
  out += ".TP\n" + std::to_string(kExitFailure) +
         "\na file or the port could not be opened or read.\n";
  out += ".TP\n" + std::to_string(kExitDamaged) +
         "\ndamaged, stopped early, or not stored as \\(lq.dat\\(rq; each command says which.\n";
  out += ".TP\n" + std::to_string(kExitPending) +
         "\nsync: the central database could not be reached or the connection broke; the files "
         "stay pending for the next sync.\n";
  out += ".TP\n" + std::to_string(kExitUsage) +
         "\na usage error (an unknown option, a missing or wrong value); a short usage goes to "
         "standard error.\n";
  out += kManEnvironment;
  out += kManFiles;
  out += kManExamples;
  out += ".SH SEE ALSO\n.BR TrelHarvo (1),\n.BR sqlite3 (1)\n";
  return out;
}

// The generated function completes the command name at word 1. After that a branch for the chosen
// command either completes an option's value and returns, or sets `options` and `operands` for the
// fixed tail behind esac, which does the rest.
std::string BashCompletion() {
  std::string out =
      "# bash completion for trelharvo-cli; made from its option table at build time.\n"
      "\n"
      "# The names \"trelharvo-cli ports\" lists.\n"
      "_trelharvo_cli_ports() {\n"
      "  if [[ $cur == /* ]]; then\n"
      "    _filedir\n"
      "    return\n"
      "  fi\n"
      "  local names\n"
      "  names=$(\"$1\" ports --format jsonl 2>/dev/null |\n"
      "    sed -n 's/^{\"name\":\"\\([^\"]*\\)\".*/\\1/p')\n"
      "  COMPREPLY=($(compgen -W \"$names\" -- \"$cur\"))\n"
      "}\n"
      "\n"
      "_trelharvo_cli() {\n"
      "  local cur prev words cword split\n"
      "  _init_completion -s || return\n"
      "\n"
      "  if ((cword == 1)); then\n";
  std::vector<std::string> names;
  for (const CommandSpec& command : Commands()) {
    names.push_back(command.name);
  }
  // --help and --version are not commands in the table but are answered by RunCli itself, so they
  // are added by hand.
  out += "    COMPREPLY=($(compgen -W '" + Words(names) + " --help --version' -- \"$cur\"))\n";
  // The loop starts behind the command name and stops before the word under the cursor, so a "--"
  // still being typed does not yet end the options.
  out +=
      "    return\n"
      "  fi\n"
      "  local i options=\n"
      "  local operands=none\n"
      "  local end_of_options=false\n"
      "  for ((i = 2; i < cword; i++)); do\n"
      "    [[ ${words[i]} == -- ]] && end_of_options=true\n"
      "  done\n"
      "  case ${words[1]} in\n";
  for (const CommandSpec& command : Commands()) {
    out += "    " + command.name + ")\n";
    // Filled in the same pass as the option words but kept apart from `out`, because the value
    // block comes first in the branch and is left out when no option takes a value.
    std::string valueCases;
    std::vector<std::string> optionWords;
    for (const OptionSpec& option : command.options) {
      optionWords.push_back("--" + option.name);
      if (!option.TakesValue()) {
        continue;
      }
      valueCases += "          --" + option.name + ")\n            ";
      if (!option.choices.empty()) {
        valueCases += "COMPREPLY=($(compgen -W '" + Words(option.choices) + "' -- \"$cur\"))";
      } else {
        valueCases += CompleteValue(option.kind);
      }
      // The return keeps a value position from running on into the option and operand completion
      // of the tail.
      valueCases += "\n            return\n            ;;\n";
    }
    // SplitArguments accepts --help after any command without a table entry, so it is added here.
    optionWords.emplace_back("--help");
    if (!valueCases.empty()) {
      // Behind a "--" the previous word is an operand even if it looks like an option, so it must
      // not trigger value completion.
      out += "      if ! $end_of_options; then\n        case $prev in\n" + valueCases +
             "        esac\n      fi\n";
    }
    out += "      options='" + Words(optionWords) + "'\n";
    // Without operands the script keeps `operands=none`, which matches no branch of the final case
    // and so offers nothing. A kind other than Folder is completed as a file.
    if (!command.operands.empty()) {
      out += std::string("      operands=") +
             (command.operandKind == ValueKind::Folder ? "folder" : "file") + "\n";
    }
    out += "      ;;\n";
  }
  // _init_completion -s sets `split` when the word has the form --name=value. If no branch has
  // completed that value, the function stops here instead of offering operands for it.
  out +=
      "    *)\n"
      "      return\n"
      "      ;;\n"
      "  esac\n"
      "  $split && return\n"
      "  if ! $end_of_options && [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  case $operands in\n"
      "    file) _filedir ;;\n"
      "    folder) _filedir -d ;;\n"
      "  esac\n"
      "}\n"
      "complete -F _trelharvo_cli trelharvo-cli\n";
  return out;
}

// The script calls _arguments on two levels. The outer call separates the command name from what
// follows, and its '*::' form narrows $words to the remaining words, so $words[1] is the command
// when the inner case selects that command's options.
std::string ZshCompletion() {
  std::string out =
      "#compdef trelharvo-cli\n"
      "# zsh completion for trelharvo-cli; made from its option table at build time.\n"
      "\n"
      "# The names \"trelharvo-cli ports\" lists, and device paths.\n"
      "_trelharvo_cli_ports() {\n"
      "  local -a names\n"
      "  names=(${(f)\"$(trelharvo-cli ports --format jsonl 2>/dev/null |\n"
      "    sed -n 's/^{\"name\":\"\\([^\"]*\\)\".*/\\1/p')\"})\n"
      "  _alternative 'ports:port:compadd -a names' 'devices:device:_files'\n"
      "}\n"
      "\n"
      "_trelharvo_cli() {\n"
      "  local curcontext=$curcontext state line\n"
      "  _arguments -C \\\n"
      "    '(- *)--help[show the usage]' \\\n"
      "    '(- *)--version[show the version]' \\\n"
      "    '1:command:->command' \\\n"
      "    '*::argument:->argument'\n"
      "  case $state in\n"
      "    command)\n"
      "      local -a commands\n"
      "      commands=(\n";
  for (const CommandSpec& command : Commands()) {
    // _describe splits an entry into name and description at a bare colon, so colons inside the
    // summary are escaped here, unlike in the option descriptions.
    out += "        '" + command.name + ":" + ZshDescription(command.summary, true) + "'\n";
  }
  out +=
      "      )\n"
      "      _describe -t commands command commands\n"
      "      ;;\n"
      "    argument)\n"
      "      case $words[1] in\n";
  for (const CommandSpec& command : Commands()) {
    out += "        " + command.name + ")\n          _arguments \\\n";
    // The "(- *)" prefix stops zsh from offering further options or operands once --help is on the
    // line.
    out += "            '(- *)--help[show the help of " + command.name + "]'";
    for (const OptionSpec& option : command.options) {
      out += " \\\n            '--" + option.name;
      // A finished entry has the form '--name=[help]:noun:action'. The equals sign lets the value
      // follow either in the same word or as the next one, and the option's name stands in for a
      // missing noun.
      if (option.TakesValue()) {
        out.append("=[")
            .append(ZshDescription(option.help))
            .append("]:")
            .append(ZshDescription(option.value.empty() ? option.name : option.value))
            .append(":")
            .append(ZshValueAction(option));
      } else {
        out.append("[").append(ZshDescription(option.help)).append("]");
      }
      out += "'";
    }
    if (!command.operands.empty()) {
      // The "*" form covers all remaining operands, as ParseCommand sets no upper count for a
      // command that takes them.
      out += std::string(" \\\n            '*:") +
             (command.operandKind == ValueKind::Folder ? "folder:_files -/'" : "file:_files'");
    }
    out += "\n          ;;\n";
  }
  out +=
      "      esac\n"
      "      ;;\n"
      "  esac\n"
      "}\n"
      "\n"
      "_trelharvo_cli \"$@\"\n";
  return out;
}

// The script is a flat list of `complete` lines, each with a condition: __fish_use_subcommand
// holds until a command has been typed, __fish_seen_subcommand_from afterwards. The general -f
// line turns file names off for the whole program, so the places that want files turn them on
// again with -F.
std::string FishCompletion() {
  std::string out =
      "# fish completion for trelharvo-cli; made from its option table at build time.\n"
      "\n"
      "# The names \"trelharvo-cli ports\" lists.\n"
      "function __trelharvo_cli_ports\n"
      "    trelharvo-cli ports --format jsonl 2>/dev/null | string replace -rf "
      "'^\\{\"name\":\"([^\"]*)\".*' '$1'\n"
      "end\n"
      "\n"
      "complete -c trelharvo-cli -f\n"
      "complete -c trelharvo-cli -n __fish_use_subcommand -l help -d 'show the usage'\n"
      "complete -c trelharvo-cli -n __fish_use_subcommand -l version -d 'show the version'\n";
  for (const CommandSpec& command : Commands()) {
    out += "complete -c trelharvo-cli -n __fish_use_subcommand -a " + command.name + " -d " +
           FishQuoted(command.summary) + "\n";
  }
  for (const CommandSpec& command : Commands()) {
    const std::string when =
        "complete -c trelharvo-cli -n '__fish_seen_subcommand_from " + command.name + "'";
    out += "\n" + when + " -l help -d 'show the help'\n";
    for (const OptionSpec& option : command.options) {
      out += when + " -l " + option.name;
      if (!option.choices.empty()) {
        out += " -x -a " + FishQuoted(Words(option.choices));
      } else if (option.TakesValue()) {
        // A value is required for each kind: -x also keeps file names out, and -r with -F lets
        // them in.
        switch (option.kind) {
          case ValueKind::File:
            out += " -r -F";
            break;
          case ValueKind::Folder:
            out += " -x -a '(__fish_complete_directories)'";
            break;
          case ValueKind::Port:
            out += " -x -a '(__trelharvo_cli_ports)'";
            break;
          case ValueKind::Text:
            out += " -x";
            break;
        }
      }
      out += " -d " + FishQuoted(option.help) + "\n";
    }
    if (!command.operands.empty()) {
      // Without -l the line offers candidates for plain arguments rather than for an option's
      // value.
      out +=
          when + (command.operandKind == ValueKind::Folder ? " -a '(__fish_complete_directories)'\n"
                                                           : " -F\n");
    }
  }
  return out;
}

}  // namespace trel::cli
