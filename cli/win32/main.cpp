// SPDX-License-Identifier: MIT
// trelharvo-cli.exe: the arguments as UTF-8, whatever the code page, and
// standard output and error as bytes (no LF to CR LF), so that reports
// equal those of the Linux build byte for byte.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/commands.h"
#include "cli/options.h"
#include "platform/win32_text.h"

int wmain(int argc, wchar_t** argv) {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // A console shows what we write as UTF-8.
  ::SetConsoleOutputCP(CP_UTF8);
  trel::cli::Args args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(trel::Utf8FromWide(argv[i]));
  }
  // One program: the serial commands run in it, there is no serial companion.
  return trel::cli::RunCli(args, trel::cli::RunSerialCommand);
}
