// SPDX-License-Identifier: MIT
// The commands trelharvo-cli.exe has not: they say why and stop.
#include <cstdio>

#include "cli/commands.h"
#include "cli/options.h"

namespace trel::cli {
namespace {

int LeftOut(const char* command, const char* why) {
  std::fprintf(stderr, "trelharvo-cli %s: not in the Windows build (%s); run it on Linux.\n",
               command, why);
  return kExitFailure;
}

}  // namespace

int RunSimulate(const Invocation& /*args*/) {
  return LeftOut("simulate", "it needs a pseudo-terminal");
}

int RunExport(const Invocation& /*args*/) {
  return LeftOut("export", "it writes SQLite, which this build has not");
}

int RunSync(const Invocation& /*args*/) {
  return LeftOut("sync", "it reads SQLite and speaks to PostgreSQL, which this build has not");
}

int RunWatch(const Invocation& /*args*/) {
  return LeftOut("watch", "it watches a folder of device links as Linux makes them");
}

}  // namespace trel::cli
