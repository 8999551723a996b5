#!/usr/bin/env bash
# An SSH server on localhost, for the tests of daemons reached over SSH.
#   tools/sshd.sh start DIR   makes host and client keys under DIR, starts
#                             sshd on a free port of 127.0.0.1 for the
#                             calling user's key only, and writes DIR/config,
#                             an ssh client configuration whose host
#                             "molvane-ssh" is that server, its host key known
#   tools/sshd.sh stop DIR    stops it, by pid
# Nothing outside DIR is touched but /run/sshd, which sshd needs for its
# privilege separation.
set -uo pipefail
action=${1:?start or stop}
dir=${2:?a folder for the server}

if [ "$action" = stop ]; then
  if [ -s "$dir/sshd.pid" ]; then
    kill "$(cat "$dir/sshd.pid")" 2>/dev/null || true
    rm -f "$dir/sshd.pid"
  fi
  exit 0
fi

sshd=$(command -v sshd || echo /usr/sbin/sshd)
if [ ! -x "$sshd" ] || ! command -v ssh >/dev/null; then
  echo "sshd: the OpenSSH server or client is not installed" >&2
  exit 1
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
chmod 700 "$dir"
mkdir -p /run/sshd 2>/dev/null || true
ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key" || exit 1
ssh-keygen -q -t ed25519 -N '' -f "$dir/id" || exit 1
cp "$dir/id.pub" "$dir/authorized_keys"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
  echo $((20000 + RANDOM % 20000)))
cat >"$dir/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowStreamLocalForwarding yes
StrictModes no
UsePAM no
CONF
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$dir/host_key.pub")" >"$dir/known_hosts"
cat >"$dir/config" <<CONF
Host molvane-ssh
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $dir/id
  IdentitiesOnly yes
  UserKnownHostsFile $dir/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
CONF
"$sshd" -f "$dir/sshd_config" -E "$dir/sshd.log" || {
  echo "sshd: the server did not start" >&2
  cat "$dir/sshd.log" >&2
  exit 1
}
for _ in $(seq 50); do
  ssh -F "$dir/config" molvane-ssh true 2>/dev/null && exit 0
  sleep 0.2
done
echo "sshd: no login through the server" >&2
cat "$dir/sshd.log" >&2
exit 1
