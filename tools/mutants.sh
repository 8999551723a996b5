#!/usr/bin/env bash
# Applies each planted fault of tools/mutants.txt to a copy of the tree,
# installs the copy into a library of its own and runs the fast suite on it,
# which must fail. Prints one line per fault; fails if the suite passed on
# any of them, or did not finish. The faults run side by side, each in its
# own copy, MUTANT_JOBS at a time (8 by default): all at once, their
# suites and workers run the machine out of memory. MUTANTS, a regular
# expression, runs only the faults whose names it matches.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Replaces the one occurrence of $2 in file $1 by $3; fails unless there is
# exactly one.
plant() {
  "$RSCRIPT" --vanilla -e '
    a <- commandArgs(TRUE)
    text <- paste(readLines(a[[1]]), collapse = "\n")
    found <- gregexpr(a[[2]], text, fixed = TRUE)[[1]]
    if (sum(found > 0) != 1L) quit(status = 2)
    writeLines(sub(a[[2]], a[[3]], text, fixed = TRUE), a[[1]])' "$1" "$2" "$3"
}

run_one() {
  local name=$1 file=$2 from=$3 to=$4
  local tree="$work/$name"
  mkdir -p "$tree"
  tar -C "$root" --exclude=./.git --exclude=./.lib --exclude=./.build \
    --exclude=./.lib-sanitize --exclude=./.future -cf - . | tar -C "$tree" -xf -
  if ! plant "$tree/$file" "$from" "$to"; then
    echo "BROKEN  $name: the text to replace is not in $file exactly once"
    return 1
  fi
  mkdir -p "$tree/.lib"
  if ! "$R" CMD INSTALL --no-test-load -l "$tree/.lib" "$tree" > "$tree/install.log" 2>&1; then
    echo "caught  $name: the package no longer installs"
    return 0
  fi
  (cd "$tree" && "$RSCRIPT" tools/run-tests.R .lib > "$tree/tests.log" 2>&1)
  local status=$?
  local counts
  counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$tree/tests.log" | tail -n 1)
  # A suite that was killed or crashed proves nothing about the fault.
  if [ -z "$counts" ]; then
    echo "UNFINISHED  $name: the suite ended with status $status before its summary"
    return 1
  fi
  if [ $status -ne 0 ]; then
    echo "caught  $name ($counts)"
    return 0
  fi
  echo "MISSED  $name ($counts)"
  return 1
}

jobs_at_once=${MUTANT_JOBS:-8}
names=()
while IFS=$'\t' read -r name file from to; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  # MUTANTS, a regular expression, runs only the faults whose names match.
  [[ -n "${MUTANTS:-}" && ! "$name" =~ ${MUTANTS} ]] && continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do wait -n; done
  run_one "$name" "$file" "$from" "$to" < /dev/null > "$work/$name.result" &
  names+=("$name")
done < tools/mutants.txt
wait

# Each fault's line says how it went; only "caught" is a pass.
status=0
for name in "${names[@]}"; do
  cat "$work/$name.result"
  grep -q '^caught' "$work/$name.result" || status=1
done
if [ $status -eq 0 ]; then
  echo "every planted fault was caught by the fast suite"
else
  echo "some planted faults were not caught" >&2
fi
exit $status
