#!/usr/bin/env bash
# A single-node SLURM on loopback for the tests: munged, slurmctld and
# slurmd as root, every file (configuration, key, socket, state, logs) in one
# folder, so that nothing of the system's own SLURM or munge set-up is read or
# changed. Clients find it through SLURM_CONF=DIR/slurm.conf.
#
#   cluster.sh start DIR   set up and start; ready when the node is idle
#   cluster.sh stop DIR    cancel the jobs, stop the daemons, wait for them
#
# start exits 77 with one line on stderr where this machine cannot run it
# (not root, a program missing): the tests skip with that line. Any other
# failure stops what was started and exits 1 with the daemons' last words.
# Without systemd or cgroups (a container): processes are tracked by their
# parents (proctrack/linuxproc) and tasks are not confined (task/none).
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
dir=$2

cannot() { echo "$1" >&2; exit 77; }

daemons=(munged slurmctld slurmd)

stop() {
  if [ -f "$dir/slurm.conf" ] && command -v scancel >/dev/null; then
    SLURM_CONF="$dir/slurm.conf" timeout 10 scancel --full --quiet --user="$(id -un)" 2>/dev/null || true
  fi
  # slurmd first (it ends the jobs' steps), munged last (the others need it to the end).
  for name in slurmd slurmctld munged; do
    pidfile="$dir/$name.pid"
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
  done
}

last_words() {
  for log in "$dir"/log/*.log; do
    [ -f "$log" ] || continue
    echo "--- $log" >&2
    tail -n 15 "$log" >&2
  done
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start() {
  [ "$(id -u)" -eq 0 ] || cannot "SLURM's daemons run as root here, and this is user $(id -un)"
  for program in munged slurmctld slurmd sbatch squeue scancel sinfo python3; do
    command -v "$program" >/dev/null || cannot "no $program on PATH (Debian: apt-get install slurm-wlm munge)"
  done
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  chmod 0700 "$dir"
  mkdir -p "$dir/log" "$dir/state" "$dir/spool" "$dir/munge"
  chmod 0700 "$dir/munge"

  # munge: a key of its own, a socket of its own.
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 0400 "$dir/munge/munge.key"
  socket="$dir/munge/munge.socket"
  munged --force --key-file="$dir/munge/munge.key" --socket="$socket" --pid-file="$dir/munged.pid" \
    --log-file="$dir/log/munged.log" --seed-file="$dir/munge/munged.seed" \
    || { last_words; stop; echo "munged did not start" >&2; exit 1; }

  cpus=$(nproc)
  [ "$cpus" -le 4 ] || cpus=4
  cat >"$dir/slurm.conf" <<CONF
ClusterName=utilitytest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmdParameters=config_overrides
MinJobAge=300
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=4096 State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF="$dir/slurm.conf"
  slurmctld -f "$SLURM_CONF" -i || { last_words; stop; echo "slurmctld did not start" >&2; exit 1; }
  slurmd -f "$SLURM_CONF" -N localhost || { last_words; stop; echo "slurmd did not start" >&2; exit 1; }
  for _ in $(seq 300); do
    state=$(sinfo --noheader --nodes=localhost --format=%T 2>/dev/null || true)
    if [ "$state" = idle ]; then
      echo "SLURM_CONF=$SLURM_CONF"
      return 0
    fi
    sleep 0.1
  done
  last_words
  stop
  echo "the node did not become idle within 30 s (sinfo: ${state:-nothing})" >&2
  exit 1
}

case $action in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
