#!/usr/bin/env python3
"""Certificates for the certificate-library tests, written as DER files into the given folder.

root, other_root: self-signed CAs (P-256). Leaves under root unless said otherwise:
  fields       RSA-2048, serial 01 02 03 04 05, valid from 2020-01-06 10:30:00 UTC, subject with
               two common names in separate RDNs, SAN DNS then e-mail then an other name, EKU
               server then client authentication, key usage digitalSignature+keyEncipherment
  san_email    SAN with an e-mail name before the DNS name
  plain        no extensions, serial 0A
  client_only  EKU client authentication, key usage digitalSignature, serial 12 34
  kenc_only    key usage keyEncipherment only
  server       EKU server authentication, valid now
  expired      EKU server authentication, expired ten days ago
  future       EKU server authentication, valid from ten days ahead
  nc_inter     CA under root permitting only DNS names under allowed.example
  nc_leaf      under nc_inter, SAN DNS outside the permitted tree
  other_leaf   under other_root
  many.bin     1000 distinct certificates under root, each as a 4-byte little-endian length and DER

TLS material (RSA-2048 throughout, PEM files beside the DER ones): tls_root (self-signed CA, with its key),
tls_inter (CA under tls_root), tls_server (EKU server, under tls_inter, chain file
tls_server_chain.pem = server then intermediate), tls_client (EKU client, under tls_inter) with
tls_client.key and tls_client.p12 (password "secret": root, intermediate, client and its key),
tls_foreign.key (a key of no certificate); server chains that fail: tls_server_expired,
tls_server_future, tls_server_clientonly (EKU client only), tls_server_unknown (under a root
nobody trusts), tls_server_badsig (its signature altered), each with its chain file.
"""
import datetime
import struct
import sys
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID, ObjectIdentifier

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
day = datetime.timedelta(days=1)


def name(*parts):
    return x509.Name([x509.RelativeDistinguishedName([x509.NameAttribute(oid, value)]) for oid, value in parts])


def key():
    return ec.generate_private_key(ec.SECP256R1())


def build(subject, issuer, public_key, signer, serial, start, end, extensions=()):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(public_key)
         .serial_number(serial).not_valid_before(start).not_valid_after(end))
    for ext, critical in extensions:
        b = b.add_extension(ext, critical)
    return b.sign(signer, hashes.SHA256())


def save(label, cert):
    (out / f"{label}.der").write_bytes(cert.public_bytes(serialization.Encoding.DER))


def ca(label, subject):
    k = key()
    cert = build(subject, subject, k.public_key(), k, 1, now - 30 * day, now + 3650 * day, [
        (x509.BasicConstraints(ca=True, path_length=None), True),
        (x509.KeyUsage(False, False, False, False, False, True, True, False, False), True),
    ])
    save(label, cert)
    (out / f"{label}.key").write_bytes(k.private_bytes(serialization.Encoding.PEM,
                                                       serialization.PrivateFormat.PKCS8,
                                                       serialization.NoEncryption()))
    return k, cert


def usage(digital_signature=False, key_encipherment=False):
    return x509.KeyUsage(digital_signature, False, key_encipherment, False, False, False, False, False, False)


root_key, root = ca("root", name((NameOID.COUNTRY_NAME, "US"), (NameOID.ORGANIZATION_NAME, "Ybrelon Test"),
                                 (NameOID.COMMON_NAME, "Test Root")))
other_key, other = ca("other_root", name((NameOID.COMMON_NAME, "Other Root")))
valid = (now - day, now + 365 * day)

rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
start = datetime.datetime(2020, 1, 6, 10, 30, 0, tzinfo=datetime.timezone.utc)
upn = x509.OtherName(ObjectIdentifier("1.3.6.1.4.1.311.20.2.3"), b"\x0c\x0auser@realm")
save("fields", build(
    name((NameOID.COUNTRY_NAME, "US"), (NameOID.ORGANIZATION_NAME, "Ybrelon Test"),
         (NameOID.COMMON_NAME, "First CN"), (NameOID.COMMON_NAME, "Second CN")),
    root.subject, rsa_key.public_key(), root_key, 0x0102030405, start, datetime.datetime(2040, 7, 1, 13, 5, 9,
                                                                                        tzinfo=datetime.timezone.utc),
    [(x509.SubjectAlternativeName([x509.DNSName("server.example.org"), x509.RFC822Name("a@example.org"), upn]), False),
     (x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH]), False),
     (usage(digital_signature=True, key_encipherment=True), True)]))
(out / "fields_pub.pem").write_bytes(rsa_key.public_key().public_bytes(
    serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))

save("san_email", build(name((NameOID.COMMON_NAME, "Mail First")), root.subject, key().public_key(), root_key, 2,
                        *valid, [(x509.SubjectAlternativeName([x509.RFC822Name("m@example.org"),
                                                                x509.DNSName("second.example.org")]), False)]))
save("plain", build(name((NameOID.COMMON_NAME, "Plain")), root.subject, key().public_key(), root_key, 0x0A, *valid))
save("client_only", build(name((NameOID.COMMON_NAME, "Client Only")), root.subject, key().public_key(), root_key,
                          0x1234, *valid,
                          [(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), False),
                           (usage(digital_signature=True), True)]))
save("kenc_only", build(name((NameOID.COMMON_NAME, "Key Encipherment")), root.subject, key().public_key(), root_key,
                        5, *valid, [(usage(key_encipherment=True), True)]))
server_ext = [(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), False),
              (usage(digital_signature=True, key_encipherment=True), True)]
save("server", build(name((NameOID.COMMON_NAME, "Server")), root.subject, key().public_key(), root_key, 6, *valid,
                     server_ext))
save("expired", build(name((NameOID.COMMON_NAME, "Expired")), root.subject, key().public_key(), root_key, 7,
                      now - 20 * day, now - 10 * day, server_ext))
save("future", build(name((NameOID.COMMON_NAME, "Future")), root.subject, key().public_key(), root_key, 11,
                     now + 10 * day, now + 20 * day, server_ext))

nc_key = key()
nc_subject = name((NameOID.COMMON_NAME, "Constrained CA"))
nc = build(nc_subject, root.subject, nc_key.public_key(), root_key, 8, *valid, [
    (x509.BasicConstraints(ca=True, path_length=None), True),
    (x509.KeyUsage(False, False, False, False, False, True, True, False, False), True),
    (x509.NameConstraints(permitted_subtrees=[x509.DNSName("allowed.example")], excluded_subtrees=None), True),
])
save("nc_inter", nc)
save("nc_leaf", build(name((NameOID.COMMON_NAME, "Outside")), nc_subject, key().public_key(), nc_key, 9, *valid,
                      server_ext + [(x509.SubjectAlternativeName([x509.DNSName("host.elsewhere.example")]), False)]))
save("other_leaf", build(name((NameOID.COMMON_NAME, "Other Leaf")), other.subject, key().public_key(), other_key,
                         10, *valid, server_ext))

shared = key().public_key()
with open(out / "many.bin", "wb") as f:
    for i in range(1000):
        der = build(name((NameOID.COMMON_NAME, f"Entry {i}")), root.subject, shared, root_key, 1000 + i,
                    *valid).public_bytes(serialization.Encoding.DER)
        f.write(struct.pack("<I", len(der)) + der)


# TLS material.
def pem(label, cert):
    (out / f"{label}.pem").write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    save(label, cert)


def rsa_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def write_key(label, k):
    (out / f"{label}.key").write_bytes(k.private_bytes(serialization.Encoding.PEM,
                                                       serialization.PrivateFormat.TraditionalOpenSSL,
                                                       serialization.NoEncryption()))


ca_ext = [(x509.BasicConstraints(ca=True, path_length=None), True),
          (x509.KeyUsage(False, False, False, False, False, True, True, False, False), True)]
tls_root_key = rsa_key()
tls_root_name = name((NameOID.COMMON_NAME, "TLS Test Root"))
tls_root = build(tls_root_name, tls_root_name, tls_root_key.public_key(), tls_root_key, 1, now - 30 * day,
                 now + 3650 * day, ca_ext)
pem("tls_root", tls_root)
write_key("tls_root", tls_root_key)
tls_inter_key = rsa_key()
tls_inter = build(name((NameOID.COMMON_NAME, "TLS Test Intermediate")), tls_root_name, tls_inter_key.public_key(),
                  tls_root_key, 2, now - 30 * day, now + 3650 * day, ca_ext)
pem("tls_inter", tls_inter)


def tls_leaf(label, cn, serial, eku, start, end, issuer=tls_inter, issuer_key=tls_inter_key, chain=(tls_inter,)):
    k = rsa_key()
    cert = build(name((NameOID.COMMON_NAME, cn)), issuer.subject, k.public_key(), issuer_key, serial, start, end,
                 [(x509.ExtendedKeyUsage([eku]), False), (usage(digital_signature=True, key_encipherment=True), True)])
    pem(label, cert)
    write_key(label, k)
    (out / f"{label}_chain.pem").write_bytes(b"".join(c.public_bytes(serialization.Encoding.PEM)
                                                      for c in (cert,) + tuple(chain)))
    return k, cert


SERVER, CLIENT = ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH
tls_leaf("tls_server", "server.tls.example", 10, SERVER, *valid)
client_key, client = tls_leaf("tls_client", "client@tls.example", 11, CLIENT, *valid)
(out / "tls_client.p12").write_bytes(pkcs12.serialize_key_and_certificates(
    b"client", client_key, client, [tls_root, tls_inter], serialization.BestAvailableEncryption(b"secret")))
write_key("tls_foreign", rsa_key())
tls_leaf("tls_server_expired", "expired.tls.example", 12, SERVER, now - 20 * day, now - 10 * day)
tls_leaf("tls_server_future", "future.tls.example", 13, SERVER, now + 10 * day, now + 20 * day)
tls_leaf("tls_server_clientonly", "clientonly.tls.example", 14, CLIENT, *valid)
unknown_key = rsa_key()
unknown_name = name((NameOID.COMMON_NAME, "Unknown Root"))
unknown_root = build(unknown_name, unknown_name, unknown_key.public_key(), unknown_key, 3, now - 30 * day,
                     now + 3650 * day, ca_ext)
tls_leaf("tls_server_unknown", "unknown.tls.example", 15, SERVER, *valid, issuer=unknown_root,
         issuer_key=unknown_key, chain=(unknown_root,))
bad_key, bad = tls_leaf("tls_server_badsig", "badsig.tls.example", 16, SERVER, *valid)
der = bytearray(bad.public_bytes(serialization.Encoding.DER))
der[-1] ^= 0x01  # the last byte of the signature
bad = x509.load_der_x509_certificate(bytes(der))
pem("tls_server_badsig", bad)
(out / "tls_server_badsig_chain.pem").write_bytes(bad.public_bytes(serialization.Encoding.PEM) +
                                                  tls_inter.public_bytes(serialization.Encoding.PEM))
