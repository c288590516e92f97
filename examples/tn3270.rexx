/* tn3270.rexx: a conversation with a tn3270 host through the zel package.
   Usage, with zel installed:  regina tn3270.rexx host [port [model]]
   From the source tree:
     LD_LIBRARY_PATH=build/library regina examples/tn3270.rexx host [port [model]]
   With the demo host (build/demo/zeldemo --3270 2324):
     LD_LIBRARY_PATH=build/library regina examples/tn3270.rexx 127.0.0.1 2324 */
parse arg host port model .
if host = '' then do
  say 'usage: regina tn3270.rexx host [port [model]]'
  exit 2
end

call RxFuncAdd 'ZelLoadFuncs', 'zel', 'ZelLoadFuncs'
if RxFuncQuery('ZelLoadFuncs') then do   /* 1: Regina found no libzel.so to load it from */
  say 'the zel package did not load: Regina found no libzel.so.'
  say 'Install zel, or run from the source tree with LD_LIBRARY_PATH=build/library.'
  exit 1
end
call ZelLoadFuncs

/* An IBM 3278 of model 2 to 5 (no model, or 0: model 2). */
session = Tn3270(host, port, model)
if session == '' then do
  say 'cannot connect to' host port
  exit 1
end

/* The host waits the moment a screen restores the keyboard: let that end its turn, rather
   than the second of silence after it ("0" when the setting took effect). */
call Tset session, 'ready', 'unlock'
/* Each screen row the host writes text into arrives as a line, every character at its
   column; a quiet marker follows once the host has finished the screen and waits. */
call screen session
/* A line sent is typed at the cursor and sent with ENTER... */
say '>> zeluser, ENTER'
if Tput(session, 'zeluser') == '0' then call screen session
/* ...or with another attention key, chosen by ESC and the key's byte: PF3 is F3. */
say '>> PF3'
pf3 = '1B'x || 'F3'x
if Tput(session, pf3) == '0' then call screen session
say '-- closed:' Tquit(session)
exit 0

/* Shows one screen: its rows up to the quiet marker or the end of the session. */
screen: procedure
  parse arg session
  do forever
    line = Tget(session, 30000)
    if line == '' | line == '04'x then leave
    say '<<' strip(line, 'T')
  end
  say '-- end of screen'
  return
