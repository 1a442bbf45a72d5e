# Install rules and the Debian package. Included last, once every program
# target exists.
#
# The package follows Debian policy so that lintian has nothing to say about
# it (tests/install/package_test.sh checks): programs stripped, manual pages
# and the changelog compressed, a machine-readable copyright file instead of a
# bare LICENSE.
include(GNUInstallDirs)

# gzip -9n: the best compression, and no name or time stamp in the header, so
# the same sources give the same package bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man ${CMAKE_BINARY_DIR}/doc)
set(gzipped_files)
function(add_gzipped_file source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"$1\" -9nc <\"$2\" >\"$3\"" sh ${GZIP_PROGRAM} ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  set(gzipped_files ${gzipped_files} ${output} PARENT_SCOPE)
endfunction()

# talven and vornik go on the PATH. The vek stand-in does not: on a machine
# with the real distribution tool it would shadow it, and vornik would compare
# against a made-up catalog. It and its manual page live apart, to be put on
# the PATH by hand for a demo (see the README).
set(STANDIN_BINDIR ${CMAKE_INSTALL_LIBEXECDIR}/${PROJECT_NAME})
set(STANDIN_MANDIR ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME}/man)
foreach(program talven vornik vek)
  if(NOT TARGET ${program})
    continue()
  endif()
  if(program STREQUAL vek)
    set(bindir ${STANDIN_BINDIR})
    set(mandir ${STANDIN_MANDIR})
  else()
    set(bindir ${CMAKE_INSTALL_BINDIR})
    set(mandir ${CMAKE_INSTALL_MANDIR})
  endif()
  install(TARGETS ${program} RUNTIME DESTINATION ${bindir})
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
  add_gzipped_file(${CMAKE_SOURCE_DIR}/docs/man/${program}.1 ${page})
  install(FILES ${page} DESTINATION ${mandir}/man1)
endforeach()
# The README's demo of the installed package copies the sample list and runs
# vornik on it against the sample catalog.
if(TARGET vek)
  install(FILES ${CMAKE_SOURCE_DIR}/samples/vornik/vek-catalog.txt
                ${CMAKE_SOURCE_DIR}/samples/vornik/office.lst
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# The changelog of a package that is its own upstream: changelog.gz.
add_gzipped_file(${CMAKE_SOURCE_DIR}/docs/changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_target(compressed_docs ALL DEPENDS ${gzipped_files})

# The copyright file in Debian's machine-readable format, its licence text
# taken from LICENSE: the notice itself goes into the Copyright field, and the
# permission text becomes the License paragraph, each line indented by one
# blank and an empty line written as " .".
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license_text)
if(NOT license_text MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE is no longer the MIT licence: update cmake/packaging.cmake")
endif()
set(copyright_holder ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" license_body)
string(REPLACE "\n" "\n " license_body "${license_body}")
string(REPLACE "\n \n" "\n .\n" license_body "${license_body}")
file(WRITE ${CMAKE_BINARY_DIR}/doc/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${copyright_holder}
License: Expat

License: Expat
 ${license_body}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CONTRIBUTING.md
              ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where the README's links lead, at the same places beside it.
install(FILES ${CMAKE_SOURCE_DIR}/docs/design.md ${CMAKE_SOURCE_DIR}/docs/performance.md
              ${CMAKE_SOURCE_DIR}/docs/windows.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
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
# The programs are stripped. Their debug information stays in the unstripped
# programs of the build folder, which carry the same build id. (CPack's own
# -dbgsym package lists build paths in its md5sums and lacks a copyright file.)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps finds libc, libstdc++ and the REXX runtime from the binaries
# (talven reads .editorconfig files through its own resolver, and links no
# EditorConfig library).
# vornik also loads the REXX utility package at run time; libregina3 holds it,
# and shlibdeps already names libregina3 with its version from the link, so a
# dependency of our own would only repeat it without one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
