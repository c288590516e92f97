/* The argument rules of every function: which calls Regina must refuse with error 40 (and
   which it must not), and how each function treats handle texts that name no session. */
parse arg linePort port3270 refusedPort
call RxFuncAdd 'ZelLoadFuncs', 'zel', 'ZelLoadFuncs'
call RxFuncAdd 'ZelDropFuncs', 'zel', 'ZelDropFuncs'
call ZelLoadFuncs
failures = 0

h = Telnet('127.0.0.1', linePort)
call check 'a line-mode session opens', datatype(h, 'W') & h > 0, 1
call check 'the greeting', Tget(h, 5000), 'hello from the scripted host'
long256 = copies('a', 256)
long257 = copies('b', 257)

/* Each row: 40 when Regina must refuse the call, 0 when it must serve it; then the call. */
calls = ,
  "40 Telnet()|",
  "40 Telnet('127.0.0.1', linePort, 1)|",
  "40 Telnet('')|",
  "40 Telnet(, linePort)|",
  "40 Telnet('127.0.0.1', '2x')|",
  "40 Telnet('127.0.0.1', ' 23')|",
  "40 Telnet('127.0.0.1', '23 ')|",
  "40 Telnet('127.0.0.1', '+')|",
  "40 Telnet('127.0.0.1', '1e3')|",
  "0 Telnet('127.0.0.1', refusedPort)|",
  "40 Tn3270()|",
  "40 Tn3270('127.0.0.1', refusedPort, 2, 1)|",
  "40 Tn3270('')|",
  "40 Tn3270('127.0.0.1', 'x')|",
  "40 Tn3270('127.0.0.1', refusedPort, 1)|",
  "40 Tn3270('127.0.0.1', refusedPort, 6)|",
  "40 Tn3270('127.0.0.1', refusedPort, -2)|",
  "40 Tn3270('127.0.0.1', refusedPort, 'x')|",
  "40 Tn3270('127.0.0.1', refusedPort, '3 ')|",
  "40 Tn3270('127.0.0.1', refusedPort, '00'x)|",
  "40 Tn3270('127.0.0.1', refusedPort, '2D00'x)|",
  "0 Tn3270('127.0.0.1', refusedPort, 5)|",
  "40 Tget()|",
  "40 Tget(h, 10, 10)|",
  "40 Tget(h, '')|",
  "40 Tget(h, 'x')|",
  "40 Tget(h, ' 10')|",
  "40 Tget('abc', '00'x)|",
  "0 Tget(h, 10)|",
  "40 Tanswer()|",
  "40 Tanswer(h, 10, 10)|",
  "40 Tanswer(h, 'x')|",
  "0 Tanswer(h, 10)|",
  "40 Tput(h)|",
  "40 Tput(h, 'a', 'b')|",
  "40 Tput(h, long257)|",
  "40 Tput(, 'a')|",
  "40 Tctl()|",
  "40 Tctl(h, 'ayt', 'x')|",
  "0 Tctl(h)|",
  "40 Tquit()|",
  "40 Tquit(h, h)|",
  "40 Tscreen()|",
  "40 Tscreen(h, h)|",
  "40 Tcursor()|",
  "40 Tcursor(h, 1)|",
  "40 Tset()|",
  "40 Tset(h, 'quiet')|",
  "40 Tset(h, 'quiet', 500, 1)|",
  "0 Tset(h, 'quiet', 1000)|",
  "40 Tsetting(h)|",
  "40 Tsetting(h, 'quiet', 1)|",
  "0 Tsetting(h, 'quiet')|",
  "0 ZelLoadFuncs(1, 2, 3)|"
do while calls \= ''
  parse var calls code call '|' calls
  call check call, raised(call), code
end

/* A failed open is no error: the result is empty. */
call check 'Telnet to a refused port', Telnet('127.0.0.1', refusedPort), ''
call check 'Tn3270 to a refused port', Tn3270('127.0.0.1', refusedPort), ''

/* Texts that name no session: never 40 from Tget, Tanswer, Tquit, Tscreen, Tcursor and Tsetting, always
   40 from Tput, Tctl and Tset. */
closed = Telnet('127.0.0.1', linePort)
call check 'closing a session', Tquit(closed), '0'
reopened = Telnet('127.0.0.1', linePort)
bad = "''|'abc'|'12a'|' 'h|h' '|'-'h|'+'h|'0'|'66'|h'0'|'a'h|'4294967295'|",
      "'99999999999999999999'|h'.0'|closed|"
do while bad \= ''
  parse var bad text '|' bad
  interpret 'handle =' text
  call check 'Tget('text')', Tget(handle), ''
  call check 'Tget('text', 10)', Tget(handle, 10), ''
  call check 'Tanswer('text', 10)', Tanswer(handle, 10), ''
  call check 'Tquit('text')', Tquit(handle), '1'
  call check 'Tscreen('text')', Tscreen(handle), ''
  call check 'Tcursor('text')', Tcursor(handle), ''
  call check 'Tsetting('text', quiet)', Tsetting(handle, 'quiet'), ''
  call check 'Tset('text', quiet, 500)', raised('Tset(handle, "quiet", 500)'), 40
  call check 'Tput('text', x)', raised('Tput(handle, "x")'), 40
  call check 'Tctl('text')', raised('Tctl(handle)'), 40
  call check 'Tctl('text', ayt)', raised('Tctl(handle, "ayt")'), 40
end
call check 'the session opened after a close still works', Tput(reopened, 'still here'), '0'
call check 'and answers', next(reopened), 'hello from the scripted host'
call check 'and answers', next(reopened), 'got 10 still here'
call check 'the closed handle does not name it', Tquit(closed), '1'
call check 'a line-mode session has no screen', Tscreen(reopened)Tcursor(reopened), ''

/* The first session's host saw neither the 257-byte text nor anything else refused above. */
call check 'Tput after the refusals', Tput(h, 'after'), '0'
call check 'the host saw only that', next(h), 'got 5 after'

/* ZelDropFuncs deregisters the ten functions; ZelLoadFuncs registers them again. */
call check 'ZelDropFuncs', ZelDropFuncs('ignored'), ''
call check 'Telnet after ZelDropFuncs', rxfuncquery('Telnet') rxfuncquery('Tn3270'), '1 1'
call check 'Tset after ZelDropFuncs', rxfuncquery('Tset') rxfuncquery('Tsetting'), '1 1'
call check 'ZelLoadFuncs again', ZelLoadFuncs(), ''
names = 'Telnet Tn3270 Tget Tput Tctl Tquit Tscreen Tcursor Tset Tsetting'
registered = ''
do i = 1 to words(names)
  registered = registered rxfuncquery(word(names, i))
end
call check 'all ten registered again', strip(registered), '0 0 0 0 0 0 0 0 0 0'
call check 'Tquit', Tquit(h), '0'
call check 'Tquit', Tquit(reopened), '0'

if failures = 0 then say 'PASS'
exit failures <> 0

/* The error number Regina raised for the expression, or 0. */
raised: procedure expose h long256 long257 linePort refusedPort handle
  signal on syntax name trapped
  interpret 'x =' arg(1)
  return 0
trapped:
  if rc = 40 & errortext(40) \== 'Incorrect call to routine' then return 'text' errortext(40)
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
