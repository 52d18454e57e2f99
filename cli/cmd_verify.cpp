// trelharvo-cli verify FILE...: the verifier's memo lines on standard
// output, its message box on standard error.
#include <cstdio>

#include "cli/commands.h"
#include "cli/readers_io.h"
#include "core/datafile/verifier.h"
#include "platform/posix_files.h"

namespace trel::cli {
namespace {

constexpr const char* kUsage =
    "usage: trelharvo-cli verify FILE...\n"
    "\n"
    "Walks each data file record by record and prints the verifier's lines.\n"
    "A block error found after the header (a message box in the window) goes\n"
    "to standard error.\n"
    "\n"
    "exit: 0 sound, 2 damaged, 1 missing or unreadable; with several files\n"
    "the highest code of any file (2 over 1 over 0).\n";

}  // namespace

int RunVerify(const Args& args) {
  const ParsedArgs parsed = ParseReaderArgs(args, false);
  if (parsed.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "trelharvo-cli verify: %s\n%s", parsed.error.c_str(), kUsage);
    return kExitUsage;
  }
  PrepareOutput();
  PosixFileSystem posix;
  ChunkedFileSystem files(posix);
  const SystemClock clock;
  StandardSink sink;
  return ForEachFile(parsed.paths, [&](const std::string& path) {
    // The window's verifier calls a missing file sound; here it is an error.
    if (!CheckReadablePath(path)) {
      return kExitFailure;
    }
    return VerifyDataFile(path, files, clock, sink) == kVerifySound ? kExitOk : kExitDamaged;
  });
}

}  // namespace trel::cli
