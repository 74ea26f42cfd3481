#!/usr/bin/python3
"""A pyftpdlib FTP server for the service tests and the demo.

Listens on a free loopback port and prints "LISTENING <port>" on stdout once ready.
--drop-after N closes the connection after N bytes of an upload (a server that drops
mid-transfer). --perm sets the user's pyftpdlib permissions (without "f" renames are
refused). --rename-keeps-target refuses RNTO onto an existing file, as servers do that
will not overwrite on rename. --tls-cert and --tls-key make it an FTPS server (explicit
TLS required on the control and the data connections). --refuse-first N answers the first
N uploads (STOR) with 451, as a server that is briefly out of order.
"""
import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--user", default="tavrio")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--drop-after", type=int, default=-1)
    ap.add_argument("--perm", default="elradfmwMT")
    ap.add_argument("--rename-keeps-target", action="store_true")
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--refuse-first", type=int, default=0)
    args = ap.parse_args()
    refused = [0]

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.dir, perm=args.perm)

    tls = bool(args.tls_cert)

    class EagerTLS_DTPHandler(TLS_DTPHandler):
        # libcurl starts the data connection's handshake before it sends STOR;
        # pyftpdlib would take that early read for a hang-up and close the channel.
        def readable(self):
            if self._ssl_requested and not self._ssl_established:
                return True
            if not self.receive and not self._initialized:
                return False
            return super().readable()

    base_dtp = EagerTLS_DTPHandler if tls else DTPHandler

    class DroppingDTP(base_dtp):
        def handle_read(self):
            super().handle_read()
            if 0 <= args.drop_after <= self.tot_bytes_received:
                cmd = self.cmd_channel
                self.close()
                if cmd is not None:
                    cmd.close()

        handle_read_event = handle_read

    class Handler(TLS_FTPHandler if tls else FTPHandler):
        def ftp_STOR(self, file, mode="w"):
            if refused[0] < args.refuse_first:
                refused[0] += 1
                self.respond("451 Out of order for the test (%d)." % refused[0])
                return
            return super().ftp_STOR(file, mode)

        def ftp_RNTO(self, path):
            if args.rename_keeps_target and os.path.lexists(path):
                self._rnfr = None
                self.respond("553 Target exists; not overwritten.")
                return
            return super().ftp_RNTO(path)

    handler = Handler
    handler.authorizer = authorizer
    handler.passive_ports = None
    if tls:
        from OpenSSL import SSL
        context = SSL.Context(SSL.TLS_SERVER_METHOD)
        context.use_certificate_chain_file(args.tls_cert)
        context.use_privatekey_file(args.tls_key)
        # Clients resume the control connection's TLS session on the data connections
        # (servers such as vsftpd demand it); OpenSSL needs a session context for that.
        context.set_session_id(b"tavrio-ftps-test")
        handler.ssl_context = context
        handler.tls_control_required = True
        handler.tls_data_required = True
    if args.drop_after >= 0:
        handler.dtp_handler = DroppingDTP
    elif tls:
        handler.dtp_handler = EagerTLS_DTPHandler

    server = FTPServer(("127.0.0.1", args.port), handler)
    port = server.socket.getsockname()[1]
    sys.stdout.write("LISTENING %d\n" % port)
    sys.stdout.flush()
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
