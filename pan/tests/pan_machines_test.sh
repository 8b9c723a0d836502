#!/usr/bin/env bash
# Two machines on the simulated radio, each a system host with the stack, the PAN adapter and the
# PAN application (setup-machine --pan, the service "PAN Service") in a network and UTS namespace
# of its own. A's test application asks its stack for a PAN-G connection to B for the PAN
# application (profile-connect --for "PAN Client"): the TAP interfaces get their carrier, ping
# and a TCP stream cross in both directions, iperf3 measures the link, a third machine C joins B's
# group network and A reaches and learns it through B (and B forgets C when C's service stops),
# the status block of A names B, B (which forwards to
# a network of its own) becomes A's way to the internet with B's DNS servers and A's own route and
# servers come back, a suspend and resume leave A's application running, A's and B's applications
# register again after the radio went and came back and A connects anew, `netagent -stop` ends
# B's service, and the btsnoop captures read clean in tshark with BNEP and the marked ICMP
# packets of the peer protocol. Each namespace has its own resolver file (/etc/netns/NS). Needs
# root, /dev/net/tun and ip netns; skipped (exit 77) naming what is missing.
# On btvirt (RADIO btvirt: each machine a controller of one btvirt server, its maker accepted by the
# driver's ManufacturerId parameter) A and B connect, ping each other and carry 1 MB.
#
#   pan_machines_test.sh BUILD_DIR SOURCE_DIR [vradio|btvirt]
set -euo pipefail

build=$1
source=$2
radio=${3:-vradio}
. "$source/tests/e2e/namespace_machines.sh"
need_namespaces ping tshark socat sha256sum unshare iperf3

work=$(mktemp -d /tmp/zeq-pan-XXXXXX)
ns_a=zpa$$
ns_b=zpb$$
ns_c=zpc$$
pids=()
alive() {
  for pid in "${pids[@]+"${pids[@]}"}"; do
    kill -0 "$pid" 2> /dev/null && return 0
  done
  return 1
}
cleanup() {
  for pid in "${pids[@]+"${pids[@]}"}"; do
    kill "$pid" 2> /dev/null || true
  done
  # A system host that has not stopped within 15 s of its signal is ended.
  for _ in $(seq 1 150); do
    alive || break
    sleep 0.1
  done
  for pid in "${pids[@]+"${pids[@]}"}"; do
    kill -KILL "$pid" 2> /dev/null || true
  done
  wait 2> /dev/null || true
  ip netns del $ns_a 2> /dev/null || true
  ip netns del $ns_b 2> /dev/null || true
  ip netns del $ns_c 2> /dev/null || true
  rm -rf "$work" "/etc/netns/$ns_a" "/etc/netns/$ns_b" "/etc/netns/$ns_c"
}
trap cleanup EXIT
ip netns add $ns_a || skip "ip netns add does not work here"
ip netns add $ns_b
ip netns add $ns_c

# btvirt (a third-party program) that ended by itself during the test is named, with its status:
# a test that failed with it failed for btvirt's own fault.
btvirt_pid=
btvirt_ended() {
  [ -n "$btvirt_pid" ] || return 0
  if kill -0 "$btvirt_pid" 2> /dev/null && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$btvirt_pid/stat" 2> /dev/null; then
    return 0
  fi
  local status=0
  wait "$btvirt_pid" 2> /dev/null || status=$?
  echo "FAIL: btvirt ended by itself during the test (status $status, above 128 the number of the signal that killed it plus 128): a fault of btvirt, the third-party controller emulator" >&2
}

# As wait_until, for steps whose time grows with the machine's load: up to 120 s.
wait_long() {
  for _ in $(seq 1 1200); do
    "$@" > /dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

fail() {
  echo "FAIL: $*" >&2
  btvirt_ended
  for f in "$work"/*.log "$work"/*.txt "$work"/*/log/netagent-*.log; do
    [ -e "$f" ] && { echo "--- $f" >&2; tail -n 60 "$f" >&2; }
  done
  exit 1
}

if [ "$radio" = btvirt ]; then
  # btvirt's server sockets have fixed names under /tmp: it runs with a /tmp of its own, and with
  # the build's shims for it where the build has them (platform/usb/tests/btvirt_shims.cpp). That
  # /tmp hides a build folder under /tmp, so the library is preloaded through a descriptor kept
  # open across the mount.
  shims=
  if [ -r "$build/lib/libbtvirt_shims.so" ]; then
    exec 9< "$build/lib/libbtvirt_shims.so"
    shims=/proc/self/fd/9
  fi
  LD_PRELOAD=$shims unshare -rm sh -c "mount -t tmpfs tmpfs /tmp && exec btvirt -s" > "$work/btvirt.log" 2>&1 &
  btvirt_pid=$!
  pids+=($btvirt_pid)
  btvirt_socket=/proc/$btvirt_pid/root/tmp/bt-server-bredr
  wait_until test -S "$btvirt_socket" || skip "btvirt could not run in a user and mount namespace of its own"
else
  start_vradio() {
    "$build/bin/vradio" --socket "$work/vradio.sock" >> "$work/vradio.log" 2>&1 &
    vradio_pid=$!
    pids+=($vradio_pid)
    wait_until test -S "$work/vradio.sock" || fail "vradio does not listen"
  }
  start_vradio
fi

addr_a=00:1b:dc:00:00:0a
addr_b=00:1b:dc:00:00:0b
addr_c=00:1b:dc:00:00:0c
# Machine m in namespace ns with the adapter address addr and the IPv4 address ip; its host
# name is the machine's letter.
# Its uplink (a veth pair, the far end standing for a router) carries the default route via
# uplink.1 of the network uplink.0/24, and nameserver is its resolver's only server.
start_machine() {
  local m=$1 ns=$2 addr=$3 ip=$4 uplink=$5 nameserver=$6
  local adapter="sim:$work/vradio.sock,addr=$addr" parameters=()
  if [ "$radio" = btvirt ]; then
    adapter="h4:$btvirt_socket"
    parameters=(--parameter ManufacturerId=0x05F1)
  fi
  "$source/scripts/setup-machine" "$work/$m" "$build" --pan --btsnoop "${parameters[@]}" > /dev/null
  echo "pan_interface=zqpan" >> "$work/$m/machine.conf"
  # The PAN application traces its link's recovery on its "Info" channel.
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zeq\\PAN\\CurrentVersion\\Debug\\netagent]\n"Info"=dword:00000001\n' |
    "$build/bin/zeqreg" --root "$work/$m" import -
  mkdir -p "/etc/netns/$ns"
  printf 'search pan.test\nnameserver %s\n' "$nameserver" > "/etc/netns/$ns/resolv.conf"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add up0 type veth peer name up0p
  ip -n "$ns" link set up0p up
  ip -n "$ns" addr add "${uplink%.0}.2/24" dev up0
  ip -n "$ns" link set up0 up
  ip -n "$ns" route add default via "${uplink%.0}.1" dev up0
  boot_machine "$ns" "pan$m" "$work/$m" "$adapter"
  address_interface "$ns" "$ip"
}
start_machine a $ns_a $addr_a 10.78.0.1 10.98.0.0 192.0.2.53
start_machine b $ns_b $addr_b 10.78.0.2 10.99.0.0 198.51.100.1
[ "$radio" = btvirt ] || start_machine c $ns_c $addr_c 10.78.0.3 10.97.0.0 203.0.113.53
ip netns exec $ns_b sysctl -qw net.ipv4.ip_forward=1

# The service runs and the adapters wait without carrier until a PAN connection exists.
service_runs() { "$build/bin/zeqsvc" --root "$work/$1" query "PAN Service" | grep -q ": running"; }
wait_until service_runs a || fail "A's PAN Service does not run: $("$build/bin/zeqsvc" --root "$work/a" query "PAN Service")"
wait_until service_runs b || fail "B's PAN Service does not run"
[ "$radio" = btvirt ] || wait_until service_runs c || fail "C's PAN Service does not run"
if [ "$radio" = btvirt ]; then
  # btvirt gives its controllers their addresses: B's as its stack reports it.
  addr_b=$("$build/bin/xplinfo" --root "$work/b" --wait 20 | sed -n 's/.*Bluetooth address \([0-9A-F:]*\).*/\1/p')
  [ -n "$addr_b" ] || fail "B's address on btvirt is unknown"
fi
wait_until no_carrier $ns_a || fail "A has carrier before any PAN connection"

# B's stack answers pages (its management connection sets page scan, held while descriptor 7
# stays open), then A asks for PAN-G. Both management connections answer pairing with the same PIN.
echo 4711 > "$work/pin.txt"
b_scans() {
  rm -f "$work/b-hold"
  mkfifo "$work/b-hold"
  "$build/bin/zeqmsgtest" --root "$work/b" --manage --scan 1,1 --pin-file "$work/pin.txt" --hold 600 manage \
    < "$work/b-hold" > "$work/b-manage.txt" 2>&1 &
  pids+=($!)
  exec 7> "$work/b-hold"
  wait_until grep -q "holding" "$work/b-manage.txt" || fail "B's scan: $(cat "$work/b-manage.txt")"
}
b_scans
# Machine m asks for PAN-G to B, holding the connection while its descriptor (8 for A, 9 for C)
# stays open; no other process may hold it (each connection ends when its own writer closes). The
# PAN application's listen may come a moment after the service reports running.
connect_to_b() {
  local m=$1 fd=$2
  rm -f "$work/$m-hold"
  mkfifo "$work/$m-hold"
  try_connect() {
    "$build/bin/zeqmsgtest" --root "$work/$m" --pin-file "$work/pin.txt" --hold 600 \
      profile-connect 9 $addr_b --for "PAN Client" \
      < "$work/$m-hold" > "$work/$m-connect.txt" 2>&1 8>&- 9>&- &
    connect_pid=$!
    eval "exec $fd> '$work/$m-hold'"
    wait_until grep -q "holding\|refused\|ended before it was up" "$work/$m-connect.txt"
    cat "$work/$m-connect.txt" >> "$work/$m-connect-tries.txt"
    grep -q holding "$work/$m-connect.txt"
  }
  for _ in 1 2 3 4 5; do
    try_connect && break
    eval "exec $fd>&-"
    wait $connect_pid 2> /dev/null || true
    sleep 1
  done
  pids+=($connect_pid)
  grep -q holding "$work/$m-connect.txt" || fail "$m's profile connect: $(cat "$work/$m-connect.txt")"
}
connect_to_b a 8
wait_until has_carrier $ns_a || fail "A has no carrier with the PAN connection"
wait_until has_carrier $ns_b || fail "B has no carrier with the PAN connection"
# The connection started each adapter, which took its MAC address from its Bluetooth address
# (setup-machine gave it another one).
mac_of() { link "$1" | sed -n 's|.*link/ether \([0-9a-f:]*\).*|\1|p'; }
[ "$(mac_of $ns_b)" = "${addr_b,,}" ] || fail "B's adapter has the MAC $(mac_of $ns_b), not its address $addr_b"
[ "$radio" = btvirt ] || [ "$(mac_of $ns_a)" = "$addr_a" ] || fail "A's adapter has the MAC $(mac_of $ns_a)"

ip netns exec $ns_a ping -c 3 -W 10 10.78.0.2 > "$work/ping-ab.txt" || fail "ping A to B"
ip netns exec $ns_b ping -c 3 -W 10 -s 1400 10.78.0.1 > "$work/ping-ba.txt" || fail "ping B to A"

# 1 MB through a TCP stream from A to B, the same bytes at B.
head -c 1000000 /dev/urandom > "$work/sent.bin"
ip netns exec $ns_b socat -u TCP-LISTEN:7777,reuseaddr OPEN:"$work/got.bin",creat,trunc &
pids+=($!)
wait_until listening $ns_b 7777 || fail "socat does not listen at B"
ip netns exec $ns_a timeout 300 socat -u OPEN:"$work/sent.bin" TCP:10.78.0.2:7777 || fail "the stream A to B"
got_all() { [ "$(stat -c %s "$work/got.bin" 2> /dev/null)" = 1000000 ]; }
wait_long got_all || fail "B got $(stat -c %s "$work/got.bin") bytes"
[ "$(sha256sum < "$work/sent.bin")" = "$(sha256sum < "$work/got.bin")" ] || fail "the stream's bytes differ"
if [ "$radio" = btvirt ]; then
  echo "PAN between two machines on btvirt: ping and 1 MB by TCP as expected"
  exit 0
fi

# iperf3 measures A to B for its usual ten seconds and B receives data: what the link carries in
# that time depends on the machine's load, so no amount is expected (the stream above proved the
# bytes whole). The bound only ends an iperf3 that never finishes.
ip netns exec $ns_b iperf3 -s -1 > "$work/iperf-b.txt" 2>&1 &
pids+=($!)
wait_until listening $ns_b 5201 || fail "iperf3 does not listen at B"
ip netns exec $ns_a timeout 180 iperf3 -c 10.78.0.2 -t 10 > "$work/iperf-a.txt" 2>&1 || fail "iperf3 A to B: $(cat "$work/iperf-a.txt")"
grep -Eq " [1-9][0-9.]* [KMG]?Bytes .* receiver$" "$work/iperf-a.txt" || fail "B received nothing from iperf3: $(cat "$work/iperf-a.txt")"

# C joins B's group network too: A reaches C through B's switch, and A learns C from B's table
# once it asks the peers ('A').
connect_to_b c 9
wait_until has_carrier $ns_c || fail "C has no carrier with its PAN connection"
ip netns exec $ns_a ping -c 3 -W 10 10.78.0.3 > "$work/ping-ac.txt" || fail "ping A to C through B"
a_learned_c() {
  "$build/bin/panrequest" --root "$work/a" ask > /dev/null 2>&1
  "$build/bin/panrequest" --root "$work/a" status > "$work/status-a.txt" 2>&1 &&
    grep -q "^peer 1 00:1B:DC:00:00:0C 10.78.0.3/.* panc$" "$work/status-a.txt"
}
wait_until a_learned_c || fail "A does not know C: $(cat "$work/status-a.txt")"

# A's status block names B: its address, MAC and host name, learned from B's address probe.
status_names_b() {
  "$build/bin/panrequest" --root "$work/a" status > "$work/status-a.txt" 2>&1 &&
    grep -q "^peer 1 00:1B:DC:00:00:0B 10.78.0.2/.* panb$" "$work/status-a.txt"
}
wait_until status_names_b || fail "A's status block: $(cat "$work/status-a.txt")"

# B forwards and has a default route beside its PAN adapter: its next status refresh tells its
# peers it routes, with its DNS server. A takes B as its gateway ('B'), then goes back ('C').
b_routes() {
  "$build/bin/panrequest" --root "$work/b" status > /dev/null 2>&1 || return 1
  "$build/bin/panrequest" --root "$work/a" status > "$work/status-a.txt" 2>&1 &&
    grep -q "^peer 1 00:1B:DC:00:00:0B 10.78.0.2/.* dns 198.51.100.1,0.0.0.0 routing 1 .* panb$" "$work/status-a.txt"
}
wait_until b_routes || fail "A does not see B route: $(cat "$work/status-a.txt")"
"$build/bin/panrequest" --root "$work/a" internet 10.78.0.2 0.0.0.0 0.0.0.0 > "$work/internet.txt" 2>&1 ||
  fail "the internet request: $(cat "$work/internet.txt")"
grep -q "reply 'B'" "$work/internet.txt" || fail "A refused B as its gateway: $(cat "$work/internet.txt")"
# Every default route of A's goes via the given gateway and device.
only_default_via() {
  routes=$(ip -n $ns_a -4 route show default)
  [ -n "$routes" ] && [ "$routes" = "$(grep "^default via $1 dev $2 " <<< "$routes")" ]
}
only_default_via 10.78.0.2 zqpan || fail "A's default routes through B: $routes"
grep -qx "nameserver 198.51.100.1" "/etc/netns/$ns_a/resolv.conf" || fail "A's resolver: $(cat "/etc/netns/$ns_a/resolv.conf")"
"$build/bin/panrequest" --root "$work/a" internet 10.99.0.1 0.0.0.0 0.0.0.0 > "$work/internet.txt" 2>&1
grep -q "reply '?'" "$work/internet.txt" || fail "A took a gateway that is no peer: $(cat "$work/internet.txt")"
"$build/bin/panrequest" --root "$work/a" restore > "$work/restore.txt" 2>&1 || fail "the restore request"
only_default_via 10.98.0.1 up0 || fail "A's own default route back: $routes"
[ "$(cat "/etc/netns/$ns_a/resolv.conf")" = "$(printf 'search pan.test\nnameserver 192.0.2.53')" ] ||
  fail "A's resolver back: $(cat "/etc/netns/$ns_a/resolv.conf")"

# The captures read clean: BNEP carries the frames, the peer protocol's marked echo packets are
# among them with good checksums.
for m in a b; do
  cap=$work/$m/log/hci.btsnoop
  tshark -r "$cap" -Y "_ws.malformed" 2> /dev/null | grep -q . && fail "$m's capture has malformed frames"
  [ "$(tshark -r "$cap" -Y btbnep 2> /dev/null | wc -l)" -gt 0 ] || fail "no BNEP in $m's capture"
  marked=$(tshark -r "$cap" -o ip.check_checksum:TRUE -Y 'icmp && frame contains "ZEQ PAN SPECIAL STRING"' \
    -T fields -e ip.checksum.status -e icmp.checksum.status 2> /dev/null | sort -u)
  [ "$marked" = "$(printf '1\t1')" ] || fail "the marked ICMP packets in $m's capture: '$marked'"
done

# A's profile connection closes: the PAN connection ends and A's adapter loses its carrier.
exec 8>&-
wait_until no_carrier $ns_a || fail "A keeps its carrier after the connection ended"

# C's service stops: its connection ends and B's table loses C.
"$build/bin/zeqsvc" --root "$work/c" stop "PAN Service" > "$work/stop-c.txt" 2>&1 || fail "stopping C's service: $(cat "$work/stop-c.txt")"
b_lost_c() {
  "$build/bin/panrequest" --root "$work/b" status > "$work/status-b.txt" 2>&1 &&
    ! grep -q "00:1B:DC:00:00:0C" "$work/status-b.txt"
}
wait_until b_lost_c || fail "B keeps C: $(cat "$work/status-b.txt")"
exec 9>&-

# A suspend and resume of A's machine: its PAN application lets its connections go, waits, and
# runs on answering requests.
"$build/bin/zeqpower" --root "$work/a" suspend > "$work/power.txt" 2>&1 || fail "A's suspend: $(cat "$work/power.txt")"
"$build/bin/zeqpower" --root "$work/a" resume >> "$work/power.txt" 2>&1 || fail "A's resume: $(cat "$work/power.txt")"
service_runs a || fail "A's PAN Service ended with the suspend"
"$build/bin/panrequest" --root "$work/a" status > /dev/null 2>&1 || fail "A's PAN application does not answer after the resume"

# The radio goes and comes back. Each host brings its adapter back (its link is tried again every
# few seconds); each PAN application, its stack link lost, registers again on its retry timer
# (every 10 s) and listens again; then a new connection from A to B carries a ping. B's stack
# started anew too, so its page scan is set again. Registering again is told by a new trace line
# (the suspend above wrote one already); the bound is generous for a loaded machine.
registered_again() { grep -c "CAPI_CHECK_TIMER: init_driver_comm returns 1" "$work/$1/log/netagent-info.log" 2> /dev/null; }
more_than() { [ "$("${@:2}")" -gt "$1" ]; }
before_a=$(registered_again a || true)
before_b=$(registered_again b || true)
kill "$vradio_pid"
wait "$vradio_pid" 2> /dev/null || true
start_vradio
wait_long more_than "${before_a:-0}" registered_again a || fail "A's PAN application did not register again after the radio came back"
wait_long more_than "${before_b:-0}" registered_again b || fail "B's PAN application did not register again after the radio came back"
exec 7>&-
b_scans
connect_to_b a 8
wait_until has_carrier $ns_a || fail "A has no carrier with the connection after the radio came back"
ip netns exec $ns_a ping -c 3 -W 10 10.78.0.2 > "$work/ping-ab-again.txt" || fail "ping A to B after the radio came back"
exec 8>&-

# netagent -stop: B's application stops (telling its peers) and its service is stopped.
"$build/bin/netagent" --root "$work/b" -stop > "$work/stop.txt" 2>&1 || fail "netagent -stop: $(cat "$work/stop.txt")"
b_stopped() { "$build/bin/zeqsvc" --root "$work/b" query "PAN Service" | grep -q ": stopped"; }
wait_until b_stopped || fail "B's PAN Service after -stop: $("$build/bin/zeqsvc" --root "$work/b" query "PAN Service")"
echo "PAN among three machines: ping, 1 MB by TCP, iperf3, C through B and forgotten, status block, internet through B and back, suspend and resume, the radio back, -stop, captures as expected"
