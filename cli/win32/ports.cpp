// SPDX-License-Identifier: MIT
// `ports` on Windows: the registry's COM ports, with the device manager's
// names, and whether we may open each now (a port opens once: an open that
// is refused means another program has it).
#include <windows.h>

#include "cli/ports.h"
#include "platform/win32_ports.h"
#include "platform/win32_serial.h"
#include "platform/win32_text.h"

namespace trel::cli {

void AddLocalFacts(PortInfo& port, const std::string& /*byIdFolder*/) {
  // Opened and closed at once, as the download would open it.
  const std::wstring device = Win32SerialLine::DeviceForPortName(port.name);
  HANDLE h = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    port.mayOpen = true;
    port.hint.clear();
    return;
  }
  const DWORD error = ::GetLastError();
  port.mayOpen = false;
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_BUSY) {
    port.hint = port.name + " is in use by another program. Close it and try again.";
  } else {
    port.hint = port.name + ": " + Win32ErrorText(error) + ".";
  }
}

std::vector<PortInfo> ListPorts() {
  std::vector<PortInfo> ports;
  for (const SerialPortEntry& entry : ListSerialPorts()) {
    PortInfo port;
    port.name = entry.name;
    port.device = "\\\\.\\" + entry.name;
    port.description = entry.friendlyName;
    port.manufacturer = entry.manufacturer;
    port.vendorId = entry.vendorId;
    port.productId = entry.productId;
    AddLocalFacts(port);
    ports.push_back(std::move(port));
  }
  return ports;  // in COM order, as the system's tools show them
}

}  // namespace trel::cli
