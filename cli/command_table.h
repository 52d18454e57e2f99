// SPDX-License-Identifier: MIT
// The option table of trelharvo-cli: every subcommand, its options and its
// operands, declared once (command_table.cpp). Parsing, the help texts, the
// man page and the bash completion are all made from it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trel::cli {

class Invocation;

// What a value or an operand is, for the completion (and nothing else).
enum class ValueKind { Text, File, Folder, Port };

struct OptionSpec {
  std::string name;  // the long name without its dashes: "port"
  // The value's name in the help ("NAME"); empty for a flag. With choices,
  // the noun of the message for a value not among them ("unknown format").
  std::string value;
  std::string help;                  // one paragraph, wrapped when printed
  std::vector<std::string> choices;  // the only values taken, when not empty
  ValueKind kind = ValueKind::Text;
  bool required = false;
  std::string group;        // the label of an OptionGroup; "" for the main list
  bool orPrevious = false;  // "[--previous X | --this Y]" in the synopsis
  std::string byDefault;    // the value when none is given, where it is one

  [[nodiscard]] bool TakesValue() const { return !value.empty() || !choices.empty(); }

  // The table's words: Flag("traffic", "..."), Valued("port", "NAME", "...",
  // ValueKind::Port).Required(), Choice("clear", "answer", {...}, "...").
  static OptionSpec Flag(std::string name, std::string help);
  static OptionSpec Valued(std::string name, std::string value, std::string help,
                           ValueKind kind = ValueKind::Text);
  static OptionSpec Choice(std::string name, std::string noun, std::vector<std::string> choices,
                           std::string help);
  OptionSpec& Required() {
    required = true;
    return *this;
  }
  OptionSpec& InGroup(std::string label) {
    group = std::move(label);
    return *this;
  }
  OptionSpec& OrPrevious() {
    orPrevious = true;
    return *this;
  }
  // The value taken when none is given, written once: into the help where
  // it says "(default)", and for Invocation::ValueOrDefault.
  OptionSpec& Default(std::string value);
};

// Options shown apart: "[label]" in the synopsis, under the heading in the help.
struct OptionGroup {
  std::string label;    // "fault options"
  std::string heading;  // "Faults (any may be combined)"
};

struct CommandSpec {
  std::string name;
  std::string summary;  // one line in the program's own usage
  // Paragraphs (separated by an empty line) between the usage and the
  // options; each is wrapped when printed.
  std::string description;
  std::vector<OptionSpec> options;
  std::vector<OptionGroup> groups;
  std::string operands;  // "FILE..."; empty when the command takes none
  ValueKind operandKind = ValueKind::Text;
  bool operandsRequired = false;            // "no file given" when none is given
  std::string epilog;                       // paragraphs after the options (exit status)
  int (*run)(const Invocation&) = nullptr;  // none where `serial`
  // Speaks to a serial port: run by the program's serial runner (RunCli).
  bool serial = false;

  [[nodiscard]] const OptionSpec* FindOption(std::string_view name) const;
};

// All subcommands, in the order the usage lists them.
const std::vector<CommandSpec>& Commands();
const CommandSpec* FindCommand(std::string_view name);

}  // namespace trel::cli
