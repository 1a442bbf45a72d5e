# The Windows package: a ZIP holding talven.exe, vornik.exe and vek.exe, their
# manual pages as text, the README and the licence, all in one folder. The
# REXX interpreter is not in it: users install Regina for Windows (README).
# Included last, once every program target exists.
#   cmake --build build-win --target package   ->  build-win/talven-vornik-*-win64.zip

foreach(program talven vornik vek)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION .)
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)

find_program(GROFF groff)
if(GROFF)
  set(pages "")
  foreach(program talven vornik vek)
    if(TARGET ${program})
      set(page ${CMAKE_BINARY_DIR}/manual/${program}.txt)
      add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -DGROFF=${GROFF} -DINPUT=${CMAKE_SOURCE_DIR}/docs/man/${program}.1
                -DOUTPUT=${page} -P ${CMAKE_SOURCE_DIR}/cmake/man_to_text.cmake
        DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${program}.1 ${CMAKE_SOURCE_DIR}/cmake/man_to_text.cmake
        COMMENT "Formatting the manual page of ${program} as text")
      list(APPEND pages ${page})
    endif()
  endforeach()
  add_custom_target(manual_text ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION manual)
else()
  message(WARNING "groff not found: the Windows package leaves out the manual pages")
endif()

set(CPACK_PACKAGE_NAME talven-vornik)
set(CPACK_PACKAGE_VENDOR "The talven and vornik authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "text file normaliser (talven) and REXX applet launcher (vornik)")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)  # the MinGW strip from the toolchain
include(CPack)
