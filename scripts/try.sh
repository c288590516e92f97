#!/usr/bin/env bash
# Installs what running needs, builds the library, tzel and the demo host, and opens tzel on a
# host.
#
#   try.sh                       the demo host's line-mode shell, started on a free loopback port
#   try.sh 3270 [model [page]]   the demo host's tn3270 logon screen, as a 3278 of model 2 to 5,
#                                in host code page `page` (cp273, cp1141, ...) when one is named
# (both with the fast settings: tzel --prompt for the demo's prompt, tzel --ready unlock)
#   try.sh host [port|-] [model] any other host: tzel's own arguments, passed on unchanged
#
# Only the packages of scripts/packages-build.txt are installed and only the three programs are
# built (scripts/test.sh installs and builds the rest). The demo host runs in the background and
# is stopped by its PID when tzel ends. With ZEL_NO_BUILD=1 nothing is installed or built and the
# programs are taken from $ZEL_BUILD as they are (the test suite runs this script that way).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEL_BUILD:-$top/build}

usage() {
  echo "usage: try.sh                        the demo host's line-mode shell"
  echo "       try.sh 3270 [2|3|4|5] [PAGE]  the demo host's tn3270 logon screen as that model,"
  echo "                                     in host code page PAGE (cp273, cp1141, ...) if named"
  echo "       try.sh host [port|-] [model]  any other host, through tzel"
}

refuse() {
  echo "try.sh: $1" >&2
  usage >&2
  exit 2
}

# The argument list is checked before anything is installed or built.
demo_side=""
case "${1-}" in
  "")
    [ $# -eq 0 ] || refuse "an empty host name"
    demo_side=line
    ;;
  -h | --help)
    usage
    exit 0
    ;;
  -*) refuse "unknown option '$1'" ;;
  3270)
    [ $# -le 3 ] || refuse "3270 takes at most a model and a code page, not '${*:2}'"
    model=${2:-2}
    codepage=${3-}
    case $model in
      2 | 3 | 4 | 5) demo_side=3270 ;;
      *) refuse "the model is 2, 3, 4 or 5, not '$model'" ;;
    esac
    # The demo host names a page it does not know itself; this only keeps other words out.
    case $codepage in
      "" | [Cc][Pp][0-9]* | [0-9]*) ;;
      *) refuse "the code page is a name such as cp273, not '$codepage'" ;;
    esac
    ;;
  *) [ $# -le 3 ] || refuse "a host takes at most a port and a model, not '${*:2}'" ;;
esac

if [ "${ZEL_NO_BUILD:-0}" != 1 ]; then
  echo "try.sh: installing what building needs (scripts/packages-build.txt), if anything is missing"
  "$top/scripts/install.sh" "$top/scripts/packages-build.txt"
  echo "try.sh: building the library, tzel and the demo host in $build"
  # A folder the tests already use keeps its tests; a new one is configured without them.
  testing=()
  [ -f "$build/CMakeCache.txt" ] || testing=(-DBUILD_TESTING=OFF)
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${testing[@]}" >/dev/null
  cmake --build "$build" --target tzel zeldemo
fi
tzel=$build/client/tzel
zeldemo=$build/demo/zeldemo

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
pages=()
[ -z "${codepage-}" ] || pages=(--codepage "$codepage")
"$zeldemo" --line 0 --3270 0 --echo "${pages[@]}" --port-file "$folder/ports" >"$folder/log" 2>&1 &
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

# The fast settings (docs/turns.md): each answer ends the moment the host waits again, at the
# demo's prompt or when its screen restores the keyboard, not after a second of silence.
echo "zel demo host (PID $demo_pid) on 127.0.0.1 port $port"
if [ "$demo_side" = line ]; then
  command=("$tzel" --prompt 'zeldemo> $' 127.0.0.1 "$port")
  echo "Fast turns: tzel --prompt 'zeldemo> \$' ends each answer at the demo's prompt."
  echo "Type help for the demo's commands and bye to leave; an empty line ends tzel."
else
  command=("$tzel" --ready unlock 127.0.0.1 "$port" "$model")
  echo "Fast turns: tzel --ready unlock ends each answer when the screen unlocks the keyboard."
  if [ -t 0 ] && [ -t 1 ]; then
    echo "Type into the fields at the cursor, TAB to the next; ENTER sends, F3 is PF3 (which ends"
    echo "the demo's session), Ctrl-] leaves tzel; tzel --help names the other keys."
  else
    echo "Each line is typed at the cursor and sent with ENTER; \\pf3 sends PF3,"
    echo "tzel --help names the other keys; an empty line ends tzel."
  fi
  # The demo host writes the page named; tzel's session reads it in the same page.
  if [ -n "${codepage-}" ]; then
    export ZEL_SET="${ZEL_SET:+$ZEL_SET;}codepage=$codepage"
    echo "Host code page $codepage (ZEL_SET=$ZEL_SET)."
  fi
fi
"${command[@]}"
