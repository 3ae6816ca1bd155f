#!/usr/bin/env python3
"""Writes the small NMEA test logs beside this script (run it again after a change):
gsv14, talkers, badsum, feet, cutoff, munich and track (a generated moving track)."""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def sentence(body):
    total = 0
    for c in body:
        total ^= ord(c)
    return "$%s*%02X\r\n" % (body, total)


def angle(value, lat):
    hemi = ("N" if value >= 0 else "S") if lat else ("E" if value >= 0 else "W")
    value = abs(value)
    degrees = int(value)
    minutes = (value - degrees) * 60
    return ("%02d%07.4f" if lat else "%03d%07.4f") % (degrees, minutes), hemi


def epoch(t, lat, lon, alt="34.5,M", sep="39.8,M", speed=0.5, course=54.7, sats=None, used=None, date="161226",
          quality=1):
    """One epoch: GGA, GSA, GSV set, RMC."""
    hhmmss = "%02d%02d%02d.00" % (12 + t // 3600, t // 60 % 60, t % 60)
    la, ns = angle(lat, True)
    lo, ew = angle(lon, False)
    sats = sats if sats is not None else [(4 + 3 * i, 20 + 5 * i, 30 * i % 360, 30 + i) for i in range(8)]
    used = used if used is not None else [s[0] for s in sats[:8]][:12]
    out = sentence("GPGGA,%s,%s,%s,%s,%s,%d,%02d,0.9,%s,%s,," % (hhmmss, la, ns, lo, ew, quality, len(used), alt, sep))
    prns = ["%02d" % p for p in used] + [""] * (12 - len(used))
    out += sentence("GPGSA,A,3,%s,1.6,0.9,1.3" % ",".join(prns))
    total = max(1, (len(sats) + 3) // 4)
    for n in range(total):
        group = sats[4 * n:4 * n + 4]
        fields = ",".join("%02d,%02d,%03d,%s" % (p, e, a, "" if snr is None else "%02d" % snr) for p, e, a, snr in group)
        out += sentence("GPGSV,%d,%d,%02d%s" % (total, n + 1, len(sats), "," + fields if fields else ""))
    out += sentence("GPRMC,%s,A,%s,%s,%s,%s,%.1f,%.1f,%s,," % (hhmmss, la, ns, lo, ew, speed, course, date))
    return out


def write(name, text):
    with open(os.path.join(HERE, name + ".nmea"), "w", newline="") as f:
        f.write(text)


def main():
    fourteen = [(1 + i, 10 + 5 * i, 25 * i % 360, None if i % 5 == 4 else 20 + i) for i in range(14)]
    write("gsv14", "".join(epoch(t, 52.5, 13.4, sats=fourteen, used=[1, 2, 3, 8, 13, 14]) for t in range(3)))
    talkers = ""
    for t in range(3):
        talkers += sentence("SDDBT,12.3,f,3.7,M,2.0,F") + epoch(t, 40.4168, -3.7038) + sentence("HCHDG,98.3,0.0,E,12.6,W")
    write("talkers", talkers)
    bad = epoch(0, -33.8688, 151.2093) + epoch(1, -33.8690, 151.2095)
    last = epoch(2, -33.9, 151.3)
    gga, rest = last.split("\r\n", 1)
    bad += gga[:-2] + "67\r\n" + rest  # the last GGA with a wrong checksum: its position is not taken
    write("badsum", bad)
    write("feet", "".join(epoch(t, 47.3769, 8.5417, alt="1345.0,F", sep="47.4,M") for t in range(2)))
    cut = epoch(0, 35.6762, 139.6503)
    cut += "$GPGGA,120001.00,3540.5"  # a receiver restart cuts the sentence off
    cut += epoch(2, 35.6770, 139.6510)
    write("cutoff", cut)
    munich = epoch(0, 48 + 7.038 / 60, 11 + 31.0 / 60, alt="545.4,M", sep="46.9,M", speed=0.0, course=0.0)
    write("munich", munich)
    track = ""
    for t in range(30):
        heading = (45 + 3 * t) % 360
        lat = 51.0 + 0.0001 * t
        lon = 7.0 + 0.00015 * t + 0.00001 * t * t
        sats = [(2 + 3 * i, 15 + (5 * i + t) % 70, (40 * i + 2 * t) % 360, 25 + (i + t) % 20) for i in range(10)]
        track += epoch(t, lat, lon, alt="%.1f,M" % (100 + 0.5 * math.sin(t / 5.0)), speed=10.0 + 0.2 * t,
                       course=heading, sats=sats, used=[s[0] for s in sats[:7]])
    write("track", track)


if __name__ == "__main__":
    main()
