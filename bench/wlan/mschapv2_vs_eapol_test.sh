#!/bin/sh
# MS-CHAP-V2 authentications by wlanhost (through hostapd, driver=wired) and by eapol_test
# (straight to the RADIUS server) against the same freeradius in one run: wall and CPU time per
# authentication. Needs root (network namespaces).
#   bench/wlan/mschapv2_vs_eapol_test.sh [build folder] [count]
build=${1:-build}
count=${2:-20}
here=$(cd "$(dirname "$0")/../.." && pwd)
exec python3 "$here/tests/interop/wlan/wlan_interop.py" --wlanhost "$build/Windows/wlanhost" \
  --server freeradius --method mschapv2 --bench "$count"
