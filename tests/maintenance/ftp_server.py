#!/usr/bin/env python3
"""An FTP server on loopback for the support-upload tests (pyftpdlib).

Prints "READY <port>" once it listens, then serves until killed.
  --root DIR          the account's home folder
  --user / --password the one account
  --perm PERMS        pyftpdlib permissions ("elradfmw" full, "elr" read only)
  --tls none|offer|require   explicit TLS: not offered, offered, or required
  --cert FILE         where the server's throwaway certificate (PEM, for
                      127.0.0.1) is written; its key goes to FILE.key
"""
import argparse
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def make_certificate(cert_file):
    import datetime
    import ipaddress
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")])
    now = datetime.datetime.utcnow()
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(minutes=5))
            .not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    with open(cert_file, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(cert_file + ".key", "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--perm", default="elradfmw")
    ap.add_argument("--tls", default="none", choices=["none", "offer", "require"])
    ap.add_argument("--cert", default="")
    a = ap.parse_args()

    auth = DummyAuthorizer()
    auth.add_user(a.user, a.password, a.root, perm=a.perm)
    handler = FTPHandler
    if a.tls != "none":
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class HandshakeFirstDTP(TLS_DTPHandler):
            # libcurl starts the data channel's TLS handshake as soon as it
            # connects, before its STOR; pyftpdlib would close a data
            # channel that is read from before a transfer command.
            def readable(self):
                if self._ssl_accepting:
                    return True
                return super().readable()

        handler = TLS_FTPHandler
        handler.dtp_handler = HandshakeFirstDTP
        make_certificate(a.cert)
        handler.certfile = a.cert
        handler.keyfile = a.cert + ".key"
        handler.tls_control_required = a.tls == "require"
        handler.tls_data_required = a.tls == "require"
    handler.authorizer = auth
    handler.passive_ports = None
    handler.banner = "tavrix test FTP server"
    server = FTPServer(("127.0.0.1", 0), handler)
    print("READY %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
