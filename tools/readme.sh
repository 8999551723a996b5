#!/usr/bin/env bash
# Makes README.md from README.Rmd with knitr, against the installed package,
# so that every output in it is what the code prints. With --check it makes
# it into a temporary file instead and fails when README.md differs.
# Arguments: the library the package is installed in, then --check or not.
set -euo pipefail
lib=$(cd "$1" && pwd)
check=${2:-}
out=README.md
if [ "$check" = "--check" ]; then
  out=$(mktemp --suffix=.md)
  trap 'rm -f "$out"' EXIT
fi
R_LIBS=$lib ${RSCRIPT:-Rscript} -e \
  "knitr::knit('README.Rmd', output = '$out', quiet = TRUE, envir = new.env())" >/dev/null
if [ "$check" = "--check" ]; then
  if ! diff -u README.md "$out"; then
    echo "README.md is out of step with README.Rmd: run make readme." >&2
    exit 1
  fi
  echo "README.md is what README.Rmd gives."
  # Every task of the Makefile is named in the README's development section.
  missing=()
  for target in $(sed -n 's/^\.PHONY: *//p' Makefile); do
    [ "$target" = all ] && continue
    grep -q "make $target\b" README.md || missing+=("$target")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "README.md does not name these make targets: ${missing[*]}" >&2
    exit 1
  fi
fi
