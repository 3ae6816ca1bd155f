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
"""
import datetime
import struct
import sys
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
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
