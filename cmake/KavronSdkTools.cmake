# The SDK's commands besides the library (module builds): kavron-new and the
# project template it writes, and the manual pages of crc and kavron-new.

# kavron-new, with the kit's version written in (from the source tree it
# reads the version from the top-level CMakeLists.txt).
file(READ ${PROJECT_SOURCE_DIR}/tools/kavron-new/kavron-new kavron_new_script)
string(REPLACE "\"@KAVRON_VERSION@\"" "\"${PROJECT_VERSION}\"" kavron_new_script "${kavron_new_script}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/kavron-new "${kavron_new_script}")
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/kavron-new DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/kavron-new/template/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kavron/template)

# Manual pages, compressed as Debian keeps them (gzip -n: no time stamp).
find_program(KAVRON_GZIP gzip REQUIRED)
set(kavron_manuals "")
foreach(page tools/crc_set/crc.1 tools/kavron-new/kavron-new.1)
  get_filename_component(name ${page} NAME)
  configure_file(${PROJECT_SOURCE_DIR}/${page} ${CMAKE_CURRENT_BINARY_DIR}/man/${name} @ONLY)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.gz
    COMMAND ${KAVRON_GZIP} -9nf -k ${CMAKE_CURRENT_BINARY_DIR}/man/${name}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/${name}
    VERBATIM)
  list(APPEND kavron_manuals ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.gz)
endforeach()
add_custom_target(kavron_manuals ALL DEPENDS ${kavron_manuals})
install(FILES ${kavron_manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
