#!/usr/bin/env bash
# Installs the current future stack into a library of the checkout (.stack
# by default), from R's configured repositories, for the mirai backend and
# the backend tests. The packages are listed one by one: future alone would
# keep the system's older globals and parallelly, which it cannot use.
set -euo pipefail
R=${R:-R}
lib=${1:-.stack}
packages="globals listenv parallelly digest future nanonext mirai future.mirai"
mkdir -p "$lib"
missing=()
for pkg in $packages; do
  [ -f "$lib/$pkg/DESCRIPTION" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
list=$(printf "'%s'," "${missing[@]}")
echo "Installing ${missing[*]} into $lib"
# Not --vanilla: the site profile is where R's repositories are set.
"$R" --no-save --no-restore --slave -e "
  install.packages(c(${list%,}), lib = '$lib', Ncpus = 2L, quiet = TRUE)
  ok <- file.exists(file.path('$lib', c(${list%,}), 'DESCRIPTION'))
  if (!all(ok)) stop('could not install: ', paste(c(${list%,})[!ok], collapse = ', '))"
