#!/usr/bin/env bash
# Runs the tests of who can join a run (tests/testthat/test-daemons.R) on
# the current future stack, with an SSH server on localhost started here
# (tools/sshd.sh) for the daemons reached over SSH, and stopped on the way
# out. Arguments: the package's library and the future stack's. Where the
# server cannot start, this says so and the SSH tests are skipped; the
# others still run.
set -uo pipefail
lib=$1
stack=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/molvane-sshd.XXXXXX")
here=$(cd "$(dirname "$0")" && pwd)
trap '"$here/sshd.sh" stop "$dir"; rm -rf "$dir"' EXIT
ssh_config=
if "$here/sshd.sh" start "$dir"; then
  ssh_config=$dir/config
else
  echo "SKIPPED: the tests of daemons over SSH will not run: an SSH server could not be started here (see above)."
fi
MOLVANE_SSH=$ssh_config R_LIBS=$(cd "$stack" && pwd) ${RSCRIPT:-Rscript} "$here/run-tests.R" "$lib" daemons
