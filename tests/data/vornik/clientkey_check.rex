/* Holds the comparison's key to what it stands for: for every pair of a
   table of identifiers, clientkey(a) == clientkey(b) exactly when a = b,
   under NUMERIC DIGITS one more than the longest identifier (at least 10),
   as the comparison has it. The test that runs this program
   (launcher/clients_test.cc) appends a routine clientkey that answers with
   vornik's key. Shows every pair that disagrees; returns 0 when none does,
   else 1. */

/* Numbers written in many ways, numbers at the edge of the exponent range,
   words that only look like numbers, names. */
tricky = ,
  '7 007 +7 7.0 7.000 0.7E1 70E-1 +0007.00 7E0 7e0 7E+0 7A A7 07A 7- 7+ --7 +-7',
  '-7 -007 -7.0 -0.7E1',
  '100 1E2 1e2 1E+2 1.0E2 10E1 1000E-1 +1E2 0.1E3 1E02 100. 1E2.0 1..2',
  '0 -0 +0 0.0 0E5 0.000E-3 -0.0 00 .0 0. 0E0',
  '0.5 .5 +.5 5E-1 50E-2 0.50',
  '1234567890 1234567891 1234567890.0 1.234567890E9 12345678901 123456789',
  '123456789012345678901234567890123456789012345678900',
  '123456789012345678901234567890123456789012345678901',
  '1.23456789012345678901234567890123456789012345678900E50',
  '1E999999999 10E999999998 9E999999999 -9E999999999 0.01E999999999',
  '1E-999999999 0.1E-999999998 100E999999999 1E1000000001 10E999999999',
  '1E1000000000 0.0000001E-999999999 0.01E1000000001 0.001E1000000001',
  '1000E999999996 -0.0E999999999 7E00 70E-01 7.E-0',
  '. - + E E2 1E 1E+ 1E- .E2 1.E2 0X10 1,000 1_000',
  'WS0001 ws0001 WS1 WS01 N37 S37 4E 53'
words = 0
do i = 1 to words(tricky)
  words = words + 1
  word.words = word(tricky, i)
end
words = words + 1
word.words = 'A'
words = words + 1
word.words = 'A'||'00'x
words = words + 1
word.words = 'C9'x||'7'

/* Short strings made of the characters numbers are written with. */
call random 1, 1, 2024
alphabet = '0017.E-+'
do i = 1 to 400
  text = ''
  do random(1, 5)
    text = text||substr(alphabet, random(1, length(alphabet)), 1)
  end
  words = words + 1
  word.words = text
end

failures = check(words)
/* Again with only the short words, under the fewest digits the applet uses. */
short = 0
do i = 1 to words
  if length(word.i) <= 9 then do
    short = short + 1
    word.short = word.i
  end
end
failures = failures + check(short)
if failures > 0 then return 1
return 0

/* Compares every pair of word.1 to word.n both ways; returns the number of
   pairs on which they disagree. */
check: procedure expose word.
  n = arg(1)
  widest = 9
  do i = 1 to n
    widest = max(widest, length(word.i))
  end
  numeric digits widest + 1
  do i = 1 to n
    key.i = clientkey(word.i)
  end
  failures = 0
  matches = 0
  do i = 1 to n
    do j = 1 to n
      equal = word.i = word.j
      if equal & word.i \== word.j then matches = matches + 1
      if equal \= (key.i == key.j) then do
        failures = failures + 1
        say 'differ: ['word.i'] = ['word.j'] is' equal', keys' key.i key.j
      end
    end
  end
  say n 'identifiers under' digits() 'digits:' matches 'equal pairs of different',
      'strings,' failures 'disagreements'
  return failures

