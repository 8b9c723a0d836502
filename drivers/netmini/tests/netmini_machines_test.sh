#!/usr/bin/env bash
# Two machines, each a system host with btnetmini (and no Bluetooth adapter) in a network
# namespace of its own, their adapters joined by netmini_relay: ping and iperf3 both ways, the
# relay's capture read by tshark (ARP, the probes, IPComp with CPI 4), the MAC address and the
# carrier of the TAP interfaces, the adapter's counters, and who may open it. Needs root,
# /dev/net/tun and ip netns; skipped (exit 77) naming what is missing.
#
#   netmini_machines_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
source=$2
. "$source/tests/e2e/namespace_machines.sh"
need_namespaces ping iperf3 tshark setpriv

work=$(mktemp -d /tmp/zeq-netmini-XXXXXX)
ns_a=zqa$$
ns_b=zqb$$
pids=()
make_namespaces $ns_a $ns_b
ip -n $ns_a tuntap add dev zqcheck mode tap 2> /dev/null || skip "no TAP interface can be made here"
ip -n $ns_a tuntap del dev zqcheck mode tap

fail() {
  echo "FAIL: $*" >&2
  for m in a b; do
    echo "--- syshost $m" >&2
    cat "$work/$m.log" >&2 || true
  done
  exit 1
}

# Machine m in namespace ns with address addr: its system host makes the TAP interface.
start_machine() {
  local m=$1 ns=$2 addr=$3
  ip netns exec "$ns" "$build/bin/syshost" --root "$work/$m" --foreground >> "$work/$m.log" 2>&1 &
  pids+=($!)
  eval "syshost_$m=$!"
  wait_until link "$ns" || fail "machine $m made no interface"
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.zqpan.disable_ipv6=1
  ip -n "$ns" addr add "$addr/24" dev zqpan
}
for m in a b; do
  "$source/scripts/setup-machine" "$work/$m" "$build" --netmini > /dev/null
  echo "pan_interface=zqpan" >> "$work/$m/machine.conf"
done
ip -n $ns_a link set lo up
ip -n $ns_b link set lo up
start_machine a $ns_a 10.77.0.1
start_machine b $ns_b 10.77.0.2

# The MAC address is the adapter's NetworkAddress, distinct per machine.
mac_of() { ip -n "$1" link show zqpan | awk '/link\/ether/ { print $2 }'; }
expected_mac() {
  local tail
  tail=$(printf '%s' "$work/$1" | sha256sum | cut -c1-6)
  echo "02:ad:00:${tail:0:2}:${tail:2:2}:${tail:4:2}"
}
[ "$(mac_of $ns_a)" = "$(expected_mac a)" ] || fail "MAC of a: $(mac_of $ns_a), not $(expected_mac a)"
[ "$(mac_of $ns_b)" = "$(expected_mac b)" ] || fail "MAC of b: $(mac_of $ns_b)"
wait_until no_carrier $ns_a || fail "a has carrier without a relay"
link $ns_a | grep -q 'alias BTNETMINI' || fail "a's interface is not aliased BTNETMINI: $(link $ns_a)"

start_relays() {
  "$build/bin/netmini_relay" --root "$work/a" --listen "$work/pan.sock" --pcap "$work/$1.pcap" &
  pids+=($!)
  relay_a=$!
  "$build/bin/netmini_relay" --root "$work/b" --connect "$work/pan.sock" &
  pids+=($!)
  relay_b=$!
  wait_until has_carrier $ns_a || fail "a has no carrier with its relay"
  wait_until has_carrier $ns_b || fail "b has no carrier with its relay"
}
start_relays link

ip netns exec $ns_a ping -c 3 -W 5 -s 1000 -p a5c3 10.77.0.2 > /dev/null || fail "ping a to b"
ip netns exec $ns_b ping -c 3 -W 5 -s 1000 -p 3c5a 10.77.0.1 > /dev/null || fail "ping b to a"
ip netns exec $ns_b iperf3 -s -1 > /dev/null &
pids+=($!)
wait_until listening $ns_b 5201 || fail "iperf3 server"
ip netns exec $ns_a iperf3 -c 10.77.0.2 -n 10M > "$work/iperf.txt" || fail "iperf3 a to b: $(cat "$work/iperf.txt")"
# The first server ends after its one test: the second takes the port once it has.
wait_until port_free $ns_b 5201 || fail "iperf3 server kept its port"
ip netns exec $ns_b iperf3 -s -1 > /dev/null &
pids+=($!)
wait_until listening $ns_b 5201 || fail "iperf3 server"
ip netns exec $ns_a iperf3 -c 10.77.0.2 -n 10M -R > "$work/iperf.txt" || fail "iperf3 b to a: $(cat "$work/iperf.txt")"

# A second open by root reads the counters; the relay's parked read stays (the pings go on).
"$build/bin/netmini_relay" --root "$work/a" --counters | grep -q '^sent [0-9]* received [0-9]*$' ||
  fail "counters"
ip netns exec $ns_a ping -c 1 -W 5 10.77.0.2 > /dev/null || fail "ping after the counters"
# Nobody else may open the adapter (the machine's folder is open to them, its device is not).
chmod 0755 "$work"
if setpriv --reuid=65534 --regid=65534 --clear-groups "$build/bin/netmini_relay" --root "$work/a" \
     --counters 2> "$work/nobody.txt"; then
  fail "nobody opened the adapter"
fi
grep -q "access denied" "$work/nobody.txt" || fail "nobody: $(cat "$work/nobody.txt")"

# What went over the link: ARP, the probes (empty IPComp packets), compressed IPComp with CPI 4.
count() { tshark -r "$work/link.pcap" -Y "$1" 2> /dev/null | wc -l; }
[ "$(count arp)" -gt 0 ] || fail "no ARP on the link"
[ "$(count 'ip.proto == 108 && ip.len == 24')" -gt 0 ] || fail "no probe on the link"
[ "$(count 'ipcomp.cpi == 4 && ip.len > 24')" -gt 0 ] || fail "no compressed packet on the link"
[ "$(count 'ip.proto == 108 && ipcomp.cpi != 4')" = 0 ] || fail "an IPComp packet with another CPI"

# Without the relays the interfaces lose their carrier and pings fail; back with them.
kill $relay_a $relay_b
wait $relay_a $relay_b 2> /dev/null || true
wait_until no_carrier $ns_a || fail "a keeps its carrier without the relay"
if ip netns exec $ns_a ping -c 1 -W 1 10.77.0.2 > /dev/null 2>&1; then
  fail "a ping went through without the relays"
fi
start_relays again
ip netns exec $ns_a ping -c 2 -W 5 10.77.0.2 > /dev/null || fail "ping after the relays came back"
kill $relay_a $relay_b
wait $relay_a $relay_b 2> /dev/null || true

# Without compression the link carries no IPComp, and the adapter's byte counters are the bytes
# its relay carried.
kill $syshost_a $syshost_b
wait $syshost_a $syshost_b 2> /dev/null || true
for m in a b; do
  "$build/bin/zeqreg" --root "$work/$m" set \
    'HKLM\SYSTEM\CurrentControlSet\Control\Class\{4D36E972-E325-11CE-BFC1-08002BE10318}\0000' \
    Compression REG_DWORD 0 > /dev/null
done
wait_until bash -c "! ip -n $ns_a link show zqpan" || fail "a's interface outlived its system host"
start_machine a $ns_a 10.77.0.1
start_machine b $ns_b 10.77.0.2
"$build/bin/netmini_relay" --root "$work/a" --listen "$work/pan.sock" --pcap "$work/plain.pcap" \
  > "$work/relay_a.txt" &
relay_a=$!
pids+=($relay_a)
"$build/bin/netmini_relay" --root "$work/b" --connect "$work/pan.sock" > /dev/null &
relay_b=$!
pids+=($relay_b)
wait_until has_carrier $ns_a || fail "a has no carrier with its relay"
wait_until has_carrier $ns_b || fail "b has no carrier with its relay"
ip netns exec $ns_a ping -c 3 -W 5 -s 1000 10.77.0.2 > /dev/null || fail "ping a to b without compression"
ip netns exec $ns_b ping -c 3 -W 5 -s 1000 10.77.0.1 > /dev/null || fail "ping b to a without compression"
kill $relay_b
wait $relay_a || fail "relay a: $(cat "$work/relay_a.txt")"
sleep 0.5
relayed=$(sed -n 's/^relayed: from the adapter \([0-9]*\) bytes, to the adapter \([0-9]*\) bytes$/sent \1 received \2/p' "$work/relay_a.txt")
counted=$("$build/bin/netmini_relay" --root "$work/a" --counters)
[ -n "$relayed" ] && [ "$relayed" = "$counted" ] || fail "adapter a counted '$counted', its relay '$relayed'"
plain_count() { tshark -r "$work/plain.pcap" -Y "$1" 2> /dev/null | wc -l; }
[ "$(plain_count icmp)" -gt 0 ] || fail "no ICMP on the plain link"
[ "$(plain_count 'ip.proto == 108')" = 0 ] || fail "IPComp with Compression 0"
echo "ok"
