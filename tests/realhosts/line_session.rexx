/* Logs in to the busybox telnetd of the test suite (at host text HOST, 127.0.0.1 when not given,
   and port PORT) and runs a few commands, with
   the REXX functions of libzel. Writes what happens, one event a line, for clients_test.py to
   check: "sent TEXT" for each line sent, "line HEX" for each line received (in hexadecimal, as
   the lines hold marker bytes), "end" when the session has ended, "timeout" when the host kept
   silent too long, "error TEXT" when a function failed. */
parse arg port host
if host == '' then host = '127.0.0.1'
call RxFuncAdd 'ZelLoadFuncs', 'zel', 'ZelLoadFuncs'
call ZelLoadFuncs

h = Telnet(host, port)
if h == '' then do
  say 'error Telnet gave no session'
  exit 1
end
prompt = 'zel$ '
call await 'login: '
call send 'zel'
call await 'Password: '
call send 'secret'
call await prompt
call send 'echo hello world'
call await prompt
call send 'seq 1 300'
call await prompt
call send 'exit'
call await ''
if Tquit(h) \== '0' then say 'error Tquit'
exit 0

send: procedure expose h
  parse arg text
  say 'sent' text
  if Tput(h, text) \== '0' then say 'error Tput' text
  return

/* Reads lines until the quiet marker that follows the line `last`, or until the session ends
   (an empty result that comes at once), or until the host has been silent for 20 seconds. */
await: procedure expose h
  parse arg last
  previous = ''
  do forever
    call time 'R'
    line = Tget(h, 20000)
    if line == '' then do
      if time('E') < 19 then say 'end'
      else say 'timeout'
      return
    end
    say 'line' c2x(line)
    if line == '04'x & previous == last then return
    previous = line
  end
