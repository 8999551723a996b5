#!/usr/bin/env bash
# Runs the scheduler tests (tests/testthat/test-cluster.R) on a single-node
# Slurm cluster on localhost, started here and stopped on the way out.
# Arguments: the package's library and the future stack's. Where Slurm is
# not installed or its daemons do not start, this says so and runs nothing.
set -uo pipefail
lib=$1
stack=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/molvane-slurm.XXXXXX")
here=$(cd "$(dirname "$0")" && pwd)
trap '"$here/slurm.sh" stop "$dir"; rm -rf "$dir"' EXIT
if ! "$here/slurm.sh" start "$dir"; then
  echo "SKIPPED: the scheduler tests did not run: a Slurm cluster could not be started here (see above)."
  exit 0
fi
echo "Slurm cluster up in $dir (pids $(cat "$dir"/*.pid | tr '\n' ' '))"
# shellcheck disable=SC1091
. "$dir/env"
MOLVANE_SLURM=$dir R_LIBS=$stack ${RSCRIPT:-Rscript} "$here/run-tests.R" "$lib" cluster
