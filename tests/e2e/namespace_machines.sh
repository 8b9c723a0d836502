# Shell helpers of the tests that run machines in network namespaces of their own (sourced).
#   skip REASON                exits 77, naming what is missing
#   need_namespaces TOOL...    skips without root, /dev/net/tun, ip or one of the tools
#   wait_until COMMAND...      polls every 0.1 s for up to 30 s; its output is dropped
#   listening NS PORT / port_free NS PORT     whether a TCP socket listens at PORT in NS (ss
#                              itself succeeds whether or not one matches)
#   link NS / has_carrier NS / no_carrier NS    the machine's TAP interface zqpan in NS
#   boot_machine NS HOST ROOT ADAPTER   the system host of machine ROOT on ADAPTER in NS, under
#                              the host name HOST (a UTS namespace of its own), logging to
#                              ROOT.log, its pid added to pids; the test's fail when it makes no
#                              interface zqpan
#   address_interface NS ADDRESS        zqpan in NS takes ADDRESS/24 (IPv6 off) and is set up
#   make_namespaces NS...      makes the namespaces (skips when the first cannot be made), and
#                              end_machines with them at the exit
#   end_machines NS...         ends the processes in pids, removes the namespaces and $work

skip() {
  echo "skipped: $1"
  exit 77
}

need_namespaces() {
  [ "$(id -u)" = 0 ] || skip "needs root (network namespaces and TAP interfaces)"
  [ -c /dev/net/tun ] || skip "/dev/net/tun is missing"
  command -v ip > /dev/null || skip "ip (iproute2) is missing"
  local tool
  for tool in "$@"; do
    command -v "$tool" > /dev/null || skip "$tool is missing"
  done
}

wait_until() {
  for _ in $(seq 1 300); do
    if "$@" > /dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

listening() { ip netns exec "$1" ss -ltnH "sport = :$2" | grep -q .; }
port_free() { ! listening "$1" "$2"; }

link() { ip -n "$1" link show zqpan; }
has_carrier() { ! link "$1" | grep -q NO-CARRIER; }
no_carrier() { link "$1" | grep -q NO-CARRIER; }

boot_machine() {
  local ns=$1 host=$2 root=$3 adapter=$4
  ip netns exec "$ns" unshare --uts sh -c "hostname $host && exec '$build/bin/syshost' --root '$root' \
    --foreground --adapter '$adapter'" >> "$root.log" 2>&1 &
  pids+=($!)
  wait_until link "$ns" || fail "machine $root made no interface"
}

address_interface() {
  ip netns exec "$1" sysctl -qw net.ipv6.conf.zqpan.disable_ipv6=1
  ip -n "$1" addr add "$2/24" dev zqpan
  ip -n "$1" link set zqpan up
}

make_namespaces() {
  local ns
  # shellcheck disable=SC2064  # the names as they are now
  trap "end_machines $*" EXIT
  ip netns add "$1" || skip "ip netns add does not work here"
  for ns in "${@:2}"; do
    ip netns add "$ns"
  done
}

end_machines() {
  local pid ns
  for pid in "${pids[@]+"${pids[@]}"}"; do
    kill "$pid" 2> /dev/null || true
  done
  wait 2> /dev/null || true
  for ns in "$@"; do
    ip netns del "$ns" 2> /dev/null || true
  done
  rm -rf "$work"
}
