/* Without a port, with an empty port and with the port 0, Telnet and Tn3270 connect to port 23.
   The host listens on port 23 of a loopback address of its own (the last argument). */
parse arg linePort port3270 refusedPort address
call RxFuncAdd 'ZelLoadFuncs', 'zel', 'ZelLoadFuncs'
call ZelLoadFuncs
failures = 0

opens = "Telnet(address)|Telnet(address, '')|Telnet(address, 0)|Telnet(address, '-0')|",
        "Telnet(address, '00')|Tn3270(address)|Tn3270(address, '')|Tn3270(address, 0, 0)|"
do while opens \= ''
  parse var opens open '|' opens
  interpret 'h =' open
  if h == '' then do
    call check open 'opens', 'no session', 'a session'
    iterate
  end
  parse value Tctl(h) with . . peer port .
  call check open 'connects to', peer port, address 23
  if left(strip(open), 6) == 'Telnet' then
    call check open 'talks to the host', Tget(h, 5000), 'hello from the scripted host'
  call check open 'closes', Tquit(h), '0'
end

if failures = 0 then say 'PASS'
exit failures <> 0

check: procedure expose failures
  parse arg what, got, want
  if got == want then return
  failures = failures + 1
  say 'FAIL' what': got' "'"got"'" 'instead of' "'"want"'"
  return
