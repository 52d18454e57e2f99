// SPDX-License-Identifier: MIT
// The INI reading the configuration file asks of libinih, for the Windows
// build (Debian has no mingw build of it): ini_parse_stream with the
// library's default rules, built in win32_ini.cpp. Only this header's
// folder is on the Windows build's include path.
#pragma once

#define INI_MAX_LINE 200

#ifdef __cplusplus
extern "C" {
#endif

typedef char* (*ini_reader)(char* str, int num, void* stream);
typedef int (*ini_handler)(void* user, const char* section, const char* name, const char* value);

// Reads lines through `reader` and calls `handler` for each key = value
// (or key: value); 0 when every line was sound, else the number of the
// first line that was not (or whose handler returned 0).
int ini_parse_stream(ini_reader reader, void* stream, ini_handler handler, void* user);

#ifdef __cplusplus
}
#endif
