#!/usr/bin/env python3
"""EAP-SIM and EAP-AKA of the supplicant against real servers, over wlan_interop.py's veth fixture.

hostapd (driver=wired) is the authenticator; RADIUS goes on the namespace's loopback to a second
hostapd serving EAP-SIM/AKA from its EAP server, whose authentication gateway (eap_sim_db on a Unix
socket) is wlan_sim_gateway, or to freeradius's sim module with GSM triplets in its users file.
The subscriber is one: the simulated modem's ISIM key and OPc, used by the gateway and by
wlanhost's scripted card alike; the gateway's triplets are checked against osmo-auc-gen first
(Debian's eapol_test has no SIM or USIM to pass these set-ups with). Each wlanhost run drives its own port object and prints the MSK, compared with
the Access-Accept's MPPE keys.

  sim_interop.py --wlanhost PATH --gateway PATH --server hostapd|freeradius --method sim|aka
                 --case full|pseudonym|reauth|resync [--link port|sync|async]
full: one full authentication with the permanent identity. pseudonym: a second run with the
pseudonym the first one stored (its fast re-authentication identity dropped from the host's
file). reauth: a second run re-authenticates fast from the stored record. resync: the card starts
with an SQN above the gateway's, answers the first challenge with AUTS and the second with RES.
Exit 77 (skipped, with the reason) where namespaces cannot be made or a tool is missing.
"""
import argparse
import os
import re
import shutil
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wlan_interop as w  # noqa: E402

# The simulated modem's ISIM (hardware/modem/isim.h): a published Milenage test set, no secret.
K, OPC = "465b5ce8b199b49faa5f0a2ee238a6bc", "cd63cb71954a9f4e48a5994e37a02baf"
IMSI = "001010123456789"
IDENTITY = {"sim": "1" + IMSI, "aka": "0" + IMSI}
TYPES = {"sim": 18, "aka": 23}
# The RANDs of the GSM triplets in freeradius's users file (SRES and Kc from the gateway).
RANDS = ["000102030405060708090a0b0c0d0e0f", "101112131415161718191a1b1c1d1e1f", "202122232425262728292a2b2c2d2e2f"]


def triplets(gateway):
    """The gateway's GSM triplets for the RANDs (its --triplets mode): RAND, SRES, Kc each."""
    out = w.run(gateway, "--triplets", ",".join(RANDS)).stdout
    return [line.split() for line in out.splitlines() if len(line.split()) == 3]


def start_hostapd_server(fx, gateway, sqn):
    socket_path = os.path.join(fx.work, "hlr.sock")
    fx.start(fx.ns_auth, [gateway, "--socket", socket_path, "--sqn", str(sqn)], "gateway.log", ready=r"listening on")
    clients = w.write(os.path.join(fx.work, "radius_clients"), f"127.0.0.1/32 {w.SECRET}\n")
    # Permanent identities start with 1 (SIM) or 0 (AKA); hostapd's pseudonyms with 3 or 2, its
    # fast re-authentication identities with 5 or 4.
    users = w.write(os.path.join(fx.work, "eap_users"),
                    '"0"* AKA\n"1"* SIM\n"2"* AKA\n"3"* SIM\n"4"* AKA\n"5"* SIM\n')
    conf = w.write(os.path.join(fx.work, "as.conf"),
                   "driver=none\ninterface=as0\nlogger_stdout=-1\nlogger_stdout_level=0\n"
                   f"radius_server_clients={clients}\nradius_server_auth_port=1812\n"
                   f"eap_server=1\neap_user_file={users}\neap_sim_db=unix:{socket_path}\n")
    fx.start(fx.ns_auth, ["hostapd", "-d", conf], "hostapd-radius.log", ready=r"RADIUS: Server|ENABLED|interface state")
    if not w.wait_for(lambda: ":1812 " in w.run("ip", "netns", "exec", fx.ns_auth, "ss", "-Hulpn", check=False).stdout, 30):
        raise RuntimeError("hostapd's RADIUS server never bound port 1812")


def start_freeradius(fx, gateway):
    raddb = w.freeradius_folder(fx.work)
    eap = os.path.join(raddb, "mods-available/eap")
    text = open(eap).read()
    # The sim module inside the eap section (Debian's file has none).
    text = re.sub(r"(?m)^(\s*)md5 \{", r"\1sim {\n\1}\n\1md5 {", text, count=1)
    w.write(eap, text)
    items = []
    for i, (rand, sres, kc) in enumerate(triplets(gateway), 1):
        items += [f"EAP-Sim-Rand{i} := 0x{rand}", f"EAP-Sim-SRES{i} := 0x{sres}", f"EAP-Sim-KC{i} := 0x{kc}"]
    w.write(os.path.join(raddb, "mods-config/files/authorize"), f'"{IDENTITY["sim"]}" ' + ", ".join(items) + "\n")
    fx.start(fx.ns_auth, ["freeradius", "-X", "-d", raddb], "freeradius.log", ready=r"Ready to process requests")


def check_gateway(gateway):
    """The gateway's triplets and AKA vectors against osmo-auc-gen's Milenage with the same K and OPc
    (None: the same)."""
    if shutil.which("osmo-auc-gen") is None:
        return None
    for rand, sres, kc in triplets(gateway):
        out = w.run("osmo-auc-gen", "-3", "-a", "milenage", "-k", K, "-o", OPC, "-r", rand).stdout
        if f"SRES:\t{sres}" not in out or f"Kc:\t{kc}" not in out:
            return f"the gateway's triplet for {rand} ({sres}, {kc}) differs from osmo-auc-gen's:\n{out}"
    for rand, sqn in ((RANDS[0], 33), (RANDS[1], 100001)):
        vector = w.run(gateway, "--vector", rand, str(sqn)).stdout.split()
        out = w.run("osmo-auc-gen", "-3", "-a", "milenage", "-k", K, "-o", OPC, "-r", rand, "-s", str(sqn),
                    "-f", "8000").stdout
        fields = dict(line.split(":\t", 1) for line in out.splitlines() if ":\t" in line)
        if vector[1:] != [fields.get(f) for f in ("AUTN", "IK", "CK", "RES")]:
            return f"the gateway's AKA vector {vector} differs from osmo-auc-gen's:\n{out}"
    return None


def wlanhost(fx, args, extra=()):
    cmd = [args.wlanhost, "--interface", fx.if_supp, "--user", IDENTITY[args.method], "--types",
           str(TYPES[args.method]), "--timeout-ms", "20000", "--trace", "3", "--link", args.link,
           "--sim-file", os.path.join(fx.work, "wlanhost.sim")] + list(extra)
    env = dict(os.environ, PHONE_WINDOWS=os.path.dirname(os.path.abspath(args.wlanhost)))
    r = w.subprocess.run(["ip", "netns", "exec", fx.ns_supp] + cmd, stdout=w.subprocess.PIPE,
                         stderr=w.subprocess.PIPE, text=True, env=env, timeout=60)
    print(r.stdout)
    open(os.path.join(fx.work, "wlanhost.trace"), "a").write(r.stderr)
    return r


def accepts(pcap):
    """The Access-Accepts tshark has written so far (a packet it is still writing is none yet)."""
    try:
        return [p for p in w.radius_packets(pcap) if p and p[0] == 2] if os.path.exists(pcap) else []
    except (IndexError, struct.error):
        return []


def check_run(r, pcap, accepts_before):
    """None when wlanhost was authorized with an MSK equal to the new Access-Accept's MPPE keys
    (a link hands the keys to no host: through a link, authorized is enough)."""
    if r.returncode != 0 or not re.search(r"^result authorized", r.stdout, re.M):
        return f"wlanhost ended with {r.returncode}, not authorized:\n" + r.stderr[-3000:]
    if not w.wait_for(lambda: len(accepts(pcap)) > accepts_before, 30):
        return "no new Access-Accept in the capture"
    if "--link port" not in " ".join(r.args):
        return None
    keys = w.wait_for(lambda: w.captured_keys(pcap), 30)
    m = re.search(r"^keys([0-9A-F]{128})", r.stdout, re.M)
    if keys is None or m is None:
        return "no Access-Accept keys or no supplicant keys"
    msk = bytes.fromhex(m.group(1))
    print(f"MS-MPPE-Recv-Key {keys['recv'].hex()} MS-MPPE-Send-Key {keys['send'].hex()}")
    if keys["recv"] != msk[0:32] or keys["send"] != msk[32:64]:
        return "the MSK differs from the MPPE keys"
    return None


def sim_store(fx):
    path = os.path.join(fx.work, "wlanhost.sim")
    return dict(line.split(" ", 1) for line in open(path).read().splitlines() if " " in line) if os.path.exists(path) else {}


def records(stdout, kind):
    return re.findall(rf"^record type={kind} .*$", stdout, re.M)


def run_case(fx, args, pcap):
    t = TYPES[args.method]
    first = wlanhost(fx, args, ["--card-sqn", "100000"] if args.case == "resync" else [])
    if (error := check_run(first, pcap, 0)):
        return error
    # The permanent identity went out, and the record of the full authentication (counter 0) came back.
    if not re.search(rf'^record type=32 .*kind=permanent identity="{IDENTITY[args.method]}"', first.stdout, re.M):
        return "the permanent identity was not asked for"
    if not re.search(rf"^record type=36 .*eap_type={t} length=54 counter=0$", first.stdout, re.M):
        return "no re-authentication record of counter 0 was stored"
    store = sim_store(fx)
    if args.case == "resync":
        algorithm = records(first.stdout, 33)
        if len(algorithm) != 2 or "status=0x00014001" not in algorithm[0] or "status=0x00000000" not in algorithm[1]:
            return f"expected a synchronisation failure then a challenge answered: {algorithm}"
        gateway_log = open(os.path.join(fx.work, "gateway.log")).read()
        if "resynchronised sqn=100000" not in gateway_log:
            return "the gateway did not take the card's SQN from the AUTS:\n" + gateway_log[-2000:]
        return None
    if args.case == "full" or args.server == "freeradius":
        return None
    if f"pseudonym-{t}" not in store or f"reauth-id-{t}" not in store:
        return f"the server's pseudonym and re-authentication identity were not stored: {store}"
    if args.case == "pseudonym":
        # Without the re-authentication identity the host answers with the pseudonym.
        lines = [line for line in open(os.path.join(fx.work, "wlanhost.sim")).read().splitlines()
                 if not line.startswith(f"reauth-id-{t} ")]
        w.write(os.path.join(fx.work, "wlanhost.sim"), "\n".join(lines) + "\n")
        pseudonym = store[f"pseudonym-{t}"]
        before = len(w.wait_for(lambda: accepts(pcap), 30) or [])
        second = wlanhost(fx, args)
        if (error := check_run(second, pcap, before)):
            return error
        if not re.search(rf'^record type=32 .*kind=pseudonym identity="{re.escape(pseudonym)}"', second.stdout, re.M):
            return "the stored pseudonym was not used"
        if records(second.stdout, 34) or not records(second.stdout, 33):
            return "expected a full authentication on the pseudonym"
        return None
    # reauth: the stored identity and record, no card run, the counter moved on.
    reauth_id = store[f"reauth-id-{t}"]
    before = len(w.wait_for(lambda: accepts(pcap), 30) or [])
    second = wlanhost(fx, args)
    if (error := check_run(second, pcap, before)):
        return error
    if not re.search(rf'^record type=32 .*kind=reauth-id identity="{re.escape(reauth_id)}"', second.stdout, re.M):
        return "the stored re-authentication identity was not used"
    if records(second.stdout, 33) or not re.search(r"^record type=34 .*found=54 counter=0", second.stdout, re.M):
        return "expected a fast re-authentication from the stored record, without the card"
    if not re.search(rf"^record type=36 .*eap_type={t} length=54 counter=[1-9]", second.stdout, re.M):
        return "the re-authentication's counter was not stored"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wlanhost", required=True)
    ap.add_argument("--gateway", required=True)
    ap.add_argument("--server", choices=["hostapd", "freeradius"], required=True)
    ap.add_argument("--method", choices=["sim", "aka"], required=True)
    ap.add_argument("--case", choices=["full", "pseudonym", "reauth", "resync"], default="full")
    ap.add_argument("--link", choices=["port", "sync", "async"], default="port",
                    help="wlanhost's own port object (prints the MSK to compare) or a link of the library")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("SKIP: network namespaces need root")
        return 77
    probe = w.run("ip", "netns", "add", f"wlp{os.getpid()}", check=False)
    if probe.returncode != 0:
        print("SKIP: network namespaces are refused here: " + probe.stdout.strip())
        return 77
    w.run("ip", "netns", "del", f"wlp{os.getpid()}", check=False)
    for tool in ("hostapd", "tshark") + (("freeradius",) if args.server == "freeradius" else ()):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed (scripts/packages.txt)")
            return 77
    work = tempfile.mkdtemp(prefix="wlan-sim-")
    os.chmod(work, 0o755)
    ok = False
    try:
        with w.Fixture(work) as fx:
            if args.server == "hostapd":
                start_hostapd_server(fx, args.gateway, 32)
            else:
                start_freeradius(fx, args.gateway)
            # Debian's eapol_test has no SIM or USIM of its own (built without the simulators), so it
            # cannot pass these set-ups; the gateway's values are checked against osmo-auc-gen instead.
            if (error := check_gateway(args.gateway)):
                print(error)
                return 1
            w.start_authenticator(fx)
            pcap = w.start_capture(fx)
            error = run_case(fx, args, pcap)
            if error:
                print(error)
                for log in ("hostapd-radius.log", "freeradius.log", "gateway.log"):
                    path = os.path.join(work, log)
                    if os.path.exists(path):
                        print(f"--- {log}\n" + open(path, errors="replace").read()[-4000:])
                return 1
            ok = True
            print(f"{args.method} {args.case} against {args.server}: passed")
            return 0
    finally:
        if ok and not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print(f"work folder kept: {work}")


if __name__ == "__main__":
    sys.exit(main())
