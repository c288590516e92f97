#!/bin/sh
# Checks the manual pages: every page must pass mandoc's and groff's checks without a single
# warning and render with man -l; the page of each function must be what function_pages.py makes
# of its section in zel(3); and the C pages must agree with zel.h: each function declared there
# stands in zel(3)'s synopsis exactly as declared and has a page of its own name.
#
#   lint.sh MAN_FOLDER ZEL_H
#
# Prints each problem and exits with 1 when there was any.
set -u
folder=$1
header=$2
failed=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

problem() {
  echo "$1: $2"
  failed=1
}

# Output of a check that must stay silent: shown and counted when there is any.
# (Plain sh has no local variables: these names are the function's own.)
silent() {
  silent_name=$1
  silent_what=$2
  shift 2
  "$@" >"$scratch/out" 2>&1 || echo "($silent_what exited with status $?)" >>"$scratch/out"
  if [ -s "$scratch/out" ]; then
    problem "$silent_name" "$silent_what:"
    sed 's/^/    /' "$scratch/out"
  fi
}

for tool in mandoc groff man col; do
  command -v "$tool" >/dev/null || problem "$tool" "not installed; the pages cannot be checked"
done
[ "$failed" = 0 ] || exit 1

pages=$(find "$folder" -maxdepth 1 -name '*.[1-9]' | sort)
[ -n "$pages" ] || problem "$folder" "no manual pages"

for page in $pages; do
  name=$(basename "$page")
  # Every page is whole: "man -l" of a .so stub finds its target only from one folder.
  case $(head -n 1 "$page") in
    .so\ *) problem "$name" "a .so stub; man -l cannot read it in the source tree" ;;
  esac
  silent "$name" "mandoc -T lint -W warning" mandoc -T lint -W warning "$page"
  silent "$name" "groff -ww -t -man -z" groff -ww -t -man -Tutf8 -z "$page"
  # man prints its own and groff's complaints on stderr; the rendered page itself is not kept.
  MANWIDTH=80 man -l "$page" >"$scratch/rendered" 2>"$scratch/errors" ||
    echo "(man -l exited with status $?)" >>"$scratch/errors"
  if [ -s "$scratch/errors" ]; then
    problem "$name" "MANWIDTH=80 man -l:"
    sed 's/^/    /' "$scratch/errors"
  elif [ ! -s "$scratch/rendered" ]; then
    problem "$name" "man -l rendered nothing"
  fi
done

silent "macro arguments" "macro_quotes.py" python3 "$folder/macro_quotes.py" $pages
silent "function pages" "function_pages.py --check" python3 "$folder/function_pages.py" "$folder" --check

# The C interface: the functions zel.h declares, one prototype a line.
grep -E '^(HZEL|int32_t) zel[a-z0-9]*\(.*\);$' "$header" >"$scratch/prototypes"
[ -s "$scratch/prototypes" ] || problem "$header" "no prototypes found"
mandoc -T ascii "$folder/zel.3" | col -b >"$scratch/zel.3.txt"
while IFS= read -r prototype; do
  function=$(echo "$prototype" | sed -E 's/^[A-Za-z0-9_]+ ([a-z0-9]+)\(.*/\1/')
  grep -qxF "       $prototype" "$scratch/zel.3.txt" ||
    problem "zel.3" "the synopsis lacks, as zel.h declares it: $prototype"
  [ -f "$folder/$function.3" ] || problem "$function.3" "missing: man $function would find nothing"
done <"$scratch/prototypes"
for page in "$folder"/zel*.3; do
  function=$(basename "$page" .3)
  [ "$function" = zel ] || grep -q "^[A-Za-z0-9_]* $function(" "$scratch/prototypes" ||
    problem "$function.3" "zel.h declares no function $function"
done

exit "$failed"
