#!/usr/bin/env python3
"""Lays out the tweak and system places of the archivable-folder catalogue that the main
generator leaves out.

    python3 tools/device-generate-folders.py DEVICE_DIR

Run after tools/device-generate.py (which already writes SHSH blobs, web clips, voicemail,
voice memos, the keyboard dictionary, ringtones, themes, Flex and biteSMS data). This adds:

  /var/mobile/Media/ROMs                 a game folder "nes" with a.rom, a plain b.rom beside it,
                                         and the "tmp" folder and "list.txt" that never count
  /var/mobile/Library/SummerBoard/Themes only "tmp" and "list.txt": a place with nothing in it
  /Library/Ringtones/MyTone.m4r          a ringtone of the user beside the system's ones
  /var/mobile/Media/iTunes_Control/Ringtones
                                         Sync1234.m4r (a synchronisation file) and Unlisted.m4r,
                                         which Ringtones.plist does not name
  /var/mobile/Library/ProTube            clip.mp4, song.m4a, thumb.png and notes.txt, left
                                         behind: the package that made them is not installed

The same bytes on every run; standard library only. Files under /var/mobile go to mobile (501),
as the rest of /var/mobile, when the script runs as root.
"""

import hashlib
import os
import sys
from pathlib import Path

MOBILE_UID = MOBILE_GID = 501


def noise(seed, size):
    """size bytes that depend only on the seed."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{seed}:{counter}".encode()).digest()
        counter += 1
    return bytes(out[:size])


# device path -> bytes (None: a folder)
PLACES = {
    "/var/mobile/Media/ROMs/nes/a.rom": noise("rom-nes-a", 40960),
    "/var/mobile/Media/ROMs/b.rom": noise("rom-b", 24576),
    "/var/mobile/Media/ROMs/tmp": None,
    "/var/mobile/Media/ROMs/list.txt": b"nes/a.rom\nb.rom\n",
    "/var/mobile/Library/SummerBoard/Themes/tmp": None,
    "/var/mobile/Library/SummerBoard/Themes/list.txt": b"",
    "/Library/Ringtones/MyTone.m4r": noise("ringtone-mytone", 16384),
    "/var/mobile/Media/iTunes_Control/Ringtones/Sync1234.m4r": noise("ringtone-sync", 4096),
    "/var/mobile/Media/iTunes_Control/Ringtones/Unlisted.m4r": noise("ringtone-unlisted", 8192),
    "/var/mobile/Library/ProTube/clip.mp4": noise("protube-clip", 32768),
    "/var/mobile/Library/ProTube/song.m4a": noise("protube-song", 12288),
    "/var/mobile/Library/ProTube/thumb.png": noise("protube-thumb", 2048),
    "/var/mobile/Library/ProTube/notes.txt": b"Downloaded with ProTube.\n",
}


def owned_by_mobile(device_path):
    return device_path.startswith("/var/mobile/")


def chown_chain(root, device_path):
    """Gives the entry and the folders above it, up to /var/mobile, to mobile."""
    if os.geteuid() != 0 or not owned_by_mobile(device_path):
        return
    current = Path(device_path)
    while str(current) not in ("/var/mobile", "/"):
        os.lchown(root / str(current).lstrip("/"), MOBILE_UID, MOBILE_GID)
        current = current.parent


def main(argv):
    if len(argv) != 2:
        print("usage: device-generate-folders.py DEVICE_DIR", file=sys.stderr)
        return 2
    root = Path(argv[1])
    if not (root / "var/mobile").is_dir():
        print(f"device-generate-folders: {root} has no var/mobile; run tools/device-generate.py first",
              file=sys.stderr)
        return 2
    os.umask(0o022)
    for device_path, data in PLACES.items():
        target = root / device_path.lstrip("/")
        if data is None:
            target.mkdir(parents=True, exist_ok=True)
        else:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
            os.chmod(target, 0o644)
        chown_chain(root, device_path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
