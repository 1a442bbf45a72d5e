# Formats one manual page as plain text with CR LF line ends, for readers on
# Windows, where no man command is at hand. Run as a script at build time:
#   cmake -DGROFF=groff -DINPUT=page.1 -DOUTPUT=page.txt -P man_to_text.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${INPUT}
                OUTPUT_VARIABLE text RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${GROFF} failed on ${INPUT}: ${result}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
