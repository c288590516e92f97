/* 3270 sessions: the model rules (the host shows the terminal type it was told), a screen as
   lines and as a screen with its cursor, input records with ENTER and with another attention key, 256 bytes of input, the end
   of the session. */
parse arg linePort port3270 refusedPort
call RxFuncAdd 'ZelLoadFuncs', 'zel', 'ZelLoadFuncs'
call ZelLoadFuncs
failures = 0

/* Each row: the model arguments, and the model the host must be told. All sessions are opened
   first, so that their quiet seconds pass together. */
models = "|2  ,''|2  ,0|2  ,2|2  ,3|3  ,4|4  ,'4'|4  ,'+5'|5  ,5|5"
opened = 0
do while models \= ''
  opened = opened + 1
  parse var models args.opened '|' model.opened models
  interpret 'session.opened = Tn3270("127.0.0.1", port3270' args.opened')'
end
do i = 1 to opened
  if session.i == '' then do
    call check 'Tn3270 with' args.i 'opens', 'no session', 'a session'
    iterate
  end
  call check 'Tn3270 with' args.i, screen(session.i), 'TERMINAL IBM-3278-'model.i'|==>|'
  call check 'Tquit', Tquit(session.i), '0'
end
do model = 1 to 6 by 5
  call check 'Tn3270 with model' model, raised('Tn3270("127.0.0.1", port3270,' model')'), 40
end

h = Tn3270('127.0.0.1', port3270, 5)
if h == '' then do
  call check 'a model-5 session opens', 'no session', 'a session'
  exit 1
end
call check 'the first screen', screen(h), 'TERMINAL IBM-3278-5|==>|'
/* The screen itself: 27 rows of 132 columns, each ended by LF, and the cursor on it. */
text = Tscreen(h)
call check 'Tscreen length', length(text), 27 * 133
call check 'Tscreen rows', left(text, 20) || substr(text, 134, 4), left('TERMINAL IBM-3278-5', 20)'==> '
call check 'Tscreen row ends', substr(text, 133, 1) right(text, 1), '0a'x '0a'x
call check 'Tcursor', Tcursor(h), '2 5 27 132'

/* ENTER with the text at the cursor (row 1, column 4 of 132). */
call check 'Tput', Tput(h, 'hello'), '0'
call check 'ENTER at the cursor', screen(h), 'AID 7D CURSOR 136 LENGTH 5|TEXT hello|==>|'
/* An attention key chosen with a leading ESC byte: PF3 is F3. */
call check 'Tput', Tput(h, '1B'x'F3'x'x'), '0'
call check 'PF3', screen(h), 'AID F3 CURSOR 268 LENGTH 1|TEXT x|==>|'
/* 256 bytes of text make one input record. */
call check 'Tput of 256 bytes', Tput(h, copies('A', 256)), '0'
call check 'one record of 256 bytes', screen(h), ,
  'AID 7D CURSOR 268 LENGTH 256|TEXT' copies('A', 60)'|==>|'
call check 'Tput of 257 bytes', raised('Tput(h, copies("A", 257))'), 40
/* The query works in 3270 mode too. */
parse value Tctl(h) with error . address port
call check 'the query', error address port, '0 127.0.0.1' port3270
call check 'LOGOFF', Tput(h, 'LOGOFF'), '0'
call check 'the last screen', Tget(h, 5000), 'BYE'
call check 'the end of the session', Tget(h), ''
call check 'Tscreen after the end', strip(left(Tscreen(h), 132)), 'BYE'
call check 'Tquit', Tquit(h), '0'

if failures = 0 then say 'PASS'
exit failures <> 0

/* The rows of one screen, each ended by "|", up to the quiet marker or the end. */
screen: procedure
  rows = ''
  do 50
    line = Tget(arg(1), 5000)
    if line == '04'x | line == '' then leave
    rows = rows || strip(line, 'T')'|'
  end
  return rows

/* The error number Regina raised for the expression, or 0. */
raised: procedure expose h port3270
  signal on syntax name trapped
  interpret 'x =' arg(1)
  return 0
trapped:
  return rc

check: procedure expose failures
  parse arg what, got, want
  if got == want then return
  failures = failures + 1
  say 'FAIL' what': got' "'"got"'" 'instead of' "'"want"'"
  return
