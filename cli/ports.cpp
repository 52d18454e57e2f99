// SPDX-License-Identifier: MIT
#include "cli/ports.h"

#ifndef _WIN32  // Windows lists its ports in win32/ports.cpp
#include <QSerialPortInfo>
#include <QString>
#endif
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/text/json_string.h"
#ifndef _WIN32
#include "platform/comm32.h"
#endif

namespace trel::cli {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }
#endif

// Zero padding keeps the width at four, so 0x403 gives "0403"; 16 bits never need more than four
// digits, which fits the buffer with its ending NUL.
std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

}  // namespace

std::string ByIdPath(const std::string& device, const std::string& folder) {
  std::error_code ec;
  // Both ends are resolved to their canonical paths, so a relative link such as "../../ttyUSB0"
  // still compares equal to "/dev/ttyUSB0". A device that cannot be resolved gives "" instead of
  // an exception.
  const fs::path target = fs::canonical(device, ec);
  if (ec) {
    return {};
  }
  std::vector<std::string> links;
  // A folder that is missing or cannot be read sets `ec` and ends the loop, which leaves `links`
  // as it is, possibly empty.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, which the loop condition tests: one dangling link is skipped without
    // ending the search.
    std::error_code linkEc;
    if (!it->is_symlink(linkEc) || linkEc) {
      continue;
    }
    const fs::path leadsTo = fs::canonical(it->path(), linkEc);
    if (!linkEc && leadsTo == target) {
      links.push_back(it->path().string());
    }
  }
  if (links.empty()) {
    return {};
  }
  // Directory order is unspecified, so taking the smallest path gives the same answer on every
  // run.
  return *std::min_element(links.begin(), links.end());
}

#ifndef _WIN32
void AddLocalFacts(PortInfo& port, const std::string& byIdFolder) {
  port.byId = ByIdPath(port.device, byIdFolder);
  const OpenFailureFacts facts = GatherOpenFailureFacts(QString::fromStdString(port.device));
  // Permission alone is not enough: a nonzero lock holder also rules the port out.
  port.mayOpen = facts.exists && facts.access.accessible && facts.lockHolderPid == 0;
  port.hint = port.mayOpen ? std::string() : Utf8(OpenFailureDetailText(facts));
}

std::vector<PortInfo> ListPorts() {
  std::vector<PortInfo> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    PortInfo port;
    port.name = Utf8(info.portName());
    port.device = Utf8(info.systemLocation());
    port.description = Utf8(info.description());
    port.manufacturer = Utf8(info.manufacturer());
    port.serialNumber = Utf8(info.serialNumber());
    // Without this test a port with no id would show 0 as if it were one; the optional stays empty
    // instead.
    if (info.hasVendorIdentifier()) {
      port.vendorId = info.vendorIdentifier();
    }
    if (info.hasProductIdentifier()) {
      port.productId = info.productIdentifier();
    }
    // Needs `port.device` already set, since the link search and the access check both start from
    // it.
    AddLocalFacts(port);
    ports.push_back(std::move(port));
  }
  // Names compare as plain text, so "ttyUSB10" comes before "ttyUSB2".
  std::sort(ports.begin(), ports.end(),
            [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
  return ports;
}

#endif

std::string PortsText(const std::vector<PortInfo>& ports) {
  if (ports.empty()) {
    return "No serial ports found.\n";
  }
  std::string out;
  auto field = [&out](std::string_view label, const std::string& value) {
    if (value.empty()) {
      return;
    }
    out += "  ";
    out += label;
    // Values start in one column: "by-id" gets 10 blanks, "serial number" 2. A label must not
    // exceed 15 characters, or the unsigned subtraction wraps to a huge count.
    out.append(15 - label.size(), ' ');
    out += value;
    out += '\n';
  };
  for (const PortInfo& port : ports) {
    if (!out.empty()) {
      out += '\n';
    }
    out += port.name;
    if (port.device != port.name) {
      out += "  ";
      out += port.device;
    }
    out += '\n';
    field("by-id", port.byId);
    field("description", port.description);
    field("manufacturer", port.manufacturer);
    field("serial number", port.serialNumber);
    field("vendor id", port.vendorId ? Hex4(*port.vendorId) : "");
    field("product id", port.productId ? Hex4(*port.productId) : "");
    std::string access = port.mayOpen ? "may open" : "cannot open";
    if (!port.mayOpen && !port.hint.empty()) {
      access += ": " + port.hint;
    }
    field("access", access);
  }
  return out;
}

std::string PortJsonLine(const PortInfo& port) {
  std::string out = "{";
  // A field whose empty text is null, unless it must be there.
  auto field = [&out](std::string_view key, std::string_view text, bool nullable = true) {
    // A size of 1 means only the opening brace is there, so the first field takes no comma.
    out += out.size() == 1 ? "\"" : ",\"";
    out += key;
    out += "\":";
    if (nullable && text.empty()) {
      out += "null";
    } else {
      AppendJsonString(out, text);
    }
  };
  field("name", port.name, false);
  field("device", port.device, false);
  field("by_id", port.byId);
  field("description", port.description);
  field("manufacturer", port.manufacturer);
  field("serial_number", port.serialNumber);
  field("vendor_id", port.vendorId ? Hex4(*port.vendorId) : "");
  field("product_id", port.productId ? Hex4(*port.productId) : "");
  // Written by hand because `field` makes strings or null, while this is a bare JSON boolean.
  out += ",\"may_open\":";
  out += port.mayOpen ? "true" : "false";
  field("hint", port.hint);
  out += '}';
  return out;
}

}  // namespace trel::cli
