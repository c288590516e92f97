/* Sessions over IPv6: the hosts listen on ::1 only. Both host texts of the address open both
   modes, and Tctl shows the IPv6 peer and its port. */
parse arg linePort port3270 refusedPort
call RxFuncAdd 'ZelLoadFuncs', 'zel', 'ZelLoadFuncs'
call ZelLoadFuncs
failures = 0

do i = 1 to 2
  host = word('::1 [::1]', i)
  h = Telnet(host, linePort)
  call check 'Telnet('host') opens', h \== '', 1
  if h == '' then iterate
  parse value Tctl(h) with error socket address port rest
  call check 'Telnet('host') query', error address port rest, '0 ::1' linePort ''
  call check 'Telnet('host') talks', Tget(h, 5000), 'hello from the scripted host'
  call check 'Telnet('host') closes', Tquit(h), '0'
  h = Tn3270(host, port3270, 2)
  call check 'Tn3270('host') opens', h \== '', 1
  if h == '' then iterate
  call check 'Tn3270('host') peer', subword(Tctl(h), 3), '::1' port3270
  call check 'Tn3270('host') closes', Tquit(h), '0'
end

call check 'Telnet to a refused ::1 port', Telnet('::1', refusedPort), ''
call check 'Telnet to a broken bracket', Telnet('[::1', linePort), ''

if failures = 0 then say 'PASS'
exit failures <> 0

check: procedure expose failures
  parse arg what, got, want
  if got == want then return
  failures = failures + 1
  say 'FAIL' what': got' "'"got"'" 'instead of' "'"want"'"
  return
