#!/usr/bin/env python3
"""The supplicant against real peers over a veth pair between two network namespaces made here.

One namespace holds hostapd (driver=wired, IEEE 802.1X) as authenticator and, on its own
loopback, the RADIUS server: freeradius (-X -d a folder made here from Debian's configuration) or
a second hostapd serving RADIUS from its EAP server. eapol_test passes each set-up first, so that
a fault of the fixture is not taken for the supplicant's. The other namespace holds wlanhost on
the veth's other end. The MS-CHAP-V2 keys are compared with MS-MPPE-Recv-Key and -Send-Key
decrypted (RFC 2548) from a capture of the Access-Accept. LEAP, which neither server has, runs
against leap_server.py on the veth.

  wlan_interop.py --wlanhost PATH --server freeradius|hostapd|leap --method md5|gtc|mschapv2|leap
                  [--inner mschapv2|gtc|md5|pap|chap|mschap|eap-mschapv2] [--peap-version 0|1] [--wrong-password] [--link sync|async|port]
                  [--fast-pac stored|expired|refresh]
wlanhost runs a synchronous link of the library by default; with --link port it drives the port
object itself and prints the method's keys, which are then compared.
Exit 77 (skipped, with the reason printed) where namespaces cannot be made.

  wlan_interop.py --freeradius-folder WORK
writes the freeradius set-up (and the certificate fixtures in WORK/pki, unless that exists) into
WORK/raddb and prints its path, for a test that runs its own freeradius.
"""
import argparse
import hashlib
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

USER, PASSWORD, SECRET = "alice", "wonderland", "testing123"
METHODS = {"md5": (4, "MD5"), "gtc": (6, "GTC"), "mschapv2": (26, "MSCHAPV2"), "leap": (17, "LEAP"), "tls": (13, "TLS"),
           "peap": (25, "PEAP"), "ttls": (21, "TTLS"), "fast": (43, "FAST")}
# The methods inside a PEAP tunnel: EAP type for wlanhost, eapol_test's phase-2 setting.
INNER = {"mschapv2": (26, "auth=MSCHAPV2"), "gtc": (6, "auth=GTC"), "md5": (4, "auth=MD5")}
# Inside a TTLS tunnel: wlanhost's inner protocol and EAP type (for protocol 6), eapol_test's.
TTLS_INNER = {"pap": (1, None, "auth=PAP"), "chap": (2, None, "auth=CHAP"), "mschap": (3, None, "auth=MSCHAP"),
              "mschapv2": (4, None, "auth=MSCHAPV2"), "eap-mschapv2": (6, 26, "autheap=MSCHAPV2")}
TUNNELS = ("peap", "ttls", "fast")
# EAP-FAST's Authority ID and its text, as the server is configured.
FAST_A_ID, FAST_A_ID_INFO = "7465737420736572766572", "wlan fixture"
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                        "wlan", "supplicant", "cert", "tests", "make_fixtures.py")


def pki(work):
    """The certificate fixtures' TLS material (server chain, client, roots) in the work folder."""
    folder = os.path.join(work, "pki")
    if not os.path.isdir(folder):
        subprocess.run([sys.executable, FIXTURES, folder], check=True)
    return folder
HERE = os.path.dirname(os.path.abspath(__file__))


def run(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


class Fixture:
    def __init__(self, work):
        tag = str(os.getpid())[-6:]
        self.work = work
        self.ns_auth, self.ns_supp = f"wla{tag}", f"wls{tag}"
        self.if_auth, self.if_supp = f"wla{tag}", f"wls{tag}"
        self.procs = []

    def __enter__(self):
        for ns in (self.ns_auth, self.ns_supp):
            run("ip", "netns", "add", ns)
        run("ip", "link", "add", self.if_auth, "type", "veth", "peer", "name", self.if_supp)
        run("ip", "link", "set", self.if_auth, "netns", self.ns_auth)
        run("ip", "link", "set", self.if_supp, "netns", self.ns_supp)
        for ns, ifname in ((self.ns_auth, self.if_auth), (self.ns_supp, self.if_supp)):
            run("ip", "netns", "exec", ns, "ip", "link", "set", "lo", "up")
            run("ip", "netns", "exec", ns, "ip", "link", "set", ifname, "up")
        return self

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for ns in (self.ns_auth, self.ns_supp):
            run("ip", "netns", "del", ns, check=False)

    def start(self, ns, args, log, ready=None, timeout=20):
        out = open(os.path.join(self.work, log), "w")
        p = subprocess.Popen(["ip", "netns", "exec", ns] + args, stdout=out, stderr=subprocess.STDOUT)
        self.procs.append(p)
        if ready is None:
            return p
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if p.poll() is not None:
                raise RuntimeError(f"{args[0]} ended early:\n" + open(out.name).read()[-3000:])
            if re.search(ready, open(out.name, errors="replace").read()):
                return p
            time.sleep(0.1)
        raise RuntimeError(f"{args[0]} not ready:\n" + open(out.name).read()[-3000:])


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def freeradius_folder(work):
    raddb = os.path.join(work, "raddb")
    shutil.copytree("/etc/freeradius/3.0", raddb, symlinks=True)
    conf = os.path.join(raddb, "radiusd.conf")
    text = open(conf).read()
    text = re.sub(r"(?m)^raddbdir = .*$", f"raddbdir = {raddb}", text)
    text = re.sub(r"(?m)^logdir = .*$", f"logdir = {work}", text)
    text = re.sub(r"(?m)^run_dir = .*$", f"run_dir = {work}", text)
    text = re.sub(r"(?m)^\s*(user|group) = .*$", "", text)
    write(conf, text)
    # The MS-CHAP-V2 Failure packet (E=691) instead of a bare EAP-Failure for a wrong password.
    eap = os.path.join(raddb, "mods-available/eap")
    write(eap, re.sub(r"(?m)^\s*#\s*send_error = no", "\t\tsend_error = yes", open(eap).read()))
    # EAP-TLS with the fixtures' server chain at TLS 1.0, the client certificates of the TLS root.
    p = pki(work)
    text = open(eap).read()
    for key, value in (("private_key_password", "none"), ("private_key_file", f"{p}/tls_server.key"),
                       ("certificate_file", f"{p}/tls_server_chain.pem"), ("ca_file", f"{p}/tls_root.pem"),
                       ("tls_min_version", '"1.0"'), ("cipher_list", '"DEFAULT@SECLEVEL=0"')):
        text = re.sub(rf"(?m)^(\s*)#?\s*{key} = .*$", rf"\g<1>{key} = {value}", text)
    text = re.sub(r"(?m)^(\s*)dh_file = .*$", r"\g<1>#dh_file", text)
    write(eap, text)
    write(os.path.join(raddb, "mods-config/files/authorize"), f'{USER} Cleartext-Password := "{PASSWORD}"\n')
    write(os.path.join(raddb, "clients.conf"),
          f"client localhost {{\n  ipaddr = 127.0.0.1\n  secret = {SECRET}\n}}\n")
    return raddb


def start_radius(fx, server, method=None, peap_version=1, fast_pac="stored"):
    if server == "freeradius":
        raddb = freeradius_folder(fx.work)
        fx.start(fx.ns_auth, ["freeradius", "-X", "-d", raddb], "freeradius.log", ready=r"Ready to process requests")
    else:
        clients = write(os.path.join(fx.work, "radius_clients"), f"127.0.0.1/32 {SECRET}\n")
        # hostapd negotiates PEAP version 1 unless the user's line holds it at 0.
        force = " [ver=0]" if method == "peap" and peap_version == 0 else ""
        users = write(os.path.join(fx.work, "eap_users"),
                      f'"{USER}" MD5,GTC,MSCHAPV2,TLS,PEAP,TTLS,FAST{force} "{PASSWORD}"\n'
                      '"anonymous" TTLS\n'
                      f'"{USER}" MSCHAPV2,GTC,MD5,TTLS-PAP,TTLS-CHAP,TTLS-MSCHAP,TTLS-MSCHAPV2 "{PASSWORD}" [2]\n')
        p = pki(fx.work)
        conf = write(os.path.join(fx.work, "as.conf"),
                     "driver=none\ninterface=as0\nlogger_stdout=-1\nlogger_stdout_level=1\n"
                     f"radius_server_clients={clients}\nradius_server_auth_port=1812\n"
                     f"eap_server=1\neap_user_file={users}\n"
                     f"ca_cert={p}/tls_root.pem\nserver_cert={p}/tls_server_chain.pem\nprivate_key={p}/tls_server.key\n"
                     "tls_flags=[ENABLE-TLSv1.0]\nopenssl_ciphers=DEFAULT@SECLEVEL=0\ntls_session_lifetime=3600\n"
                     # EAP-FAST: anonymous and authenticated provisioning, PACs for a week.
                     "pac_opaque_encr_key=000102030405060708090a0b0c0d0e0f\n"
                     f"eap_fast_a_id={FAST_A_ID}\neap_fast_a_id_info={FAST_A_ID_INFO}\neap_fast_prov=3\n"
                     "pac_key_lifetime=604800\n"
                     # A refresh time beyond the lifetime: every PAC run brings a new PAC.
                     f"pac_key_refresh_time={1209600 if fast_pac == 'refresh' else 86400}\n")
        if method == "fast":
            # Anonymous Diffie-Hellman needs the server's group: RFC 3526's 2048-bit MODP group.
            dh = os.path.join(fx.work, "dh.pem")
            run("openssl", "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:modp_2048", "-out", dh)
            with open(conf, "a") as f:
                f.write(f"dh_file={dh}\n")
        fx.start(fx.ns_auth, ["hostapd", "-d", conf], "hostapd-radius.log", ready=r"RADIUS: Server|ENABLED|interface state")
        # Ready once its RADIUS socket is bound.
        bound = wait_for(lambda: ":1812 " in run("ip", "netns", "exec", fx.ns_auth, "ss", "-Hulpn", check=False).stdout, 30)
        if not bound:
            raise RuntimeError("hostapd's RADIUS server never bound port 1812")


def eapol_test(fx, method, password, inner="mschapv2", peap_version=0, fresh_pac=True):
    if method == "tls":
        # The right password stands for the fixtures' client; a wrong one for a client of a root the
        # server does not trust.
        p = pki(fx.work)
        client = "tls_client" if password == PASSWORD else "tls_server_unknown"
        credentials = (f' ca_cert="{p}/tls_root.pem"\n client_cert="{p}/{client}_chain.pem"\n'
                       f' private_key="{p}/{client}.key"\n phase1="tls_disable_tlsv1_0=0"\n'
                       ' openssl_ciphers="DEFAULT@SECLEVEL=0"\n')
    elif method == "fast":
        # Anonymous provisioning into a PAC file, which the run after it uses. The set-up is passed
        # with EAP-MS-CHAP-V2 inside: eapol_test's keys of a PAC run with GTC differ from hostapd's
        # MPPE keys (both ends are wpa_supplicant's code), so it cannot judge that variant.
        credentials = (f' password="{password}"\n phase1="fast_provisioning=1 tls_disable_tlsv1_0=0"\n'
                       f' pac_file="{os.path.join(fx.work, "eapol_test.pac")}"\n phase2="{INNER["mschapv2"][1]}"\n'
                       ' openssl_ciphers="DEFAULT@SECLEVEL=0"\n')
    elif method in TUNNELS:
        p = pki(fx.work)
        phase2 = TTLS_INNER[inner][2] if method == "ttls" else INNER[inner][1]
        credentials = (f' password="{password}"\n ca_cert="{p}/tls_root.pem"\n phase2="{phase2}"\n'
                       f' phase1="tls_disable_tlsv1_0=0 peapver={peap_version}"\n'
                       ' openssl_ciphers="DEFAULT@SECLEVEL=0"\n')
    else:
        credentials = f' password="{password}"\n'
    conf = write(os.path.join(fx.work, "eapol_test.conf"),
                 f'network={{\n key_mgmt=IEEE8021X\n eap={METHODS[method][1]}\n identity="{USER}"\n'
                 f'{credentials} eapol_flags=0\n}}\n')
    command = ["ip", "netns", "exec", fx.ns_auth, "eapol_test", "-c", conf, "-a", "127.0.0.1", "-p", "1812",
               "-s", SECRET, "-r0", "-t", "10"] + ([] if method in ("mschapv2", "tls") + TUNNELS else ["-n"])
    if method == "fast" and fresh_pac:
        # The provisioning run ends with an EAP-Failure by design; the PAC run after it decides.
        pac = os.path.join(fx.work, "eapol_test.pac")
        if os.path.exists(pac):
            os.remove(pac)
        run(*command, check=False)
    r = run(*command, check=False)
    return r.returncode == 0, r.stdout


def start_authenticator(fx):
    conf = write(os.path.join(fx.work, "hostapd.conf"),
                 f"interface={fx.if_auth}\ndriver=wired\nlogger_stdout=-1\nlogger_stdout_level=1\n"
                 "ieee8021x=1\neapol_version=2\neap_reauth_period=0\nuse_pae_group_addr=1\n"
                 "own_ip_addr=127.0.0.1\nnas_identifier=wlan-fixture\n"
                 f"auth_server_addr=127.0.0.1\nauth_server_port=1812\nauth_server_shared_secret={SECRET}\n")
    fx.start(fx.ns_auth, ["hostapd", "-d", conf], "hostapd.log", ready=r"ENABLED|interface state .*->ENABLED")


def start_capture(fx):
    path = os.path.join(fx.work, "radius.pcap")
    # tshark loads every dissector before it captures: on a loaded machine that alone took over
    # 20 s, so it gets the time it needs.
    fx.start(fx.ns_auth, ["tshark", "-i", "lo", "-F", "pcap", "-w", path, "-f", "udp port 1812"], "tshark.log",
             ready=r"Capturing on", timeout=120)
    return path


def radius_packets(pcap):
    """The RADIUS packets of a pcap capture on the loopback (Ethernet framing, IPv4, UDP)."""
    data = open(pcap, "rb").read()
    magic = struct.unpack("<I", data[:4])[0]
    order = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    linktype = struct.unpack(order + "I", data[20:24])[0]
    pos, packets = 24, []
    while pos + 16 <= len(data):
        _, _, incl, _ = struct.unpack(order + "IIII", data[pos:pos + 16])
        frame = data[pos + 16:pos + 16 + incl]
        pos += 16 + incl
        if linktype == 1:
            if frame[12:14] != b"\x08\x00":
                continue
            ip = frame[14:]
        elif linktype == 113:
            ip = frame[16:]
        else:
            ip = frame
        ihl = (ip[0] & 15) * 4
        if ip[9] != 17:
            continue
        packets.append(ip[ihl + 8:])
    return packets


def mppe_keys(pcap):
    """MS-MPPE-Recv-Key and -Send-Key of the last Access-Accept, decrypted with the request's
    authenticator (RFC 2548, 2.4.2 and 2.4.3)."""
    requests, accept = {}, None
    for p in radius_packets(pcap):
        code, ident = p[0], p[1]
        if code == 1:
            requests[ident] = p[4:20]
        elif code == 2:
            accept = (ident, p)
    if accept is None:
        return None
    ident, p = accept
    request_auth = requests[ident]
    keys, pos = {}, 20
    while pos + 2 <= len(p):
        t, length = p[pos], p[pos + 1]
        value = p[pos + 2:pos + length]
        pos += length
        if t != 26 or struct.unpack(">I", value[:4])[0] != 311:
            continue
        vtype, vlen = value[4], value[5]
        if vtype not in (16, 17):
            continue
        body = value[6:4 + vlen]
        salt, cipher = body[:2], body[2:]
        plain, previous = b"", request_auth + salt
        for i in range(0, len(cipher), 16):
            b = hashlib.md5(SECRET.encode() + previous).digest()
            block = cipher[i:i + 16]
            plain += bytes(x ^ y for x, y in zip(block, b))
            previous = block
        keys["send" if vtype == 16 else "recv"] = plain[1:1 + plain[0]]
    return keys


def tshark_fields(pcap, display_filter, *fields):
    """One list of field texts per frame that matches (every occurrence of a field, comma-separated)."""
    out = subprocess.run(["tshark", "-r", pcap, "-Y", display_filter, "-T", "fields", "-E", "occurrence=a",
                          "-E", "aggregator=,"] + [a for f in fields for a in ("-e", f)],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return [line.split("\t") for line in out.splitlines() if line.strip()]


def fast_handshakes(pcap, work):
    """The TLS handshake of each EAP-FAST conversation in the capture. The capture is cut after every
    EAP-Success and EAP-Failure, so that tshark reads each conversation's TLS afresh (in one file it
    takes a later ClientHello for a record of the earlier tunnel)."""
    ends = [int(n) for n, code in tshark_fields(pcap, "eap.code == 3 || eap.code == 4", "frame.number", "eap.code")]
    conversations, first = [], 1
    for number, last in enumerate(ends):
        part = os.path.join(work, f"conversation{number}.pcap")
        run("editcap", "-r", pcap, part, f"{first}-{last}")
        first = last + 1
        hello = tshark_fields(part, "tls.handshake.type == 1", "tls.handshake.ciphersuite", "tls.handshake.extension.type",
                              "tls.handshake.extension.data")
        server = tshark_fields(part, "eap.code == 1 && tls.handshake", "tls.handshake.type", "tls.handshake.ciphersuite")
        conversations.append({
            "suites": hello[0][0] if hello else None,
            "extensions": hello[0][1] if hello else None,
            "ticket": hello[0][2] if hello else None,
            "server_types": {t for row in server for t in row[0].split(",") if t},
            "server_suite": next((row[1] for row in server if row[1]), None),
            "malformed": len(tshark_fields(part, "_ws.malformed || _ws.expert.severity == error", "frame.number")),
        })
    return conversations


def pac_opaque(pac_file):
    """The PAC-Opaque attribute (header included, hexadecimal) of the PAC a --pac-file holds."""
    tlv = bytes.fromhex(open(pac_file).read().split()[1])
    pos = 4
    while pos + 4 <= len(tlv):
        kind, length = struct.unpack(">HH", tlv[pos:pos + 4])
        if kind & 0x3FFF == 2:
            return tlv[pos:pos + 4 + length].hex()
        pos += 4 + length
    return None


def check_fast_capture(pcap, work, kinds, opaques):
    """Each conversation's handshake as tshark decodes it: provisioning ("prov") offers the anonymous
    suite alone with no extensions and the server answers with its Diffie-Hellman key and no
    certificate; a PAC run ("pac") offers AES128-SHA with the session-ticket extension holding the
    PAC-Opaque and the server goes from its ServerHello straight to ChangeCipherSpec. `opaques`:
    conversation index to the PAC-Opaque its ClientHello must carry. A message when something differs,
    and the conversations."""
    conversations = wait_for(lambda: (lambda c: c if len(c) >= len(kinds) else None)(fast_handshakes(pcap, work)), 30)
    if conversations is None or len(conversations) != len(kinds):
        return f"expected {len(kinds)} EAP conversations in the capture, got {conversations}", conversations
    for i, (kind, c) in enumerate(zip(kinds, conversations)):
        if c["malformed"]:
            return f"conversation {i}: tshark reports {c['malformed']} malformed frames", conversations
        if kind == "prov":
            good = (c["suites"] == "0x0034,0x00ff" and c["extensions"] == "" and c["server_suite"] == "0x0034" and
                    "12" in c["server_types"] and "11" not in c["server_types"])
        else:
            good = (c["suites"] == "0x002f,0x00ff" and c["extensions"] == "35" and c["server_suite"] == "0x002f" and
                    not c["server_types"] & {"11", "12", "14"})
            if i in opaques and c["ticket"] != opaques[i]:
                return f"conversation {i}: the ClientHello carries {c['ticket']}, not the PAC-Opaque {opaques[i]}", conversations
        if not good:
            return f"conversation {i} is no {kind} handshake as expected: {c}", conversations
    print(f"tshark: {len(conversations)} EAP-FAST conversations decoded ({', '.join(kinds)}), none malformed")
    return None, conversations


def fast_records(stdout):
    """The PAC records of a wlanhost run: record types, look-up results, stored PAC lengths, reports."""
    return (re.findall(r"^record type=(3[789]|14) .*$", stdout, re.M),
            re.findall(r"^record type=38 .*found=(\d+)", stdout, re.M),
            re.findall(rf"^record type=37 .* a_id_info=\"{FAST_A_ID_INFO}\" a_id={FAST_A_ID.upper()} pac_length=(\d+) "
                       r"lifetime=(\d+)", stdout, re.M),
            re.findall(r"^record type=39 length=\d+ status=0x([0-9A-F]{8})", stdout, re.M))


def wlanhost(fx, args, method, password, quiet=False):
    # The host approves the server chain (record 14), unless the test leaves the question unanswered.
    chain_answer = [] if args.unanswered_chain else ["--answer", "14=0"]
    etype = METHODS[method][0]
    cmd = [args.wlanhost, "--interface", fx.if_supp, "--user", USER, "--types", str(etype), "--timeout-ms", "20000",
           "--trace", "0" if quiet else ("4" if method in TUNNELS else "3"), "--link", args.link]
    if method == "ttls":
        protocol, eap_type, _ = TTLS_INNER[args.inner]
        cmd += ["--ttls-protocol", str(protocol), "--password", password] + chain_answer
        if eap_type:
            cmd += ["--inner-types", str(eap_type)]
    elif method == "fast":
        # Provisioning, the restart and the PAC run in one process; the host keeps the PAC.
        # hostapd drops the station 10 ms after the provisioning run's EAP-Failure, so the
        # EAPOL-Start sent at once may be lost: the next one follows a second later.
        cmd += ["--inner-types", str(INNER[args.inner][0]), "--pac-file", os.path.join(fx.work, "wlanhost.pac"),
                "--start-period-ms", "1000"]
        # Provisioning runs EAP-MS-CHAP-V2 with the password; EAP-FAST's token card answers with it.
        cmd += ["--password", password] + (["--gtc-password", "0"] if args.inner == "gtc" else [])
    elif method in TUNNELS:
        # The server chain (record 14) is accepted by the host; the inner method has the password.
        cmd += ["--inner-types", str(INNER[args.inner][0])] + chain_answer
        cmd += ["--answer", f"13={password}", "--gtc-password", "1"] if args.inner == "gtc" else ["--password", password]
    elif method == "gtc":
        cmd += ["--answer", f"13={password}"]
    elif method == "tls":
        # A user certificate of the TLS root made in the device's key provider; the server chain
        # (record 14) is accepted by the host.
        p = pki(fx.work)
        cmd += ["--enroll", f"{p}/tls_root.pem,{p}/tls_root.key", "--answer", "14=0"]
    else:
        cmd += ["--password", password]
    env = dict(os.environ, PHONE_WINDOWS=os.path.dirname(os.path.abspath(args.wlanhost)))
    if method == "tls":
        # One device folder for wlanhost and the library: the MY store and the key provider.
        env["PHONE_DEVICE"] = os.path.join(fx.work, "device")
        os.makedirs(env["PHONE_DEVICE"], exist_ok=True)
    r = subprocess.run(["ip", "netns", "exec", fx.ns_supp] + cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, env=env, timeout=60)
    if not quiet:
        print(r.stdout)
    open(os.path.join(fx.work, "wlanhost.trace"), "w").write(r.stderr)
    return r


def captured_keys(pcap):
    """mppe_keys of a capture that tshark may still be writing (a cut last packet is no answer)."""
    try:
        return mppe_keys(pcap)
    except (IndexError, KeyError, struct.error):
        return None


def wait_for(fn, limit):
    """fn's first true value, asked until `limit` seconds have passed; None after that."""
    deadline = time.monotonic() + limit
    while True:
        value = fn()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.2)


def timed(fn):
    before, start = resource.getrusage(resource.RUSAGE_CHILDREN), time.monotonic()
    ok = fn()
    after, wall = resource.getrusage(resource.RUSAGE_CHILDREN), time.monotonic() - start
    return ok, wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def bench(fx, args):
    """Wall and CPU time (of the child processes) per authentication: wlanhost through the
    authenticator, eapol_test straight to the RADIUS server. EAP-FAST times PAC runs: each side
    provisions its PAC first, untimed, and keeps it."""
    def wlanhost_run():
        return re.search(r"^result authorized", wlanhost(fx, args, args.method, PASSWORD, quiet=True).stdout, re.M)

    def eapol_test_run():
        return eapol_test(fx, args.method, PASSWORD, args.inner, args.peap_version, fresh_pac=False)[0]
    if args.method == "fast" and not (wlanhost_run() and eapol_test(fx, args.method, PASSWORD)[0]):
        print("the PACs for the bench were not provisioned")
        return 1
    rows = []
    for name, fn in (("wlanhost", wlanhost_run), ("eapol_test", eapol_test_run)):
        walls, cpus = [], []
        for _ in range(args.bench):
            ok, wall, cpu = timed(fn)
            if not ok:
                print(f"{name}: an authentication failed")
                return 1
            walls.append(wall)
            cpus.append(cpu)
        walls.sort()
        rows.append((name, sum(walls) / len(walls), walls[len(walls) // 2], sum(cpus) / len(cpus)))
    print(f"{'':12} {'wall mean ms':>12} {'wall median ms':>15} {'cpu mean ms':>12}   ({args.bench} {args.method} "
          f"authentications against {args.server})")
    for name, mean, median, cpu in rows:
        print(f"{name:12} {mean * 1000:12.1f} {median * 1000:15.1f} {cpu * 1000:12.1f}")
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--freeradius-folder":
        print(freeradius_folder(sys.argv[2]))
        return 0
    ap = argparse.ArgumentParser()
    ap.add_argument("--wlanhost", required=True)
    ap.add_argument("--server", choices=["freeradius", "hostapd", "leap"], required=True)
    ap.add_argument("--method", choices=list(METHODS), required=True)
    ap.add_argument("--inner", choices=sorted(set(INNER) | set(TTLS_INNER)), default="mschapv2",
                    help="the method inside a tunnel")
    ap.add_argument("--peap-version", type=int, choices=[0, 1], default=0, help="the version eapol_test checks first")
    ap.add_argument("--wrong-password", action="store_true")
    ap.add_argument("--unanswered-chain", action="store_true",
                    help="the host leaves the server chain unapproved: held, and nothing goes into the tunnel")
    ap.add_argument("--link", choices=["sync", "async", "port"], default="sync",
                    help="how wlanhost runs the supplicant; only 'port' prints the method's keys to compare")
    ap.add_argument("--fast-pac", choices=["stored", "expired", "refresh"], default="stored",
                    help="EAP-FAST: a second wlanhost run after the PAC's lifetime is set in the past (expired), "
                         "or with the server refreshing the PAC in every PAC run (refresh)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--bench", type=int, default=0, metavar="N",
                    help="N authentications by wlanhost and by eapol_test against the same server; prints times")
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("SKIP: network namespaces need root")
        return 77
    probe = run("ip", "netns", "add", f"wlp{os.getpid()}", check=False)
    if probe.returncode != 0:
        print("SKIP: network namespaces are refused here: " + probe.stdout.strip())
        return 77
    run("ip", "netns", "del", f"wlp{os.getpid()}", check=False)
    needed = () if args.server == "leap" else ("hostapd", "eapol_test", "tshark")
    # editcap (wireshark-common, which tshark depends on) cuts the FAST captures into conversations.
    needed += ("editcap",) if args.method == "fast" else ()
    for tool in needed + (("freeradius",) if args.server == "freeradius" else ()):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed (scripts/packages.txt)")
            return 77

    password = PASSWORD + "x" if args.wrong_password else PASSWORD
    work = tempfile.mkdtemp(prefix="wlan-interop-")
    os.chmod(work, 0o755)
    ok = False
    try:
        with Fixture(work) as fx:
            if args.server == "leap":
                fx.start(fx.ns_auth, [sys.executable, os.path.join(HERE, "leap_server.py"), "--interface", fx.if_auth,
                                      "--user", USER, "--password", PASSWORD], "leap_server.log", ready=r"listening")
            else:
                start_radius(fx, args.server, args.method, args.peap_version, args.fast_pac)
                good, out = eapol_test(fx, args.method, PASSWORD, args.inner, args.peap_version)
                if not good:
                    print("FIXTURE: eapol_test did not pass the server set-up:\n" + out[-4000:])
                    return 1
                bad, _ = eapol_test(fx, args.method, PASSWORD + "x", args.inner, args.peap_version)
                if bad:
                    print("FIXTURE: eapol_test passed with a wrong password")
                    return 1
                pcap = start_capture(fx)
                start_authenticator(fx)
                if args.bench:
                    ok = bench(fx, args) == 0
                    return 0 if ok else 1
            r = wlanhost(fx, args, args.method, password)
            result = re.search(r"^result (\w+) code=0x([0-9A-F]+)", r.stdout, re.M)
            if result is None:
                print("wlanhost printed no result:\n" + r.stderr[-3000:])
                return 1
            outcome, code = result.group(1), int(result.group(2), 16)
            if r.returncode != {"authorized": 0, "held": 1}.get(outcome, 2):
                print(f"wlanhost ended with {r.returncode} after '{outcome}' (a sanitizer report?):\n" + r.stderr[-3000:])
                return 1
            if args.unanswered_chain:
                # No answer is no trust: the handshake ends with an alert we send, before any inner write.
                trace = open(os.path.join(work, "wlanhost.trace"), errors="replace").read()
                component = {"peap": 0x0B000000, "ttls": 0x01000000}[args.method]
                ok = outcome == "held" and (code & 0xFFFFFF00) == component | 0xB200 and "Inner Write" not in trace
                if not ok:
                    print(f"expected held with 0x{component | 0xB200:08X} and no tunnel write, got {outcome} 0x{code:08X}")
                return 0 if ok else 1
            if args.wrong_password:
                expected = {"mschapv2": 0x0A00A000, "leap": 0x0C00A000}.get(args.method, 0xA000)
                if args.method == "peap":
                    # hostapd ends PEAPv1 with a tunnelled EAP-Failure and PEAPv0 with the outer
                    # EAP-Failure alone; freeradius refuses an inner MS-CHAP-V2 with its Failure
                    # packet, other inner methods with the outer EAP-Failure.
                    expected = (0x0B00A000 if args.peap_version == 1 else 0xA000) if args.server == "hostapd" else (
                        0x0A00A000 if args.inner == "mschapv2" else 0xA000)
                elif args.method == "ttls":
                    # Inner EAP-MS-CHAP-V2 ends with its Failure packet; hostapd's MS-CHAP-Error
                    # carries the bare text "Failed" instead of "E=691 ..."; else the outer EAP-Failure.
                    expected = 0x0A00A000 if args.inner == "eap-mschapv2" else (
                        0x6005000 if args.inner == "mschapv2" and args.server == "hostapd" else 0xA000)
                ok = outcome == "held" and code == expected
                if not ok:
                    print(f"expected held with 0x{expected:08X}, got {outcome} 0x{code:08X}")
                return 0 if ok else 1
            if outcome != "authorized":
                print(f"expected authorized, got {outcome} 0x{code:08X}\n" + r.stderr[-3000:])
                return 1
            if args.method == "leap" and args.link == "port":
                server_key = wait_for(lambda: re.search(r"session-key ([0-9A-F]{32})",
                                                         open(os.path.join(work, "leap_server.log")).read()), 30)
                m = re.search(r"^keys([0-9A-F]{32})[0-9A-F]{96} short=1", r.stdout, re.M)
                if server_key is None or m is None or server_key.group(1) != m.group(1):
                    print("the LEAP session keys differ or are missing")
                    return 1
            if args.method == "tls":
                chain = re.findall(r"^record type=14 .*$", r.stdout, re.M)
                if not chain:
                    print("the server chain never reached the host as record 14")
                    return 1
                def frames(display_filter):
                    out = run("tshark", "-r", pcap, "-Y", display_filter, "-T", "fields", "-e", "frame.number",
                              check=False).stdout
                    return [w for w in out.split() if w.isdigit()]  # tshark also warns about root
                # The capture is read once it holds the Access-Accept (tshark writes as it goes).
                wait_for(lambda: frames("radius.code == 2"), 30)
                malformed, tls_frames = frames("_ws.malformed"), frames("eap.type == 13 && tls")
                print(f"tshark: {len(tls_frames)} frames with EAP-TLS records, {len(malformed)} malformed")
                if malformed or not tls_frames:
                    print("tshark found malformed packets or no EAP-TLS in the capture")
                    return 1
            if args.method in ("mschapv2",) + TUNNELS and args.link == "port":
                # The capture has the Access-Accept once tshark has written it.
                keys = wait_for(lambda: captured_keys(pcap), 30)
                m = re.search(r"^keys([0-9A-F]{128})", r.stdout, re.M)
                if keys is None or m is None:
                    print("no Access-Accept keys or no supplicant keys")
                    return 1
                msk = bytes.fromhex(m.group(1))
                print(f"MS-MPPE-Recv-Key {keys['recv'].hex()} MS-MPPE-Send-Key {keys['send'].hex()}")
                if args.method == "mschapv2":
                    # The server's receive key is the client's send key and the other way round.
                    same = keys["send"][:16] == msk[0:16] and keys["recv"][:16] == msk[16:32]
                else:
                    # The TLS-based methods: the receive key is the MSK's first half, the send key its second.
                    same = keys["recv"] == msk[0:32] and keys["send"] == msk[32:64]
                if not same:
                    print("the keys differ from the MPPE keys")
                    return 1
            if args.method == "peap" and not re.search(rf'method="EAP-PEAP/v{args.peap_version} ', r.stdout):
                print(f"PEAP version {args.peap_version} was not the one negotiated")
                return 1
            if args.method == "fast":
                # Provisioning finds no PAC and stores one (37); the run the restart begins finds it
                # (38), takes the abbreviated handshake on it (no server chain to approve: no record 14)
                # and reports that it worked (39); with refresh the server sends a new PAC (37) in it.
                # PAC-Lifetime is the server's time plus its week.
                records, lookups, stored, reports = fast_records(r.stdout)
                expected = ["38", "37", "38", "39"] + (["37"] if args.fast_pac == "refresh" else [])
                week = time.time() + 604800
                if (records != expected or lookups[0] != "0" or not stored or lookups[1] != stored[0][0] or
                        reports != ["00000000"] or not all(abs(int(t) - week) < 120 for _, t in stored)):
                    print(f"expected the records {expected} (38 none, then found), got {records} {lookups} "
                          f"{stored} {reports}")
                    return 1
                pac_file = os.path.join(work, "wlanhost.pac")
                kinds, opaques = ["prov", "pac"], {}
                if args.fast_pac == "stored":
                    opaques[1] = pac_opaque(pac_file)
                else:
                    first_opaque = pac_opaque(pac_file)
                    if args.fast_pac == "expired":
                        # The host's policy: a PAC past its lifetime is dropped at its look-up and the
                        # run provisions a new one.
                        a_id, tlv, _ = open(pac_file).read().split()
                        write(pac_file, f"{a_id} {tlv} {int(time.time()) - 1}\n")
                    again = wlanhost(fx, args, args.method, password)
                    records, lookups, stored, reports = fast_records(again.stdout)
                    if args.fast_pac == "expired":
                        good = (records == ["38", "37", "38", "39"] and lookups[0] == "0" and
                                re.search(r"^record type=38 .* expired=\d+", again.stdout, re.M) and
                                lookups[1] == stored[0][0] and reports == ["00000000"])
                        kinds += ["prov", "pac"]
                        opaques[3] = pac_opaque(pac_file)
                    else:
                        # The PAC the first run's refresh stored opens this run, and a new one replaces it.
                        good = records == ["38", "39", "37"] and lookups[0] != "0" and reports == ["00000000"]
                        kinds += ["pac"]
                        opaques[2] = first_opaque
                    if not good or not re.search(r"^result authorized", again.stdout, re.M):
                        print(f"the second run ({args.fast_pac}) gave {records} {lookups} {stored} {reports}")
                        return 1
                    if first_opaque == pac_opaque(pac_file):
                        print("the second run left the PAC as it was")
                        return 1
                problem, conversations = check_fast_capture(pcap, work, kinds, opaques)
                if not problem and args.fast_pac == "refresh" and conversations[1]["ticket"] == opaques[2]:
                    problem = "the refreshed PAC is the provisioned one"
                if problem:
                    print(problem)
                    return 1
            if args.method in TUNNELS:
                # Nothing of the inner exchange reaches the trace.
                trace = open(os.path.join(work, "wlanhost.trace"), errors="replace").read()
                if PASSWORD in trace or PASSWORD.encode().hex().upper() in trace or "Inner Write" not in trace:
                    print("the trace holds the password, or no tunnel write was traced")
                    return 1
            ok = True
            return 0
    finally:
        if ok and not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("work folder: " + work)


if __name__ == "__main__":
    sys.exit(main())
