# The Windows package: a ZIP that works where it is unpacked. One folder holds
# talven.exe and vornik.exe, the interpreter's regina.dll and regutil.dll
# beside vornik.exe (from REGINA_WINDOWS_DIR) with their licences and where
# their source comes from (regina/), the manual pages as text (manual/), a
# README written for the command processor, the changelog and the licence,
# and demo.cmd, which runs the vornik example on the samples in demo/. The
# vek.exe stand-in lies in demo/ too, so that putting the folder on PATH, as
# the README advises, never puts it there. Every text file has CR LF line
# ends, for Notepad and the command processor.
# Included last, once every program target exists.
#   cmake --build build-win --target package   ->  build-win/talven-vornik-*-win64.zip

foreach(program talven vornik)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION .)
  endif()
endforeach()
if(TARGET vek)
  install(TARGETS vek RUNTIME DESTINATION demo)
endif()

# add_crlf_text(SOURCE DESTINATION NAME): SOURCE with CR LF line ends,
# installed as DESTINATION/NAME.
set(package_dir ${CMAKE_BINARY_DIR}/package)
set(crlf_texts "")
function(add_crlf_text source destination name)
  set(output ${package_dir}/${destination}/${name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${output}
            -P ${CMAKE_SOURCE_DIR}/cmake/crlf_text.cmake
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/crlf_text.cmake
    COMMENT "Writing ${destination}/${name} with CR LF line ends")
  install(FILES ${output} DESTINATION ${destination})
  set(crlf_texts ${crlf_texts} ${output} PARENT_SCOPE)
endfunction()

# The README names every other file of the ZIP by where it lies in it. A ZIP
# built without the interpreter says first what it lacks, and the build and
# the package step say it on standard error, so that nobody ships one
# unawares.
if(TARGET vornik)
  add_crlf_text(${CMAKE_SOURCE_DIR}/docs/windows/README.txt . README.txt)
else()
  set(without_vornik
      "This ZIP was built without the REXX interpreter (no Regina for Windows was at hand): it holds talven.exe and demo\\vek.exe, but no vornik.exe, regina.dll, regutil.dll or demo.cmd, nor the demo's sample lists")
  file(READ ${CMAKE_SOURCE_DIR}/docs/windows/README.txt readme)
  file(WRITE ${CMAKE_BINARY_DIR}/README-without-vornik.txt
       "NOTE: ${without_vornik}; what this README says of them does not apply to it.\n\n${readme}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/docs/windows/README.txt)
  add_crlf_text(${CMAKE_BINARY_DIR}/README-without-vornik.txt . README.txt)
  set(reason "REGINA_WINDOWS_DIR is empty")
  if(REGINA_WINDOWS_DIR)
    set(reason "REGINA_WINDOWS_DIR (${REGINA_WINDOWS_DIR}) gave no interpreter")
  endif()
  set(package_note "The Windows package leaves out vornik.exe, regina.dll, regutil.dll, demo.cmd and the demo's sample lists: ${reason} (scripts/build-regina-windows.sh makes one from the Regina source release); its README.txt says so.")
  message(WARNING "${package_note}")
  file(WRITE ${CMAKE_BINARY_DIR}/package_note.cmake "message(WARNING [==[${package_note}]==])\n")
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/package_note.cmake)
endif()
foreach(page design performance windows)
  add_crlf_text(${CMAKE_SOURCE_DIR}/docs/${page}.md docs ${page}.md)
endforeach()
add_crlf_text(${CMAKE_SOURCE_DIR}/docs/changelog . changelog.txt)
add_crlf_text(${CMAKE_SOURCE_DIR}/LICENSE . LICENSE.txt)

if(TARGET vornik)
  add_crlf_text(${CMAKE_SOURCE_DIR}/docs/windows/demo.cmd . demo.cmd)
  add_crlf_text(${CMAKE_SOURCE_DIR}/samples/vornik/vek-catalog.txt demo vek-catalog.txt)
  add_crlf_text(${CMAKE_SOURCE_DIR}/samples/vornik/office.lst demo office.lst)

  # The DLLs go only with their licences, and with the interpreter's version
  # read from regina.dll itself, so that any Regina for Windows folder gives a
  # true account of what is shipped.
  set(regina_files regina.dll regutil.dll COPYING-LIB MPL-1.0.txt)
  set(regina_missing "")
  foreach(file ${regina_files})
    if(NOT EXISTS ${REGINA_WINDOWS_DIR}/${file})
      list(APPEND regina_missing ${file})
    endif()
  endforeach()
  set(REGINA_VERSION "")
  if(NOT regina_missing)
    file(STRINGS ${REGINA_WINDOWS_DIR}/regina.dll regina_banner REGEX "REXX-Regina_[0-9.]+"
         LIMIT_COUNT 1)
    if(regina_banner MATCHES "REXX-Regina_([0-9]+(\\.[0-9]+)+)")
      set(REGINA_VERSION ${CMAKE_MATCH_1})
    else()
      list(APPEND regina_missing "the version in regina.dll")
    endif()
  endif()
  if(regina_missing)
    message(WARNING "The Windows package leaves out the REXX interpreter, so its vornik.exe "
                    "needs a Regina installed: ${REGINA_WINDOWS_DIR} lacks ${regina_missing}")
  else()
    install(FILES ${REGINA_WINDOWS_DIR}/regina.dll ${REGINA_WINDOWS_DIR}/regutil.dll DESTINATION .)
    add_crlf_text(${REGINA_WINDOWS_DIR}/COPYING-LIB regina COPYING-LIB.txt)
    add_crlf_text(${REGINA_WINDOWS_DIR}/MPL-1.0.txt regina MPL-1.0.txt)
    # How they were built: the note scripts/build-regina-windows.sh leaves, or,
    # without it, a Regina for Windows installation's own build.
    set(note ${REGINA_WINDOWS_DIR}/build-note.txt)
    if(EXISTS ${note})
      file(READ ${note} REGINA_BUILD)
    else()
      set(REGINA_BUILD "They are taken unchanged from a Regina for Windows installation.\n")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${REGINA_WINDOWS_DIR}/regina.dll ${note})
    configure_file(${CMAKE_SOURCE_DIR}/docs/windows/regina.txt.in ${CMAKE_BINARY_DIR}/regina.txt @ONLY)
    add_crlf_text(${CMAKE_BINARY_DIR}/regina.txt regina README.txt)
  endif()
endif()
add_custom_target(package_texts ALL DEPENDS ${crlf_texts})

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
