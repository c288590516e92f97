/* A refused call is Regina's error 40 at the calling line, and it ends the script. */
call RxFuncAdd 'ZelLoadFuncs', 'zel', 'ZelLoadFuncs'
call ZelLoadFuncs
h = Telnet('')
say 'PASS'
