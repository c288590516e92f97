/* linemode.rexx: a conversation with a line-mode telnet host through the zel package.
   Usage, with zel installed:  regina linemode.rexx host [port]
   From the source tree:
     LD_LIBRARY_PATH=build/library regina examples/linemode.rexx host [port]
   With the demo host (build/demo/zeldemo --line 2323):
     LD_LIBRARY_PATH=build/library regina examples/linemode.rexx 127.0.0.1 2323 */
parse arg host port .
if host = '' then do
  say 'usage: regina linemode.rexx host [port]'
  exit 2
end

/* Register the package's loader, then let it register Telnet, Tget, Tput, Tctl, Tquit, Tn3270. */
call RxFuncAdd 'ZelLoadFuncs', 'zel', 'ZelLoadFuncs'
if RxFuncQuery('ZelLoadFuncs') then do   /* 1: Regina found no libzel.so to load it from */
  say 'the zel package did not load: Regina found no libzel.so.'
  say 'Install zel, or run from the source tree with LD_LIBRARY_PATH=build/library.'
  exit 1
end
call ZelLoadFuncs

session = Telnet(host, port)             /* no port, or 0: port 23 */
if session == '' then do
  say 'cannot connect to' host port
  exit 1
end
parse value Tctl(session) with error socket address port .
say '-- connected to' address 'port' port

/* The host greets us and then waits: a quiet marker ends each of its turns. */
if \turn(session) then exit 1         /* ended before it greeted us */
/* Telnet commands go out with Tctl: AYT asks whether the host is still there. */
say '>> (telnet AYT)'
if Tctl(session, 'ayt') == '0' then call turn session
/* Lines go out with Tput. */
commands = 'echo hello from REXX|time|ayt|bye|'
do while commands \== ''
  parse var commands command '|' commands
  say '>>' command
  if Tput(session, command) \== '0' then leave
  if \turn(session) then leave           /* the host has ended the session */
end
say '-- closed:' Tquit(session)          /* "0": the session was ours and is closed now */
exit 0

/* Shows the host's lines up to the end of its turn. Returns 1 when the host waits for us and
   0 when the session has ended (or the host stayed silent for 30 seconds). */
turn: procedure
  parse arg session
  do forever
    line = Tget(session, 30000)
    select
      when line == '' then return 0            /* ended, or nothing came in time */
      /* the quiet marker: the host is silent (it may carry the echo mark of a line we sent) */
      when line == '04'x | line == '0604'x then return 1
      when left(line, 1) == '05'x then do      /* a telnet command from the host */
        if substr(line, 2) \== 'GA' then say '<< (telnet' substr(line, 2)')'
      end
      when left(line, 1) == '06'x then         /* the host echoing what we sent */
        say '<<' substr(line, 2)
      otherwise
        say '<<' line
    end
  end
