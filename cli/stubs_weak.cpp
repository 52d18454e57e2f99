// Placeholders while commands are being written; a command's own file
// overrides its placeholder. Removed once every command exists.
#include <cstdio>

#include "cli/commands.h"

namespace trel::cli {

[[gnu::weak]] int RunVerify(const Args&) { std::fputs("verify: not built yet\n", stderr); return 1; }
[[gnu::weak]] int RunReport(const Args&) { std::fputs("report: not built yet\n", stderr); return 1; }
[[gnu::weak]] int RunDownload(const Args&) { std::fputs("download: not built yet\n", stderr); return 1; }
[[gnu::weak]] int RunSimulate(const Args&) { std::fputs("simulate: not built yet\n", stderr); return 1; }

}  // namespace trel::cli
