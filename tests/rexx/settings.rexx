/* Session settings from REXX: Tsetting reads each setting of a session's mode, Tset changes it
   or refuses what zelset refuses (leaving the value as it was), and the fast settings end a turn
   at once: the prompt in line mode, the keyboard's restore in 3270. In 3270 a key locks the
   keyboard until the host answers; lockwait bounds Tput's wait for it and RESET unlocks it. */
parse arg linePort port3270 refusedPort
call RxFuncAdd 'ZelLoadFuncs', 'zel', 'ZelLoadFuncs'
call ZelLoadFuncs
failures = 0

/* Line mode. */
h = Telnet('127.0.0.1', linePort)
call check 'the greeting', Tget(h, 5000), 'hello from the scripted host'
call check 'quiet at first', Tsetting(h, 'quiet'), '1000'
call check 'no prompt at first', Tsetting(h, 'prompt'), ''
call check 'Tset quiet 1', Tset(h, 'quiet', 1), '0'
call check 'Tset quiet 60000', Tset(h, 'quiet', 60000), '0'
call check 'Tset quiet 250', Tset(h, 'quiet', '250'), '0'
call check 'quiet as set', Tsetting(h, 'quiet'), '250'
/* Each row, up to a ";": the name and the value of a Tset that must be refused ("1"), leaving
   quiet at 250 and the prompt empty. */
refused = "'quiet' 0;'quiet' 60001;'quiet' -5;'quiet' '';'quiet' 'abc';'quiet' ' 100';",
          "'quiet' '1e3';'quiet'||'00'x 100;'quiet' '100'||'00'x;'prompt' '(';'ready' 'unlock';",
          "'lockwait' 100;'keyboard' 'unlocked';'bogus' 1;'' 1"
do while refused \= ''
  parse var refused name value ';' refused
  interpret 'result = Tset(h,' name',' value')'
  call check 'Tset' name value 'in line mode', result, '1'
end
call check 'quiet unchanged', Tsetting(h, 'quiet'), '250'
call check 'prompt unchanged', Tsetting(h, 'prompt'), ''
call check 'no ready in line mode', Tsetting(h, 'ready')Tsetting(h, 'keyboard'), ''
call check 'no unknown name', Tsetting(h, 'bogus'), ''

/* The quiet marker comes after the silence set, not after a second. */
call check 'Tput', Tput(h, 'x'), '0'
call check 'the answer', Tget(h, 5000), 'got 1 x'
call time 'R'
call check 'the quiet marker', Tget(h, 5000), '04'x
call check 'after about 250 ms' time('E'), time('E') < 0.9, 1

/* With the prompt set, the text that matches it is a line at once, and the quiet marker follows
   at once: the silence is a minute, so only the prompt can have brought it. */
call check 'Tset quiet 60000', Tset(h, 'quiet', 60000), '0'
call check 'Tset prompt', Tset(h, 'prompt', 'ready> $'), '0'
call check 'the prompt as set', Tsetting(h, 'prompt'), 'ready> $'
call check 'Tput ask', Tput(h, 'ask'), '0'
call check 'the answer', Tget(h, 5000), 'answer'
call check 'the prompt as a line', Tget(h, 5000), 'ready> '
call check 'the quiet marker at the prompt', Tget(h, 5000), '04'x
call check 'one marker for the silence', Tget(h, 300), ''
call check 'Tset prompt empty', Tset(h, 'prompt', ''), '0'
call check 'no prompt', Tsetting(h, 'prompt'), ''
/* A prompt longer than Tsetting's first buffer is read whole. */
long = 'ready> $|' || copies('x', 100)
call check 'Tset a long prompt', Tset(h, 'prompt', long), '0'
call check 'the long prompt', Tsetting(h, 'prompt'), long
call check 'Tquit', Tquit(h), '0'

/* 3270 mode. */
t = Tn3270('127.0.0.1', port3270)
call check 'ready at first', Tsetting(t, 'ready'), 'quiet'
call check 'lockwait at first', Tsetting(t, 'lockwait'), '-1'
call check 'quiet at first', Tsetting(t, 'quiet'), '1000'
call check 'no prompt in 3270', Tsetting(t, 'prompt'), ''
refused = "'ready' 'fast';'ready' '';'ready' 'UNLOCK';'lockwait' -2;'lockwait' 'x';'quiet' 0;",
          "'keyboard' 'unlocked';'keyboard' 'locked';'prompt' 'x'"
do while refused \= ''
  parse var refused name value ';' refused
  interpret 'result = Tset(t,' name',' value')'
  call check 'Tset' name value 'in 3270', result, '1'
end
call check 'ready unchanged', Tsetting(t, 'ready'), 'quiet'
call check 'lockwait unchanged', Tsetting(t, 'lockwait'), '-1'
call check 'the first screen', turn(t), 'TERMINAL IBM-3278-2|==>|QUIET'

/* ready=unlock: the screen that restores the keyboard ends the turn at once, though the silence
   is a minute; and one marker only for that silence. */
call check 'Tset ready unlock', Tset(t, 'ready', 'unlock'), '0'
call check 'Tset quiet 60000', Tset(t, 'quiet', 60000), '0'
call check 'ready as set', Tsetting(t, 'ready'), 'unlock'
call check 'Tput', Tput(t, 'hello'), '0'
call check 'the answer up to its marker', turn(t), 'AID 7D CURSOR 89 LENGTH 5|TEXT hello|==>|QUIET'
call check 'one marker for the silence', Tget(t, 300), ''
call check 'the keyboard is free', Tsetting(t, 'keyboard'), 'unlocked'

/* A record the host leaves unanswered keeps the keyboard locked: the next Tput waits lockwait
   milliseconds and sends nothing. RESET unlocks the keyboard without sending anything, and the
   next line is typed into the screen as it stands (the unanswered text still in the field). */
call check 'Tset lockwait 300', Tset(t, 'lockwait', 300), '0'
call check 'lockwait as set', Tsetting(t, 'lockwait'), '300'
call check 'Tput SILENT', Tput(t, 'SILENT'), '0'
call check 'the keyboard locked', Tsetting(t, 'keyboard'), 'locked'
call time 'R'
call check 'Tput on the locked keyboard', Tput(t, 'late'), '1'
elapsed = time('E')
call check 'waited lockwait' elapsed, elapsed >= 0.25 & elapsed < 5, 1
call check 'RESET with text', Tput(t, '1B'x'R' || 'x'), '1'
call check 'still locked', Tsetting(t, 'keyboard'), 'locked'
call check 'RESET', Tput(t, '1B'x'R'), '0'
call check 'the keyboard unlocked', Tsetting(t, 'keyboard'), 'unlocked'
call check 'Tput after RESET', Tput(t, 'after reset'), '0'
call check 'typed into the screen as it stood', turn(t), ,
  'AID 7D CURSOR 181 LENGTH 17|TEXT SILENTafter reset|==>|QUIET'
call check 'Tquit', Tquit(t), '0'

if failures = 0 then say 'PASS'
exit failures <> 0

/* The rows of one screen, each ended by "|", up to the quiet marker ("QUIET" then) or 5 seconds
   without a line. */
turn: procedure
  rows = ''
  do 50
    line = Tget(arg(1), 5000)
    if line == '' then return rows
    if line == '04'x then return rows'QUIET'
    rows = rows || strip(line, 'T')'|'
  end
  return rows

check: procedure expose failures
  parse arg what, got, want
  if got == want then return
  failures = failures + 1
  say 'FAIL' what': got' show(got) 'instead of' show(want)
  return

show: procedure
  if verify(arg(1), xrange('20'x, '7e'x)) = 0 then return "'"arg(1)"'"
  return "'"c2x(arg(1))"'x"
