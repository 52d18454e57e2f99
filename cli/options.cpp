// SPDX-License-Identifier: MIT
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace trel::cli {
namespace {

// Turns the program's arguments into an Invocation and runs the chosen command, and writes the
// usage and help texts from the same command table. RunCli finds the command by the first
// argument; ParseCommand has SplitArguments sort the rest into options and operands, then checks
// choices, operands and required options. Only an invocation that passes these checks reaches a
// handler, which reads its options by name through Invocation. The synopsis shown in help, usage
// and error output is assembled from SynopsisItems, so the three agree on how an option is
// written.
constexpr std::string_view kProgram = "trelharvo-cli";
constexpr std::size_t kWidth = 79;  // one column spare on an 80-column terminal
// The help's option column never starts further right than this.
constexpr std::size_t kMaxOptionColumn = 28;
// The program's usage: a command's summary column.
constexpr std::size_t kSummaryColumn = 24;

// Words of `text` appended to `out` in lines of at most kWidth columns;
// each line starts with `indent` spaces, the first after `first` columns
// already used on the current line (it starts at once when it fits).
void Wrap(std::string& out, std::string_view text, std::size_t indent, std::size_t first) {
  std::size_t column = first;
  bool lineEmpty = true;
  // When `first` has already reached the indent, the text follows with no gap. CommandHelp and
  // ProgramUsage avoid this by ending a long label's line themselves and passing 0.
  if (first < indent) {
    out.append(indent - first, ' ');
    column = indent;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) {
      break;
    }
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view word = text.substr(start, end - start);
    // At column 70 a word of 8 characters ends at 70 + 1 + 8 = 79 and stays; one of 9 moves down.
    // Words are not split: one that is too long for a whole line is written on an empty line and
    // runs past kWidth.
    if (!lineEmpty && column + 1 + word.size() > kWidth) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineEmpty = false;
    pos = end;
  }
  // Written for empty text too, so a label that the caller has put on the line is still ended.
  out += '\n';
}

// Makes the noun for the "no ... given" message: operands written as "FILE..." become "file".
std::string OperandNoun(const CommandSpec& command) {
  std::string noun = command.operands;
  noun.erase(std::remove(noun.begin(), noun.end(), '.'), noun.end());
  std::transform(noun.begin(), noun.end(), noun.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return noun;
}

// "-x" or "--x": an option, never the value of the one before it ("-" is
// a value).
bool IsOptionLike(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// "-h", "-hh...": the help, at the top level and after a command alike.
bool IsShortHelp(std::string_view arg) {
  // The search starts at index 1, so every character after the dash must be an h. "--help" fails
  // on its second dash and is matched by name elsewhere.
  return arg.size() > 1 && arg[0] == '-' && arg.find_first_not_of('h', 1) == std::string_view::npos;
}

// The arguments read as options and operands: "--name", "--name=value",
// "--name value" for an option that takes one (the value may not begin
// with "-": "--name=-x" gives one that does), "-h" (or "-hh...") and
// "--help" for the help, and "--" before operands that begin with "-". A
// lone "-" is an operand. `error` is the first argument that is wrong.
struct Split {
  // The pointers refer to the options of the command handed to SplitArguments, which must outlive
  // this object. A flag is stored with an empty string.
  std::vector<std::pair<const OptionSpec*, std::string>> given;  // in the order given
  std::vector<std::string> operands;
  bool help = false;
  std::string error;
};

// Reads from left to right and returns at the first error. "--port ttyUSB0 -- -x" yields the
// option port with the value ttyUSB0 and the operand "-x". A help request does not end the scan,
// so an unknown option after --help is still an error.
Split SplitArguments(const CommandSpec& command, const Args& args) {
  Split out;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The size test takes in the empty string and a lone "-" as operands, and guarantees that a[1]
    // exists further down.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      out.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a[1] != '-') {
      if (!IsShortHelp(a)) {
        out.error = "unknown option '" + a + "'";
        return out;
      }
      out.help = true;
      continue;
    }
    const std::size_t eq = a.find('=');
    // Cuts the name out between the two dashes and the equals sign: in "--port=x" the sign is at
    // index 6, so the length is 4.
    const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionSpec* option = command.FindOption(name);
    // "help" gets past this test without a table entry; `option` stays null, and the flag path
    // below recognises it by that.
    if (option == nullptr && name != "help") {
      out.error = "unknown option '" + a + "'";
      return out;
    }
    const bool takesValue = option != nullptr && option->TakesValue();
    if (!takesValue) {
      if (eq != std::string::npos) {
        out.error = "option '--" + name + "' takes no value";
        return out;
      }
      if (option == nullptr) {
        out.help = true;
      } else {
        out.given.emplace_back(option, std::string());
      }
      continue;
    }
    if (eq != std::string::npos) {
      // Only the first equals sign separates, so the value may hold further ones, and "--port="
      // gives an empty value rather than an error.
      out.given.emplace_back(option, a.substr(eq + 1));
    } else if (i + 1 < args.size() && IsOptionLike(args[i + 1])) {
      // "--port --traffic": a forgotten value, not a port named so.
      out.error = "option '--" + name + "' needs a value (--" + name +
                  "=VALUE for one that begins with '-')";
      return out;
    } else if (i + 1 < args.size()) {
      // Advancing `i` consumes the value; otherwise the loop would read it again as an operand.
      out.given.emplace_back(option, args[++i]);
    } else {
      out.error = "option '--" + name + "' needs a value";
      return out;
    }
  }
  return out;
}

}  // namespace

OptionSpec OptionSpec::Flag(std::string name, std::string help) {
  OptionSpec o;
  o.name = std::move(name);
  o.help = std::move(help);
  return o;
}

OptionSpec OptionSpec::Valued(std::string name, std::string value, std::string help,
                              ValueKind kind) {
  OptionSpec o = Flag(std::move(name), std::move(help));
  o.value = std::move(value);
  o.kind = kind;
  return o;
}

OptionSpec OptionSpec::Choice(std::string name, std::string noun, std::vector<std::string> choices,
                              std::string help) {
  // The noun is stored in `value`. Synopsis and help show the choices instead, and ParseCommand
  // uses the noun in its "unknown ..." message.
  OptionSpec o = Valued(std::move(name), std::move(noun), std::move(help));
  o.choices = std::move(choices);
  return o;
}

// Names must match in full; abbreviations are not accepted. The pointer refers to an element of
// `options` and holds only while that vector is unchanged.
const OptionSpec* CommandSpec::FindOption(std::string_view option) const {
  for (const OptionSpec& o : options) {
    if (o.name == option) {
      return &o;
    }
  }
  return nullptr;
}

const CommandSpec* FindCommand(std::string_view name) {
  for (const CommandSpec& c : Commands()) {
    if (c.name == name) {
      return &c;
    }
  }
  return nullptr;
}

// The readers below call this even where they drop its result, so that a misspelled name in a
// handler throws instead of passing for an option that was left out.
const OptionSpec& Invocation::Known(std::string_view option) const {
  const OptionSpec* spec = command_->FindOption(option);
  if (spec == nullptr) {
    // A name the table does not hold would read as "not given" for ever.
    throw std::logic_error(command_->name + " has no option --" + std::string(option));
  }
  return *spec;
}

bool Invocation::Has(std::string_view option) const {
  Known(option);
  return std::any_of(given_.begin(), given_.end(),
                     [&](const auto& g) { return g.first == option; });
}

// Searches from the back, so the last of a repeated option wins: "--port a --port b" gives b. A
// flag that was given yields an empty string, which differs from the nullopt of one that was not.
std::optional<std::string> Invocation::Value(std::string_view option) const {
  Known(option);
  for (auto it = given_.rbegin(); it != given_.rend(); ++it) {
    if (it->first == option) {
      return it->second;
    }
  }
  return std::nullopt;
}

// The default applies only when the option is absent; an empty value given on the command line is
// kept.
std::string Invocation::ValueOrDefault(std::string_view option) const {
  std::optional<std::string> value = Value(option);
  return value ? *std::move(value) : Known(option).byDefault;
}

std::vector<std::string> Invocation::Values(std::string_view option) const {
  Known(option);
  std::vector<std::string> values;
  for (const auto& [name, value] : given_) {
    if (name == option) {
      values.push_back(value);
    }
  }
  return values;
}

// Returns whichever of the listed options stands last on the command line, or an empty string when
// none was given. All names are checked before the search, so a wrong one throws whatever the user
// typed.
std::string Invocation::LastOf(std::initializer_list<std::string_view> options) const {
  for (const std::string_view option : options) {
    Known(option);
  }
  for (auto it = given_.rbegin(); it != given_.rend(); ++it) {
    if (std::find(options.begin(), options.end(), it->first) != options.end()) {
      return it->first;
    }
  }
  return {};
}

void Invocation::Add(std::string option, std::string value) {
  given_.emplace_back(std::move(option), std::move(value));
}

int Invocation::UsageError(const std::string& message) const {
  // The qualification is needed: inside the class the plain name finds this member, which takes no
  // command.
  return cli::UsageError(*command_, message);
}

ParseResult ParseCommand(const CommandSpec& command, const Args& args) {
  // Starts as an error, so each early return below only has to set the message; the kind becomes
  // Run after the last check has passed.
  ParseResult result{ParseResult::Kind::Error, {}, Invocation(command)};
  Split split = SplitArguments(command, args);
  if (!split.error.empty()) {
    result.error = std::move(split.error);
    return result;
  }
  // Decided before choices, operands and required options are checked, so help can be had without
  // giving what the command requires.
  if (split.help) {
    result.kind = ParseResult::Kind::Help;
    return result;
  }
  // In the order given, so that the last of a repeated option wins.
  for (auto& [option, value] : split.given) {
    if (!option->choices.empty() &&
        std::find(option->choices.begin(), option->choices.end(), value) == option->choices.end()) {
      result.error =
          "unknown " + option->value + " '" + value + "' (" + ChoiceList(option->choices) + ")";
      return result;
    }
    result.invocation.Add(option->name, std::move(value));
  }
  const std::vector<std::string>& operands = split.operands;
  if (command.operands.empty() && !operands.empty()) {
    result.error = "unexpected argument '" + operands.front() + "'";
    return result;
  }
  for (const std::string& operand : operands) {
    result.invocation.AddOperand(operand);
  }
  // Asks the invocation, so it has to come after the options have been added to it.
  for (const OptionSpec& option : command.options) {
    if (option.required && !result.invocation.Has(option.name)) {
      result.error = "--" + option.name + " is required";
      return result;
    }
  }
  if (command.operandsRequired && operands.empty()) {
    result.error = "no " + OperandNoun(command) + " given";
    return result;
  }
  result.kind = ParseResult::Kind::Run;
  return result;
}

// Returns the exit status as well as printing, so a caller can report and leave in one return
// statement.
int UsageError(const CommandSpec& command, const std::string& message) {
  std::string text(kProgram);
  text += ' ';
  text += command.name;
  text += ": ";
  text += message;
  text += '\n';
  text += CommandSynopsis(command);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  return kExitUsage;
}

// Items come in table order. A group is shown once by its label, at the place of its first option;
// any other option is bracketed unless it is required. The operands come last, which ProgramUsage
// relies on.
std::vector<std::string> SynopsisItems(const CommandSpec& command) {
  std::vector<std::string> items;
  std::vector<std::string> groupsShown;
  for (const OptionSpec& option : command.options) {
    if (!option.group.empty()) {
      if (std::find(groupsShown.begin(), groupsShown.end(), option.group) == groupsShown.end()) {
        groupsShown.push_back(option.group);
        items.push_back("[" + option.group + "]");
      }
      continue;
    }
    const std::string label = OptionLabel(option);
    // Joins an alternative to the item before it by reopening that item's bracket: "[--a]"
    // followed by --b becomes "[--a | --b]". After a required option there is no bracket to
    // reopen, and the option gets an item of its own.
    if (option.orPrevious && !items.empty() && items.back().back() == ']') {
      items.back().pop_back();
      items.back() += " | " + label + "]";
    } else if (option.required) {
      items.push_back(label);
    } else {
      items.push_back("[" + label + "]");
    }
  }
  if (!command.operands.empty()) {
    items.push_back(command.operandsRequired ? command.operands : "[" + command.operands + "]");
  }
  return items;
}

std::string OptionLabel(const OptionSpec& option) {
  std::string label = "--" + option.name;
  if (!option.choices.empty()) {
    label += ' ';
    for (std::size_t i = 0; i < option.choices.size(); ++i) {
      label += (i == 0 ? "" : "|") + option.choices[i];
    }
  } else if (!option.value.empty()) {
    label += ' ';
    label += option.value;
  }
  return label;
}

std::string ChoiceList(const std::vector<std::string>& choices) {
  std::string list;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) {
      // Two choices read "a or b", three read "a, b or c".
      list += i + 1 == choices.size() ? " or " : ", ";
    }
    list += choices[i];
  }
  return list;
}

// Cuts the text at blank lines and turns the line breaks within a paragraph into spaces, so the
// layout of the table's strings does not reach the output and the caller can wrap afresh.
std::vector<std::string> Paragraphs(std::string_view text) {
  std::vector<std::string> paragraphs;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find("\n\n", pos);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string paragraph(text.substr(pos, end - pos));
    std::replace(paragraph.begin(), paragraph.end(), '\n', ' ');
    // Four newlines in a row leave an empty piece between two paragraphs, which is dropped.
    if (!paragraph.empty()) {
      paragraphs.push_back(std::move(paragraph));
    }
    // After the last paragraph this lies beyond the end of the text, which ends the loop.
    pos = end + 2;
  }
  return paragraphs;
}

std::string CommandSynopsis(const CommandSpec& command) {
  std::string head = "usage: ";
  head += kProgram;
  head += ' ';
  head += command.name;
  std::string out = head;
  std::size_t column = head.size();
  for (const std::string& item : SynopsisItems(command)) {
    // An item moves down whole and is aligned under the first one. The second condition keeps an
    // item too long for any line from leaving an empty line before it.
    if (column + 1 + item.size() > kWidth && column > head.size()) {
      out += '\n';
      out.append(head.size(), ' ');
      column = head.size();
    }
    out += ' ';
    out += item;
    column += 1 + item.size();
  }
  out += '\n';
  return out;
}

std::string CommandHelp(const CommandSpec& command) {
  std::string out = CommandSynopsis(command);
  for (const std::string& paragraph : Paragraphs(command.description)) {
    out += '\n';
    Wrap(out, paragraph, 0, 0);
  }
  std::size_t widest = 0;
  for (const OptionSpec& option : command.options) {
    widest = std::max(widest, OptionLabel(option).size());
  }
  // Two spaces stand before the label and two after it: a widest label of 15 puts the help text at
  // column 19. From 24 on the limit of 28 applies.
  const std::size_t column = std::min(kMaxOptionColumn, 2 + widest + 2);
  auto list = [&](const std::string& group) {
    for (const OptionSpec& option : command.options) {
      if (option.group != group) {
        continue;
      }
      const std::string label = "  " + OptionLabel(option);
      out += label;
      // `label` already includes its two leading spaces. At column 28 an option label of 24
      // characters still shares its line with the help text; one of 25 sends the text to the next
      // line.
      if (label.size() + 2 > column) {
        out += '\n';
        Wrap(out, option.help, column, 0);
      } else {
        Wrap(out, option.help, column, label.size());
      }
    }
  };
  // Without this test a command whose options all belong to groups would get a stray blank line.
  if (std::any_of(command.options.begin(), command.options.end(),
                  [](const OptionSpec& o) { return o.group.empty(); })) {
    out += '\n';
    list({});
  }
  for (const OptionGroup& group : command.groups) {
    out += '\n';
    out += group.heading;
    out += ":\n";
    list(group.label);
  }
  for (const std::string& paragraph : Paragraphs(command.epilog)) {
    out += '\n';
    Wrap(out, paragraph, 0, 0);
  }
  return out;
}

std::string ProgramUsage() {
  std::string out = "usage: ";
  out += kProgram;
  out += " <command> [options]\n\ncommands:\n";
  for (const CommandSpec& command : Commands()) {
    std::string line = "  " + command.name;
    std::string items;
    for (const std::string& item : SynopsisItems(command)) {
      items += ' ';
      items += item;
    }
    // A synopsis too long for one line is left to the command's help.
    if (line.size() + items.size() > kWidth) {
      items = " [options]";
      if (!command.operands.empty()) {
        items += ' ';
        // The last item is the operands, with brackets where they are optional.
        items += SynopsisItems(command).back();
      }
    }
    line += items;
    // A line of up to 22 characters leaves the two-space gap before column 24 and shares its line
    // with the summary; a longer one has the summary below it.
    if (line.size() + 2 > kSummaryColumn) {
      out += line;
      out += '\n';
      Wrap(out, command.summary, kSummaryColumn, 0);
    } else {
      out += line;
      Wrap(out, command.summary, kSummaryColumn, line.size());
    }
  }
  out += "\n  ";
  out += kProgram;
  out += " <command> --help   options of a command\n  ";
  out += kProgram;
  out += " --version\n";
  return out;
}

// Returns the process's exit status. Help that was asked for goes to standard output with kExitOk,
// so it can be piped; usage shown because of a mistake goes to standard error with kExitUsage.
int RunCli(const Args& args, int (*serial)(const Invocation&)) {
  if (args.empty()) {
    std::fputs(ProgramUsage().c_str(), stderr);
    return kExitUsage;
  }
  const std::string& name = args.front();
  if (name == "--help" || IsShortHelp(name)) {
    std::fputs(ProgramUsage().c_str(), stdout);
    return kExitOk;
  }
  if (name == "--version") {
    if (args.size() > 1) {
      // data() can be printed with %s because kProgram views a whole string literal, which ends in
      // a null character; a string_view in general does not.
      std::fprintf(stderr, "%s: --version takes no arguments, not '%s'\n\n%s", kProgram.data(),
                   args[1].c_str(), ProgramUsage().c_str());
      return kExitUsage;
    }
    std::printf("%s %s\n", kProgram.data(), TREL_VERSION);
    return kExitOk;
  }
  const CommandSpec* command = FindCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "%s: unknown command '%s'\n\n%s", kProgram.data(), name.c_str(),
                 ProgramUsage().c_str());
    return kExitUsage;
  }
  const ParseResult parsed = ParseCommand(*command, Args(args.begin() + 1, args.end()));
  switch (parsed.kind) {
    case ParseResult::Kind::Help:
      std::fputs(CommandHelp(*command).c_str(), stdout);
      return kExitOk;
    case ParseResult::Kind::Error:
      return UsageError(*command, parsed.error);
    case ParseResult::Kind::Run:
      break;
  }
  // For a command marked serial in the table, the caller's function runs in place of the command's
  // own `run`.
  return (command->serial ? serial : command->run)(parsed.invocation);
}

// Accepts decimal digits only, over the whole text: from_chars skips no spaces and takes no sign
// for an unsigned type, and "12a" fails because parsing stops before the end. A number too large
// for 64 bits is reported in `ec`. The limit itself is allowed.
std::optional<std::uint64_t> ParseWholeNumber(std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || at != end || value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace trel::cli
