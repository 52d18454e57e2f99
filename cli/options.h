// SPDX-License-Identifier: MIT
// Parsing a subcommand's arguments by its entry in the option table, the
// help texts made from the table, and the program's entry point.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_table.h"
#include "cli/commands.h"

namespace trel::cli {

// One run of a subcommand: what its arguments said, checked against the
// table (known options, values where they are needed, values among the
// choices, required options and operands present).
class Invocation {
 public:
  explicit Invocation(const CommandSpec& command) : command_(&command) {}

  [[nodiscard]] const CommandSpec& Command() const { return *command_; }
  // Each of these takes only the names of the command's options: another
  // name is a fault of the program (std::logic_error), not of the user.
  // Whether the option was given (a flag, or an option with any value).
  [[nodiscard]] bool Has(std::string_view option) const;
  // The value given last, as typed (bytes kept as they are).
  [[nodiscard]] std::optional<std::string> Value(std::string_view option) const;
  // The value given last, else the table's default for it.
  [[nodiscard]] std::string ValueOrDefault(std::string_view option) const;
  // Every value given, in order.
  [[nodiscard]] std::vector<std::string> Values(std::string_view option) const;
  // Of options that undo each other, the one given last ("" when none).
  [[nodiscard]] std::string LastOf(std::initializer_list<std::string_view> options) const;
  // The arguments that are not options, in order ("--" ends the options).
  [[nodiscard]] const std::vector<std::string>& Operands() const { return operands_; }
  // Every option given, in order: its name and value ("" for a flag).
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& Given() const {
    return given_;
  }

  // A usage error found by the command itself: see the free UsageError.
  [[nodiscard]] int UsageError(const std::string& message) const;

  void Add(std::string option, std::string value);
  void AddOperand(std::string operand) { operands_.push_back(std::move(operand)); }

 private:
  const OptionSpec& Known(std::string_view option) const;
  const CommandSpec* command_;
  std::vector<std::pair<std::string, std::string>> given_;  // option, value ("" for a flag)
  std::vector<std::string> operands_;
};

struct ParseResult {
  enum class Kind { Run, Help, Error };
  Kind kind = Kind::Error;
  std::string error;  // the usage error, Kind::Error only
  Invocation invocation;
};

// `args` are the arguments after the subcommand's name.
ParseResult ParseCommand(const CommandSpec& command, const Args& args);

// "trelharvo-cli CMD: message", then the command's synopsis, on standard
// error; returns kExitUsage.
int UsageError(const CommandSpec& command, const std::string& message);

// The program's own usage (no subcommand, or --help).
std::string ProgramUsage();
// "usage: trelharvo-cli CMD ..." wrapped to the terminal's 80 columns.
std::string CommandSynopsis(const CommandSpec& command);
// The synopsis, the description, the options and the epilog.
std::string CommandHelp(const CommandSpec& command);

// The synopsis' items: "--port NAME", "[--traffic]", "[--bytes N | --log
// FILE]", "[fault options]", "FILE...".
std::vector<std::string> SynopsisItems(const CommandSpec& command);
// The label of an option in the help and the synopsis: "--port NAME",
// "--clear ask|yes|no", "--traffic".
std::string OptionLabel(const OptionSpec& option);
// "ask, yes or no".
std::string ChoiceList(const std::vector<std::string>& choices);
// The paragraphs of a table text (separated by an empty line).
std::vector<std::string> Paragraphs(std::string_view text);
// An option's number: decimal digits only (no sign, no blank), at most `max`.
std::optional<std::uint64_t> ParseWholeNumber(std::string_view text, std::uint64_t max);

// trelharvo-cli with its arguments (without the program's name); returns
// the exit code. `serial` runs the commands that speak to a serial port:
// RunSerialCommand in the serial program, HandToSerialProgram in
// trelharvo-cli.
int RunCli(const Args& args, int (*serial)(const Invocation&));

}  // namespace trel::cli
