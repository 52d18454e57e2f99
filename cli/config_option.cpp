// SPDX-License-Identifier: MIT
#include "cli/config_option.h"

#include <cstdio>
#include <string>

#include "cli/options.h"

namespace trel::cli {

// Declares the --config option that subcommands share and loads the configuration for them.
// LoadCommandConfig() returns it, or prints every error under the subcommand's name and returns
// nullopt.
OptionSpec ConfigOption() {
  return OptionSpec::Valued("config", "FILE",
                            "read FILE after /etc/trelharvo/trelharvo.conf and the user's "
                            "~/.config/TrelHarvo/trelharvo.conf; options given here win "
                            "(docs/configuration.md)",
                            ValueKind::File);
}

std::optional<Config> LoadCommandConfig(const Invocation& args) {
  const std::optional<std::string> file = args.Value("config");
  // An empty --config value never reaches LoadConfig(); the error pushed below reports it instead.
  ConfigLoad load = file && file->empty() ? ConfigLoad{} : LoadConfig(file);
  if (file && file->empty()) {
    load.errors.push_back(ConfigError{"--config", 0, "needs a file"});
  }
  if (load.Ok()) {
    return std::move(load.config);
  }
  for (const ConfigError& e : load.errors) {
    std::fprintf(stderr, "trelharvo-cli %s: %s\n", args.Command().name.c_str(), e.Text().c_str());
  }
  return std::nullopt;
}

}  // namespace trel::cli
