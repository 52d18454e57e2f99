// The commands of trelharvo-cli; each takes its own arguments (after the
// command name) and returns the process exit code.
#pragma once

#include <string>
#include <vector>

namespace trel::cli {

using Args = std::vector<std::string>;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // missing file, port not opened
inline constexpr int kExitDamaged = 2;  // damaged, report stopped, download not stored
inline constexpr int kExitUsage = 64;

int RunVerify(const Args& args);
int RunReport(const Args& args);
int RunDownload(const Args& args);
int RunSimulate(const Args& args);

}  // namespace trel::cli
