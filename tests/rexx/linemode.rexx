/* A line-mode conversation through every function: reading with and without a timeout, lines
   and answers longer than Regina's result buffer, sending at the 256-byte limit, the query text
   and telnet commands, the end of the session, closing, and a session still open when the
   script ends. */
parse arg linePort port3270 refusedPort
call RxFuncAdd 'ZelLoadFuncs', 'zel', 'ZelLoadFuncs'
call ZelLoadFuncs
call RxFuncAdd 'SysSleep', 'regutil', 'SysSleep'
failures = 0
digits = copies('0123456789', 26)

h = Telnet('127.0.0.1', linePort)
call check 'Tget without a timeout', Tget(h), 'hello from the scripted host'
call check 'the quiet marker after a silent second', Tget(h), '04'x

/* A silent host: the timeout expires and the result is empty. */
call time 'R'
line = Tget(h, 500)
elapsed = time('E')
call check 'Tget with 500 ms on a silent host', line, ''
call check 'waited about half a second' elapsed, elapsed >= 0.45 & elapsed < 2, 1

/* Without a timeout Tget waits for the next line however long it takes. */
call check 'Tput', Tput(h, 'delay 700'), '0'
call time 'R'
line = Tget(h)
elapsed = time('E')
call check 'Tget waits for a late line', line, 'late'
call check 'waited for it' elapsed, elapsed >= 0.6, 1

/* The query: no socket error yet on this thread, the socket, the peer's address and port. */
parse value Tctl(h) with error socket address port rest
call check 'query: socket error', error, '0'
call check 'query: socket number' socket, datatype(socket, 'W') & socket > 0, 1
call check 'query: peer address', address, '127.0.0.1'
call check 'query: peer port', port, linePort
call check 'query: nothing more', rest, ''

/* Telnet commands: known names in any case are sent, others are not. */
call check 'Tctl ayt', Tctl(h, 'ayt'), '0'
call check 'the host saw AYT', next(h), '[yes]'
call check 'Tctl AyT', Tctl(h, 'AyT'), '0'
call check 'the host saw AYT again', next(h), '[yes]'
call check 'Tctl nop', Tctl(h, 'NOP'), '0'
call check 'Tctl with an unknown name', Tctl(h, 'bogus'), '1'
call check 'Tctl with a prefix of a name', Tctl(h, 'BRK'), '1'
call check 'Tctl with an empty name', Tctl(h, ''), '1'
call check 'Tput after the commands', Tput(h, 'x'), '0'
call check 'nothing but the NOP reached the host', next(h), 'got 1 x'

/* Sending: up to 256 bytes, an empty line, and nothing at all for 257 bytes. */
call check 'Tput of 256 bytes', Tput(h, left(digits, 256)), '0'
call check 'the host got 256 bytes', next(h), 'got 256'
call check 'Tput of an empty text', Tput(h, ''), '0'
call check 'the host got an empty line', next(h), 'got 0'
call check 'Tput of 257 bytes', raised('Tput(h, copies("b", 257))'), 40
call check 'Tput after the refused one', Tput(h, 'a b'), '0'
call check 'the 257 bytes were never sent', next(h), 'got 3 a b'

/* Lines up to, at and beyond Regina's 256-byte result buffer arrive whole. */
do n = 254 to 256
  call check 'Tput', Tput(h, 'long' n), '0'
  call check 'a line of' n 'bytes', next(h), left(digits, n)
end

/* The thread's last failed socket call is the query's first word. */
call check 'Telnet to a refused port', Telnet('127.0.0.1', refusedPort), ''
call check 'query after a refused connection', word(Tctl(h), 1), '111'

/* The end of the session: the last line, then empty results at once. */
call check 'Tput close', Tput(h, 'close'), '0'
call check 'the last line', next(h), 'bye'
call time 'R'
call check 'Tget after the end', Tget(h), ''
call check 'Tget with a timeout after the end', Tget(h, 3000), ''
call check 'both at once' time('E'), time('E') < 1, 1
sent = 0
do 20 until sent = 1
  sent = Tput(h, 'nobody listens')
  call SysSleep 0.05
end
call check 'Tput to a closed host fails', sent, '1'
call check 'Tquit', Tquit(h), '0'
call check 'Tquit again', Tquit(h), '1'
call check 'Tput after Tquit', raised('Tput(h, "x")'), 40

/* A host that echoes: the line after a sent line carries the echo mark, and a 256-byte line
   with its mark (257 bytes) is still read whole. This session stays open at the end. */
open = Telnet('127.0.0.1', linePort)
call check 'greeting', next(open), 'hello from the scripted host'
call check 'Tput', Tput(open, 'echo on'), '0'
call check 'the host echoes', next(open), 'echoing'
call check 'Tput', Tput(open, 'long 256'), '0'
call check 'a 256-byte line with the echo mark', next(open), '06'x || left(digits, 256)

/* Tanswer: the lines up to the marker in one call, each ended by LF, the marker's line too;
   longer than Regina's result buffer here. A timeout takes nothing. */
call check 'Tanswer: the silence after the long line', Tanswer(open, 5000), '040A'x
call check 'Tput', Tput(open, 'long 256'), '0'
call check 'Tanswer: a whole answer', Tanswer(open, 5000),,
  '06'x || left(digits, 256) || '0A'x || '040A'x
call check 'Tput', Tput(open, 'delay 700'), '0'
call check 'Tanswer before the late line', Tanswer(open, 300), ''
call check 'Tanswer after it', Tanswer(open), '06'x || 'late' || '0A'x || '040A'x

if failures = 0 then say 'PASS'
exit failures <> 0

/* The error number Regina raised for the expression, or 0. */
raised: procedure expose h
  signal on syntax name trapped
  interpret 'x =' arg(1)
  return 0
trapped:
  return rc

/* The next line that is not the quiet marker. */
next: procedure
  do 5
    line = Tget(arg(1), 5000)
    if line \== '04'x then return line
  end
  return line

check: procedure expose failures
  parse arg what, got, want
  if got == want then return
  failures = failures + 1
  say 'FAIL' what': got' show(got) 'instead of' show(want)
  return

show: procedure
  if verify(arg(1), xrange('20'x, '7e'x)) = 0 then return "'"arg(1)"'"
  return "'"c2x(arg(1))"'x"
