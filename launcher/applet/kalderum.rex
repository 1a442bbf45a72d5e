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
   VornikListFile, VornikTempFile, VornikReadReport, VornikListed,
   VornikInstalled, VornikCompare, VornikNewList, VornikMissing, VornikClose
   and VornikReplace, which say on standard error why they failed. */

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
   whatever appears under its name later. getclientsinmem takes its
   clients. */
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

/* The comparison is vornik's own (VornikCompare), on the clients
   getclientsinmem and getinstinmem took: each client is looked up in an
   index of the other side, so that the work grows with the number of
   clients, not with its square, and a million a side take seconds. Two
   identifiers are equal exactly when REXX "=" finds them so under NUMERIC
   DIGITS wider than either: identifiers that are both numbers compare by
   value ('007' = '7'), exactly at any length, all others by their bytes.
   verify1 counts the listed clients that are not installed, verify2 the
   installed clients that are not listed. */
parse value VornikCompare() with verify1 verify2

trace -2
'erase '||outdata
'erase '||errdata

/* The lists are never erased and written again in place: an interrupt, a
   closed standard output or a full disk in between would leave them half
   written. Each new list goes into a new file beside the old one, written
   through the descriptor that made it (VornikMissing), and gets the old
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

/* Each client the other side lacks goes into its new list, in list order
   and in report order, and its message is shown (VornikMissing gives the
   messages, one a line, made of the two texts around the client). */
notinstalled = VornikMissing(new1, 1, '...CLIENT <', '> is NOT installed.')
if display = 'YES' & notinstalled \== '' then
  say left(notinstalled, length(notinstalled) - 1)
call VornikClose new1

notlisted = VornikMissing(new2, 2, '...INSTALL CLIENT <', '> is NOT in list file.')
if display = 'YES' & notlisted \== '' then
  say left(notlisted, length(notlisted) - 1)
call VornikClose new2

if file2 == file1 then replaced = VornikReplace(new1, file1)
else replaced = VornikReplace(new1, file1, new2, file2)
if \replaced then return 8

if verify1 = 0 & verify2 = 0 then do
  if display = 'YES' then say '...Install clients match input list of clients!'
  return 0
end
return 1

/* Takes the clients of list file 1 (VornikListed): the upper-cased first
   word of each line, up to the first empty or blank-only line or the end of
   the file. A control-Z marks the end of a PC text file (talven ends files
   with one by default): nothing from it on belongs to the list. clients.0
   is their count. */
getclientsinmem:
  clients.0 = VornikListed(file1)
  return

/* Takes the clients of the list command's output (VornikInstalled): those
   of the rows after the "WS_ID ... STATUS" header whose status is INRU;
   gclients.0 is their count. Returns 1 when no line before that header
   showed the object ("GLOBAL NAME"), else 0. */
getinstinmem:
  parse value VornikInstalled(outdata) with goodobject gclients.0
  if goodobject = 0 then return 1
  return 0
