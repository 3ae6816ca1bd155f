#!/bin/sh
# EAP-FAST PAC runs (EAP-MS-CHAP-V2 inside): authentications by wlanhost (through hostapd,
# driver=wired) and by eapol_test (straight to the RADIUS server) against the same hostapd EAP
# server in one run: wall and CPU time per authentication, each side's PAC provisioned first.
# Needs root (network namespaces).
#   bench/wlan/fast_vs_eapol_test.sh [build folder] [count]
build=${1:-build}
count=${2:-20}
here=$(cd "$(dirname "$0")/../.." && pwd)
exec python3 "$here/tests/interop/wlan/wlan_interop.py" --wlanhost "$build/Windows/wlanhost" \
  --server hostapd --method fast --inner mschapv2 --bench "$count"
