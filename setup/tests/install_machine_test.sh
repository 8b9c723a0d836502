#!/usr/bin/env bash
# The suite installed by its install client on a fresh machine, used and removed:
#   1. the medium (setup/medium of the build) is the machine's drive D:; setuphelper runs from
#      there with the machine's system host up, and installs the suite's INF; the root devices
#      it names run at once; the main client runs from the installed copy, and -stop from there
#      ends it;
#   2. what it wrote equals what scripts/setup-machine writes for the same parts;
#   3. the host starts again with a simulated adapter: the stack driver comes from
#      C:\WINDOWS\system32\drivers, xplinfo answers, the stack service, the OBEX service and the
#      PAN service run (zeqsvc), and the PAN application gives the network adapter's driver key
#      the local Bluetooth address (as root the adapter runs on a TAP interface in the machine's own
#      network namespace; without root it gets no interface, a case this test has not been run in);
#   4. -stop from the installed copy stops the three services;
#   5. -d1 from the installed copy: its copy C:\WINDOWS\setuphelper.dex runs the second stage and
#      removes the suite; after the machine's restart (zeqpower restart: the host runs again in its
#      process) the copy is gone, drive C holds the logs and nothing else of the suite (the main
#      client's links in the user's SendTo folder went with it), and the registry export equals
#      the one before the install but for what the adapter's start wrote (its Enum key) and the
#      moves' own bookkeeping;
#   6. an install that goes on over a restart: an INF with a PAN installer's stand-in and another
#      InstDir beside a copy of the install client; the install runs the stand-in, writes the Run
#      value setuphelper_go, tells that the machine restarts (the box answered) and restarts it;
#      the host's logon after the restart starts -continue, which runs the INF's AddRunAction.
#
#   install_machine_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
medium=$build/setup/medium
work=$(mktemp -d /tmp/zeq-install-XXXXXX)
root=$work/machine
pids=()
# The main client the install started on this machine (its path holds the machine's folder).
client_pids() { pgrep -f "^$root/drive_c/Program Files/zeqbt/Kestrix.exe" || true; }
# The install client the machine's logon started after its restart (step 6).
continuation_pids() { pgrep -f "^$root/drive_c/cont/setuphelper" || true; }
# Whether a process's command line starts so (for wait_until, which calls it again each time).
running() { pgrep -f "^$1" >/dev/null; }
cleanup() {
  for pid in "${pids[@]+"${pids[@]}"}" $(client_pids) $(continuation_pids); do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$root"/drive_c/WINDOWS/*.log "$work"/*.log; do
    [ -e "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}
wait_until() {
  for _ in $(seq 1 1800); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# The suite installs the PAN network adapter, whose TAP interface belongs in a network of its own:
# as root the machines run in a network namespace of their own, where the adapter gets its
# interface; otherwise the adapter gets none (the host says so) and the rest runs as it does.
isolate=()
if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
  isolate=(unshare --net)
fi
host_pid=
start_host() {
  ZEQ_TRACE=syshost ZEQ_TRACE_FILE=$root/trace.txt "${isolate[@]}" "$build/bin/syshost" --root "$root" --foreground "$@" \
    >>"$work/syshost.log" 2>&1 &
  host_pid=$!
  host_root=$root
  pids+=($host_pid)
  wait_until test -S "$root/run/syshost.sock" || fail "the system host did not start"
}
stop_host() {
  kill "$host_pid"
  wait "$host_pid" 2>/dev/null || true
  rm -f "$host_root/run/syshost.sock"
}
export_registry() {
  "$build/bin/zeqreg" --root "$root" export 'HKEY_LOCAL_MACHINE' >"$1"
}

[ -x "$medium/setuphelper" ] || fail "$medium holds no setuphelper (the target setup_medium)"
mkdir -p "$root"
ln -s "$medium" "$root/drive_d"
start_host
export_registry "$work/before.reg"
(cd "$root/drive_c" && find . | sort) >"$work/before.files"
# The same fresh machine, for scripts/setup-machine to set up the way the tests and the demo do.
stop_host
cp -a "$root" "$work/scripted"
start_host

# 1. Install from D:.
status=0
"$medium/setuphelper" --root "$root" >"$work/install.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "setuphelper from D: ended with $status"
log=$root/drive_c/WINDOWS/zeqsetuphelper.log
grep -q "GlobalInf 'D:\\\\setuphelper.inf'" "$log" || fail "the medium's INF was not the global INF"
grep -q 'DoInstall erfolgreich!' "$log" || fail "the suite's DefaultInstall failed"
installed=$root/drive_c/Program\ Files/zeqbt
for file in "$installed/setuphelper.exe" "$installed/ZeqBTService.exe" \
  "$root/drive_c/WINDOWS/system32/drivers/stackhci.sys" "$root/drive_c/WINDOWS/system32/drivers/zeqBTPAR.sys"; do
  [ -f "$file" ] || fail "$file was not installed"
done
echo "installed from D: into C:\\Program Files\\zeqbt and C:\\WINDOWS\\system32\\drivers"
wait_until running "$root/drive_c/Program Files/zeqbt/Kestrix.exe" || fail "the install did not start the installed main client"
grep -qE 'App started|Window not detected' "$log" || fail "the install did not start the main client"
status=0
"$installed/setuphelper.exe" --root "$root" -stop >"$work/stop-client.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "-stop with the main client running ended with $status"
wait_until eval '! running "$root/drive_c/Program Files/zeqbt/Kestrix.exe"' || fail "-stop left the main client running"
echo "the install started the installed main client; -stop ended it"
# The install enumerated the root again: the printer port and the CIP controller run at once.
for driver in zeqBTPAR cipctrl; do
  "$build/bin/zeqsvc" --root "$root" query $driver | grep -q ': running' ||
    fail "the install did not start the driver $driver: $("$build/bin/zeqsvc" --root "$root" query $driver)"
done
echo "the printer port's and the CIP controller's drivers run without a restart"

# 2. What the install client wrote equals what scripts/setup-machine writes for the same parts
#    (which it reads from the same INF), but for where the files lie (the install's Windows paths,
#    the build's Linux paths: compared by name) and what the scripted machine's host wrote while
#    the OBEX service installed itself (its devices).
stop_host
export_registry "$work/installed.reg"
"$here/../../scripts/setup-machine" "$work/scripted" "$build" --driver stackhci --service --cip \
  --printer-port LPT1 --pan >"$work/setup-machine.log" 2>&1 || fail "setup-machine: $(cat "$work/setup-machine.log")"
"$here/../../scripts/setup-machine" "$work/scripted" "$build" --driver stackblk >>"$work/setup-machine.log" 2>&1 ||
  fail "setup-machine: $(cat "$work/setup-machine.log")"
# The OBEX service installs itself, as the tests and the demo install it, with the machine's host up.
root=$work/scripted start_host
ZEQ_ROOT=$work/scripted "$build/bin/ZeqObexService" -i >>"$work/setup-machine.log" 2>&1 ||
  fail "ZeqObexService -i: $(cat "$work/setup-machine.log")"
stop_host
"$build/bin/zeqreg" --root "$work/scripted" export 'HKEY_LOCAL_MACHINE' >"$work/scripted.reg"
"$here/compare_reg.py" "$work/scripted.reg" "$work/installed.reg" --image-path-names \
  --ignore 'SOFTWARE\\ZEQ$' --ignore '\\Enum\\(USB|LPTENUM)\\' --ignore 'Control\\Class\\\{[^}]*\}\\[0-9]{4}' \
  --ignore-value 'Enum\\Root\\[^\\]+\\(0000|ZEQBTNETMINI)$:Driver' \
  --ignore-value 'Enum\\Root\\[^\\]+\\(0000|ZEQBTNETMINI)$:Service' \
  >"$work/compare.diff" ||
  fail "the install and setup-machine differ: $(head -40 "$work/compare.diff")"
echo "the install wrote what setup-machine writes"

# 3. The machine starts with an adapter: the stack and the service run from the installed files.
"$build/bin/vradio" --socket "$work/vradio.sock" >"$work/vradio.log" 2>&1 &
pids+=($!)
wait_until test -S "$work/vradio.sock" || fail "vradio did not start"
start_host --adapter "sim:$work/vradio.sock,addr=00:1b:dc:00:00:71,name=Installed"
"$build/bin/xplinfo" --root "$root" --wait 60 >"$work/xplinfo.log" 2>&1 || fail "xplinfo: $(cat "$work/xplinfo.log")"
grep -qi '00:1b:dc:00:00:71' "$work/xplinfo.log" || fail "xplinfo does not show the adapter: $(cat "$work/xplinfo.log")"
echo "the installed stack answers xplinfo"
for driver in zeqBTPAR cipctrl; do
  wait_until sh -c "'$build/bin/zeqsvc' --root '$root' query $driver | grep -q ': running'" ||
    fail "the driver $driver is not loaded: $("$build/bin/zeqsvc" --root "$root" query $driver)"
done
echo "the printer port's and the CIP controller's drivers are loaded from C:\WINDOWS\system32\drivers"
wait_until sh -c "'$build/bin/zeqsvc' --root '$root' query 'ZEQ BT Connection Service' | grep -q ': running'" ||
  fail "the stack service does not run: $("$build/bin/zeqsvc" --root "$root" query 'ZEQ BT Connection Service')"
echo "the installed stack service runs"
wait_until sh -c "'$build/bin/zeqsvc' --root '$root' query ZeqObexService | grep -q ': running'" ||
  fail "the OBEX service does not run: $("$build/bin/zeqsvc" --root "$root" query ZeqObexService)"
echo "the installed OBEX service runs"
# The network adapter's driver key got the INF's placeholder address at the adapter's first
# arrival; the PAN application makes it the MAC form of the local Bluetooth address.
net_driver=$("$build/bin/zeqreg" --root "$root" query 'HKLM\SYSTEM\CurrentControlSet\Enum\Root\ZEQ_BTNETMINI\ZEQBTNETMINI' Driver |
  tr -d '\r' | sed -n 's/^"Driver"="\(.*\)"$/\1/p' | sed 's/\\\\/\\/g')
[ -n "$net_driver" ] || fail "the network adapter has no driver key"
network_address() {
  "$build/bin/zeqreg" --root "$root" query "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\$net_driver" NetworkAddress
}
"$build/bin/zeqreg" --root "$root" query "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\$net_driver" InfSection |
  grep -q 'BTNETMINI.ndi' || fail "the network adapter's driver key lacks the INF's values: $(network_address)"
wait_until sh -c "'$build/bin/zeqsvc' --root '$root' query 'PAN Service' | grep -q ': running'" ||
  fail "the PAN service does not run: $("$build/bin/zeqsvc" --root "$root" query 'PAN Service')"
wait_until eval 'network_address | grep -qi 001bdc000071' ||
  fail "the PAN application did not make the adapter's address the local one: $(network_address)"
echo "the installed PAN service runs; the network adapter's address is the local Bluetooth address"

# 4. -stop from the installed copy.
status=0
"$installed/setuphelper.exe" --root "$root" -stop >"$work/stop.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "-stop ended with $status"
"$build/bin/zeqsvc" --root "$root" query 'ZEQ BT Connection Service' | grep -q ': stopped' ||
  fail "-stop left the stack service running"
"$build/bin/zeqsvc" --root "$root" query ZeqObexService | grep -q ': stopped' || fail "-stop left the OBEX service running"
"$build/bin/zeqsvc" --root "$root" query 'PAN Service' | grep -q ': stopped' || fail "-stop left the PAN service running"
echo "-stop stopped the stack service, the OBEX service and the PAN service"

# 5. -d1 from the installed copy; its second stage runs from C:\WINDOWS\setuphelper.dex.
status=0
"$installed/setuphelper.exe" --root "$root" -d1 >"$work/remove.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "-d1 ended with $status"
wait_until grep -q 'DoUninstall Finished' "$log" || fail "the second stage did not finish"
wait_until sh -c "! pgrep -f 'WINDOWS/setuphelper[.]dex' >/dev/null" || fail "the second stage did not end"
grep -q 'Deinstall successful' "$log" || fail "the suite's DefaultUninstall failed"
# The machine restarts: the pending deletion of the copy is done before the host serves again.
"$build/bin/zeqpower" --root "$root" restart >"$work/restart.log" 2>&1 || fail "zeqpower restart: $(cat "$work/restart.log")"
wait_until sh -c "[ ! -e '$root/drive_c/WINDOWS/setuphelper.dex' ] && [ -S '$root/run/syshost.sock' ]" ||
  fail "setuphelper.dex outlived the restart"
kill -0 "$host_pid" || fail "the restart ended the host's process"
export_registry "$work/after.reg"
(cd "$root/drive_c" && find . | sort) >"$work/after.files"
# The user's folders the shell made when the client asked for its SendTo folder stay, empty.
extra=$(comm -13 "$work/before.files" "$work/after.files" | grep -v '\.log$' |
  grep -vE '^\./Documents and Settings(/[^/]+(/SendTo)?)?$' || true)
[ -z "$extra" ] || fail "drive C keeps more than the logs: $extra"
# What the machine wrote itself (the adapter's and the port's device keys, the hardware tree,
# the profiles) and the bookkeeping of the pending moves; keys the removal left empty are equal.
"$here/compare_reg.py" "$work/before.reg" "$work/after.reg" \
  --ignore '\\Enum\\(USB|LPTENUM)\\' --ignore 'Control\\Class\\\{[^}]*\}\\[0-9]{4}' \
  --ignore '^HKEY_LOCAL_MACHINE\\HARDWARE' --ignore 'DeviceClasses' --ignore 'Hardware Profiles' \
  --ignore-value 'Session Manager$:PendingFileRenameOperations' >"$work/registry.diff" ||
  fail "the registry differs from before the install: $(head -40 "$work/registry.diff")"
echo "removed: drive C holds the logs only, the registry is as before"

# 6. An install that goes on over a restart, from a folder of drive C with its own INF.
cont=$root/drive_c/cont
mkdir -p "$cont"
cp -a "$medium/setuphelper" "$medium/libzeqadd32.so" "$medium/setuphelper.res" "$cont/"
printf '%s\r\n' '[Version]' 'Signature = "$Windows NT$"' '' '[Strings]' 'SHORT_DESC_CLIENT = "Zeq Bluetooth"' \
  'InstDir = "ZeqCont"' 'InstPan = "panstand.exe"' '' '[DefaultInstall]' '' '[AddRunAction]' 'AddReg = Reg.Run' '' \
  '[Reg.Run]' 'HKLM,Software\ZEQ\Cont,RunAction,,done' >"$cont/setuphelper.inf"
printf '#!/bin/sh\necho "$*" > "$0.args"\n' >"$cont/panstand.exe"
chmod +x "$cont/panstand.exe"
# The box that tells of the restart (text 17, caption "Installation") is answered as a user would.
ZEQ_ROOT=$root "$build/bin/ui_window_peer" press Installation >"$work/press.log" 2>&1 &
press=$!
pids+=($press)
status=0
"$cont/setuphelper" --root "$root" >"$work/continue.log" 2>&1 || status=$?
wait "$press" || fail "the install told of no restart"
[ "$(cat "$cont/panstand.exe.args" 2>/dev/null)" = "-i" ] || fail "the install did not run the PAN installer with -i"
grep -q 'RestartToContinue' "$log" || fail "the install did not restart to continue"
grep -q 'ExitWindowsEx failed' "$log" && fail "the restart was refused: $(grep 'ExitWindowsEx failed' "$log")"
echo "the install ran the PAN installer and restarted the machine to go on"
wait_until grep -q 'RunAction added' "$log" || fail "the logon after the restart did not run -continue"
wait_until eval '! running "$root/drive_c/cont/setuphelper"' || fail "the continuation did not end"
"$build/bin/zeqreg" --root "$root" query 'HKLM\Software\ZEQ\Cont' RunAction | grep -q done ||
  fail "-continue did not run the INF's AddRunAction"
"$build/bin/zeqreg" --root "$root" query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' setuphelper_go \
  >/dev/null 2>&1 && fail "the continuation left its Run value"
echo "after the restart the logon ran -continue: AddRunAction done, setuphelper_go gone"
