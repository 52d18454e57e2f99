# SPDX-License-Identifier: MIT
# What the Windows build leaves out, and GoogleTest built from Debian's
# sources (there is no mingw build of it). Debian has no Qt and no SQLite
# for mingw: the desktop program, the benchmarks and `export --sqlite`
# stay Linux-only.
foreach(option TREL_GUI TREL_BENCH TREL_SANITIZE TREL_FUZZ)
  if(${option})
    message(STATUS "${option}: not in the Windows build, turned off")
    set(${option} OFF CACHE BOOL "" FORCE)
  endif()
endforeach()

# Paths at the system calls are UTF-16 (platform/win32_*.cpp); the rest of
# the program keeps UTF-8.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

if(TREL_TESTS)
  set(TREL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian: googletest)")
  if(NOT EXISTS ${TREL_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${TREL_GOOGLETEST_SOURCE} (apt-get install googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${TREL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(target gtest gtest_main gmock gmock_main)
    if(TARGET ${target} AND NOT TARGET GTest::${target})
      add_library(GTest::${target} ALIAS ${target})
    endif()
  endforeach()
endif()
