#!/usr/bin/env bash
# Two machines on the simulated radio, each with the stack service ("ZEQ BT Connection Service",
# which holds the management connection) beside the PAN application (setup-machine --service
# --pan), in a network and UTS namespace of its own. A's client asks A's service for a PAN-G
# connection to B for the PAN application ("PAN Client"), as the main client's connection menu
# does: the stack asks A's PAN application to connect, B's client accepts the incoming connection,
# both interfaces get their carrier, a ping crosses, A's status block names B, and the client's
# disconnect ends the connection (A loses its carrier). Needs root, /dev/net/tun and ip netns;
# skipped (exit 77) naming what is missing.
#
#   pan_service_machines_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
source=$2
. "$source/tests/e2e/namespace_machines.sh"
need_namespaces ping unshare

work=$(mktemp -d /tmp/zeq-pansvc-XXXXXX)
ns_a=zsa$$
ns_b=zsb$$
pids=()
make_namespaces $ns_a $ns_b

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.txt "$work"/*.log; do
    [ -e "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

"$build/bin/vradio" --socket "$work/vradio.sock" > "$work/vradio.log" 2>&1 &
pids+=($!)
wait_until test -S "$work/vradio.sock" || fail "vradio does not listen"

addr_b=00:1b:dc:00:00:5b
# Machine m in namespace ns with the adapter address addr and the IPv4 address ip; its host name
# is pan and the machine's letter.
start_machine() {
  local m=$1 ns=$2 addr=$3 ip=$4
  mkdir -p "$work/$m"
  echo "pan_interface=zqpan" > "$work/$m/machine.conf"
  "$source/scripts/setup-machine" "$work/$m" "$build" --service --pan --btsnoop > /dev/null
  ip -n "$ns" link set lo up
  boot_machine "$ns" "pan$m" "$work/$m" "sim:$work/vradio.sock,addr=$addr"
  address_interface "$ns" "$ip"
}
start_machine a $ns_a 00:1b:dc:00:00:5a 10.79.0.1
start_machine b $ns_b $addr_b 10.79.0.2
runs() { "$build/bin/zeqsvc" --root "$work/$1" query "$2" | grep -q ": running"; }
for m in a b; do
  for service in "ZEQ BT Connection Service" "PAN Service"; do
    wait_until runs $m "$service" || fail "$m's $service does not run"
  done
done

# B's client stores its settings (scans on, incoming connections asked of the client), then
# answers its service's questions: the PIN, and yes to A's connection.
echo 4711 > "$work/pin.txt"
client() { "$build/bin/zeqpipetest" --root "$work/$1" --end client --timeout 60 "${@:2}"; }
client b config "Machine B" > "$work/b-config.txt" 2>&1 || fail "B's settings"
"$build/bin/zeqpipetest" --root "$work/b" --end client --timeout 600 --pin-file "$work/pin.txt" --incoming accept \
  serve > "$work/b-client.txt" 2>&1 &
pids+=($!)
wait_until grep -q '^ID_DEVICE_ARRIVED_IND' "$work/b-client.txt" || fail "B's client did not reach its service"

# A's client has A's service connect B's PAN-G for A's PAN application. B's application may
# listen a moment after its service reports running: the connection is asked again a few times.
connected() { client a --pin-file "$work/pin.txt" connect $addr_b 9 "PAN Client" > "$work/a-connect.txt" 2>&1; }
for try in 1 2 3 4 5; do
  connected && break
  [ "$try" -lt 5 ] || fail "A's client could not connect B's PAN"
  sleep 1
done
handle=$(sed -n 's/^connection \([0-9]*\)$/\1/p' "$work/a-connect.txt")
wait_until has_carrier $ns_a || fail "A has no carrier with the PAN connection"
wait_until has_carrier $ns_b || fail "B has no carrier with the PAN connection"
grep -q "accepted the incoming connection of 00:1B:DC:00:00:5A to profile 9" "$work/b-client.txt" ||
  fail "B's client was not asked for A's connection"
ip netns exec $ns_a ping -c 3 -W 10 10.79.0.2 > "$work/ping.txt" || fail "ping A to B"
status_names_b() {
  "$build/bin/panrequest" --root "$work/a" status > "$work/status-a.txt" 2>&1 &&
    grep -q "^peer 1 00:1B:DC:00:00:5B 10.79.0.2/.* panb$" "$work/status-a.txt"
}
wait_until status_names_b || fail "A's status block does not name B"

client a disconnect "$handle" > "$work/a-disconnect.txt" 2>&1 || fail "A's client could not end the connection"
wait_until no_carrier $ns_a || fail "A keeps its carrier after its client ended the connection"
echo "PAN through the stack service: A's client connected B's PAN for A's PAN application, ping, status, disconnect"
