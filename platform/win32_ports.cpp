// SPDX-License-Identifier: MIT
#include "platform/win32_ports.h"

#include <windows.h>
// windows.h first: the device-setup headers build on it.
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/win32_text.h"

namespace trel {
namespace {

// The text of a device property; "" when it has none.
std::string DeviceText(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
  wchar_t buffer[512] = {};
  DWORD type = 0;
  // Two bytes, one wchar_t, are held back: registry text may come without its terminator, and the
  // zeroed last element then ends it. A value too long for the buffer makes the call fail and
  // gives "".
  if (::SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type,
                                          reinterpret_cast<BYTE*>(buffer), sizeof buffer - 2,
                                          nullptr) == 0 ||
      (type != REG_SZ && type != REG_MULTI_SZ)) {
    return {};
  }
  return Utf8FromWide(buffer);  // the first of a multi-string
}

// The COM name a port device was given, from its device key.
std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
  HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) {
    return {};
  }
  wchar_t name[64] = {};
  DWORD size = sizeof name - 2;
  DWORD type = 0;
  std::string text;
  if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    text = Utf8FromWide(name);
  }
  ::RegCloseKey(key);
  return text;
}

// Held by COM name until ListSerialPorts joins it to the registry's list; hardwareId stays raw
// text until ParseUsbIds takes the ids out.
struct DeviceFacts {
  std::string friendlyName;
  std::string manufacturer;
  std::string hardwareId;
};

// What the device manager knows of the present ports, by COM name.
std::map<std::string, DeviceFacts> PortDevices() {
  std::map<std::string, DeviceFacts> found;
  // DIGCF_PRESENT leaves out devices that were installed once but are not attached now, whose keys
  // can still hold a COM name.
  HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) {
    return found;
  }
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info) != 0; ++i) {
    const std::string name = PortNameOf(set, info);
    if (name.empty()) {
      continue;
    }
    // Should two devices carry the same name, the later one overwrites the earlier one's facts.
    DeviceFacts& facts = found[name];
    facts.friendlyName = DeviceText(set, info, SPDRP_FRIENDLYNAME);
    facts.manufacturer = DeviceText(set, info, SPDRP_MFG);
    facts.hardwareId = DeviceText(set, info, SPDRP_HARDWAREID);
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return found;
}

// Reads exactly four hex digits after the first `tag`, which must be in upper case because the
// text is raised to it before the search. In "USB\VID_0403&PID_6001" the tag "VID_" is found at 4,
// so characters 8 to 11 are read and give 0x0403. Fewer than four characters left, or one that is
// no hex digit, gives none.
std::optional<std::uint16_t> HexAfter(const std::string& text, const std::string& tag) {
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::size_t at = upper.find(tag);
  if (at == std::string::npos || at + tag.size() + 4 > upper.size()) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (std::size_t i = at + tag.size(); i < at + tag.size() + 4; ++i) {
    const char c = upper[i];
    if (c >= '0' && c <= '9') {
      value = value * 16 + static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      value = value * 16 + static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

void ParseUsbIds(const std::string& hardwareId, std::optional<std::uint16_t>* vendorId,
                 std::optional<std::uint16_t>* productId) {
  *vendorId = HexAfter(hardwareId, "VID_");
  *productId = HexAfter(hardwareId, "PID_");
}

// The prefix must be all upper or all lower case: "Com5" gives 0. So does "COM" without digits.
unsigned ComNumber(const std::string& name) {
  if (name.size() <= 3 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "com") != 0)) {
    return 0;
  }
  unsigned n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    // Tested before the multiplication, so n cannot overflow: at most 100000 goes on, which makes
    // 1000009 the largest result, and a longer number gives 0.
    if (name[i] < '0' || name[i] > '9' || n > 100000) {
      return 0;
    }
    n = n * 10 + static_cast<unsigned>(name[i] - '0');
  }
  return n;
}

std::vector<SerialPortEntry> ListSerialPorts() {
  std::vector<SerialPortEntry> ports;
  HKEY key = nullptr;
  // A key that cannot be opened counts as no ports, not as an error.
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t device[256] = {};
    wchar_t name[64] = {};
    // This size counts characters while nameSize counts bytes; both leave the last wchar_t zero as
    // terminator. They are set anew in each round because the call overwrites them with the
    // lengths it found.
    DWORD deviceSize = 255;
    DWORD nameSize = sizeof name - 2;
    DWORD type = 0;
    const LONG rc = ::RegEnumValueW(key, i, device, &deviceSize, nullptr, &type,
                                    reinterpret_cast<BYTE*>(name), &nameSize);
    if (rc == ERROR_NO_MORE_ITEMS) {
      break;
    }
    if (rc != ERROR_SUCCESS || type != REG_SZ) {
      continue;
    }
    SerialPortEntry& port = ports.emplace_back();
    port.name = Utf8FromWide(name);
    port.device = Utf8FromWide(device);
  }
  ::RegCloseKey(key);
  const std::map<std::string, DeviceFacts> devices = PortDevices();
  for (SerialPortEntry& port : ports) {
    // The names must match exactly, case included. A port without a match stays in the list with
    // its name and device alone.
    const auto it = devices.find(port.name);
    if (it == devices.end()) {
      continue;
    }
    port.friendlyName = it->second.friendlyName;
    port.manufacturer = it->second.manufacturer;
    ParseUsbIds(it->second.hardwareId, &port.vendorId, &port.productId);
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
    const unsigned na = ComNumber(a.name);
    const unsigned nb = ComNumber(b.name);
    // Names that are not COMn count as 0 and so come first; equal numbers, such as COM5 and COM05,
    // fall back to the text, which keeps the order definite.
    return na != nb ? na < nb : a.name < b.name;
  });
  return ports;
}

}  // namespace trel
