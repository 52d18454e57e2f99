// SPDX-License-Identifier: MIT
// The commands of trelharvo-cli; each takes its arguments as the option
// table's parser checked them and returns the process exit code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trel::cli {

using Args = std::vector<std::string>;
class Invocation;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // missing file, port not opened
inline constexpr int kExitDamaged = 2;  // damaged, report stopped, download not stored
inline constexpr int kExitPending = 3;  // sync: the server not reached, files left pending
inline constexpr int kExitUsage = 64;

// report's own form and its default; every other --format is an export
// format of the registry (core/datafile/export_formats.h).
inline constexpr std::string_view kReportText = "text";

int RunVerify(const Invocation& args);
int RunReport(const Invocation& args);
// The commands that speak to a serial port, in trelcli only (Qt's serial
// library); RunSerialCommand runs the one its invocation names.
int RunSerialCommand(const Invocation& args);
int RunDownload(const Invocation& args);
int RunSimulate(const Invocation& args);
int RunPorts(const Invocation& args);
// trelharvo-cli's runner of those: the invocation handed to the serial
// program (serial_launch.cpp).
int HandToSerialProgram(const Invocation& args);
int RunArchive(const Invocation& args);
int RunExport(const Invocation& args);
int RunSync(const Invocation& args);
int RunWatch(const Invocation& args);

}  // namespace trel::cli
