#!/usr/bin/env bash
# Makes sure the R packages given as arguments are installed, each as
# `name` or `name>=version`. As root on Debian they come from Debian's
# r-cran-* packages, and from R's configured repositories where Debian has
# none or too old a one; otherwise the script says what to install and fails.
set -euo pipefail
R=${R:-R}

# The arguments not yet met, one per line.
unmet() {
  for wanted in "$@"; do
    pkg=${wanted%%>=*}
    ver=0
    [ "$wanted" != "$pkg" ] && ver=${wanted#*>=}
    if ! "$R" --vanilla --slave -e "quit(status = !(requireNamespace('$pkg', quietly = TRUE) &&
        utils::packageVersion('$pkg') >= '$ver'))" >/dev/null 2>&1; then
      echo "$wanted"
    fi
  done
}

mapfile -t missing < <(unmet "$@")
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  debs=()
  for wanted in "${missing[@]}"; do debs+=("r-cran-$(echo "${wanted%%>=*}" | tr 'A-Z' 'a-z')"); done
  echo "Installing ${debs[*]} from Debian"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  # One at a time, so that a package Debian lacks does not hold back the rest.
  for deb in "${debs[@]}"; do apt-get install -y -qq "$deb" >/dev/null 2>&1 || true; done
  mapfile -t missing < <(unmet "${missing[@]}")
  [ ${#missing[@]} -eq 0 ] && exit 0
  echo "Debian could not provide ${missing[*]}; trying R's configured repositories"
  list=""
  for wanted in "${missing[@]}"; do list+="'${wanted%%>=*}',"; done
  # Not --vanilla: the site profile is where R's repositories are set.
  "$R" --no-save --no-restore --slave -e "install.packages(c(${list%,}))" || true
  mapfile -t missing < <(unmet "${missing[@]}")
  [ ${#missing[@]} -eq 0 ] && exit 0
  echo "could not install: ${missing[*]}" >&2
  exit 1
fi

names=()
for wanted in "${missing[@]}"; do names+=("${wanted%%>=*}"); done
echo "Missing R packages (or too old): ${missing[*]}" >&2
echo "Install them with: install.packages(c($(printf "\"%s\", " "${names[@]}" | sed 's/, $//')))" >&2
echo "or, on Debian, as root: apt-get install $(for p in "${names[@]}"; do printf 'r-cran-%s ' "$(echo "$p" | tr 'A-Z' 'a-z')"; done)" >&2
exit 1
