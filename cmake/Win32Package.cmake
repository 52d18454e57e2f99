# SPDX-License-Identifier: MIT
# The zip for Windows users: trelharvo-cli.exe, the README, the licence and
# the docs (cpack -G ZIP in the build folder).
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
file(GLOB trel_doc_pages ${PROJECT_SOURCE_DIR}/docs/*.md)
if(trel_doc_pages)
  install(FILES ${trel_doc_pages} DESTINATION docs)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME trelharvo-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
# The debug information stays in the build folder.
set(CPACK_STRIP_FILES ON)
include(CPack)
