// SPDX-License-Identifier: MIT
// The man page and the shell completions of trelharvo-cli, made from the
// option table (at build time, by trelcli-docs).
#pragma once

#include <string>
#include <string_view>

namespace trel::cli {

// trelharvo-cli(1) in roff (man macros), dated `date` ("December 2026").
std::string ManPage(std::string_view version, std::string_view date = "");

// A bash completion script for trelharvo-cli (bash-completion's helpers):
// subcommands, each command's options, the values of options with choices,
// files and folders where they are asked for, and the ports that
// "trelharvo-cli ports" lists for --port.
std::string BashCompletion();

// The same for zsh (_arguments; installed as _trelharvo-cli) and for fish.
std::string ZshCompletion();
std::string FishCompletion();

// Text for roff: backslashes and hyphens escaped, no line starting with a
// control character.
std::string RoffText(std::string_view text);

}  // namespace trel::cli
