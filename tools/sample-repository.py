#!/usr/bin/python3
"""The sample device's repositories, served on loopback while the program runs in it.

    sample-repository.py DEVICE_DIR WORK_DIR

The sample device lists repositories at hosts that nobody serves, so a restore on it could never reach them. This
builds a small .deb of each package the device's package database holds (with the very files the device keeps
for it, so that installing one again changes nothing; built once and kept for later starts), signs each repository's index with a key made now, trusts
that key in the device as its owner would, and answers every repository the device names (its APT lines and the
package manager's settings) at its own address: the device's APT reaches them through this server as its proxy, an
https one through a tunnel to a certificate of a CA made now. The repositories keep their names, so a backup made
here names them as the device does, and a restore finds each package where the backup says it came from.

The sample devices beside DEVICE_DIR (the other devices in its folder, such as a second phone) are served too: every
repository any of them names, with the packages of all of them, so that a phone restoring another's backup finds the
repositories and packages that only the other had.

Writes WORK_DIR/port once it serves; ends when the process that started it ends (scripts/run, which becomes the
program), or on SIGTERM.
"""
import ctypes
import hashlib
import http.server
import os
import plistlib
import shutil
import signal
import socketserver
import ssl
import subprocess
import sys
import threading
import time
from email.utils import formatdate
from pathlib import Path
from urllib.parse import urlsplit, unquote

ARCHITECTURE = "iphoneos-arm"
APT_CONFIG = "etc/apt/apt.conf.d/50tessaly-sample-repositories"
TRUSTED_KEY = "etc/apt/trusted.gpg.d/tessaly-sample-repositories.gpg"
CA_FILE = "etc/apt/tessaly-sample-repositories-ca.pem"
SETTINGS = "var/mobile/Library/Preferences/com.velmor.Cydia.plist"
# Fields of the package database that describe the installed copy, not the package.
LOCAL_FIELDS = ("Status", "Conffiles", "Config-Version")
DEFAULT_PORTS = {"http": 80, "https": 443}


def run(*command, **options):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **options)


# The same package file at every start (dpkg-deb's times come from here), so that lists a device fetched at an
# earlier start still match the files.
BUILD_ENV = {**os.environ, "SOURCE_DATE_EPOCH": "1473836400"}


def stanzas(text):
    for block in text.split("\n\n"):
        lines = [line for line in block.splitlines() if line]
        if lines:
            yield lines


def field(lines, name):
    for line in lines:
        if line.startswith(name + ":"):
            return line.split(":", 1)[1].strip()
    return ""


def conffiles(lines):
    listed, inside = [], False
    for line in lines:
        if line.startswith("Conffiles:"):
            inside = True
        elif inside and line.startswith(" "):
            listed.append(line.split()[0])
        else:
            inside = False
    return listed


def sample_devices(device):
    """The device, then the other sample devices in its folder."""
    others = sorted(d for d in device.parent.iterdir()
                    if d != device and d.is_dir() and (d / ".tessaly-device").exists())
    return [device] + others


def build_packages(devices, pool, scratch):
    """A package of each one the devices' databases hold (the first device's copy where two hold it)."""
    for device in devices:
        build_device_packages(device, pool, scratch)
    return subprocess.run(["dpkg-scanpackages", "-m", ".", "/dev/null"], cwd=pool, check=True,
                          capture_output=True).stdout


def build_device_packages(device, pool, scratch):
    status = (device / "var/lib/dpkg/status").read_text()
    for lines in stanzas(status):
        package = field(lines, "Package")
        if not package or "not-installed" in field(lines, "Status"):
            continue
        version = field(lines, "Version").replace(":", "%3a")
        deb = pool / f"{package}_{version}_{field(lines, 'Architecture') or ARCHITECTURE}.deb"
        if deb.exists():
            continue
        root = scratch / package
        shutil.rmtree(root, ignore_errors=True)
        (root / "DEBIAN").mkdir(parents=True)
        listing = device / "var/lib/dpkg/info" / f"{package}.list"
        paths = listing.read_text().splitlines() if listing.is_file() else []
        for path in paths:
            source = device / path.lstrip("/")
            if path != "/." and source.is_file() and not source.is_symlink():
                target = root / path.lstrip("/")
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source, target)
        control, owner = [], ""
        for line in lines:
            if not line.startswith(" "):
                owner = line.split(":", 1)[0]
            if owner not in LOCAL_FIELDS:
                control.append(line)
        (root / "DEBIAN/control").write_text("\n".join(control) + "\n")
        kept = [path for path in conffiles(lines) if (root / path.lstrip("/")).is_file()]
        if kept:
            (root / "DEBIAN/conffiles").write_text("\n".join(kept) + "\n")
        run("dpkg-deb", "--root-owner-group", "-Zgzip", "--build", str(root), str(deb), env=BUILD_ENV)


def repositories(device):
    """(scheme, address, path, distribution, sections) of every repository the device names."""
    found = set()

    def add(uri, distribution, sections):
        uri = uri.strip()
        if uri.endswith(" ./"):  # the flat distribution kept in the address by older package managers
            uri, distribution = uri[:-3], "./"
        parts = urlsplit(uri)
        if parts.scheme not in DEFAULT_PORTS or not parts.hostname or " " in uri:
            return
        address = parts.hostname + (f":{parts.port}" if parts.port and parts.port != DEFAULT_PORTS[parts.scheme]
                                    else "")
        base = unquote(parts.path).strip("/")
        found.add((parts.scheme, address, base, distribution or "./", tuple(sections) or ("main",)))

    for listing in sorted((device / "etc/apt/sources.list.d").glob("*.list")):
        for line in listing.read_text().splitlines():
            words = line.split("#", 1)[0].split()
            if len(words) >= 3 and words[0] == "deb":
                add(words[1], words[2], words[3:])
    settings = device / SETTINGS
    if settings.is_file():
        with settings.open("rb") as f:
            for entry in plistlib.load(f).get("CydiaSources", {}).values():
                if isinstance(entry, dict) and entry.get("Type", "deb").lower() == "deb":
                    add(str(entry.get("URI", "")), str(entry.get("Distribution", "")),
                        [str(s) for s in entry.get("Sections", [])])
    return sorted(found)


def release(files, distribution=None, sections=()):
    lines = ["Origin: Tessaly sample", "Label: Tessaly sample", f"Date: {formatdate(usegmt=True)}"]
    if distribution:
        lines += [f"Suite: {distribution}", f"Codename: {distribution}", f"Architectures: {ARCHITECTURE}",
                  f"Components: {' '.join(sections)}"]
    lines.append("SHA256:")
    for name, data in files:
        lines.append(f" {hashlib.sha256(data).hexdigest()} {len(data)} {name}")
    return "\n".join(lines) + "\n"


def sign(folder, text, gnupg):
    (folder / "Release").write_text(text)
    env = {**os.environ, "GNUPGHOME": str(gnupg)}
    for options in (["--clearsign", "-o", "InRelease"], ["-abs", "-o", "Release.gpg"]):
        run("gpg", "--batch", "--quiet", "--yes", *options, "Release", cwd=folder, env=env)


def lay_out(device, work):
    # The packages built at an earlier start stay: one the owner removed since is still offered, as a repository
    # keeps it.
    for name in ("tree", "scratch", "gnupg", "tls"):
        shutil.rmtree(work / name, ignore_errors=True)
    pool, scratch, gnupg, tls = work / "pool", work / "scratch", work / "gnupg", work / "tls"
    pool.mkdir(parents=True, exist_ok=True)
    scratch.mkdir()
    gnupg.mkdir(mode=0o700)
    tls.mkdir()
    devices = sample_devices(device)
    index = build_packages(devices, pool, scratch)
    shutil.rmtree(scratch)
    env = {**os.environ, "GNUPGHOME": str(gnupg)}
    run("gpg", "--batch", "--quiet", "--passphrase", "", "--quick-gen-key",
        "Tessaly sample repositories <sample@example.invalid>", "rsa2048", "sign", "never", env=env,
        stderr=subprocess.DEVNULL)
    key = subprocess.run(["gpg", "--batch", "--export"], env=env, check=True, capture_output=True).stdout
    (device / TRUSTED_KEY).write_bytes(key)
    secure = set()
    named = sorted({repository for each in devices for repository in repositories(each)})
    for scheme, address, base, distribution, sections in named:
        root = work / "tree" / scheme / address / base
        if distribution.endswith("/"):
            folder = root / distribution
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "Packages").write_bytes(index)
            sign(folder, release([("Packages", index)]), gnupg)
        else:
            folder = root / "dists" / distribution
            names = [f"{section}/binary-{ARCHITECTURE}/Packages" for section in sections]
            for name in names:
                (folder / name).parent.mkdir(parents=True, exist_ok=True)
                (folder / name).write_bytes(index)
            sign(folder, release([(name, index) for name in names], distribution, sections), gnupg)
        if scheme == "https":
            secure.add(address.split(":")[0])
    # The key's agent is not left running beside the server.
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, check=False)
    if secure:
        make_certificate(tls, sorted(secure))
        shutil.copyfile(tls / "ca.pem", device / CA_FILE)
    return pool, sorted(secure)


def make_certificate(tls, hosts):
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
        "/CN=Tessaly sample repositories CA", "-keyout", str(tls / "ca.key"), "-out", str(tls / "ca.pem"),
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
        stderr=subprocess.DEVNULL)
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={hosts[0]}", "-keyout",
        str(tls / "host.key"), "-out", str(tls / "host.csr"), stderr=subprocess.DEVNULL)
    (tls / "ext").write_text("subjectAltName=" + ",".join(f"DNS:{host}" for host in hosts) + "\n")
    run("openssl", "x509", "-req", "-in", str(tls / "host.csr"), "-CA", str(tls / "ca.pem"), "-CAkey",
        str(tls / "ca.key"), "-CAcreateserial", "-days", "30", "-extfile", str(tls / "ext"), "-out",
        str(tls / "host.pem"), stderr=subprocess.DEVNULL)


def serve(device, work):
    pool, secure = lay_out(device, work)
    tree = work / "tree"
    context = None
    if secure:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(work / "tls/host.pem", work / "tls/host.key")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        tunnel = None  # scheme and address of a CONNECT tunnel's requests

        def log_message(self, *args):
            pass

        def do_CONNECT(self):
            host, _, port = self.path.rpartition(":")
            if context is None or host not in secure or port != "443":
                self.send_error(403)
                return
            self.send_response(200, "Connection established")
            self.end_headers()
            self.wfile.flush()
            self.connection = context.wrap_socket(self.connection, server_side=True)
            self.rfile = self.connection.makefile("rb")
            self.wfile = socketserver._SocketWriter(self.connection)
            self.tunnel = ("https", host)

        def file(self):
            if self.tunnel:
                scheme, address = self.tunnel
                path = urlsplit(self.path).path
            else:
                parts = urlsplit(self.path)
                scheme, address, path = parts.scheme, parts.netloc, parts.path
            path = unquote(path)
            if path.endswith(".deb"):
                candidate = pool / Path(path).name
            else:
                candidate = tree / scheme / address / path.lstrip("/")
            resolved = candidate.resolve()
            if not resolved.is_file() or not resolved.is_relative_to(work.resolve()):
                return None
            return resolved

        def answer(self, body):
            found = self.file()
            if found is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            data = found.read_bytes()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Last-Modified", formatdate(found.stat().st_mtime, usegmt=True))
            self.end_headers()
            if body:
                self.wfile.write(data)

        def do_GET(self):
            self.answer(True)

        def do_HEAD(self):
            self.answer(False)

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # a client that went away mid-answer (APT drops idle connections)

    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    proxy = f"http://127.0.0.1:{port}/"
    config = [f'Acquire::http::Proxy "{proxy}";', f'Acquire::https::Proxy "{proxy}";']
    config += [f'Acquire::https::{host}::CaInfo "/{CA_FILE}";' for host in secure]
    (device / APT_CONFIG).write_text(
        "// The sample's repositories, served on loopback while scripts/run runs the program here.\n" +
        "\n".join(config) + "\n")
    (work / "port").write_text(f"{port}\n")
    server.serve_forever()


def main():
    device, work = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    work.mkdir(parents=True, exist_ok=True)
    (work / "port").unlink(missing_ok=True)
    parent = os.getppid()
    # PR_SET_PDEATHSIG: ends with the process that started it, however that one ends.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)
    if os.getppid() != parent:
        return

    def watch():
        while os.getppid() == parent:
            time.sleep(1)
        os.kill(os.getpid(), signal.SIGTERM)

    def end(*_):
        # The device's APT goes back to asking the repositories' own hosts.
        (device / APT_CONFIG).unlink(missing_ok=True)
        (work / "port").unlink(missing_ok=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    threading.Thread(target=watch, daemon=True).start()
    serve(device, work)


if __name__ == "__main__":
    main()
