/* The applet KALDERUM as it was before its comparison used an index: each
   client is looked up by a scan of the other side, so the work grows with
   the square of the client counts. bench/applet_scale.sh runs it beside the
   current applet to show the difference and to hold their results equal.
   Kept for that comparison only; vornik does not carry it. */

/* KALDERUM: for one distribution object, compares the clients that the
   distribution tool vek shows with the object installed against the clients
   named in list file 1.

   Argument: <object>,<file1>,<file2>,{display=YES|no}

   Listed clients that lack the object are written back into list file 1,
   installed clients that are not listed are written into list file 2.
   Result: 0 the sets match, 1 they differ, 2 vek does not show the object,
   8 usage shown or an argument missing.

   vornik carries this program inside its own executable and runs it through
   Regina; commands go to vornik's own command processor ("CMD"). */

notice = 'KALDERUM: object client differences between vek and a list file'
'ECHO OFF'
options EXMODE
/* The output scans run while lines() answers 1. Regina answers 0 or 1 only
   under this option, which REGINA_OPTIONS can switch off; it would then count
   the lines left and the scans would stop at once. */
options FAST_LINES_BIF_DEFAULT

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

call RxFuncAdd 'SysLoadFuncs', 'REXXUTIL', 'SysLoadFuncs'
call SysLoadFuncs

if display = 'YES' then
  say 'Calculating object < '||inobject||' > client differences!'

/* SysTempFileName only finds a free name; lineout creates the file, so the
   second call cannot hand out the same name. */
outdata = SysTempFileName('QXTEMP.???')
out = lineout(outdata)
call stream outdata, 'C', 'CLOSE'
errdata = SysTempFileName('QXTEMP.???')
err = lineout(errdata)
call stream errdata, 'C', 'CLOSE'

call getclientsinmem

trace -1
'vek list '||inobject||' /ws 1>'||outdata||' 2>'||errdata

if getinstinmem() = 1 then do
  if display = 'YES' then say 'KALDERUM Warning: Object did NOT exist!'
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

trace -1
'erase '||file1
call lineout file1
call lineout file2
call stream file2, 'C', 'CLOSE'

trace -1
'erase '||file2
call lineout file2

do loop2 = 1 to clients.0
  if stat1.loop2 = 'BAD' then call lineout file1, clients.loop2
  if display = 'YES' & stat1.loop2 = 'BAD' then
    say '...CLIENT <'||clients.loop2||'> is NOT installed.'
end
call stream file1, 'C', 'CLOSE'

do loop2 = 1 to gclients.0
  if stat2.loop2 = 'BAD' then call lineout file2, gclients.loop2
  if display = 'YES' & stat2.loop2 = 'BAD' then
    say '...INSTALL CLIENT <'||gclients.loop2||'> is NOT in list file.'
end
call stream file2, 'C', 'CLOSE'

if verify1 = 0 & verify2 = 0 then do
  if display = 'YES' then say '...Install clients match input list of clients!'
  return 0
end
return 1

/* Reads list file 1 into clients.: the upper-cased first word of each line,
   up to the first empty or blank-only line or the end of the file. */
getclientsinmem:
  theline = 'START'
  inlines = 0
  do while theline \= ''
    inlines = inlines + 1
    theline = translate(linein(file1))
    clients.inlines = word(theline, 1)
  end
  if inlines > 1 then clients.0 = inlines - 1
  else clients.0 = 0
  call stream file1, 'C', 'CLOSE'
  return

/* Reads the list command's output into gclients.: the clients of the rows
   after the "WS_ID ... STATUS" header whose status is INRU. Returns 1 when
   no line before that header showed the object ("GLOBAL NAME"), else 0. */
getinstinmem:
  innames = 1
  goodobject = 0
  do while lines(outdata) = 1
    theline = translate(linein(outdata))
    prefix = word(theline, 1) word(theline, 4)
    prefixg = word(theline, 1) word(theline, 2)
    if prefixg = 'GLOBAL NAME' then goodobject = 1
    if prefix = 'WS_ID STATUS' then do
      do while lines(outdata) = 1
        theline = translate(linein(outdata))
        if word(theline, 4) = 'INRU' then do
          gclients.innames = word(theline, 1)
          innames = innames + 1
        end
      end
    end
  end
  if innames > 1 then gclients.0 = innames - 1
  else gclients.0 = 0
  call stream outdata, 'C', 'CLOSE'
  if goodobject = 0 then return 1
  return 0

/* 1 when the client equals one of the installed clients, else 0. */
isinstclient:
  theclient = arg(1)
  do scanloop = 1 to gclients.0
    if gclients.scanloop = theclient then return 1
  end
  return 0

/* 1 when the client equals one of the listed clients, else 0. */
isclient:
  theclient = arg(1)
  do scanloop = 1 to clients.0
    if clients.scanloop = theclient then return 1
  end
  return 0
