// SPDX-License-Identifier: MIT
// The serial ports Windows lists: every COM name in the registry's
// HARDWARE\DEVICEMAP\SERIALCOMM, with the friendly name, maker and USB ids
// the device manager gives where it has them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trel {

struct SerialPortEntry {
  std::string name;          // "COM5": what download --port takes
  std::string device;        // the kernel's device, e.g. "\Device\Serial0"
  std::string friendlyName;  // "USB Serial Port (COM5)", "" when none
  std::string manufacturer;
  std::optional<std::uint16_t> vendorId;
  std::optional<std::uint16_t> productId;
};

// By COM number (COM2 before COM10), then by name.
std::vector<SerialPortEntry> ListSerialPorts();

// The USB ids in a hardware id such as "USB\VID_0403&PID_6001&REV_0600"
// (also "FTDIBUS\VID_0403+PID_6001+..."); none where it has none.
void ParseUsbIds(const std::string& hardwareId, std::optional<std::uint16_t>* vendorId,
                 std::optional<std::uint16_t>* productId);

// "COM5" -> 5, 0 for a name that is not COMn.
unsigned ComNumber(const std::string& name);

}  // namespace trel
