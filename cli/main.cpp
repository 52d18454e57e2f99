// SPDX-License-Identifier: MIT
// trelharvo-cli: the command-line companion of the desktop program. All of
// it lives in the trelcli library; see options.h and command_table.cpp.
#include "cli/options.h"

int main(int argc, char** argv) {
  return trel::cli::RunCli(trel::cli::Args(argv + 1, argv + argc));
}
