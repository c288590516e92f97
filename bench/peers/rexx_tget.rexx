/* zel from REXX: a Tget loop under Regina, reading every line the blast host sends until the
   session ends. Usage: regina rexx_tget.rexx PORT [MODEL]; prints "lines=N quiet=Q". */
parse arg port model .
call RxFuncAdd 'ZelLoadFuncs', 'zel', 'ZelLoadFuncs'
call ZelLoadFuncs
if model == '' then session = Telnet('127.0.0.1', port)
else session = Tn3270('127.0.0.1', port, model)
if session == '' then exit 1
lines = 0
quiet = 0
do forever
  line = Tget(session)
  if line == '' then leave
  if line == '04'x then quiet = quiet + 1
  else lines = lines + 1
end
call Tquit session
say 'lines='lines 'quiet='quiet
exit 0
