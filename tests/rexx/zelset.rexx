/* ZEL_SET applies to every session a script opens, without a Tset: run with
   ZEL_SET="quiet=0;bogus=1;quiet=300;prompt=ready> $;ready=unlock;lockwait=250;ready=x". The
   pairs that do not apply (a refused value, an unknown name) are left out and the others kept;
   each mode takes its own names and passes over the other mode's. */
parse arg linePort port3270 refusedPort
call RxFuncAdd 'ZelLoadFuncs', 'zel', 'ZelLoadFuncs'
call ZelLoadFuncs
failures = 0

h = Telnet('127.0.0.1', linePort)
call check 'line mode: quiet', Tsetting(h, 'quiet'), '300'
call check 'line mode: prompt', Tsetting(h, 'prompt'), 'ready> $'
call check 'line mode: no ready', Tsetting(h, 'ready'), ''
/* The prompt is in force from the open: the answer to "ask" ends at the prompt. */
call check 'the greeting', Tget(h, 5000), 'hello from the scripted host'
call check 'Tput ask', Tput(h, 'ask'), '0'
lines = ''
do 4 until line == '04'x | line == ''
  line = Tget(h, 5000)
  if line \== '04'x then lines = lines || line'|'
end
call check 'the answer and the prompt', lines, 'answer|ready> |'
call check 'Tquit', Tquit(h), '0'

t = Tn3270('127.0.0.1', port3270)
call check '3270: quiet', Tsetting(t, 'quiet'), '300'
call check '3270: ready', Tsetting(t, 'ready'), 'unlock'
call check '3270: lockwait', Tsetting(t, 'lockwait'), '250'
call check '3270: no prompt', Tsetting(t, 'prompt'), ''
call check 'Tquit', Tquit(t), '0'

if failures = 0 then say 'PASS'
exit failures <> 0

check: procedure expose failures
  parse arg what, got, want
  if got == want then return
  failures = failures + 1
  say 'FAIL' what': got' "'"got"'" 'instead of' "'"want"'"
  return
