#!/bin/sh
# avahiRun.sh COMMAND...: an avahi client command (avahi-browse, avahi-publish) against an
# avahi-daemon of its own: a private system bus and a daemon on this namespace's interface
# only, both ended on the way out.
set -eu
# The daemon's pid file and socket live in /run/avahi-daemon: a private mount of it lets runs
# side by side (and the machine's own daemon, if any) stay apart.
if [ "${AVAHI_RUN_PRIVATE:-}" != 1 ]; then
  mkdir -p /run/avahi-daemon
  export AVAHI_RUN_PRIVATE=1
  exec unshare --mount --propagation private -- sh -c 'mount -t tmpfs avahi /run/avahi-daemon && exec "$0" "$@"' "$0" "$@"
fi
dir=$(mktemp -d)
# The bus forks off a session of its own: it is ended by its pid, also when this script is
# stopped by a signal (a publisher runs until it is).
trap 'kill $(cat "$dir/daemon.pid" 2>/dev/null) $(cat "$dir/bus.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$dir"' EXIT
trap 'exit 143' TERM INT HUP
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_type="method_call"/><allow send_destination="*"/>
    <allow receive_sender="*"/><allow send_interface="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid >"$dir/bus.pid"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus"
cat >"$dir/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=far0
enable-dbus=yes
disallow-other-stacks=no
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=no
publish-hinfo=no
publish-workstation=no
publish-domain=no
[reflector]
[rlimits]
CONF
avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$dir/avahi.conf" >"$dir/daemon.log" 2>&1 &
echo $! >"$dir/daemon.pid"
for _ in $(seq 1 100); do
  avahi-browse -at >/dev/null 2>&1 && break
  sleep 0.1
done
rc=0
"$@" || rc=$?
[ $rc = 0 ] || cat "$dir/daemon.log"
exit $rc
