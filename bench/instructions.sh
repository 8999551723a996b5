#!/usr/bin/env bash
# Counts the instructions of a decision run and of a tolerance run over the
# same sets with callgrind, which gives the same count for the same run
# whatever else the machine is doing: bench/RULES-instructions.md. Each run
# is a fresh R session; the count of one that only loads the package is
# taken off both.
# Argument: the library the package is installed in.
set -euo pipefail
lib=$(cd "$1" && pwd)
count() {
  R_LIBS=$lib R -d "valgrind --tool=callgrind --callgrind-out-file=/dev/null" --vanilla \
    --slave -f bench/instructions.R --args "$@" 2>&1 |
    grep -oE 'Collected : [0-9]+' | grep -oE '[0-9]+'
}
out=bench/RULES-instructions.md
{
  echo "# A decision run's instructions against a tolerance run's"
  echo
  echo "Written by \`make rule-cost\` (bench/instructions.sh) on $(date +%F), with valgrind's callgrind."
  echo
  echo "Instructions of the whole \`seq_pvalue()\` run (a fresh R session's, less one that only loads the package), a statistic that costs next to nothing (\`runif(1)\`), at p = alpha = 0.05 so that both runs use every set: the tolerance rule with \`tol = 0\`, the decision rule at its defaults."
  echo
  echo "| alternative | sets | tolerance run | decision run | ratio |"
  echo "| --- | --- | --- | --- | --- |"
  for side in greater two.sided; do
    base=$(count none 0 "$side")
    for n in 1000 10000 100000; do
      t=$(( $(count tol $n "$side") - base ))
      d=$(( $(count decision $n "$side") - base ))
      echo "| $side | $n | $t | $d | $(awk -v a="$d" -v b="$t" 'BEGIN { printf "%.3f", a / b }') |"
    done
  done
} > "$out.tmp"
mv "$out.tmp" "$out"
cat "$out"
