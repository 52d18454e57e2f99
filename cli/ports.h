// SPDX-License-Identifier: MIT
// `trelharvo-cli ports`: the serial ports the system lists, by what they
// are. The system's list gives the port facts; the stable by-id link and
// whether we may open the port come from the file system; the texts are
// made from the facts alone, so each part is tested on its own (a pty and
// links in a folder of the test's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trel::cli {

inline constexpr const char* kSerialByIdFolder = "/dev/serial/by-id";

struct PortInfo {
  std::string name;    // "ttyUSB0": what --port takes, as does the device path
  std::string device;  // "/dev/ttyUSB0"
  std::string byId;    // "/dev/serial/by-id/usb-...-if00-port0", "" when none
  std::string description;
  std::string manufacturer;
  std::string serialNumber;
  std::optional<std::uint16_t> vendorId;
  std::optional<std::uint16_t> productId;
  bool mayOpen = false;
  std::string hint;  // why not, as the window's open failure says it ("" when none)
};

// The link in `folder` that leads to `device` ("" when none does); of
// several, the first by name.
std::string ByIdPath(const std::string& device, const std::string& folder = kSerialByIdFolder);

// Fills `byId`, `mayOpen` and `hint` of `port` from its device node now.
void AddLocalFacts(PortInfo& port, const std::string& byIdFolder = kSerialByIdFolder);

// The ports the system lists, with their local facts, by name.
std::vector<PortInfo> ListPorts();

// The listing for people: one block per port, the fields it has.
std::string PortsText(const std::vector<PortInfo>& ports);
// One JSON object, every field present (null where the port has none).
std::string PortJsonLine(const PortInfo& port);

}  // namespace trel::cli
