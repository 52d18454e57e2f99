# SPDX-License-Identifier: MIT
# trel_install_gzipped(FILE DESTINATION): installs FILE compressed as
# FILE.gz (gzip -9n: no name, no time stamp, so the package is the same from
# build to build), as Debian wants man pages and changelogs. FILE may be
# generated at build time: the rule depends on it.
function(trel_install_gzipped source destination)
  get_filename_component(name ${source} NAME)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/gz)
  set(out ${dir}/${name}.gz)
  add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                     COMMAND gzip -9nc ${source} > ${out} DEPENDS ${source} VERBATIM)
  string(MAKE_C_IDENTIFIER "${CMAKE_CURRENT_SOURCE_DIR}_${name}" target)
  add_custom_target(gz_${target} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${destination})
endfunction()
