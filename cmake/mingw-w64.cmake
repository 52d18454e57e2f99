# SPDX-License-Identifier: MIT
# The Windows build from Debian: mingw-w64's POSIX-threads compiler
# (g++-mingw-w64-x86-64-posix, for std::thread), everything linked
# statically so that trelharvo-cli.exe needs no DLL beside it. Wine, when
# present, runs the tests (CMAKE_CROSSCOMPILING_EMULATOR).
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TREL_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libstdc++, libgcc and winpthread inside the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine wrapper looks for a 32-bit Wine first and says so on every
# run; the 64-bit loader runs our 64-bit programs without that.
find_program(TREL_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TREL_WINE})
endif()
