# Writes the applet KALDERUM with the comparison it had before it used an
# index: each client looked up by a scan of the other side, so that the work
# grows with the square of the client counts. Everything else is today's
# applet, as vornik carries it: bench/applet_scale.sh then measures the
# comparison and nothing else against the current one. Run at build time:
#   cmake -DINPUT=kalderum.rex -DOUTPUT=kalderum_nested.rex -P make_nested.cmake
# The build fails when the applet no longer has the lookups replaced here,
# rather than measure something else under the same name.

file(READ "${INPUT}" text)

# replace(ROUTINE STEM): the body of the lookup ROUTINE becomes a scan of STEM.
function(replace routine stem)
  set(index "${stem}idx")
  string(REPLACE "clients" "client" index "${index}")
  set(old "${routine}:\n  theclient = arg(1)\n  thekey = clientkey(theclient)\n  return ${index}.thekey\n")
  string(FIND "${text}" "${old}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${INPUT}: the lookup ${routine} is not as make_nested.cmake expects")
  endif()
  string(CONCAT new "${routine}:\n  theclient = arg(1)\n  do scanloop = 1 to ${stem}.0\n"
         "    if ${stem}.scanloop = theclient then return 1\n  end\n  return 0\n")
  string(REPLACE "${old}" "${new}" text "${text}")
  set(text "${text}" PARENT_SCOPE)
endfunction()

replace(isinstclient gclients)
replace(isclient clients)
file(WRITE "${OUTPUT}" "/* Generated from ${INPUT} by make_nested.cmake: the lookups scan. */\n${text}")
