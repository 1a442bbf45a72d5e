/* KALDERUM: for one distribution object, compares the clients that the
   distribution tool vek shows with the object installed against the clients
   named in list file 1.

   Argument: <object>,<file1>,<file2>,{display=YES|no}

   Listed clients that lack the object are written back into list file 1,
   installed clients that are not listed are written into list file 2.
   Result: 0 the sets match, 1 they differ, 2 vek does not show the object
   or failed, 8 usage shown, an argument missing or a list file refused.

   vornik carries this program inside its own executable and runs it through
   Regina; commands go to vornik's own command processor ("CMD"), and the
   files the program makes or rewrites come from vornik's own functions
   VornikListFile, VornikLineIn, VornikLines, VornikTempFile,
   VornikReadReport, VornikNewList, VornikLineOut, VornikClose and
   VornikReplace, which say on standard error why they failed. */

notice = 'KALDERUM: object client differences between vek and a list file'
'ECHO OFF'
options EXMODE

/* The fields are used as typed: file names are case-sensitive here. */
parse arg inobject ',' file1 ',' file2 ',' display
inobject = strip(inobject)
file1 = strip(file1)
file2 = strip(file2)
display = strip(display)

if inobject = '?' then do
  say 'USAGE: <object>,<file1>,<file2>,{display=YES|no}'
  return 8
end
if display = '' then display = 'YES'
if file1 = '' then do
  if display = 'YES' then say 'KALDERUM Error: Input file #1 missing!'
  return 8
end
if file2 = '' then do
  if display = 'YES' then say 'KALDERUM Error: Input file #2 missing!'
  return 8
end
if inobject = '' then do
  if display = 'YES' then say 'KALDERUM Error: Input object missing!'
  return 8
end

/* A list file is a plain file or absent, and one that can be replaced as it
   is: whatever would keep it from that (a device, the read-only state,
   another owner, a second name, a folder where no file can be made, for list
   file 1 a file that cannot be read) is refused here, before anything is
   made or run. VornikListFile gives the name to use for the file: a name
   that Regina keeps for a console stream (stdout, <stdin>, ...) becomes the
   file of that name in the current folder, and list file 2 gets list file
   1's name when both name one file, however spelled. List file 1 is read
   here, whole, and held: a read error ends the run, another run on the same
   list waits its turn, and a list that is missing now stays an empty list
   whatever appears under its name later. getclientsinmem takes its lines
   with VornikLineIn. */
file1 = VornikListFile(file1, 1)
if file1 == '' then return 8
file2 = VornikListFile(file2, 2)
if file2 == '' then return 8

call RxFuncAdd 'SysLoadFuncs', 'REXXUTIL', 'SysLoadFuncs'
call SysLoadFuncs

if display = 'YES' then
  say 'Calculating object < '||inobject||' > client differences!'

/* Each temporary file is made new by VornikTempFile, for the owner alone:
   never a name another run holds, never through a link planted under a
   free name. vornik removes what is left of them however the run ends. */
outdata = VornikTempFile('QXTEMP.???')
if outdata == '' then return 8
out = lineout(outdata)
call stream outdata, 'C', 'CLOSE'
errdata = VornikTempFile('QXTEMP.???')
if errdata == '' then return 8
err = lineout(errdata)
call stream errdata, 'C', 'CLOSE'

call getclientsinmem

trace -1
'vek list '||inobject||' /ws 1>'||outdata||' 2>'||errdata

/* A list command that did not end with 0 (vek failed, or a signal ended it)
   gave no report to trust, however much of one it printed, and a report
   that cannot be read is no report: the result is 2 and the lists stay as
   they are. vornik has said why on standard error (what vek said there, or
   the read error). The warning says that vek ran and did not show the
   object: a report without it, or vek's exit status 1, which is its answer
   for an object not in the catalog; never another failure. VornikReadReport
   reads the report whole: Regina's stream functions take a read error for
   the end of the file, or, where the reads keep failing, answer lines()
   with 1 for ever. */
reportread = 0
notshown = 1
if rc = 0 then reportread = VornikReadReport(outdata)
if reportread then notshown = getinstinmem()
if notshown = 1 then do
  if display = 'YES' & (reportread | rc = 1) then
    say 'KALDERUM Warning: Object did NOT exist!'
  'erase '||outdata
  'erase '||errdata
  return 2
end

/* Identifiers that are both numbers compare by value ('007' = '7'), but
   only as exactly as NUMERIC DIGITS allows: under the default 9 digits
   1234567890 would equal 1234567891. Enough digits for the longest
   identifier make every such comparison exact. */
widest = 9
do loop2 = 1 to clients.0
  widest = max(widest, length(clients.loop2))
end
do loop2 = 1 to gclients.0
  widest = max(widest, length(gclients.loop2))
end
numeric digits widest + 1

/* One index per side, keyed on the identifier's comparison key, so that each
   lookup costs the same however many clients there are: a scan of the other
   side for every client would grow with the square of the counts. Stem tails
   made of hex digits keep Regina's lookups fast; tails of plain names slow
   down badly as a stem grows past ten thousand entries. */
gclientidx. = 0
do loop2 = 1 to gclients.0
  thekey = clientkey(gclients.loop2)
  gclientidx.thekey = 1
end
clientidx. = 0
do loop2 = 1 to clients.0
  thekey = clientkey(clients.loop2)
  clientidx.thekey = 1
end

verify1 = 0
verify2 = 0
do loop2 = 1 to clients.0
  if isinstclient(clients.loop2) = 0 then do
    stat1.loop2 = 'BAD'
    verify1 = verify1 + 1
  end
  else stat1.loop2 = 'GOOD'
end
do loop2 = 1 to gclients.0
  if isclient(gclients.loop2) = 0 then do
    stat2.loop2 = 'BAD'
    verify2 = verify2 + 1
  end
  else stat2.loop2 = 'GOOD'
end

trace -2
'erase '||outdata
'erase '||errdata

/* The lists are never erased and written again in place: an interrupt, a
   closed standard output or a full disk in between would leave them half
   written. Each new list goes into a new file beside the old one, written
   through the descriptor that made it (VornikLineOut), and gets the old
   one's owner, permissions and attributes when it is complete
   (VornikClose); the two take the old ones' places together, and only when
   every line of both was written. */
new1 = VornikNewList(file1)
if new1 == '' then return 8
/* One file named as both lists gets both, the first one first, as it did
   when each list was erased and written in turn. */
if file2 == file1 then new2 = new1
else new2 = VornikNewList(file2)
if new2 == '' then return 8

do loop2 = 1 to clients.0
  if stat1.loop2 = 'BAD' then call VornikLineOut new1, clients.loop2
  if display = 'YES' & stat1.loop2 = 'BAD' then
    say '...CLIENT <'||clients.loop2||'> is NOT installed.'
end
call VornikClose new1

do loop2 = 1 to gclients.0
  if stat2.loop2 = 'BAD' then call VornikLineOut new2, gclients.loop2
  if display = 'YES' & stat2.loop2 = 'BAD' then
    say '...INSTALL CLIENT <'||gclients.loop2||'> is NOT in list file.'
end
call VornikClose new2

if file2 == file1 then replaced = VornikReplace(new1, file1)
else replaced = VornikReplace(new1, file1, new2, file2)
if \replaced then return 8

if verify1 = 0 & verify2 = 0 then do
  if display = 'YES' then say '...Install clients match input list of clients!'
  return 0
end
return 1

/* Reads list file 1 into clients.: the upper-cased first word of each line,
   up to the first empty or blank-only line or the end of the file. A
   control-Z marks the end of a PC text file (talven ends files with one by
   default): nothing from it on belongs to the list. */
getclientsinmem:
  theline = 'START'
  inlines = 0
  do while theline \= ''
    inlines = inlines + 1
    theline = translate(VornikLineIn(file1))
    eofmark = pos('1A'x, theline)
    if eofmark > 0 then do
      theline = left(theline, eofmark - 1)
      if theline \= '' then do
        clients.inlines = word(theline, 1)
        inlines = inlines + 1
      end
      leave
    end
    clients.inlines = word(theline, 1)
  end
  if inlines > 1 then clients.0 = inlines - 1
  else clients.0 = 0
  return

/* Reads the list command's output into gclients.: the clients of the rows
   after the "WS_ID ... STATUS" header whose status is INRU. Returns 1 when
   no line before that header showed the object ("GLOBAL NAME"), else 0. */
getinstinmem:
  innames = 1
  goodobject = 0
  do while VornikLines(outdata)
    theline = translate(VornikLineIn(outdata))
    prefix = word(theline, 1) word(theline, 4)
    prefixg = word(theline, 1) word(theline, 2)
    if prefixg = 'GLOBAL NAME' then goodobject = 1
    if prefix = 'WS_ID STATUS' then do
      do while VornikLines(outdata)
        theline = translate(VornikLineIn(outdata))
        if word(theline, 4) = 'INRU' then do
          gclients.innames = word(theline, 1)
          innames = innames + 1
        end
      end
    end
  end
  if innames > 1 then gclients.0 = innames - 1
  else gclients.0 = 0
  if goodobject = 0 then return 1
  return 0

/* 1 when the client equals one of the installed clients, else 0. */
isinstclient:
  theclient = arg(1)
  thekey = clientkey(theclient)
  return gclientidx.thekey

/* 1 when the client equals one of the listed clients, else 0. */
isclient:
  theclient = arg(1)
  thekey = clientkey(theclient)
  return clientidx.thekey

/* The index key of a client identifier: two identifiers get the same key
   exactly when REXX "=" finds them equal under the NUMERIC DIGITS in force,
   which exceed the length of every identifier. That comparison is by value
   when both are numbers (007 = 7, 7.0 = 7, 1E2 = 100, +7 = 7, -0 = 0) and
   by the string otherwise; an identifier is one word, so the blanks "="
   ignores never occur in it. A number is written here in one form for each
   value: its significant digits without leading or trailing zeros and the
   power of ten that goes with them. Arithmetic would not do: Regina writes
   10E60 / 1 as 1.0E+61 but 1E61 / 1 as 1E+61. The first character keeps a
   number's key apart from a name's. The routine's variables all begin with
   "key", since it shares the program's variables. */
clientkey:
  if \datatype(arg(1), 'N') then return 'S'||c2x(arg(1))
  parse upper arg keynumber
  keysign = ''
  if left(keynumber, 1) == '-' then keysign = '-'
  if verify(left(keynumber, 1), '+-') = 0 then keynumber = substr(keynumber, 2)
  parse var keynumber keymantissa 'E' keyexponent
  if keyexponent == '' then keyexponent = 0
  parse var keymantissa keywhole '.' keyfraction
  keydigits = strip(keywhole||keyfraction, 'L', '0')
  if keydigits == '' then return 'N'||c2x('0')
  keyexponent = keyexponent - length(keyfraction)
  keysignificant = strip(keydigits, 'T', '0')
  keyexponent = keyexponent + length(keydigits) - length(keysignificant)
  return 'N'||c2x(keysign||keysignificant||'E'||keyexponent)
