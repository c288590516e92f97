#!/bin/sh
# libzel.so must export the C interface and the REXX package's entry points, and nothing else.
set -eu
lib=$1
expected="Tanswer Tctl Tcursor Telnet Tget Tn3270 Tput Tquit Tscreen Tset Tsetting ZelDropFuncs ZelLoadFuncs zel3270 zelclose zelcommand zelcursor zelgets zelopen zelpeek zelputs zelquery zelscreen zelset zelget zelanswer"
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWDdBbRrVi]$/ {print $3}' | sed 's/@.*//' | sort | tr '\n' ' ' | sed 's/ $//')
want=$(echo "$expected" | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$want" ]; then
  echo "exported: $actual"
  echo "expected: $want"
  exit 1
fi
echo "exports ok: $actual"
