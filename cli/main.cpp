// SPDX-License-Identifier: MIT
// trelharvo-cli: the command-line companion of the desktop program. All of
// it lives in the trelcli library; see options.h and command_table.cpp.
// Built twice: as trelharvo-cli, which hands the serial commands to its
// serial program, and as that program, which runs them itself.
#include "cli/commands.h"
#include "cli/options.h"

int main(int argc, char** argv) {
#ifdef TREL_SERIAL_PROGRAM
  constexpr auto kSerial = trel::cli::HandToSerialProgram;
#else
  constexpr auto kSerial = trel::cli::RunSerialCommand;
#endif
  return trel::cli::RunCli(trel::cli::Args(argv + 1, argv + argc), kSerial);
}
