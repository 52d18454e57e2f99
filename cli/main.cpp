// trelharvo-cli: the command-line companion of the desktop program.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"

namespace {

constexpr const char* kUsage =
    "usage: trelharvo-cli <command> [options]\n"
    "\n"
    "commands:\n"
    "  verify FILE...        verify data files (exit 0 sound, 2 damaged, 1 unreadable)\n"
    "  report [--format text|csv|jsonl] FILE...\n"
    "                        decode data files into one line per record\n"
    "  download --port NAME [--upload-root DIR] [--clear ask|yes|no] [--traffic]\n"
    "                        download the log of a unit\n"
    "  simulate [options]    answer as a unit on a pseudo-terminal\n"
    "\n"
    "  trelharvo-cli <command> --help   options of a command\n"
    "  trelharvo-cli --version\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace trel::cli;
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("trelharvo-cli %s\n", TREL_VERSION);
    return kExitOk;
  }
  Args args(argv + 2, argv + argc);
  if (command == "verify") {
    return RunVerify(args);
  }
  if (command == "report") {
    return RunReport(args);
  }
  if (command == "download") {
    return RunDownload(args);
  }
  if (command == "simulate") {
    return RunSimulate(args);
  }
  std::fprintf(stderr, "trelharvo-cli: unknown command '%s'\n\n%s", command.c_str(), kUsage);
  return kExitUsage;
}
