// SPDX-License-Identifier: MIT
// The serial program's runner of the commands that speak to a serial port.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"

namespace trel::cli {

int RunSerialCommand(const Invocation& args) {
  const std::string& name = args.Command().name;
  if (name == "download") {
    return RunDownload(args);
  }
  if (name == "ports") {
    return RunPorts(args);
  }
  if (name == "watch") {
    return RunWatch(args);
  }
  // A command marked serial in the table without its line here.
  std::fprintf(stderr, "trelharvo-cli: %s: no serial runner\n", name.c_str());
  return kExitFailure;
}

}  // namespace trel::cli
