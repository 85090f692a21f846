#!/usr/bin/env python3
"""Lays out the photo library's albums in a device folder.

    python3 tools/device-generate-photos.py DEVICE_DIR

Run after tools/device-generate.py, which writes the camera's files under
/var/mobile/Media/DCIM/100APPLE. This script lists them in the photo library's store,
/var/mobile/Media/PhotoData/Albums.sqlite, with the tables of platform/photos/AlbumStore.sql:
the saved photos ("Camera Roll", type 16, holding every asset, not editable) and the user's
albums (type 2, editable).

The albums: "Sintra" with two photos, "Market day" with a photo and the video, and the empty
album "To print". The same on every run; standard library only. Run as root, the store goes
to mobile (501), as the rest of /var/mobile.
"""

import datetime
import os
import sqlite3
import sys
from pathlib import Path

MOBILE_UID = MOBILE_GID = 501
MEDIA = "var/mobile/Media"
CAMERA_FOLDER = "DCIM/100APPLE"
STORE = "PhotoData/Albums.sqlite"

# The tables, as the photo library itself makes them.
SCHEMA_FILE = Path(__file__).resolve().parent.parent / "platform/photos/AlbumStore.sql"

SAVED_PHOTOS, USER_ALBUM = 16, 2
PHOTO, VIDEO = 0, 1
PHOTO_EXTENSIONS = {".JPG", ".JPEG", ".PNG", ".GIF", ".HEIC"}
VIDEO_EXTENSIONS = {".MOV", ".MP4", ".M4V"}

# name, type, editable, UUID, the files it holds (None: every asset)
ALBUMS = [
    ("Camera Roll", SAVED_PHOTOS, False, "F3A1C2D4-0B1E-4C5D-9E6F-708192A3B4C5", None),
    ("Sintra", USER_ALBUM, True, "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9", ["IMG_0001.JPG", "IMG_0002.JPG"]),
    ("Market day", USER_ALBUM, True, "1B2C3D4E-5F60-4172-8384-A5B6C7D8E9FA", ["IMG_0003.JPG", "IMG_0004.MOV"]),
    ("To print", USER_ALBUM, True, "2C3D4E5F-6071-4283-9495-B6C7D8E9FA0B", []),
]

APPLE_EPOCH = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)
UNIX_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


def kind_of(name):
    extension = os.path.splitext(name)[1].upper()
    if extension in PHOTO_EXTENSIONS:
        return PHOTO
    if extension in VIDEO_EXTENSIONS:
        return VIDEO
    return None


def main(argv):
    if len(argv) != 2:
        print("usage: device-generate-photos.py DEVICE_DIR", file=sys.stderr)
        return 2
    media = Path(argv[1]) / MEDIA
    camera = media / CAMERA_FOLDER
    if not camera.is_dir():
        print(f"device-generate-photos: {camera} is missing; run tools/device-generate.py first",
              file=sys.stderr)
        return 2
    files = sorted(p.name for p in camera.iterdir() if p.is_file() and kind_of(p.name) is not None)
    needed = {name for *_, held in ALBUMS if held for name in held}
    missing = sorted(needed - set(files))
    if missing:
        print(f"device-generate-photos: {camera} lacks {', '.join(missing)}", file=sys.stderr)
        return 2

    store = media / STORE
    store.parent.mkdir(parents=True, exist_ok=True)
    for leftover in (store, store.with_name(store.name + "-journal")):
        if leftover.exists():
            leftover.unlink()
    offset = (APPLE_EPOCH - UNIX_EPOCH).total_seconds()
    db = sqlite3.connect(store)
    try:
        db.executescript(SCHEMA_FILE.read_text())
        ids = {}
        for pk, name in enumerate(files, start=1):
            added = (camera / name).stat().st_mtime - offset
            db.execute("INSERT INTO asset VALUES (?, ?, ?, ?, ?)",
                       (pk, f"6D0F{pk:04X}-2B4A-4C6E-8D1F-{pk:012X}", kind_of(name),
                        f"{CAMERA_FOLDER}/{name}", added))
            ids[name] = pk
        for pk, (name, kind, editable, uuid, held) in enumerate(ALBUMS, start=1):
            db.execute("INSERT INTO album VALUES (?, ?, ?, ?, ?)", (pk, uuid, kind, name, int(editable)))
            for position, file in enumerate(held or [], start=1):
                db.execute("INSERT INTO album_asset VALUES (?, ?, ?)", (pk, ids[file], position))
        db.commit()
    finally:
        db.close()
    os.chmod(store, 0o644)
    if os.geteuid() == 0:
        os.chown(store.parent, MOBILE_UID, MOBILE_GID)
        os.chown(store, MOBILE_UID, MOBILE_GID)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
