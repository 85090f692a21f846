#!/usr/bin/python3
# An FTP server for one test: 127.0.0.1 only, a free port written to a file, one user with its own folder. It ends by
# itself when the test process that started it goes away, or after its lifetime.
import argparse
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

# Entries a hostile server adds to every listing: names that would leave the folder, or smuggle a command.
HOSTILE_MLSD = [
    "type=dir;size=0; ..",
    "type=dir;size=0; .",
    "type=dir;size=0; ../escaped",
    "type=dir;size=0; a/b",
    "type=file;size=4; x\\y.tessarc",
    "type=file;size=4; ../2001-01-01_00~00~00.tessarc",
    "type=file;size=4; evil.tessarc\r\nDELE keep.tessarc",
]


class HostileFS(AbstractedFS):
    def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
        for line in AbstractedFS.format_mlsx(self, basedir, listing, perms, facts, ignore_err):
            yield line
        for line in HOSTILE_MLSD:
            yield (line + "\r\n").encode("utf8", self.cmd_channel.unicode_errors)


class HandshakingTLS_DTPHandler(TLS_DTPHandler):
    # pyftpdlib takes a data connection that turns readable before the transfer command as closed by the client and
    # drops it. A TLS client starts its handshake as soon as it has connected (libcurl does, in passive mode), so the
    # connection is readable while the handshake is still being accepted: keep it open until that is done.
    def readable(self):
        if self._ssl_accepting:
            return True
        return super().readable()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--certificate")
    parser.add_argument("--hostile", action="store_true")
    # Answer a missing folder as vsftpd does, with no "No such file or directory" in the reply.
    parser.add_argument("--bare-cwd-failure", action="store_true")
    parser.add_argument("--no-delete", action="store_true")
    # Uploads slowed to about this many bytes a second (plain FTP only), so that a test can act in the middle of one.
    parser.add_argument("--upload-rate", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elrafmwMT" if args.no_delete else "elradfmwMT")
    handler = TLS_FTPHandler if args.certificate else FTPHandler
    if args.certificate:
        handler.certfile = args.certificate
        handler.tls_control_required = True
        handler.tls_data_required = True
        handler.dtp_handler = HandshakingTLS_DTPHandler
    if args.upload_rate:
        if args.certificate:
            parser.error("--upload-rate is for plain FTP")
        ThrottledDTPHandler.read_limit = args.upload_rate
        handler.dtp_handler = ThrottledDTPHandler
    if args.hostile:
        handler.abstracted_fs = HostileFS
    if args.bare_cwd_failure:
        original = handler.ftp_CWD

        def bare_cwd(self, path):
            if not self.fs.isdir(path):
                self.respond("550 Failed to change directory.")
                return
            return original(self, path)

        handler.ftp_CWD = bare_cwd
    handler.authorizer = authorizer
    handler.passive_ports = None
    server = FTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    temporary = args.port_file + ".part"
    with open(temporary, "w") as out:
        out.write(str(port))
    os.rename(temporary, args.port_file)

    parent = os.getppid()
    started = time.monotonic()

    def watch():
        while os.getppid() == parent and time.monotonic() - started < args.lifetime:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    sys.exit(main())
