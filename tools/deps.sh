#!/usr/bin/env bash
# Makes sure the R packages given as arguments are installed. As root on
# Debian they come from Debian's r-cran-* packages (CRAN as a fallback);
# otherwise the script says what to install and fails.
set -euo pipefail
R=${R:-R}
missing=()
for pkg in "$@"; do
  if ! "$R" --vanilla --slave -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  debs=()
  for pkg in "${missing[@]}"; do debs+=("r-cran-$(echo "$pkg" | tr 'A-Z' 'a-z')"); done
  echo "Installing ${debs[*]} from Debian"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  if apt-get install -y -qq "${debs[@]}" >/dev/null; then
    exit 0
  fi
  echo "Debian could not provide all of them; trying R's configured repositories"
  list=$(printf "'%s'," "${missing[@]}")
  # Not --vanilla: the site profile is where R's repositories are set.
  "$R" --no-save --no-restore --slave -e "install.packages(c(${list%,}))
    ok <- vapply(c(${list%,}), requireNamespace, NA, quietly = TRUE)
    if (!all(ok)) stop('could not install: ', paste(names(ok)[!ok], collapse = ', '))"
  exit $?
fi

echo "Missing R packages: ${missing[*]}" >&2
echo "Install them with: install.packages(c($(printf "\"%s\", " "${missing[@]}" | sed 's/, $//')))" >&2
echo "or, on Debian, as root: apt-get install $(for p in "${missing[@]}"; do printf 'r-cran-%s ' "$(echo "$p" | tr 'A-Z' 'a-z')"; done)" >&2
exit 1
