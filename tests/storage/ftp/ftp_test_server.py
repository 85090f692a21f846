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
from pyftpdlib.log import logger
from pyftpdlib.handlers import ActiveDTP, DTPHandler, FTPHandler, ThrottledDTPHandler, TLS_DTPHandler, TLS_FTPHandler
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


class HandingOverActiveDTP(ActiveDTP):
    # pyftpdlib keeps the connector of an active-mode data connection after handing its socket to the data channel,
    # and closes it at the session's next PORT, EPRT or QUIT: by then its file descriptor number may belong to another
    # session's control connection, which the close takes out of the IO loop, so that session hangs for good. Once
    # the socket is handed over the connector is done with it.
    def handle_connect(self):
        super().handle_connect()
        if self.cmd_channel.data_channel is not None and self.cmd_channel.data_channel.socket is self.socket:
            self._closed = True


def stored_bytes(root):
    return sum(os.path.getsize(os.path.join(folder, name)) for folder, _, names in os.walk(root) for name in names)


class LimitedFile:
    # A file being stored on a server with a storage allocation: what would pass the allocation is not written, and
    # the file goes when the transfer ends, as a quota server answers it (552) once the upload is done.
    def __init__(self, file, room):
        self.file = file
        self.room = room
        self.exceeded = False

    def write(self, chunk):
        if len(chunk) > self.room:
            self.exceeded = True
        if self.exceeded:
            return len(chunk)
        self.room -= len(chunk)
        return self.file.write(chunk)

    def close(self):
        self.file.close()
        if self.exceeded and os.path.exists(self.file.name):
            os.remove(self.file.name)

    def __getattr__(self, name):
        return getattr(self.file, name)


def limit_storage(handler, root, limit, switch):
    # A file that would pass `limit` stored bytes is answered 552 at its end and not kept; a store asked for with
    # the allocation already used up is refused at once with 452. With a switch, only while that file exists.
    original_stor = handler.ftp_STOR

    def limited():
        return not switch or os.path.exists(switch)

    def stor(self, file, mode="w"):
        if limited() and stored_bytes(root) >= limit:
            self.respond("452 Insufficient storage space in system.")
            return
        return original_stor(self, file, mode)

    handler.ftp_STOR = stor

    class LimitedFS(handler.abstracted_fs):
        def open(self, filename, mode):
            file = super().open(filename, mode)
            if limited() and ("w" in mode or "a" in mode or "+" in mode):
                return LimitedFile(file, limit - stored_bytes(root))
            return file

    handler.abstracted_fs = LimitedFS

    class LimitedDTP(handler.dtp_handler):
        def close(self):
            if not self._closed and isinstance(self.file_obj, LimitedFile) and self.file_obj.exceeded:
                self._resp = ("552 Requested file action aborted. Exceeded storage allocation.", logger.warning)
            return super().close()

    handler.dtp_handler = LimitedDTP


# The commands that make up the program's requests: transfers, listings, sizes, folder and file commands. The login
# and the data connection's set-up are not requests of their own.
REQUEST_VERBS = {"STOR", "APPE", "RETR", "MLSD", "LIST", "NLST", "SIZE", "MKD", "RMD", "DELE", "RNFR", "RNTO"}


def count_and_answer(handler, fault_file, request_log):
    # Each request's verb is appended to `request_log`; while `fault_file` exists, its line is the reply to every
    # request, as a server in that state (full, refusing the login, missing the path, closing) answers.
    class Counting(handler):
        def pre_process_command(self, line, cmd, arg):
            if cmd in REQUEST_VERBS and self.authenticated:
                with open(request_log, "a") as log:
                    log.write(cmd + "\n")
                try:
                    with open(fault_file) as fault:
                        reply = fault.readline().strip()
                except FileNotFoundError:
                    reply = ""
                if reply:
                    self.respond(reply)
                    return
            return super().pre_process_command(line, cmd, arg)

    return Counting


# What a server in another language says for every refusal: the code stays, the words are its own.
REWORDED_REFUSAL = "Anfrage abgelehnt, bitte später erneut versuchen."


def reword(handler):
    # Every reply of 400 and above keeps its code and says it in other words (the injected faults too).
    class Rewording(handler):
        def respond(self, resp, *args, **kwargs):
            code = resp[:3]
            if code.isdigit() and int(code) >= 400:
                resp = code + " " + REWORDED_REFUSAL
            return super().respond(resp, *args, **kwargs)

    return Rewording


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
    # Every upload is cut to half its size once stored, though the transfer is answered as complete.
    parser.add_argument("--short-uploads", action="store_true")
    # Listings open their data connection and send nothing; the first one writes the port file's name + ".stalled".
    parser.add_argument("--stall-listings", action="store_true")
    # The same, but only while this file exists (a test turns the stall on and off); every stalled listing writes
    # the marker.
    parser.add_argument("--stall-listings-while")
    # The stall of --stall-listings-while turns on by itself once a history file (".tessarc") starts to arrive: the
    # run's next listing is then the one it reads its sessions back with, after the session is whole.
    parser.add_argument("--stall-listings-after-history", action="store_true")
    # Uploads take their data connection, read nothing and answer nothing; the first one writes the port file's
    # name + ".stalled".
    parser.add_argument("--stall-uploads", action="store_true")
    # pyftpdlib as Debian packages it, none of the mends below: its faults are what the program meets in the field.
    parser.add_argument("--packaged", action="store_true")
    # The user's storage allocation in bytes: what would pass it is refused as a quota server does (552, 452).
    parser.add_argument("--storage-limit", type=int, default=0)
    # The allocation holds only while this file exists (a test lifts it).
    parser.add_argument("--storage-limit-while")
    # Refusals keep their codes and change their words, as a server in another language answers.
    parser.add_argument("--reword", action="store_true")
    # While this file exists, its line is the reply to every request; each request's verb goes to --request-log.
    parser.add_argument("--fault-file")
    parser.add_argument("--request-log")
    # A port of the test's choice (a server restarted where the program knows it); a free one by default.
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()
    if os.environ.get("FTP_TEST_SERVER_DEBUG"):
        import logging
        logging.basicConfig(level=logging.DEBUG)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elrafmwMT" if args.no_delete else "elradfmwMT")
    handler = TLS_FTPHandler if args.certificate else FTPHandler
    if args.certificate:
        handler.certfile = args.certificate
        handler.tls_control_required = True
        handler.tls_data_required = True
        if not args.packaged:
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
    if args.short_uploads:
        def cut_short(self, file):
            os.truncate(file, os.path.getsize(file) // 2)

        handler.on_file_received = cut_short
    if args.stall_listings or args.stall_listings_while:
        def stalling(original):
            def stall(self, path):
                if args.stall_listings_while and not os.path.exists(args.stall_listings_while):
                    return original(self, path)
                with open(args.port_file + ".stalled", "w"):
                    pass
                # The data connection stays open and silent: the listing never ends by itself.
                self.respond("150 File status okay. About to open data connection.")

            return stall

        handler.ftp_MLSD = stalling(handler.ftp_MLSD)
        handler.ftp_LIST = stalling(handler.ftp_LIST)
    if args.stall_listings_after_history:
        if not args.stall_listings_while:
            parser.error("--stall-listings-after-history needs --stall-listings-while")
        store = handler.ftp_STOR

        def store_then_stall(self, file, mode="w"):
            if file.endswith(".tessarc"):
                with open(args.stall_listings_while, "w"):
                    pass
            return store(self, file, mode)

        handler.ftp_STOR = store_then_stall
    if args.stall_uploads:
        def stall_upload(self, file, mode="w"):
            with open(args.port_file + ".stalled", "w"):
                pass
            # The data connection is taken and never read from, and the transfer never answered.

        handler.ftp_STOR = stall_upload
    if args.storage_limit:
        limit_storage(handler, args.root, args.storage_limit, args.storage_limit_while)
    if args.fault_file and args.request_log:
        handler = count_and_answer(handler, args.fault_file, args.request_log)
    if args.reword:
        handler = reword(handler)
    handler.authorizer = authorizer
    if not args.packaged:
        handler.active_dtp = HandingOverActiveDTP
    handler.passive_ports = None
    server = FTPServer(("127.0.0.1", args.port), handler)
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
