/* Stands in for the stored program in the launcher's tests: shows the
   argument string it received and its length, then does what the first
   word asks:
     return VALUE    ends with VALUE as its result
     command TEXT    sends TEXT to the default environment and shows rc
     unknown         calls a routine that does not exist (an interpreter error)
     long            ends with a result of 300 characters */
parse arg argument
say '['argument']' length(argument)
parse var argument verb .
rest = strip(substr(argument, length(verb) + 2), 'T')
select
  when verb = 'return' then return rest
  when verb = 'command' then do
    rest
    say 'rc='rc
  end
  when verb = 'unknown' then call no_such_routine
  when verb = 'long' then return copies('x', 300)
  otherwise nop
end
return 0
