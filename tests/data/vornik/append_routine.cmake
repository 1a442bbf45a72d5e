# cmake -DPROGRAM=check.rex -DSOURCE=applet.rex -DROUTINE=name -DOUTPUT=out.rex -P append_routine.cmake
# Writes OUTPUT: PROGRAM followed by the internal routine ROUTINE of SOURCE,
# from its label to the first empty line, so that a test program runs the
# routine exactly as the applet has it.
file(READ ${PROGRAM} program)
file(READ ${SOURCE} source)
string(REGEX MATCH "\n${ROUTINE}:\n([^\n]+\n)*" routine "${source}")
if(NOT routine)
  message(FATAL_ERROR "${SOURCE} has no routine ${ROUTINE}")
endif()
file(WRITE ${OUTPUT} "${program}${routine}")
