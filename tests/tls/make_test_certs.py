#!/usr/bin/python3
"""Throw-away certificates for the TLS tests, written into --dir:

ca.pem                      a test CA (the tests trust it instead of the system's store)
valid.pem, valid.key        for 127.0.0.1 and localhost, issued by the CA
expired.pem, expired.key    the same names, issued by the CA, expired a year ago
othername.pem, othername.key  issued by the CA for other.invalid only
selfsigned.pem, selfsigned.key  for 127.0.0.1 and localhost, signed by itself
"""
import argparse
import datetime
import ipaddress
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def issue(subject_key, cn, sans, issuer_name, issuer_key, not_before, not_after, ca=False):
    b = (x509.CertificateBuilder().subject_name(name(cn)).issuer_name(issuer_name)
         .public_key(subject_key.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(not_before).not_valid_after(not_after)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if sans:
        b = b.add_extension(x509.SubjectAlternativeName(sans), critical=False)
    if ca:
        b = b.add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                          content_commitment=False, key_encipherment=False,
                                          data_encipherment=False, key_agreement=False,
                                          encipher_only=False, decipher_only=False), critical=True)
    return b.sign(issuer_key, hashes.SHA256())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    now = datetime.datetime.now(datetime.timezone.utc)
    day = datetime.timedelta(days=1)
    local = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = issue(ca_key, "Tavrio Test CA", None, name("Tavrio Test CA"), ca_key, now - day, now + 30 * day, ca=True)
    write(os.path.join(args.dir, "ca.pem"), ca.public_bytes(serialization.Encoding.PEM))

    kinds = {
        "valid": (local, now - day, now + 30 * day, False),
        "expired": (local, now - 400 * day, now - 365 * day, False),
        "othername": ([x509.DNSName("other.invalid")], now - day, now + 30 * day, False),
        "selfsigned": (local, now - day, now + 30 * day, True),
    }
    for kind, (sans, nb, na, selfsigned) in kinds.items():
        key = ec.generate_private_key(ec.SECP256R1())
        cn = "other.invalid" if kind == "othername" else "localhost"
        cert = issue(key, cn, sans, name(cn) if selfsigned else ca.subject, key if selfsigned else ca_key, nb, na)
        write(os.path.join(args.dir, kind + ".pem"), cert.public_bytes(serialization.Encoding.PEM))
        write(os.path.join(args.dir, kind + ".key"), key_pem(key))
    print("CERTS READY", flush=True)


if __name__ == "__main__":
    main()
