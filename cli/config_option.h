// SPDX-License-Identifier: MIT
// The configuration file as the commands read it: the default files, then
// --config FILE; every fault on standard error, the command stopped.
#pragma once

#include <optional>

#include "cli/command_table.h"
#include "platform/config.h"

namespace trel::cli {

class Invocation;

// The option table's --config.
OptionSpec ConfigOption();

// The files read; nothing (every fault already said, "trelharvo-cli CMD:
// FILE:LINE: ...") when any has a fault: the command exits kExitUsage.
std::optional<Config> LoadCommandConfig(const Invocation& args);

}  // namespace trel::cli
