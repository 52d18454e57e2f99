// SPDX-License-Identifier: MIT
// The SHA-256 of a data file's bytes as 64 lower-case hex digits: the
// central database knows a file by it, whatever its path.
#pragma once

#include <string>

#include "core/datafile/io.h"

namespace trel {

// Throws PlatformError when the file cannot be read.
std::string FileDigest(FileSystem& fs, const std::string& path);

}  // namespace trel
