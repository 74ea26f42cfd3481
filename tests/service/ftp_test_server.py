#!/usr/bin/python3
"""A pyftpdlib FTP server for the service tests and the demo.

Listens on a free loopback port and prints "LISTENING <port>" on stdout once ready.
--drop-after N closes the connection after N bytes of an upload (a server that drops
mid-transfer). --perm sets the user's pyftpdlib permissions (without "f" renames are
refused). --rename-keeps-target refuses RNTO onto an existing file, as servers do that
will not overwrite on rename. --refuse-first N answers the first N uploads (STOR) with 451,
as a server that is briefly out of order. (The FTPS tests use vsftpd.)
"""
import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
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
    ap.add_argument("--refuse-first", type=int, default=0)
    args = ap.parse_args()
    refused = [0]

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.dir, perm=args.perm)

    class DroppingDTP(DTPHandler):
        def handle_read(self):
            super().handle_read()
            if 0 <= args.drop_after <= self.tot_bytes_received:
                cmd = self.cmd_channel
                self.close()
                if cmd is not None:
                    cmd.close()

        handle_read_event = handle_read

    class Handler(FTPHandler):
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
    if args.drop_after >= 0:
        handler.dtp_handler = DroppingDTP

    server = FTPServer(("127.0.0.1", args.port), handler)
    port = server.socket.getsockname()[1]
    sys.stdout.write("LISTENING %d\n" % port)
    sys.stdout.flush()
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
