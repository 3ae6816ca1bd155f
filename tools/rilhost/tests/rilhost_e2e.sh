#!/bin/sh
# The driver over a real pty: modemsim serves the simulated modem (SIM with a PIN), rilhost
# brings the SIM up through the proxy and must report it ready.
set -u
modemsim="$1"
rilhost="$2"
dir=$(mktemp -d)
"$modemsim" --link "$dir/modem" --sim pin > "$dir/modemsim.log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in 1 2 3 4 5 6 7 8 9 10; do
  [ -e "$dir/modem" ] && break
  sleep 0.2
done
out=$("$rilhost" --modem "$dir/modem" --pin 1234 --timeout-ms 30000)
rc=$?
echo "$out"
[ $rc -eq 0 ] && echo "$out" | grep -q "SIM ready, ready state 0x1f"
