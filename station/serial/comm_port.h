// SPDX-License-Identifier: MIT
// The station's ports on the serial component the window and download use
// (Qt): for trelharvo-cli watch and the station window alike.
#pragma once

#include <memory>
#include <string>

#include "station/station.h"

namespace trel {

class CommPorts final : public StationPorts {
 public:
  std::unique_ptr<StationPort> Make(const std::string& device) override;
};

}  // namespace trel
