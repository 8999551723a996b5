#!/usr/bin/env bash
# A single-node Slurm cluster on localhost, for the scheduler tests.
#   tools/slurm.sh start DIR   writes a configuration under DIR, starts munged,
#                              slurmctld and slurmd, and waits for the node
#   tools/slurm.sh stop DIR    stops the daemons started in DIR, by pid
# The daemons run as the calling user with their state, logs and sockets in
# DIR, so nothing outside it is touched; DIR/env holds the variables that a
# client (sbatch, squeue, batchtools) needs.
set -uo pipefail
action=${1:?start or stop}
dir=${2:?a folder for the cluster}

stop() {
  local pidfile pid
  for name in slurmd slurmctld munged; do
    pidfile="$dir/$name.pid"
    [ -s "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$pidfile"
  done
}

if [ "$action" = stop ]; then
  stop
  exit 0
fi

for tool in munged slurmctld slurmd sbatch squeue scancel; do
  if ! command -v "$tool" >/dev/null; then
    echo "slurm: $tool is not installed" >&2
    exit 1
  fi
done
mkdir -p "$dir"/{munge,state,spool,log}
dir=$(cd "$dir" && pwd)
user=$(id -un)
cpus=$(nproc)
[ "$cpus" -gt 4 ] && cpus=4

# munged wants its key and folders owned by the user it runs as, and
# unreadable by others.
dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
chmod 700 "$dir/munge"
chmod 400 "$dir/munge/munge.key"
munged --force --key-file="$dir/munge/munge.key" \
  --socket="$dir/munge/munge.socket" --pid-file="$dir/munged.pid" \
  --log-file="$dir/log/munged.log" --seed-file="$dir/munge/seed" || {
  echo "slurm: munged did not start" >&2
  exit 1
}

cat >"$dir/slurm.conf" <<CONF
ClusterName=molvane
SlurmctldHost=localhost
SlurmUser=$user
SlurmdUser=$user
SlurmctldPort=16817
SlurmdPort=16818
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
MinJobAge=30
SlurmdTimeout=30
NodeName=localhost CPUs=$cpus State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
printf 'export SLURM_CONF=%q\nexport USER=%q\n' "$dir/slurm.conf" "$user" >"$dir/env"
export SLURM_CONF="$dir/slurm.conf" USER="$user"

slurmctld -i 2>>"$dir/log/slurmctld.err" && slurmd 2>>"$dir/log/slurmd.err" || {
  echo "slurm: the daemons did not start" >&2
  cat "$dir"/log/*.err "$dir"/log/*.log 2>/dev/null | tail -n 20 >&2
  stop
  exit 1
}
for _ in $(seq 100); do
  if sinfo -h -o %T 2>/dev/null | grep -qE '^(idle|mixed|allocated)'; then
    exit 0
  fi
  sleep 0.2
done
echo "slurm: the node did not come up" >&2
sinfo 2>&1 | tail -n 5 >&2
tail -n 20 "$dir/log/slurmctld.log" "$dir/log/slurmd.log" >&2
stop
exit 1
