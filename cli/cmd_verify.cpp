// SPDX-License-Identifier: MIT
// trelharvo-cli verify FILE...: the verifier's memo lines on standard
// output, its message box on standard error.
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/readers_io.h"
#include "core/datafile/verifier.h"
#include "platform/posix_files.h"

namespace trel::cli {

int RunVerify(const Invocation& args) {
  PrepareOutput();
  PosixFileSystem posix;
  FileSystem& files = posix;  // the walks read ahead in large pieces themselves
  const SystemClock clock;
  StandardSink sink;
  return ForEachFile(args.Operands(), [&](const std::string& path) {
    // The window's verifier calls a missing file sound; here it is an error.
    const double start = clock.Now();
    const std::unique_ptr<InputFile> file = OpenReaderInput(path, files);
    if (!file) {
      return kExitFailure;
    }
    return VerifyOpenFile(*file, path, start, clock, sink) == kVerifySound ? kExitOk : kExitDamaged;
  });
}

}  // namespace trel::cli
