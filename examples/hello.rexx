/* hello.rexx HOST PORT TEXT: a line-mode host's greeting, TEXT sent, the host's answer. */
parse arg host port text
call RxFuncAdd 'ZelLoadFuncs', 'zel', 'ZelLoadFuncs'
call ZelLoadFuncs
session = Telnet(host, port)
do turn = 1 to 2 while session \== ''         /* each turn ends at the quiet marker '04'x */
  if turn = 2 then call Tput session, text
  do forever
    line = strip(Tget(session, 10000), 'L', '06'x)   /* the echo mark left out */
    if line == '' then exit 1                 /* ended, or silent for 10 seconds */
    if line == '04'x then leave
    if left(line, 1) \== '05'x then say line  /* telnet commands left out */
  end
end
exit Tquit(session) \== '0'
