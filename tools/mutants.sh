#!/usr/bin/env bash
# Applies each planted fault of tools/mutants.txt to a copy of the tree,
# installs the copy into a library of its own and runs the fast suite on it
# (or, for a fault marked "backends" or "daemons", the tests `make
# test-backends` or `make test-daemons` runs, on the future stack of `make
# stack`), which must fail in a test that a clean copy's suite, run first,
# passes.
# Prints one line per fault; fails if no such test failed on any of them, or
# a suite did not finish. The faults run side by side, each in its
# own copy, MUTANT_JOBS at a time (8 by default): all at once, their
# suites and workers run the machine out of memory. MUTANTS, a regular
# expression, runs only the faults whose names it matches.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
stack=${STACK:-$root/.stack}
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

copy_tree() {
  mkdir -p "$1"
  tar -C "$root" --exclude=./.git --exclude=./.lib --exclude=./.build \
    --exclude=./.lib-sanitize --exclude=./.future --exclude=./.stack -cf - . | tar -C "$1" -xf -
}

# One suite on the tree $1, its failing tests written to $2: the fast suite,
# ($3 = backends) the parallel and fault tests on the future stack, mirai
# among the plans, or ($3 = daemons) `make test-daemons`' tests of who can
# join a run.
suite() {
  local tree=$1 failed=$2 kind=${3:-fast}
  if [ "$kind" = backends ]; then
    (cd "$tree" && R_LIBS="$stack" MOLVANE_FAILED_FILE="$failed" "$RSCRIPT" tools/run-tests.R .lib \
      'parallel|faults|last-run' > "$tree/tests.log" 2>&1)
  elif [ "$kind" = daemons ]; then
    (cd "$tree" && MOLVANE_FAILED_FILE="$failed" RSCRIPT="$RSCRIPT" tools/daemon-tests.sh .lib \
      "$stack" > "$tree/tests.log" 2>&1)
  else
    (cd "$tree" && MOLVANE_FAILED_FILE="$failed" "$RSCRIPT" tools/run-tests.R .lib \
      > "$tree/tests.log" 2>&1)
  fi
}

# The clean suite of kind $1: the tests that fail without any fault (none,
# on a sound tree) are no evidence of one.
baseline() {
  local kind=$1 tree="$work/clean-$1"
  copy_tree "$tree"
  mkdir -p "$tree/.lib"
  "$R" CMD INSTALL --no-test-load -l "$tree/.lib" "$tree" > "$tree/install.log" 2>&1 || return 1
  suite "$tree" "$work/clean-$kind.failed" "$kind"
  grep -qE '^[0-9]+ passed, [0-9]+ failed' "$tree/tests.log" || return 1
  touch "$work/clean-$kind.failed"
  rm -rf "$tree"
}

run_one() {
  local name=$1 file=$2 from=$3 to=$4 kind=${5:-fast}
  local tree="$work/$name"
  copy_tree "$tree"
  if ! plant "$tree/$file" "$from" "$to"; then
    echo "BROKEN  $name: the text to replace is not in $file exactly once"
    return 1
  fi
  mkdir -p "$tree/.lib"
  if ! "$R" CMD INSTALL --no-test-load -l "$tree/.lib" "$tree" > "$tree/install.log" 2>&1; then
    echo "caught  $name: the package no longer installs"
    return 0
  fi
  suite "$tree" "$tree/failed" "$kind"
  local status=$?
  local counts
  counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$tree/tests.log" | tail -n 1)
  # A suite that was killed or crashed proves nothing about the fault.
  if [ -z "$counts" ]; then
    echo "UNFINISHED  $name: the suite ended with status $status before its summary"
    return 1
  fi
  local new=0
  [ -f "$tree/failed" ] && new=$(comm -23 "$tree/failed" "$work/clean-$kind.failed" | grep -c .)
  if [ $status -ne 0 ] && [ "$new" -gt 0 ]; then
    echo "caught  $name ($counts; $new failing that pass without it)"
    return 0
  fi
  echo "MISSED  $name ($counts; none failing that pass without it)"
  return 1
}

# The faults to plant, and the suites they need a clean run of.
selected=()
kinds=()
while IFS=$'\t' read -r name file from to kind; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  # MUTANTS, a regular expression, runs only the faults whose names match.
  [[ -n "${MUTANTS:-}" && ! "$name" =~ ${MUTANTS} ]] && continue
  selected+=("$name")
  kinds+=("${kind:-fast}")
done < tools/mutants.txt
for kind in $(printf '%s\n' "${kinds[@]}" | sort -u); do
  if [ "$kind" != fast ] && [ ! -d "$stack/mirai" ]; then
    echo "faults marked $kind need the future stack (make stack) in $stack" >&2
    exit 1
  fi
  if ! baseline "$kind"; then
    echo "the clean $kind suite did not finish: no planted fault can be judged" >&2
    exit 1
  fi
  if [ -s "$work/clean-$kind.failed" ]; then
    echo "the clean $kind suite fails $(grep -c . "$work/clean-$kind.failed") tests; a fault is caught only by others:"
    sed 's/^/  /' "$work/clean-$kind.failed"
  fi
done

jobs_at_once=${MUTANT_JOBS:-8}
names=()
while IFS=$'\t' read -r name file from to kind; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  [[ -n "${MUTANTS:-}" && ! "$name" =~ ${MUTANTS} ]] && continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do wait -n; done
  run_one "$name" "$file" "$from" "$to" "${kind:-fast}" < /dev/null > "$work/$name.result" &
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
  echo "every planted fault was caught by its suite"
else
  echo "some planted faults were not caught" >&2
fi
exit $status
