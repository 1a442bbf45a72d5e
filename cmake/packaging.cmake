# Install rules and the Debian package. Included last, once every program
# target exists.
include(GNUInstallDirs)

foreach(program talven vornik vek)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(EXISTS ${CMAKE_SOURCE_DIR}/docs/man/${program}.1)
      install(FILES ${CMAKE_SOURCE_DIR}/docs/man/${program}.1
              DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME talven-vornik)
set(CPACK_PACKAGE_VENDOR "The talven and vornik authors")
set(CPACK_PACKAGE_CONTACT "The talven and vornik authors <maintainers@talven.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "text file normaliser (talven) and REXX applet launcher (vornik)")
set(CPACK_PACKAGE_DESCRIPTION
    "talven normalises text files in place: CR LF or LF line ends, trailing blanks
dropped, tabs expanded or compressed, a trailing control-Z ensured or removed.
vornik runs the KALDERUM applet through the embedded Regina REXX interpreter to
compare the clients that hold a distribution object with a list file.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# dpkg-shlibdeps finds libc, libstdc++ and the REXX runtime from the binaries;
# vornik also loads the REXX utility package at run time, which libregina3 holds.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET vornik)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libregina3")
endif()
include(CPack)
