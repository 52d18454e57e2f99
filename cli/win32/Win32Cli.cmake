# SPDX-License-Identifier: MIT
# trelharvo-cli.exe: every command in one program, the download on the
# Win32 serial line. Left out, each saying so: simulate (it needs a
# pseudo-terminal), watch (device links watched through inotify), export
# and sync (SQLite, libpq and OpenSSL, which Debian has not for mingw).
# Included from cli/CMakeLists.txt with TREL_CLI_SOURCES globbed.
set(TREL_CLI_LINUX_ONLY main.cpp docs_main.cpp serial_launch.cpp cmd_download.cpp
    cmd_simulate.cpp cmd_export.cpp cmd_watch.cpp cmd_sync.cpp)
list(TRANSFORM TREL_CLI_LINUX_ONLY PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
list(REMOVE_ITEM TREL_CLI_SOURCES ${TREL_CLI_LINUX_ONLY})
# The simulator's unit and faults stay: the option table describes them.
list(FILTER TREL_CLI_SOURCES EXCLUDE REGEX "/cli/simulator/pty_link")
list(FILTER TREL_CLI_HEADERS EXCLUDE REGEX "/cli/simulator/pty_link")
add_library(trelcli STATIC ${TREL_CLI_SOURCES} ${TREL_CLI_HEADERS} win32/cmd_download.cpp
            win32/ports.cpp win32/left_out.cpp)
target_link_libraries(trelcli PUBLIC trelplatform trelgen)
add_executable(trelharvo-cli win32/main.cpp)
target_link_libraries(trelharvo-cli PRIVATE trelcli)
# wmain: the arguments as the system holds them, in UTF-16.
target_link_options(trelharvo-cli PRIVATE -municode)
install(TARGETS trelharvo-cli RUNTIME DESTINATION .)
