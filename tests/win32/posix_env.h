// SPDX-License-Identifier: MIT
// setenv and unsetenv, as the tests shared with Linux call them, on the
// C runtime's _putenv_s (an empty value removes the variable there).
#pragma once

#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && getenv(name) != nullptr) {
    return 0;
  }
  return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
