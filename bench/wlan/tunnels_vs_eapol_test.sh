#!/bin/sh
# PEAP with inner MS-CHAP-V2 and EAP-TTLS with inner PAP: authentications by wlanhost (through
# hostapd, driver=wired) and by eapol_test (straight to the RADIUS server) against the same
# freeradius in one run each: wall and CPU time per authentication. Needs root (network namespaces).
#   bench/wlan/tunnels_vs_eapol_test.sh [build folder] [count]
build=${1:-build}
count=${2:-20}
here=$(cd "$(dirname "$0")/../.." && pwd)
python3 "$here/tests/interop/wlan/wlan_interop.py" --wlanhost "$build/Windows/wlanhost" \
  --server freeradius --method peap --inner mschapv2 --bench "$count" || exit 1
exec python3 "$here/tests/interop/wlan/wlan_interop.py" --wlanhost "$build/Windows/wlanhost" \
  --server freeradius --method ttls --inner pap --bench "$count"
