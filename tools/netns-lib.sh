# Network namespaces and veth pairs, shared by tools/netns-run --pair (a test's two sides) and
# tools/printer-net (./run printer's card on a network of its own). Sourced by bash scripts.
#
# zvk_ns_hold             starts a process that holds a new network namespace (loopback up)
#                         and sets ZVK_NS_PID to it; the namespace lives as long as that
#                         process and whatever runs in it. 1 when no namespace can be made.
# zvk_ns_exec PID CMD...  runs CMD in the network namespace of PID.
# zvk_veth_make HERE THERE PID
#                         makes a veth pair: HERE stays in this namespace, THERE goes to the
#                         namespace of PID; both ends up, no address. 1 on failure.
# zvk_ns_id PID           the identity of PID's network namespace ("net:[inode]").

zvk_ns_hold() {
  local own pid
  own=$(readlink /proc/self/ns/net)
  # A session of its own: a Ctrl-C on the terminal does not reach it; the owner ends it.
  setsid unshare --net -- sleep 1000000 </dev/null >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    if ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    if [ "$(readlink /proc/"$pid"/ns/net 2>/dev/null || true)" != "$own" ] &&
      [ "$(cat /proc/"$pid"/comm 2>/dev/null || true)" = sleep ]; then
      zvk_ns_exec "$pid" ip link set lo up || { kill "$pid" 2>/dev/null; return 1; }
      ZVK_NS_PID=$pid
      return 0
    fi
    sleep 0.01
  done
  kill "$pid" 2>/dev/null
  return 1
}

zvk_ns_exec() {
  local pid=$1
  shift
  nsenter --net=/proc/"$pid"/ns/net -- "$@"
}

zvk_veth_make() {
  local here=$1 there=$2 pid=$3
  ip link add "$here" type veth peer name "$there" netns "$pid" || return 1
  ip link set "$here" up && zvk_ns_exec "$pid" ip link set "$there" up || {
    ip link del "$here" 2>/dev/null
    return 1
  }
}

zvk_ns_id() {
  readlink /proc/"$1"/ns/net 2>/dev/null || true
}
