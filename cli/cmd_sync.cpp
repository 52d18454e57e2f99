// SPDX-License-Identifier: MIT
// trelharvo-cli sync --postgres CONNINFO [--upload-root DIR] [--depot NAME]:
// the stored files of this depot that the central database has not yet
// acknowledged, each in a transaction of its own. The connection string
// is handed to libpq and never written out.
#include <string>

#include "cli/commands.h"
#include "cli/config_option.h"
#include "cli/options.h"
#include "cli/readers_io.h"
#include "platform/depot_sync.h"
#include "platform/posix_files.h"

namespace trel::cli {

int RunSync(const Invocation& args) {
  const std::optional<Config> config = LoadCommandConfig(args);
  if (!config) {
    return kExitUsage;
  }
  const std::optional<std::string> root =
      args.Has("upload-root") ? args.Value("upload-root") : config->uploadRoot;
  if (root && root->empty()) {
    return args.UsageError("--upload-root needs a folder");
  }
  const std::string depot =
      args.Value("depot").value_or(config->depotName.value_or(DefaultDepotName()));
  if (depot.empty()) {
    return args.UsageError("--depot needs a name");
  }
  PrepareOutput();
  DepotSync sync(root.value_or(DefaultUploadRoot()), args.Value("postgres").value_or(""), depot);
  sync.onError = [](const std::string& message) { WriteError(message); };
  const DepotSyncResult result = sync.Run();
  if (!result.found) {
    WriteError(result.uploadData + ": no such folder");
    return kExitFailure;
  }
  const int code = result.failed ? kExitFailure : result.lost ? kExitPending : kExitOk;
  return FinishOutput(code, [&] {
    WriteLine(SyncOutcomeLine(result));
    if (result.lost) {
      WriteLine("not sent: " + std::to_string(result.pending) +
                " files pending; the next sync sends them");
    }
  });
}

}  // namespace trel::cli
