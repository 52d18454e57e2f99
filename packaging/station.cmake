# SPDX-License-Identifier: MIT
# The depot station in the package: its service (installed disabled), its
# system user, the udev rule for serial adapters, and the maintainer
# scripts that create the user. Included by packaging/CMakeLists.txt
# before CPack.
set(station ${CMAKE_CURRENT_SOURCE_DIR}/station)
install(FILES ${station}/trelharvo-watch.service DESTINATION lib/systemd/system)
install(FILES ${station}/70-trelharvo.rules DESTINATION lib/udev/rules.d)
install(FILES ${station}/trelharvo.sysusers DESTINATION lib/sysusers.d RENAME trelharvo.conf)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${station}/postinst ${station}/prerm ${station}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The maintainer scripts create the user with adduser where systemd-sysusers
# is missing.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
