#!/usr/bin/env bash
# Installs what is missing, builds, and opens tzel on a host.
#
#   try.sh                       the demo host's line-mode shell, started on a free loopback port
#   try.sh 3270 [model]          the demo host's tn3270 logon screen, as a 3278 of model 2 to 5
#   try.sh host [port|-] [model] any other host: tzel's own arguments, passed on unchanged
#
# The demo host runs in the background and is stopped by its PID when tzel ends. With
# ZEL_NO_BUILD=1 nothing is installed or built and the programs are taken from $ZEL_BUILD as they
# are (the test suite runs this script that way).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEL_BUILD:-$top/build}

if [ "${ZEL_NO_BUILD:-0}" != 1 ]; then
  ZEL_BUILD=$build "$top/scripts/build.sh"
fi
tzel=$build/client/tzel
zeldemo=$build/demo/zeldemo

demo_side=""
if [ $# -eq 0 ]; then
  demo_side=line
elif [ "$1" = 3270 ] && [ $# -le 2 ]; then
  demo_side=3270
  model=${2:-2}
fi
if [ -z "$demo_side" ]; then
  exec "$tzel" "$@"
fi

folder=$(mktemp -d)
demo_pid=""
stop_demo() {
  if [ -n "$demo_pid" ]; then
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap stop_demo EXIT
trap 'exit 130' INT TERM

# --echo: the host echoes what is typed unless tzel refuses, so echo marks can be seen.
"$zeldemo" --line 0 --3270 0 --echo --port-file "$folder/ports" >"$folder/log" 2>&1 &
demo_pid=$!
for _ in $(seq 100); do
  [ -s "$folder/ports" ] && break
  if ! kill -0 "$demo_pid" 2>/dev/null; then
    echo "try.sh: the demo host did not start:" >&2
    cat "$folder/log" >&2
    exit 1
  fi
  sleep 0.05
done
port=$(awk -v side="$demo_side" '$1 == side { print $2 }' "$folder/ports")
if [ -z "$port" ]; then
  echo "try.sh: the demo host did not report its port" >&2
  exit 1
fi

echo "zel demo host (PID $demo_pid) on 127.0.0.1 port $port"
if [ "$demo_side" = line ]; then
  echo "Type help for the demo's commands and bye to leave; an empty line ends tzel."
  "$tzel" 127.0.0.1 "$port"
else
  echo "Type text and press ENTER to send it at the cursor; an empty line ends tzel."
  "$tzel" 127.0.0.1 "$port" "$model"
fi
