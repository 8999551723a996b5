#!/usr/bin/env bash
# Fails when the committed help pages (man/*.Rd) or NAMESPACE are not what
# roxygen2 makes of the comments in R/: it runs roxygen2 on a copy of the
# checkout, against the installed package, and compares.
# Argument: the library the package is installed in.
set -euo pipefail
lib=$(cd "$1" && pwd)
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
git ls-files -z | xargs -0 -I{} cp --parents {} "$copy"
(cd "$copy" && R_LIBS=$lib ${RSCRIPT:-Rscript} -e \
  'roxygen2::roxygenise(load_code = roxygen2::load_installed)' >/dev/null)
if ! diff -ru man "$copy/man" || ! diff -u NAMESPACE "$copy/NAMESPACE"; then
  echo "The help pages or NAMESPACE are out of step with the comments in R/: run make docs." >&2
  exit 1
fi
echo "The help pages and NAMESPACE are what the comments in R/ give."
