# Formats one manual page as plain text with CR LF line ends, for readers on
# Windows, where no man command is at hand. No word is split across lines,
# so that Notepad's search finds every one: hyphenation is off (-rHY=0), and
# a line never breaks after a hyphen (control-Z, byte-order) either. Run as a
# script at build time:
#   cmake -DGROFF=groff -DINPUT=page.1 -DOUTPUT=page.txt -P man_to_text.cmake
set(no_hyphen_breaks ${OUTPUT}.no-hyphen-breaks.roff)
file(WRITE ${no_hyphen_breaks} ".cflags 0 - \\[hy]\n")
execute_process(COMMAND ${GROFF} -man -Tascii -rHY=0 -P-cbou ${no_hyphen_breaks} ${INPUT}
                OUTPUT_VARIABLE text RESULT_VARIABLE result)
file(REMOVE ${no_hyphen_breaks})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${GROFF} failed on ${INPUT}: ${result}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
