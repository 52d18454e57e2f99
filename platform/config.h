// SPDX-License-Identifier: MIT
// The configuration file: what a depot sets once (where the archive lives,
// which folder of device links to watch, the clear answer, the fleet
// database, the depot's name, the names of its units and of the status
// records' digital inputs). An INI file read with libinih; several files
// are read in turn, each key of a later file replacing the earlier one's.
// docs/configuration.md describes every key.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trel {

// The number of digital input lanes a status record carries ("In 0" to "In 7").
inline constexpr int kConfigInputLanes = 8;
inline constexpr unsigned kMaxParallelLimit = 64;

struct Config {
  // [trelharvo]
  std::optional<std::string> uploadRoot;      // upload-root: the folder holding UploadData
  std::optional<std::string> devicesFolder;   // devices: the folder of device links watched
  std::optional<bool> clear;                  // clear: yes / no
  std::optional<unsigned> maxParallel;        // max-parallel: 1 .. kMaxParallelLimit
  std::optional<std::string> sqliteDatabase;  // sqlite: the fleet database file
  std::optional<std::string> depotName;       // depot: this station's depot
  // [units]: unit identifier -> name, as written (outside text: show it
  // through ShownText).
  std::map<std::uint32_t, std::string> unitNames;
  // [inputs]: lane 0 .. 7 -> name; empty where none is given.
  std::array<std::string, kConfigInputLanes> inputNames;

  // The files that were read, in order.
  std::vector<std::string> filesRead;

  // The unit's name, or nothing when it has none.
  [[nodiscard]] std::optional<std::string> UnitName(std::uint32_t unitId) const;
  // The lane's name, or "In N" when it has none.
  [[nodiscard]] std::string InputName(int lane) const;
};

// A fault in a configuration file: "FILE:LINE: message" (LINE 0: the file
// as a whole, e.g. it cannot be read).
struct ConfigError {
  std::string file;
  int line = 0;
  std::string message;

  [[nodiscard]] std::string Text() const;
};

// Reads one file into `config`, its keys replacing those already there.
// A missing file is an error only when `mustExist`. Every fault of the file
// is added to `errors`; the keys without faults are taken all the same.
void ReadConfigFile(const std::string& path, Config& config, std::vector<ConfigError>& errors,
                    bool mustExist);

// The files read by default, in order: /etc/trelharvo/trelharvo.conf, then
// $XDG_CONFIG_HOME/TrelHarvo/trelharvo.conf ($HOME/.config when unset).
std::vector<std::string> DefaultConfigFiles();

struct ConfigLoad {
  Config config;
  std::vector<ConfigError> errors;
  [[nodiscard]] bool Ok() const { return errors.empty(); }
};

// The default files (those that exist), then `explicitFile` when given (it
// must exist).
ConfigLoad LoadConfig(const std::optional<std::string>& explicitFile = std::nullopt);
// The same from a list of files of one's own (a test's): all may be missing
// but `explicitFile`.
ConfigLoad LoadConfig(const std::vector<std::string>& defaultFiles,
                      const std::optional<std::string>& explicitFile);

// "4711 (Reefer HX-12)" or "4711": how a unit is named in a heading, the
// name made safe to print.
std::string UnitLabel(std::uint32_t unitId, const std::optional<std::string>& name);

}  // namespace trel
