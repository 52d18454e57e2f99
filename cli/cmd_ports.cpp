// SPDX-License-Identifier: MIT
// trelharvo-cli ports [--format text|jsonl]: the serial ports by what they
// are, and whether we may open them.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/ports.h"

namespace trel::cli {

int RunPorts(const Invocation& args) {
  const std::vector<PortInfo> ports = ListPorts();
  std::string out;
  if (args.ValueOrDefault("format") == "jsonl") {
    for (const PortInfo& port : ports) {
      out += PortJsonLine(port);
      out += '\n';
    }
  } else {
    out = PortsText(ports);
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::perror("trelharvo-cli ports: standard output");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace trel::cli
