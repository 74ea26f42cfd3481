#!/usr/bin/python3
"""An aiosmtpd SMTP server for the e-mail tests on a free loopback port.

Prints "LISTENING <port>" once ready. Each accepted message is written to --dir as
msg-<n>.eml (the raw message as received), each of its attachments decoded as
msg-<n>-<file name>, with its content type in msg-<n>-<file name>.type. STARTTLS is offered and required before AUTH
and MAIL, unless --implicit (TLS from the first byte) or --no-tls (no STARTTLS at all).
--refuse-sender / --refuse-recipient answer 550 to that address; --size-limit sets the
largest message accepted (advertised as SIZE).
"""
import argparse
import email
import email.policy
import os
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, SMTP


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--user", default="mailer")
    ap.add_argument("--password", default="mailsecret")
    ap.add_argument("--implicit", action="store_true")
    ap.add_argument("--no-tls", action="store_true")
    ap.add_argument("--refuse-sender")
    ap.add_argument("--refuse-recipient")
    ap.add_argument("--size-limit", type=int, default=33554432)
    args = ap.parse_args()

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    count = [0]
    lock = threading.Lock()

    class Handler:
        async def handle_MAIL(self, server, session, envelope, address, mail_options):
            if address == args.refuse_sender:
                return "550 5.7.1 Sender refused"
            envelope.mail_from = address
            envelope.mail_options.extend(mail_options)
            return "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address == args.refuse_recipient:
                return "550 5.1.1 Recipient refused"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            with lock:
                count[0] += 1
                n = count[0]
            path = os.path.join(args.dir, "msg-%d.eml" % n)
            with open(path + ".tmp", "wb") as f:
                f.write(b"X-Envelope-From: " + envelope.mail_from.encode() + b"\r\n")
                f.write(b"X-Envelope-To: " + ",".join(envelope.rcpt_tos).encode() + b"\r\n")
                f.write(envelope.original_content)
            message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
            for part in message.iter_attachments():
                name = os.path.basename(part.get_filename() or "unnamed")
                att = os.path.join(args.dir, "msg-%d-%s" % (n, name))
                with open(att, "wb") as f:
                    f.write(part.get_payload(decode=True))
                with open(att + ".type", "w") as f:
                    f.write(part.get_content_type())
            os.rename(path + ".tmp", path)
            return "250 2.0.0 Message %d accepted" % n

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login.decode() == args.user and auth_data.password.decode() == args.password)
        # handled=False: aiosmtpd answers a refusal with its own 535.
        return AuthResult(success=ok, handled=False)

    kwargs = dict(hostname="127.0.0.1", port=free_port(), authenticator=authenticator,
                  data_size_limit=args.size_limit, auth_require_tls=not args.no_tls)
    if args.implicit:
        kwargs["ssl_context"] = context
        kwargs["auth_require_tls"] = False  # the whole session is TLS
    elif not args.no_tls:
        kwargs["tls_context"] = context
        kwargs["require_starttls"] = True
    else:
        kwargs["auth_require_tls"] = False
    controller = Controller(Handler(), **kwargs)
    controller.start()
    sys.stdout.write("LISTENING %d\n" % controller.port)
    sys.stdout.flush()
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    controller.stop()


if __name__ == "__main__":
    main()
