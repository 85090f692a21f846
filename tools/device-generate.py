#!/usr/bin/env python3
"""Writes the generated part of a simulated phone into a device folder.

    python3 tools/device-generate.py DEVICE_DIR [--name NAME]

tools/device copies resources/device-template/ (passwd and group, hosts, the APT source lists and
the dpkg status file) into DEVICE_DIR first, then runs this script. It lays out a 64-bit iPhone 6
("iPhone7,2") on iOS 9.3.5 named "Anna's iPhone", as its owner would have left it:

  /System/Library/CoreServices/SystemVersion.plist   system version, XML
  /System/Library/Simulation/Device.plist            the identity that the platform layer reads, XML
  /var/mobile/Library/Preferences                    preference files (binary), among them the package
                                                     manager's settings com.velmor.Cydia.plist
  /var/preferences, /var/preferences/SystemConfiguration   system preference files (binary)
  /var/mobile/Library/SpringBoard                    icon layout, application state, lock wallpaper
  /var/mobile/Containers/Bundle/Application/<UUID>   App Store applications, one container each
  /var/mobile/Containers/Data/Application/<UUID>     their data containers
  /var/mobile/Applications/<UUID>                    applications left in the layout of earlier systems
                                                     (bundle, Documents and Library in one folder)
  /var/mobile/Library/{AddressBook,Calendar,SMS,Notes,Safari,Health,Maps,CallHistoryDB,Voicemail,
                      Keyboard,WebClips}             stock-app data (small real SQLite files)
  /var/wireless/Library/CallHistory                  the older call-history database
  /var/mobile/Media/{DCIM,PhotoData,Recordings,SHSH,iTunes_Control}   photos, a video, voice memos,
                                                     SHSH blobs, ringtones
  /var/root/Library/Preferences                      root's global preferences
  /var/lib/dpkg                                      arch, lock, available, one info/<package>.list each
  /Library, /Applications                            tweak libraries, settings panes, a theme,
                                                     ringtones, stock and jailbreak app bundles

Everything is the same on every run (fixed UUIDs, dates and file contents; pseudo-random bytes come
from fixed seeds) but the identity: each device draws its own unique identifier, so two devices are
two phones to the program and to every storage. Its name is NAME, or "Anna's iPhone" followed by the
first characters of the identifier, so that two devices made without a name differ in name too. Run as root, it gives /var/mobile to mobile (501) and /var/wireless to _wireless.
Standard library only.
"""

import datetime
import hashlib
import os
import plistlib
import random
import re
import secrets
import sqlite3
import struct
import sys
import zlib
from pathlib import Path

MOBILE_UID = MOBILE_GID = 501
WIRELESS_UID = WIRELESS_GID = 25

DEFAULT_NAME = "Anna's iPhone"
# UniqueDeviceID, DeviceName and HostName are each device's own (choose_identity).
DEVICE = {
    "UniqueDeviceID": "3f2c9a6be1d04c87a5b2e9f01d6c4a7b8e3f9a21",
    "SerialNumber": "F17QK3XRG5MQ",
    "ProductType": "iPhone7,2",
    "DeviceName": "Anna's iPhone",
    "DeviceClass": "iPhone",
    "HostName": "Annas-iPhone",
    "HardwareModel": "N61AP",
    "CPUArchitecture": "arm64",
}
ECID = "2894516723041"  # the chip id that names the SHSH blobs
IPAD_ECID = "80361274519"  # the chip id of the owner's earlier tablet

SYSTEM_VERSION = {
    "ProductBuildVersion": "13G36",
    "ProductCopyright": "1983-2016 Apple Inc.",
    "ProductName": "iPhone OS",
    "ProductVersion": "9.3.5",
}


def utc(*fields):
    return datetime.datetime(*fields)


LAST_UPDATE = utc(2016, 9, 14, 18, 22, 5)
APPLE_EPOCH = utc(2001, 1, 1)


def apple_seconds(when):
    """Seconds since 1 January 2001, as the phone's databases keep dates."""
    return (when - APPLE_EPOCH).total_seconds()


def unix_seconds(when):
    return int((when - utc(1970, 1, 1)).total_seconds())


# ---------------------------------------------------------------------------------------------
# File contents

def noise(seed, size):
    return random.Random(seed).randbytes(size)


def text_of_size(lines, size):
    """The given lines, repeated until the text is `size` bytes long."""
    body = "\n".join(lines) + "\n"
    return (body * (size // len(body) + 1))[:size].encode()


def macho(seed, size):
    """An arm64 Mach-O header followed by filler, for executables and libraries."""
    header = struct.pack("<IiiIIII", 0xFEEDFACF, 0x0100000C, 0, 2, 0, 0, 0x00200085) + b"\0" * 4
    return header + noise(seed, size - len(header))


def png(width, height, colour):
    """A valid RGB PNG with a soft diagonal gradient over `colour`."""
    r, g, b = colour
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            shade = (x + y) * 48 // (width + height)
            rows += bytes((min(255, r + shade), min(255, g + shade), min(255, b + shade)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def _huffman_codes(counts, symbols):
    codes, code, k = {}, 0, 0
    for length, count in enumerate(counts, start=1):
        for _ in range(count):
            codes[symbols[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


def jpeg(width, height, comment, seed):
    """A valid baseline greyscale JPEG made of flat 8x8 blocks (each block only has its DC term)."""
    dc_counts = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
    dc_symbols = list(range(12))
    ac_counts = [1] + [0] * 15  # a table with the end-of-block code alone
    ac_symbols = [0x00]
    dc_codes = _huffman_codes(dc_counts, dc_symbols)
    eob_code = _huffman_codes(ac_counts, ac_symbols)[0x00]

    bits, nbits = 0, 0
    out = bytearray()

    def put(value, length):
        nonlocal bits, nbits
        bits = (bits << length) | value
        nbits += length
        while nbits >= 8:
            nbits -= 8
            byte = (bits >> nbits) & 0xFF
            out.append(byte)
            if byte == 0xFF:
                out.append(0x00)

    rng = random.Random(seed)
    previous = 0
    for by in range((height + 7) // 8):
        for bx in range((width + 7) // 8):
            level = 40 + (bx * 150) // max(1, (width + 7) // 8) + (by * 50) // max(1, (height + 7) // 8)
            level = max(0, min(255, level + rng.randint(-6, 6)))
            dc = 8 * (level - 128)
            diff, previous = dc - previous, dc
            size = abs(diff).bit_length()
            put(*dc_codes[size])
            if size:
                put(diff if diff > 0 else diff + (1 << size) - 1, size)
            put(*eob_code)
    if nbits:
        put((1 << (8 - nbits)) - 1, 8 - nbits)

    def segment(marker, payload):
        return bytes((0xFF, marker)) + struct.pack(">H", len(payload) + 2) + payload

    return (b"\xFF\xD8"
            + segment(0xE0, b"JFIF\0\x01\x01\x01\x00\x48\x00\x48\x00\x00")
            + segment(0xFE, comment.encode())
            + segment(0xDB, b"\x00" + b"\x01" * 64)
            + segment(0xC0, struct.pack(">BHHBBBB", 8, height, width, 1, 1, 0x11, 0))
            + segment(0xC4, b"\x00" + bytes(dc_counts) + bytes(dc_symbols))
            + segment(0xC4, b"\x10" + bytes(ac_counts) + bytes(ac_symbols))
            + segment(0xDA, b"\x01\x01\x00\x00\x3F\x00")
            + bytes(out) + b"\xFF\xD9")


def mp4_box(kind, payload):
    return struct.pack(">I", len(payload) + 8) + kind + payload


def movie(brand, seed, media_size):
    """An ISO media file: file type, media data, and a movie header with the duration."""
    mvhd = struct.pack(">I", 0) + struct.pack(">IIII", 0, 0, 600, 600 * 7) + b"\0" * 80
    return (mp4_box(b"ftyp", brand + struct.pack(">I", 0) + brand + b"isom")
            + mp4_box(b"mdat", noise(seed, media_size))
            + mp4_box(b"moov", mp4_box(b"mvhd", mvhd)))


def amr(seed, frames):
    """An AMR narrow-band voice file: 12.2 kbit/s frames of 20 ms."""
    rng = random.Random(seed)
    return b"#!AMR\n" + b"".join(b"\x3C" + rng.randbytes(31) for _ in range(frames))


def cpbitmap(width, height):
    """SpringBoard's wallpaper bitmap: BGRA pixels, then width, height and a trailer."""
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes((120 + y % 60, 80 + x % 40, 40, 255))
    return bytes(pixels) + struct.pack("<IIIII", width, height, 1, 0, 0x50424D43)


TINY_ICON = png(29, 29, (60, 130, 200))


# ---------------------------------------------------------------------------------------------
# Writing

class DeviceFolder:
    def __init__(self, root):
        self.root = Path(root)

    def path(self, device_path):
        return self.root / device_path.lstrip("/")

    def folder(self, device_path):
        target = self.path(device_path)
        target.mkdir(parents=True, exist_ok=True)
        return target

    def write(self, device_path, data, mode=0o644, mtime=None):
        target = self.path(device_path)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data if isinstance(data, bytes) else data.encode())
        os.chmod(target, mode)
        if mtime is not None:
            stamp = unix_seconds(mtime)
            os.utime(target, (stamp, stamp))
        return target

    def plist(self, device_path, value, binary=True):
        fmt = plistlib.FMT_BINARY if binary else plistlib.FMT_XML
        return self.write(device_path, plistlib.dumps(value, fmt=fmt))

    def sqlite(self, device_path, script, rows=()):
        """A database made from a schema script and (statement, [parameters...]) pairs."""
        target = self.path(device_path)
        target.parent.mkdir(parents=True, exist_ok=True)
        if target.exists():
            target.unlink()
        db = sqlite3.connect(target)
        try:
            db.executescript(script)
            for statement, values in rows:
                db.executemany(statement, values)
            db.commit()
        finally:
            db.close()
        os.chmod(target, 0o644)


# ---------------------------------------------------------------------------------------------
# Identity and system

def lay_out_system(dev):
    dev.plist("/System/Library/CoreServices/SystemVersion.plist", SYSTEM_VERSION, binary=False)
    dev.plist("/System/Library/Simulation/Device.plist", DEVICE, binary=False)


# ---------------------------------------------------------------------------------------------
# Preferences

REPOSITORIES = {
    # The package manager's own and the big default repository: "stable" with one section.
    "deb:http://apt.velmor.example/:stable": {
        "Distribution": "stable", "Sections": ["main"], "Type": "deb",
        "URI": "http://apt.velmor.example/"},
    "deb:http://packages.grovehaven.example/repofiles/cydia/:stable": {
        "Distribution": "stable", "Sections": ["main"], "Type": "deb",
        "URI": "http://packages.grovehaven.example/repofiles/cydia/"},
    # Repositories the owner added: flat ones, one over HTTPS, one with a distribution of its own.
    "deb:http://apt.halvenport.example/:./": {
        "Distribution": "./", "Sections": [], "Type": "deb",
        "URI": "http://apt.halvenport.example/"},
    "deb:http://repo.quillon.example/:./": {
        "Distribution": "./", "Sections": [], "Type": "deb",
        "URI": "http://repo.quillon.example/"},
    "deb:https://tweaks.norrith.example/:./": {
        "Distribution": "./", "Sections": [], "Type": "deb",
        "URI": "https://tweaks.norrith.example/"},
    "deb:http://apt.lumora.example/debian/:tweaks": {
        "Distribution": "tweaks", "Sections": ["main", "extras"], "Type": "deb",
        "URI": "http://apt.lumora.example/debian/"},
    # Added by an earlier version of the package manager, which kept the flat distribution in the address.
    "deb:http://cydia.brannock.example/ ./:./": {
        "Distribution": "./", "Sections": [], "Type": "deb",
        "URI": "http://cydia.brannock.example/ ./"},
    # A well-known repository (shown under its own name), one on a port of its own, one whose address holds a
    # blank and so is no valid address, and a second "stable" one written in capitals.
    "deb:http://repo.sablewood.example/:./": {
        "Distribution": "./", "Sections": [], "Type": "deb",
        "URI": "http://repo.sablewood.example/"},
    "deb:http://mirror.kestrel.example:8080/apt/:./": {
        "Distribution": "./", "Sections": [], "Type": "deb",
        "URI": "http://mirror.kestrel.example:8080/apt/"},
    "deb:http://files.tarrow.example/my repo/:./": {
        "Distribution": "./", "Sections": [], "Type": "deb",
        "URI": "http://files.tarrow.example/my repo/"},
    "deb:http://apt.oldmill.example/:Stable": {
        "Distribution": "Stable", "Sections": ["main"], "Type": "deb",
        "URI": "http://apt.oldmill.example/"},
}

SECTIONS_HIDDEN = {
    "Addons_(SpringBoard)": False, "Archiving": False, "Development": True, "Networking": False,
    "Packaging": False, "Ringtones": False, "Security": False, "System": True, "Terminal_Support": False,
    "Themes": False, "Tweaks": False, "Utilities": False, "Wallpaper": True,
}

GLOBAL_PREFERENCES = {
    "AppleLanguages": ["en"],
    "AppleLocale": "en_US",
    "AppleKeyboards": ["en_US@hw=US;sw=QWERTY", "emoji@sw=Emoji"],
    "AppleKeyboardsExpanded": 1,
}

MOBILE_PREFERENCES = {
    ".GlobalPreferences.plist": GLOBAL_PREFERENCES,
    "com.apple.springboard.plist": {
        "SBAutoLockTime": 60, "SBShowBatteryPercentage": True, "SBIconVisibility": True,
        "SBSearchDisabledDomains": [], "SBDontLockAfterCrash": False,
        "SBLastBootTime": utc(2016, 9, 14, 7, 2, 41)},
    "com.apple.Preferences.plist": {
        "SBLastSettingsSection": "General", "kSettingsSearchHistory": ["wallpaper", "battery"],
        "BatteryUsageUIShowPercentage": True},
    "com.apple.mobilesafari.plist": {
        "HomePage": "https://en.wikipedia.org/", "OpenLinksInBackground": True,
        "ShowFavoritesBar": False, "WebKitJavaScriptEnabled": True, "SafariBlockPopups": True},
    "com.apple.mobilephone.plist": {
        "PHRecentCallsViewMode": 0, "ContactsListSelected": 1, "DialerLastNumber": "+351 21 555 0142"},
    "com.apple.mobilephone.speeddial.plist": [
        {"Name": "Mum", "Value": "+44 20 7946 0321", "Label": "mobile", "ABUid": 2},
        {"Name": "Tomás Ferreira", "Value": "+351 912 555 087", "Label": "iPhone", "ABUid": 3}],
    "com.apple.MobileSMS.plist": {
        "SendReadReceipts": False, "MMSEnabled": True, "CharacterCounter": True, "KeepMessageForDays": 0},
    "com.apple.weather.plist": {
        "Celsius": True, "ActiveCity": 0,
        "Cities": [{"Name": "Lisbon", "Latitude": 38.7223, "Longitude": -9.1393},
                   {"Name": "London", "Latitude": 51.5074, "Longitude": -0.1278}]},
    "com.apple.Accessibility.plist": {
        "ReduceMotionEnabled": False, "EnhancedBackgroundContrastEnabled": False,
        "BoldTextEnabled": True, "DarkenSystemColors": False},
    "com.velmor.Cydia.plist": {
        "CydiaSources": REPOSITORIES,
        "Sections": {name: {"Hidden": hidden} for name, hidden in SECTIONS_HIDDEN.items()},
        "LastUpdate": LAST_UPDATE,
        "Role": "Developer"},
    # Settings of installed tweaks.
    "com.halvenport.statustint.plist": {
        "Enabled": True, "Opacity": 0.6, "Exclusions": ["com.apple.camera"]},
    "com.halvenport.weatherglance.plist": {"Enabled": True, "City": "Lisbon", "ShowHighLow": True},
    "com.zandrilo.springtomize3.plist": {
        "IconColumns": 5, "IconRows": 6, "DockIcons": 5, "HideIconLabels": True,
        "StatusBarHideCarrier": False, "Profile": "Default"},
    "net.quillon.swipecursor.plist": {"enabled": True, "sensitivity": 2, "selectWithShift": True},
    "org.norrith.lockpulse.plist": {"Enabled": True, "PulseSpeed": 1.5, "Color": "#FF8800"},
    "net.lumora.dockfolders.plist": {"Enabled": True, "OpenUpwards": True, "Columns": 4},
}

SYSTEM_PREFERENCES = {
    "/var/preferences/com.apple.networkd.plist": {"enable_tfo": True, "disable_ecn": False},
    "/var/preferences/com.apple.security.plist": {"SecTrustOCSPEnabled": True},
    "/var/preferences/SystemConfiguration/preferences.plist": {
        "System": {
            "System": {"ComputerName": DEVICE["DeviceName"], "HostName": DEVICE["HostName"]},
            "Network": {"HostNames": {"LocalHostName": DEVICE["HostName"]}}},
        "Model": DEVICE["ProductType"]},
    "/var/preferences/SystemConfiguration/NetworkInterfaces.plist": {
        "Interfaces": [{"BSD Name": "en0", "IOInterfaceType": 6, "IOInterfaceUnit": 0,
                        "IOBuiltin": True, "SCNetworkInterfaceType": "IEEE80211"},
                       {"BSD Name": "pdp_ip0", "IOInterfaceType": 255, "IOInterfaceUnit": 0,
                        "IOBuiltin": True, "SCNetworkInterfaceType": "WWAN"}],
        "Model": DEVICE["ProductType"]},
    "/var/preferences/SystemConfiguration/com.apple.wifi.plist": {
        "AllowEnable": 1, "Fallback Preference": 2,
        "List of known networks": [
            {"SSID_STR": "Harbour-Guest", "SecurityMode": "WPA2 Personal",
             "lastJoined": utc(2016, 9, 13, 19, 40, 12)},
            {"SSID_STR": "Casa Ferreira", "SecurityMode": "WPA2 Personal",
             "lastJoined": utc(2016, 9, 14, 7, 5, 3)}]},
    "/var/preferences/SystemConfiguration/com.apple.radios.plist": {"AirplaneMode": False},
}


def lay_out_preferences(dev):
    for name, value in MOBILE_PREFERENCES.items():
        dev.plist("/var/mobile/Library/Preferences/" + name, value)
    for path, value in SYSTEM_PREFERENCES.items():
        dev.plist(path, value)
    dev.plist("/var/root/Library/Preferences/.GlobalPreferences.plist", GLOBAL_PREFERENCES)


# ---------------------------------------------------------------------------------------------
# App Store applications

class App:
    def __init__(self, name, bundle_id, bundle_uuid, data_uuid, version, short_version, icons,
                 artist, genre, purchased, item_id, display_name=None, executable=None, data=None,
                 preferences=None, executable_size=16384, has_icon_files=None, icon_file=None,
                 bundle_name=True, artwork=True, legacy=False, data_folders=True, container_record=True):
        self.name = name                      # bundle folder name without ".app"
        self.bundle_id = bundle_id
        self.bundle_uuid = bundle_uuid
        self.data_uuid = data_uuid
        self.version = version
        self.short_version = short_version
        self.icons = icons                    # CFBundleIconFiles as written in Info.plist
        self.icon_files = icons if has_icon_files is None else list(has_icon_files)  # the files it holds
        self.artist = artist
        self.genre = genre
        self.purchased = purchased
        self.item_id = item_id
        self.display_name = display_name
        self.executable = executable or name
        self.data = data or {}                # data container files, relative path -> bytes
        self.preferences = preferences        # Library/Preferences/<bundle id>.plist, or none
        self.executable_size = executable_size
        self.icon_file = icon_file            # CFBundleIconFile (a single text), or none
        self.bundle_name = bundle_name        # whether Info.plist has a CFBundleName
        self.artwork = artwork                # whether the container holds iTunesArtwork
        # Earlier systems: one folder /var/mobile/Applications/<bundle_uuid> holds the bundle, Documents and
        # Library together (data_uuid is not used).
        self.legacy = legacy
        self.data_folders = data_folders      # whether the data folders exist at all
        self.container_record = container_record   # the container manager's metadata file (iOS 8 and later)


FIELDNOTE_NOTE = [
    "# Trip to Sintra", "", "- Pena Palace opens at 9:30, buy tickets online",
    "- Quinta da Regaleira: bring a torch for the wells", "- Train from Rossio every 20 minutes", ""]

APPS = [
    App("Fieldnote", "com.pinecrest.fieldnote",
        "5C1E7A3B-2D4F-4B8E-9A61-0F3C8D27B4E5", "A83F02D6-71C4-4E9B-B5D2-6E19C0F4A7B3",
        "412", "4.1.2", ["Icon.png", "Icon@2x.png"], "Pinecrest Software", "Productivity",
        utc(2015, 11, 3, 9, 14, 27), 1012345678, display_name="Fieldnote",
        data={
            "Documents/notes/2016-08-02 Sintra.md": text_of_size(FIELDNOTE_NOTE, 2300),
            "Documents/notes/Shopping.md": text_of_size(["- bread", "- olives", "- coffee"], 600),
            "Library/Caches/thumbnails.cache": noise("fieldnote-cache", 4096),
            "Library/Application Support/sync-state.json":
                b'{"lastSync": "2016-09-12T21:04:11Z", "pending": 0, "device": "Anna\'s iPhone"}\n',
        },
        preferences={"SortOrder": "modified", "FontSize": 15, "SyncEnabled": True,
                     "LastOpenedNote": "2016-08-02 Sintra.md"}),
    App("Tidewatch", "net.harbourline.tidewatch",
        "0D9B4C12-8E3A-4F67-A2C5-93B7E1D04F68", "6F2A9E41-C3D8-4B15-8E7A-D1F0B5263C94",
        "38", "2.3", ["AppIcon60x60.png"], "Harbourline Ltd", "Weather",
        utc(2016, 2, 19, 17, 45, 3), 1023456789,  # no CFBundleDisplayName: shown by CFBundleName
        data={
            "Documents/stations.json": text_of_size(
                ['{"id": "CASCAIS", "lat": 38.69, "lon": -9.42},',
                 '{"id": "LISBOA", "lat": 38.71, "lon": -9.13},'], 3100),
            "Library/Caches/tides-2016-09.bin": noise("tidewatch-tides", 8192),
        },
        preferences={"Units": "metric", "FavouriteStations": ["CASCAIS", "LISBOA"]},
        executable_size=12288),
    App("Pocket Chess", "com.marrowgames.pocketchess",
        "E47C1D90-5B2A-4C3E-B8F6-2A9D7E0C1B53", "3B8E6F27-0A4D-4D92-A1C7-58E2F9B04D16",
        "1207", "3.0.7", ["AppIcon60x60"], "Marrow Games", "Games",
        utc(2014, 12, 24, 20, 1, 55), 1034567890, display_name="Pocket Chess",
        executable="PocketChess", has_icon_files=["AppIcon60x60@2x.png"],
        data={
            "Documents/Saved Games/game-001.pgn": text_of_size(
                ['[Event "Casual game"]', '[White "Anna"]', '[Black "Computer (level 3)"]',
                 "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7"], 1500),
            "Documents/Saved Games/game-002.pgn": text_of_size(
                ['[Event "Casual game"]', '[White "Computer (level 4)"]', '[Black "Anna"]',
                 "1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Bg5 Be7"], 1400),
            "Library/Caches/openings.idx": noise("chess-openings", 6144),
        },
        preferences={"Level": 3, "ShowLegalMoves": True, "BoardTheme": "walnut"},
        executable_size=24576),
    App("Lumen", "com.brightfold.lumen",
        "91A6D3E8-4F0B-47C2-9D5E-B3C81A7F26D0", "C5D72B04-E9A1-4386-BF3D-0A6E84C1925F",
        "95", "1.9.5", ["AppIcon40x40@2x.png", "AppIcon60x60@2x.png"], "Brightfold", "Photo & Video",
        utc(2016, 6, 30, 12, 30, 0), 1045678901, display_name="Lumen",
        data={
            "Documents/Edits/edit-0001.json":
                b'{"source": "IMG_0002.JPG", "exposure": 0.3, "crop": [0, 40, 480, 600]}\n',
            "Documents/Exports/IMG_0102.JPG": jpeg(320, 240, "Lumen export", "lumen-export"),
            "Library/Caches/previews/IMG_0002.preview": noise("lumen-preview", 5120),
        },
        preferences={"ExportQuality": 0.9, "KeepOriginals": True}),
    # Installed but never opened: its data container holds no files.
    App("TransitPal", "com.orbitway.transitpal",
        "2F84B6C1-D7E3-4A09-8C52-E16B9A0F37D4", "7E1C5A93-B2F6-4D8A-9E04-C3A7D5182B6F",
        "7", "1.0.2", ["Icon-60.png", "Icon-60@2x.png"], "Orbitway", "Navigation",
        utc(2016, 9, 10, 8, 12, 40), 1056789012, display_name="TransitPal",
        executable_size=8192),
    # The system's own applications downloaded from the store are left out of backups.
    App("Find iPhone", "com.apple.mobileme.fmip1",
        "B0C3E5D7-9A21-4F68-8D4B-7E2F1A6C93E0", "48D9F1A2-6C3B-4E07-B9A5-D2E8C1F7046B",
        "5.0.1", "5.0", ["AppIcon60x60@2x.png"], "Apple", "Utilities",
        utc(2015, 10, 1, 10, 0, 0), 376101648, display_name="Find iPhone", executable="FindMyiPhone",
        preferences={"FMIPLastAccount": ""}, executable_size=8192),
    # Its data container holds documents but no preference file: only the container manager's record says whose
    # it is. The name is not plain ASCII.
    App("Café Menu", "com.pinecrest.cafemenu",
        "8A3C5E7F-1B2D-4F60-9E8A-7C6B5D4E3F21", "D4E6F809-2A1B-4C3D-8E5F-6A7B8C9D0E1F",
        "23", "2.3", ["Icon-60@2x.png"], "Pinecrest Software", "Food & Drink",
        utc(2016, 4, 2, 13, 5, 0), 1067890123, display_name="Café Menu", executable="CafeMenu",
        data={
            "Documents/favourites.json": b'{"favourites": ["Pastel de nata", "Bica", "Torrada"]}\n',
            "Documents/Orders/2016-09-03.json": text_of_size(['{"item": "Bica", "count": 2},'], 700),
        }),
    # Neither CFBundleDisplayName nor CFBundleName: shown by its folder's name, dot and all. A single
    # CFBundleIconFile that the bundle does not hold, so the store artwork stands in for the icon.
    App("Star.Chart", "net.orbitway.starchart",
        "3E5A7C9B-0D1F-4A2B-8C3D-4E5F6A7B8C9D", "9B8A7C6D-5E4F-4A3B-9C2D-1E0F2A3B4C5D",
        "310", "3.1", [], "Orbitway", "Education",
        utc(2016, 1, 17, 21, 40, 0), 1078901234, executable="StarChart", bundle_name=False,
        icon_file="StarIcon.png", has_icon_files=[],
        data={"Library/Application Support/catalogue.db": noise("starchart-catalogue", 12288)},
        preferences={"NightMode": True, "Location": "Lisbon"}),
]

# Left behind in the layout of earlier systems, from before the phone was updated.
LEGACY_APPS = [
    App("Harbour Log", "net.harbourline.harbourlog",
        "F1E2D3C4-B5A6-4978-8695-A4B3C2D1E0F9", None,
        "14", "1.4", ["Icon.png", "Icon@2x.png"], "Harbourline Ltd", "Sports",
        utc(2014, 5, 11, 16, 20, 0), 812345678, display_name="Harbour Log", executable="HarbourLog",
        legacy=True, container_record=False,
        data={
            "Documents/logbook.csv": text_of_size(["2014-05-11,Cascais,Ericeira,18nm",
                                                   "2014-06-02,Ericeira,Peniche,21nm"], 1800),
            "Library/Caches/charts.bin": noise("harbourlog-charts", 4096),
        },
        preferences={"Units": "nautical"}),
    # Never opened and without any icon: the container holds the bundle and the store record only.
    App("Quick Sketch", "com.brightfold.quicksketch",
        "0A9B8C7D-6E5F-4041-B2C3-D4E5F6071829", None,
        "3", "1.0.3", [], "Brightfold", "Entertainment",
        utc(2014, 8, 30, 10, 0, 0), 823456789, display_name="Quick Sketch", executable="QuickSketch",
        has_icon_files=[], artwork=False, legacy=True, data_folders=False, container_record=False),
]

ICON_COLOURS = [(40, 110, 190), (20, 150, 170), (90, 60, 40), (200, 120, 30), (60, 160, 80),
                (120, 130, 140)]


def lay_out_applications(dev):
    for index, app in enumerate(APPS + LEGACY_APPS):
        if app.legacy:
            container = f"/var/mobile/Applications/{app.bundle_uuid}"
        else:
            container = f"/var/mobile/Containers/Bundle/Application/{app.bundle_uuid}"
        bundle = f"{container}/{app.name}.app"
        info = {
            "CFBundleIdentifier": app.bundle_id,
            "CFBundleName": app.name.replace(" ", ""),
            "CFBundleVersion": app.version,
            "CFBundleShortVersionString": app.short_version,
            "CFBundleExecutable": app.executable,
            "CFBundleIconFiles": app.icons,
            "CFBundlePackageType": "APPL",
            "CFBundleSupportedPlatforms": ["iPhoneOS"],
            "MinimumOSVersion": "6.0" if app.legacy else "8.0",
            "UIDeviceFamily": [1],
        }
        if not app.bundle_name:
            del info["CFBundleName"]
        if app.icon_file:
            info["CFBundleIconFile"] = app.icon_file
        if app.display_name:
            info["CFBundleDisplayName"] = app.display_name
        colour = ICON_COLOURS[index % len(ICON_COLOURS)]
        dev.plist(f"{bundle}/Info.plist", info)
        dev.write(f"{bundle}/{app.executable}", macho(app.bundle_id, app.executable_size), 0o755)
        dev.write(f"{bundle}/PkgInfo", b"APPL????")
        for icon in app.icon_files:
            side = 120 if "@2x" in icon else 60
            dev.write(f"{bundle}/{icon}", png(side, side, colour))
        if app.artwork:
            dev.write(f"{container}/iTunesArtwork", png(64, 64, colour))
        bundle_bytes = sum(p.stat().st_size for p in dev.path(bundle).rglob("*") if p.is_file())
        dev.plist(f"{container}/iTunesMetadata.plist", {
            "itemName": app.display_name or app.name,
            "itemId": app.item_id,
            "artistName": app.artist,
            "playlistName": app.artist,
            "softwareVersionBundleId": app.bundle_id,
            "bundleShortVersionString": app.short_version,
            "bundleVersion": app.version,
            "purchaseDate": app.purchased,
            "releaseDate": app.purchased - datetime.timedelta(days=30),
            "genre": app.genre,
            "kind": "software",
            "fileSize": bundle_bytes,
            "softwareSupportedDeviceIds": [9],
            "com.apple.iTunesStore.downloadInfo": {
                "accountInfo": {"AppleID": "anna.ferreira@mail.example", "DSPersonID": 8315927740},
                "purchaseDate": app.purchased.strftime("%Y-%m-%dT%H:%M:%SZ")},
        }, binary=False)
        if app.container_record:
            dev.plist(f"{container}/.com.apple.mobile_container_manager.metadata.plist", {
                "MCMMetadataContentClass": 1, "MCMMetadataIdentifier": app.bundle_id,
                "MCMMetadataUUID": app.bundle_uuid})

        if not app.data_folders:
            continue
        data = container if app.legacy else f"/var/mobile/Containers/Data/Application/{app.data_uuid}"
        for sub in ("Documents", "Library/Caches", "Library/Preferences", "tmp"):
            dev.folder(f"{data}/{sub}")
        if app.container_record:
            dev.plist(f"{data}/.com.apple.mobile_container_manager.metadata.plist", {
                "MCMMetadataContentClass": 2, "MCMMetadataIdentifier": app.bundle_id,
                "MCMMetadataUUID": app.data_uuid})
        for relative, content in app.data.items():
            dev.write(f"{data}/{relative}", content)
        if app.preferences is not None:
            dev.plist(f"{data}/Library/Preferences/{app.bundle_id}.plist", app.preferences)


# ---------------------------------------------------------------------------------------------
# SpringBoard

def lay_out_springboard(dev):
    sb = "/var/mobile/Library/SpringBoard"
    dev.plist(f"{sb}/IconState.plist", {
        "buttonBar": ["com.apple.mobilephone", "com.apple.mobilemail", "com.apple.mobilesafari",
                      "com.apple.Music"],
        "iconLists": [
            ["com.apple.MobileSMS", "com.apple.mobilecal", "com.apple.mobileslideshow",
             "com.apple.camera", "com.apple.weather", "com.apple.mobiletimer", "com.apple.Maps",
             "com.apple.mobilenotes", "com.apple.reminders", "com.apple.Health",
             "com.apple.AppStore", "com.apple.Preferences", "com.velmor.Cydia"],
            ["com.pinecrest.fieldnote", "net.harbourline.tidewatch", "com.marrowgames.pocketchess",
             "com.brightfold.lumen", "com.orbitway.transitpal",
             {"displayName": "Utilities", "listType": "folder",
              "iconLists": [["com.apple.calculator", "com.apple.compass", "com.apple.VoiceMemos",
                             "com.apple.mobileme.fmip1", "com.corvane.ishshit"]]}],
        ],
    })
    dev.plist(f"{sb}/applicationstate.plist", {
        app.bundle_id: {"SBApplicationBadgeKey": badge, "UISceneRestorationDisabled": False,
                        "SBApplicationLastLaunchDate": app.purchased + datetime.timedelta(days=3)}
        for app, badge in zip(APPS, (2, 0, 1, 0, 0, 0))
    })
    dev.plist(f"{sb}/TodayViewArchive.plist", {"widgets": ["com.apple.weather.widget"]})
    dev.write(f"{sb}/LockBackground.cpbitmap", cpbitmap(40, 71))
    dev.write(f"{sb}/LockBackgroundThumbnail.jpg", jpeg(40, 71, "lock screen thumbnail", "lockthumb"))


# ---------------------------------------------------------------------------------------------
# Stock apps' data

def address_book_schema(name):
    """The address book's tables as platform/ab makes them (its store, version and local store included)."""
    return (Path(__file__).resolve().parent.parent / "platform" / "ab" / name).read_text()


def lay_out_contacts(dev):
    folder = "/var/mobile/Library/AddressBook"
    created = apple_seconds(utc(2014, 10, 2, 18, 0, 0))
    people = [
        (1, "Anna", "Ferreira", None, "Me"),
        (2, "Margaret", "Ferreira", None, None),
        (3, "Tomás", "Ferreira", None, None),
        (4, "Priya", "Raman", "Halvenport Studio", "Met at the design meetup"),
        (5, None, None, "Clínica Dentária Avenida", None),
    ]
    values = [
        (1, 3, 1, "+351 912 555 014"), (2, 3, 1, "+44 20 7946 0321"), (3, 3, 2, "+351 912 555 087"),
        (4, 3, 3, "+44 161 555 0199"), (4, 4, 3, "priya@halvenport.example"),
        (5, 3, 3, "+351 21 555 0100"), (1, 4, 2, "anna.ferreira@mail.example"),
    ]
    dev.sqlite(f"{folder}/AddressBook.sqlitedb", address_book_schema("AddressBook.sql"), [
        ("INSERT INTO _SqliteDatabaseProperties VALUES (?, ?)", [("__CPRecordSequenceNumber", "42")]),
        ("INSERT INTO ABPerson (ROWID, First, Last, Organization, Note, Kind, FirstSort, LastSort,"
         " CreationDate, ModificationDate, StoreID, guid) VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, 1, ?)",
         [(rowid, first, last, org, note, (first or org or "").upper(), (last or org or "").upper(),
           created + rowid * 86400, created + rowid * 90000,
           f"0E5D{rowid:04X}-3A1B-4C2D-8E9F-{rowid:012X}")
          for rowid, first, last, org, note in people]),
        ("INSERT INTO ABMultiValueLabel VALUES (?)",
         [("_$!<Mobile>!$_",), ("_$!<Home>!$_",), ("_$!<Work>!$_",)]),
        ("INSERT INTO ABMultiValue (record_id, property, identifier, label, value) "
         "VALUES (?, ?, 0, ?, ?)", values),
        ("INSERT INTO ABGroup (Name, StoreID, guid) VALUES (?, 1, ?)",
         [("Family", "5A2C1F00-0000-4000-8000-000000000001")]),
        ("INSERT INTO ABGroupMembers (group_id, member_type, member_id) VALUES (1, 0, ?)",
         [(2,), (3,)]),
    ])
    dev.sqlite(f"{folder}/AddressBookImages.sqlitedb", address_book_schema("AddressBookImages.sql"), [
        ("INSERT INTO ABThumbnailImage VALUES (?, 0, 5, ?)",
         [(2, jpeg(80, 80, "thumbnail", "ab-thumb-2")), (4, jpeg(80, 80, "thumbnail", "ab-thumb-4"))]),
        ("INSERT INTO ABFullSizeImage VALUES (?, 0, 0, 320, ?)",
         [(2, jpeg(320, 320, "contact photo", "ab-full-2"))]),
    ])


def lay_out_calendar(dev):
    events = [
        ("Dentist", "Clínica Dentária Avenida", utc(2016, 9, 20, 9, 30), 45, 0),
        ("Margaret's birthday", None, utc(2016, 10, 4, 0, 0), 24 * 60, 1),
        ("Design meetup", "Halvenport Studio, Manchester", utc(2016, 9, 28, 18, 0), 120, 0),
        ("Train to Porto", "Santa Apolónia", utc(2016, 10, 8, 8, 39), 180, 0),
    ]
    dev.sqlite("/var/mobile/Library/Calendar/Calendar.sqlitedb", """
        CREATE TABLE Store (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, default_alarm_offset
            INTEGER, type INTEGER, constraint_path TEXT, disabled INTEGER, external_id TEXT);
        CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, store_id INTEGER, title TEXT,
            flags INTEGER, color TEXT, symbolic_color_name TEXT, color_is_display INTEGER,
            type TEXT, supported_entity_types INTEGER, UUID TEXT, display_order INTEGER);
        CREATE TABLE Location (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, address TEXT,
            item_owner_id INTEGER);
        CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, summary TEXT,
            location_id INTEGER, description TEXT, start_date REAL, start_tz TEXT, end_date REAL,
            all_day INTEGER, calendar_id INTEGER, orig_item_id INTEGER, status INTEGER,
            availability INTEGER, UUID TEXT, entity_type INTEGER, has_recurrences INTEGER,
            creation_date REAL, last_modified REAL);
    """, [
        ("INSERT INTO Store (name, type, disabled) VALUES (?, ?, 0)", [("Default", 0), ("Birthdays", 5)]),
        ("INSERT INTO Calendar (store_id, title, flags, color, type, supported_entity_types, UUID,"
         " display_order) VALUES (?, ?, 0, ?, 'local', ?, ?, ?)",
         [(1, "Home", "#1BADF8", 4, "B7C1D6A0-2F3E-4C58-9D14-6A0E1F2B3C4D", 0),
          (1, "Work", "#CC73E1", 4, "C8D2E7B1-3A4F-4D69-8E25-7B1F2A3C4D5E", 1),
          (1, "Reminders", "#FF9500", 2, "D9E3F8C2-4B5A-4E7A-9F36-8C2A3B4D5E6F", 2)]),
        ("INSERT INTO Location (title, item_owner_id) VALUES (?, ?)",
         [(loc, index + 1) for index, (_, loc, _, _, _) in enumerate(events) if loc]),
        ("INSERT INTO CalendarItem (summary, location_id, start_date, start_tz, end_date, all_day,"
         " calendar_id, status, availability, UUID, entity_type, has_recurrences, creation_date)"
         " VALUES (?, ?, ?, 'Europe/Lisbon', ?, ?, ?, 0, 0, ?, 2, ?, ?)",
         [(title, index + 1 if loc else None, apple_seconds(start),
           apple_seconds(start + datetime.timedelta(minutes=minutes)), all_day, 1 + (index == 2),
           f"9A{index:06X}-5B6C-4D7E-8F90-A1B2C3D4E5F{index}", int(all_day),
           apple_seconds(utc(2016, 9, 1, 12, 0)))
          for index, (title, loc, start, minutes, all_day) in enumerate(events)]),
    ])


def lay_out_messages(dev):
    folder = "/var/mobile/Library/SMS"
    attachment_guid = "4E6B8D0F-1A3C-4E5F-8071-92A3B4C5D6E7"
    attachment = f"Attachments/3c/12/{attachment_guid}/IMG_0210.jpeg"
    image = jpeg(240, 320, "sent from the market", "sms-attachment")
    dev.write(f"{folder}/{attachment}", image)
    messages = [
        (1, "Are you coming for dinner on Sunday?", 0, utc(2016, 9, 11, 17, 2, 0)),
        (1, "Yes! I'll bring dessert", 1, utc(2016, 9, 11, 17, 4, 31)),
        (2, "Train is 10 minutes late", 0, utc(2016, 9, 13, 8, 51, 10)),
        (2, "No problem, see you at the station", 1, utc(2016, 9, 13, 8, 52, 2)),
        (2, "Look what I found at the market", 0, utc(2016, 9, 13, 11, 20, 45)),
        (3, "Your appointment is confirmed for 20/09 at 09:30.", 0, utc(2016, 9, 14, 10, 0, 0)),
    ]
    dev.sqlite(f"{folder}/sms.db", """
        CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));
        CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL,
            country TEXT, service TEXT NOT NULL, uncanonicalized_id TEXT, UNIQUE (id, service));
        CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,
            text TEXT, handle_id INTEGER DEFAULT 0, service TEXT, date INTEGER, date_read INTEGER,
            date_delivered INTEGER, is_from_me INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0,
            cache_has_attachments INTEGER DEFAULT 0);
        CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,
            style INTEGER, state INTEGER, chat_identifier TEXT, service_name TEXT, display_name TEXT);
        CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));
        CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER,
            PRIMARY KEY (chat_id, message_id));
        CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,
            created_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type TEXT,
            transfer_name TEXT, total_bytes INTEGER DEFAULT 0);
        CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER,
            UNIQUE(message_id, attachment_id));
    """, [
        ("INSERT INTO _SqliteDatabaseProperties VALUES (?, ?)", [("_ClientVersion", "10013")]),
        ("INSERT INTO handle (id, country, service) VALUES (?, ?, ?)",
         [("+44 20 7946 0321", "gb", "SMS"), ("+351912555087", "pt", "iMessage"),
          ("+351215550100", "pt", "SMS")]),
        ("INSERT INTO chat (guid, style, state, chat_identifier, service_name) VALUES (?, 45, 3, ?, ?)",
         [("SMS;-;+44 20 7946 0321", "+44 20 7946 0321", "SMS"),
          ("iMessage;-;+351912555087", "+351912555087", "iMessage"),
          ("SMS;-;+351215550100", "+351215550100", "SMS")]),
        ("INSERT INTO chat_handle_join VALUES (?, ?)", [(1, 1), (2, 2), (3, 3)]),
        ("INSERT INTO message (guid, text, handle_id, service, date, date_read, is_from_me, is_read,"
         " cache_has_attachments) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?)",
         [(f"7F3A{row:04X}-6B2C-4D1E-9F80-{row:012X}", text, handle,
           "iMessage" if handle == 2 else "SMS", int(apple_seconds(when)), int(apple_seconds(when)) + 60,
           mine, int(text.startswith("Look")))
          for row, (handle, text, mine, when) in enumerate(messages, start=1)]),
        ("INSERT INTO chat_message_join VALUES (?, ?)",
         [(handle, row) for row, (handle, _, _, _) in enumerate(messages, start=1)]),
        ("INSERT INTO attachment (guid, created_date, filename, uti, mime_type, transfer_name,"
         " total_bytes) VALUES (?, ?, ?, 'public.jpeg', 'image/jpeg', 'IMG_0210.jpeg', ?)",
         [(attachment_guid, int(apple_seconds(messages[4][3])), f"~/Library/SMS/{attachment}",
           len(image))]),
        ("INSERT INTO message_attachment_join VALUES (5, 1)", [()]),
    ])


def lay_out_notes(dev):
    notes = [
        ("Packing list", "passport, charger, adaptor, sunglasses, the blue scarf"),
        ("Books to read", "The Years, Blindness, A Gentleman in Moscow"),
        ("Wi-Fi at the studio", "network Harbour-Guest, ask Priya for the password"),
    ]
    dev.sqlite("/var/mobile/Library/Notes/notes.sqlite", """
        CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZBODY INTEGER,
            ZSTORE INTEGER, ZCREATIONDATE TIMESTAMP, ZMODIFICATIONDATE TIMESTAMP, ZTITLE VARCHAR,
            ZSUMMARY VARCHAR, ZGUID VARCHAR);
        CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,
            ZOWNER INTEGER, ZCONTENT VARCHAR);
        CREATE TABLE ZSTORE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZNAME VARCHAR);
    """, [
        ("INSERT INTO ZSTORE VALUES (1, 3, 1, 'On My iPhone')", [()]),
        ("INSERT INTO ZNOTE VALUES (?, 1, 1, ?, 1, ?, ?, ?, ?, ?)",
         [(pk, pk, apple_seconds(utc(2016, 7, pk, 9)), apple_seconds(utc(2016, 9, pk, 9)), title,
           body[:40], f"x-coredata://notes/ICNote/p{pk}")
          for pk, (title, body) in enumerate(notes, start=1)]),
        ("INSERT INTO ZNOTEBODY VALUES (?, 2, 1, ?, ?)",
         [(pk, pk, f"<div>{title}</div><div>{body}</div>")
          for pk, (title, body) in enumerate(notes, start=1)]),
    ])


def lay_out_safari(dev):
    folder = "/var/mobile/Library/Safari"
    bookmarks = [  # id, parent, type (1 folder), title, url, order
        (0, None, 1, "Root", None, 0),
        (1, 0, 1, "BookmarksBar", None, 0),
        (2, 0, 1, "BookmarksMenu", None, 1),
        (3, 0, 1, "com.apple.ReadingList", None, 2),
        (4, 1, 0, "Wikipedia", "https://en.wikipedia.org/", 0),
        (5, 1, 0, "Comboios de Portugal", "https://www.cp.pt/", 1),
        (6, 2, 0, "Halvenport Studio", "http://halvenport.example/", 0),
        (7, 3, 0, "Ten walks around Lisbon", "https://travel.example/lisbon-walks", 0),
    ]
    dev.sqlite(f"{folder}/Bookmarks.db", """
        CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, special_id INTEGER DEFAULT 0,
            parent INTEGER, type INTEGER, title TEXT, url TEXT COLLATE BINARY, num_children INTEGER
            DEFAULT 0, editable INTEGER DEFAULT 1, deletable INTEGER DEFAULT 1, hidden INTEGER
            DEFAULT 0, order_index INTEGER NOT NULL, external_uuid TEXT UNIQUE, read INTEGER,
            last_modified REAL);
        CREATE TABLE bookmark_title_words (id INTEGER PRIMARY KEY, bookmark_id INTEGER NOT NULL,
            word TEXT, word_index INTEGER);
    """, [
        ("INSERT INTO bookmarks (id, parent, type, title, url, num_children, order_index,"
         " external_uuid, special_id, editable) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         [(i, parent, kind, title, url, sum(1 for b in bookmarks if b[1] == i), order,
           f"E1{i:06X}-0B2C-4D3E-8F4A-5B6C7D8E9F0{i}", i if i <= 3 else 0, int(i > 3))
          for i, parent, kind, title, url, order in bookmarks]),
    ])
    visits = [
        ("https://en.wikipedia.org/wiki/Sintra", "Sintra - Wikipedia", 4, utc(2016, 7, 30, 21, 10)),
        ("https://www.cp.pt/", "Comboios de Portugal", 7, utc(2016, 9, 12, 7, 55)),
        ("https://travel.example/lisbon-walks", "Ten walks around Lisbon", 1, utc(2016, 9, 2, 13, 1)),
        ("http://halvenport.example/statustint", "StatusTint", 2, utc(2016, 8, 20, 22, 30)),
    ]
    dev.sqlite(f"{folder}/History.db", """
        CREATE TABLE history_items (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL UNIQUE,
            domain_expansion TEXT NULL, visit_count INTEGER NOT NULL, daily_visit_counts BLOB NOT NULL,
            weekly_visit_counts BLOB NULL, should_recompute_derived_visit_counts INTEGER NOT NULL,
            visit_count_score INTEGER NOT NULL);
        CREATE TABLE history_visits (id INTEGER PRIMARY KEY AUTOINCREMENT, history_item INTEGER NOT
            NULL REFERENCES history_items(id) ON DELETE CASCADE, visit_time REAL NOT NULL, title TEXT
            NULL, load_successful BOOLEAN NOT NULL DEFAULT 1, http_non_get BOOLEAN NOT NULL DEFAULT 0,
            synthesized BOOLEAN NOT NULL DEFAULT 0, redirect_source INTEGER NULL UNIQUE,
            redirect_destination INTEGER NULL UNIQUE, origin INTEGER NOT NULL DEFAULT 0,
            generation INTEGER NOT NULL DEFAULT 0);
    """, [
        ("INSERT INTO history_items (url, domain_expansion, visit_count, daily_visit_counts,"
         " should_recompute_derived_visit_counts, visit_count_score) VALUES (?, ?, ?, ?, 0, ?)",
         [(url, url.split("/")[2], count, struct.pack("<I", count), count * 100)
          for url, _, count, _ in visits]),
        ("INSERT INTO history_visits (history_item, visit_time, title) VALUES (?, ?, ?)",
         [(i, apple_seconds(when), title) for i, (_, title, _, when) in enumerate(visits, start=1)]),
    ])
    dev.plist(f"{folder}/SuspendState.plist", {
        "SafariStateDocuments": [{"SafariStateDocumentURL": "https://www.cp.pt/",
                                  "SafariStateDocumentTitle": "Comboios de Portugal"}]})


def lay_out_health(dev):
    days = [utc(2016, 9, day) for day in range(8, 15)]
    steps = [6120, 9874, 4310, 11250, 7003, 8450, 3920]
    dev.sqlite("/var/mobile/Library/Health/healthdb.sqlite", """
        CREATE TABLE sources (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, uuid BLOB UNIQUE, bundle_id
            TEXT, name TEXT, source_options INTEGER, local_device INTEGER, product_type TEXT);
        CREATE TABLE objects (data_id INTEGER PRIMARY KEY AUTOINCREMENT, uuid BLOB UNIQUE,
            provenance INTEGER, type INTEGER, creation_date REAL);
        CREATE TABLE samples (data_id INTEGER PRIMARY KEY, start_date REAL, end_date REAL,
            data_type INTEGER);
        CREATE TABLE quantity_samples (data_id INTEGER PRIMARY KEY, quantity REAL,
            original_quantity REAL, original_unit INTEGER);
    """, [
        ("INSERT INTO sources (uuid, bundle_id, name, source_options, local_device, product_type)"
         " VALUES (?, ?, ?, 5, 1, ?)",
         [(hashlib.md5(b"health-source").digest(), "com.apple.health", DEVICE["DeviceName"],
           DEVICE["ProductType"])]),
        ("INSERT INTO objects (uuid, provenance, type, creation_date) VALUES (?, 1, 1, ?)",
         [(hashlib.md5(f"steps-{i}".encode()).digest(), apple_seconds(day + datetime.timedelta(hours=23)))
          for i, day in enumerate(days)]),
        ("INSERT INTO samples VALUES (?, ?, ?, 7)",
         [(i + 1, apple_seconds(day), apple_seconds(day + datetime.timedelta(days=1)))
          for i, day in enumerate(days)]),
        ("INSERT INTO quantity_samples VALUES (?, ?, ?, 1)",
         [(i + 1, float(count), float(count)) for i, count in enumerate(steps)]),
    ])


def lay_out_maps(dev):
    folder = "/var/mobile/Library/Maps"
    places = ["Praça do Comércio, Lisboa", "Palácio da Pena, Sintra", "Estação de Santa Apolónia"]
    history = bytearray(b"\x08\x03")
    for place in places:
        encoded = place.encode()
        history += b"\x12" + bytes((len(encoded),)) + encoded + noise(place, 24)
    dev.write(f"{folder}/History.mapsdata", bytes(history))
    dev.plist(f"{folder}/Bookmarks.plist", [
        {"Name": "Home", "Latitude": 38.7139, "Longitude": -9.1334, "Kind": "home"},
        {"Name": "Studio", "Latitude": 53.4808, "Longitude": -2.2426, "Kind": "work"},
        {"Name": "Palácio da Pena", "Latitude": 38.7876, "Longitude": -9.3906, "Kind": "bookmark"},
    ])


CALLS = [  # number, duration in seconds, originated, answered, when
    ("+44 20 7946 0321", 734, 1, 1, utc(2016, 9, 11, 18, 30, 4)),
    ("+351 912 555 087", 62, 0, 1, utc(2016, 9, 13, 8, 45, 0)),
    ("+351 21 555 0100", 0, 0, 0, utc(2016, 9, 14, 9, 58, 12)),
    ("+44 161 555 0199", 1290, 1, 1, utc(2016, 9, 14, 16, 2, 50)),
]


def lay_out_phone(dev):
    dev.sqlite("/var/mobile/Library/CallHistoryDB/CallHistory.storedata", """
        CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZANSWERED
            INTEGER, ZCALLTYPE INTEGER, ZDISCONNECTED_CAUSE INTEGER, ZNUMBER_AVAILABILITY INTEGER,
            ZORIGINATED INTEGER, ZREAD INTEGER, ZDATE TIMESTAMP, ZDURATION FLOAT, ZADDRESS VARCHAR,
            ZISO_COUNTRY_CODE VARCHAR, ZNAME VARCHAR, ZSERVICE_PROVIDER VARCHAR, ZUNIQUE_ID VARCHAR);
        CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER,
            Z_MAX INTEGER);
        CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);
    """, [
        ("INSERT INTO ZCALLRECORD VALUES (?, 1, 1, ?, 1, 0, 0, ?, 1, ?, ?, ?, ?, NULL,"
         " 'com.apple.Telephony', ?)",
         [(pk, answered, originated, apple_seconds(when), float(duration), number,
           "gb" if number.startswith("+44") else "pt", f"3C9E{pk:04X}-7D1A-4B2C-9E3F-{pk:012X}")
          for pk, (number, duration, originated, answered, when) in enumerate(CALLS, start=1)]),
        ("INSERT INTO Z_PRIMARYKEY VALUES (1, 'CallRecord', 0, ?)", [(len(CALLS),)]),
        ("INSERT INTO Z_METADATA VALUES (1, ?, ?)",
         [("A6E0C4B2-1D3F-4A5B-8C7D-9E0F1A2B3C4D", plistlib.dumps({"NSStoreType": "SQLite"},
                                                                  fmt=plistlib.FMT_BINARY))]),
    ])
    dev.sqlite("/var/wireless/Library/CallHistory/call_history.db", """
        CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));
        CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER,
            duration INTEGER, flags INTEGER, id INTEGER, name TEXT, country_code TEXT,
            network_code TEXT, read INTEGER, assisted INTEGER, face_time_data BLOB,
            originalAddress TEXT);
    """, [
        ("INSERT INTO _SqliteDatabaseProperties VALUES (?, ?)", [("call_history_limit", "100")]),
        ("INSERT INTO call (address, date, duration, flags, id, country_code, network_code, read,"
         " assisted, originalAddress) VALUES (?, ?, ?, ?, -1, ?, '06', 1, 0, ?)",
         [(number, unix_seconds(when), duration, 5 if originated else 4, "268" if number.startswith("+351")
           else "234", number) for number, duration, originated, _, when in CALLS]),
    ])


def lay_out_voicemail(dev):
    folder = "/var/mobile/Library/Voicemail"
    received = utc(2016, 9, 14, 9, 58, 40)
    dev.write(f"{folder}/1.amr", amr("voicemail-1", 900), mtime=received)
    dev.sqlite(f"{folder}/voicemail.db", """
        CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));
        CREATE TABLE voicemail (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, remote_uid INTEGER,
            date INTEGER, token TEXT, sender TEXT, callback_num TEXT, duration INTEGER,
            expiration INTEGER, trashed_date INTEGER, flags INTEGER);
    """, [
        ("INSERT INTO _SqliteDatabaseProperties VALUES (?, ?)", [("__CPRecordSequenceNumber", "1")]),
        ("INSERT INTO voicemail (remote_uid, date, token, sender, callback_num, duration, expiration,"
         " trashed_date, flags) VALUES (1, ?, 'Complete', ?, ?, 18, ?, 0, 3)",
         [(unix_seconds(received), "+351215550100", "+351215550100",
           unix_seconds(received + datetime.timedelta(days=30)))]),
    ])


def lay_out_keyboard(dev):
    folder = "/var/mobile/Library/Keyboard"
    dev.sqlite(f"{folder}/UserDictionary.sqlite", """
        CREATE TABLE ZUSERDICTIONARYENTRY (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,
            ZTIMESTAMP TIMESTAMP, ZPHRASE VARCHAR, ZSHORTCUT VARCHAR);
    """, [
        ("INSERT INTO ZUSERDICTIONARYENTRY VALUES (?, 1, 1, ?, ?, ?)",
         [(1, apple_seconds(utc(2015, 3, 2)), "On my way!", "omw"),
          (2, apple_seconds(utc(2016, 5, 18)), "anna.ferreira@mail.example", "@@"),
          (3, apple_seconds(utc(2016, 8, 1)), "Obrigada!", "obg")]),
    ])
    dev.write(f"{folder}/dynamic-text.dat", text_of_size(
        ["Sintra", "Halvenport", "Tidewatch", "obrigada", "Tomás"], 1800))


def lay_out_stock_data(dev):
    lay_out_contacts(dev)
    lay_out_calendar(dev)
    lay_out_messages(dev)
    lay_out_notes(dev)
    lay_out_safari(dev)
    lay_out_health(dev)
    lay_out_maps(dev)
    lay_out_phone(dev)
    lay_out_voicemail(dev)
    lay_out_keyboard(dev)


# ---------------------------------------------------------------------------------------------
# Media

PHOTOS = [  # file, width, height, taken
    ("IMG_0001.JPG", 640, 480, utc(2016, 7, 30, 10, 12, 5)),
    ("IMG_0002.JPG", 480, 640, utc(2016, 7, 30, 11, 40, 51)),
    ("IMG_0003.JPG", 800, 600, utc(2016, 9, 13, 11, 20, 2)),
]
VIDEO = ("IMG_0004.MOV", utc(2016, 9, 13, 11, 22, 30))


def lay_out_media(dev):
    media = "/var/mobile/Media"
    dcim = f"{media}/DCIM/100APPLE"
    for name, width, height, taken in PHOTOS:
        dev.write(f"{dcim}/{name}", jpeg(width, height, f"{DEVICE['ProductType']} {name}", name),
                  mtime=taken)
    dev.write(f"{dcim}/{VIDEO[0]}", movie(b"qt  ", VIDEO[0], 61440), mtime=VIDEO[1])
    dev.plist(f"{media}/DCIM/.MISC/Info.plist", {"LastFileNumber": 4, "LastDirectoryNumber": 100})

    assets = [(name, 0, w, h, taken) for name, w, h, taken in PHOTOS] + [(VIDEO[0], 1, 1280, 720, VIDEO[1])]
    dev.sqlite(f"{media}/PhotoData/Photos.sqlite", """
        CREATE TABLE ZGENERICASSET (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,
            ZKIND INTEGER, ZWIDTH INTEGER, ZHEIGHT INTEGER, ZDATECREATED TIMESTAMP,
            ZDIRECTORY VARCHAR, ZFILENAME VARCHAR, ZUUID VARCHAR);
        CREATE TABLE ZGENERICALBUM (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,
            ZKIND INTEGER, ZCACHEDCOUNT INTEGER, ZTITLE VARCHAR, ZUUID VARCHAR);
        CREATE TABLE Z_26ASSETS (Z_26ALBUMS INTEGER, Z_34ASSETS INTEGER, Z_FOK_34ASSETS INTEGER,
            PRIMARY KEY (Z_26ALBUMS, Z_34ASSETS));
    """, [
        ("INSERT INTO ZGENERICASSET VALUES (?, 34, 1, ?, ?, ?, ?, 'DCIM/100APPLE', ?, ?)",
         [(pk, kind, w, h, apple_seconds(taken), name, f"6D0F{pk:04X}-2B4A-4C6E-8D1F-{pk:012X}")
          for pk, (name, kind, w, h, taken) in enumerate(assets, start=1)]),
        ("INSERT INTO ZGENERICALBUM VALUES (?, 26, 1, ?, ?, ?, ?)",
         [(1, 1000, 3, "Sintra", "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"),
          (2, 1000, 2, "Market day", "1B2C3D4E-5F60-4172-8384-A5B6C7D8E9FA")]),
        ("INSERT INTO Z_26ASSETS VALUES (?, ?, ?)",
         [(1, 1, 1), (1, 2, 2), (1, 3, 3), (2, 3, 1), (2, 4, 2)]),
    ])
    dev.write(f"{media}/PhotoData/Caches/search/psi.sqlite-journal", noise("photo-search", 2048))
    dev.write(f"{media}/PhotoData/Thumbnails/thumbnailConfiguration",
              plistlib.dumps({"Version": 4}, fmt=plistlib.FMT_BINARY))

    memo = "20160714 083012.m4a"
    recorded = utc(2016, 7, 14, 8, 30, 12)
    dev.write(f"{media}/Recordings/{memo}", movie(b"M4A ", memo, 24576), mtime=recorded)
    dev.sqlite(f"{media}/Recordings/Recordings.db", """
        CREATE TABLE ZRECORDING (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER,
            ZDATE TIMESTAMP, ZDURATION FLOAT, ZCUSTOMLABEL VARCHAR, ZPATH VARCHAR);
    """, [("INSERT INTO ZRECORDING VALUES (1, 1, 1, ?, 7.0, 'Idea for the studio logo', ?)",
           [(apple_seconds(recorded), f"/var/mobile/Media/Recordings/{memo}")])])

    # Blobs saved by the SHSH tool: <ECID>-<model>-<version>.shsh
    for version, build_seed in (("9.3.5", 1), ("9.3.2", 2)):
        dev.plist(f"{media}/SHSH/{ECID}-{DEVICE['ProductType']}-{version}.shsh", {
            "ApImg4Ticket": noise(f"ticket-{version}", 2480 + 16 * build_seed),
            "generator": "0x1111111111111111",
            "BBTicket": noise(f"bbticket-{version}", 96),
        }, binary=False)
    # A blob of the owner's earlier tablet, a note that is no blob, and a folder of older blobs.
    dev.plist(f"{media}/SHSH/{IPAD_ECID}-iPad4,1-8.4.1.shsh", {
        "ApImg4Ticket": noise("ticket-ipad-8.4.1", 2512), "generator": "0x2222222222222222"}, binary=False)
    dev.write(f"{media}/SHSH/readme.shsh", "Blobs saved with the SHSH tool; keep them safe.\n")
    dev.plist(f"{media}/SHSH/old-blobs.shsh/{ECID}-{DEVICE['ProductType']}-9.0.2.shsh", {
        "ApImg4Ticket": noise("ticket-9.0.2", 2400)}, binary=False)

    ringtones = f"{media}/iTunes_Control"
    dev.write(f"{ringtones}/Ringtones/KQTR.m4r", movie(b"M4A ", "KQTR", 12288))
    dev.plist(f"{ringtones}/iTunes/Ringtones.plist", {"Ringtones": {
        "KQTR.m4r": {"Name": "Harbour Bells", "GUID": "5C7E9A1B3D5F7092", "Total Time": 18000,
                     "PID": 4671208399215613203, "Protected Content": False}}}, binary=False)


def lay_out_web_clips(dev):
    clips = [  # folder name, title (none: the clip has none), address, full screen, icon colour (none: no icon)
        ("6B1F3D5A7C9E4B0D8F2A4C6E8A0B2D4F", "Tides", "https://tides.example/cascais", False,
         (20, 110, 160)),
        ("C2E4A6B8D0F24E1A9C3B5D7F9A1C3E5B", "Comboios", "https://www.cp.pt/passageiros/en", True,
         (0, 120, 60)),
        ("0F1E2D3C4B5A49687766554433221100", None, "https://bakery.example/order", False,
         (180, 120, 60)),
        ("A1B2C3D4E5F64718293A4B5C6D7E8F90", "Ferry Times", "https://ferries.example/tejo", True, None),
    ]
    for name, title, url, full_screen, colour in clips:
        folder = f"/var/mobile/Library/WebClips/{name}.webclip"
        info = {"URL": url, "FullScreen": full_screen, "IsRemovable": True,
                "IgnoreManifestScope": False, "WebClipStatusBarStyle": "UIStatusBarStyleDefault"}
        if title is not None:
            info = {"Title": title, **info}
        dev.plist(f"{folder}/Info.plist", info)
        if colour is not None:
            dev.write(f"{folder}/icon.png", png(120, 120, colour))


# Its checksum stands under "Conffiles" of bitesms in the template's dpkg status file.
BITESMS_SETTINGS = plistlib.dumps({"Signature": "", "SendOnReturn": True, "Theme": "Classic"},
                                  fmt=plistlib.FMT_BINARY)


def lay_out_tweak_data(dev):
    """Data folders of tweaks, one of them left behind by a package that was removed."""
    dev.plist("/var/mobile/Documents/Flex/patches.plist", {"patches": [
        {"name": "No camera shutter sound", "appIdentifier": "com.apple.camera", "enabled": True},
        {"name": "Longer auto-lock", "appIdentifier": "com.apple.springboard", "enabled": False}]})
    dev.write("/var/mobile/Documents/Flex/cloud-cache.bin", noise("flex-cache", 3072))
    dev.write("/var/mobile/Library/biteSMS/Settings.plist", BITESMS_SETTINGS)
    dev.write("/var/mobile/Library/biteSMS/QuickReply.plist",
              plistlib.dumps({"QuickReplyEnabled": True}, fmt=plistlib.FMT_BINARY))


# ---------------------------------------------------------------------------------------------
# /Library and /Applications

def substrate_filter(*bundles):
    return plistlib.dumps({"Filter": {"Bundles": list(bundles)}}, fmt=plistlib.FMT_XML)


TWEAK_LIBRARIES = {  # package -> (library name, filter bundles)
    "settingsbundles": ("SettingsBundles", ["com.apple.Preferences"]),
    "com.halvenport.statustint": ("StatusTint", ["com.apple.UIKit"]),
    "com.halvenport.weatherglance": ("WeatherGlance", ["com.apple.springboard"]),
    "com.norrith.themeloader": ("ThemeLoader", ["com.apple.springboard", "com.apple.UIKit"]),
    "com.pembrik.flex2": ("Flex", ["com.apple.UIKit"]),
    "com.zandrilo.springtomize3": ("Springtomize3", ["com.apple.springboard"]),
    "net.lumora.dockfolders": ("DockFolders", ["com.apple.springboard"]),
    "net.quillon.swipecursor": ("SwipeCursor", ["com.apple.UIKit"]),
    "org.norrith.lockpulse": ("LockPulse", ["com.apple.springboard"]),
}

STOCK_APPS = [  # bundle folder, identifier, display name, executable, owning package or none
    ("MobileSafari.app", "com.apple.mobilesafari", "Safari", "MobileSafari", None),
    ("Preferences.app", "com.apple.Preferences", "Settings", "Preferences", None),
    ("MobileSMS.app", "com.apple.MobileSMS", "Messages", "MobileSMS", None),
    ("VoiceMemos.app", "com.apple.VoiceMemos", "Voice Memos", "VoiceMemos", None),
    ("Cydia.app", "com.velmor.Cydia", "Cydia", "Cydia", "cydia"),
    ("iSHSHit.app", "com.corvane.ishshit", "iSHSHit", "iSHSHit", "com.corvane.ishshit"),
]

# Files of each package that this script creates in the device, besides the library pair above.
PACKAGE_FILES = {
    "hookcore": ["/Library/MobileSubstrate/HookCore.dylib",
                 "/Library/Frameworks/HookCore.framework/HookCore",
                 "/Library/Frameworks/HookCore.framework/Info.plist"],
    "settingsbundles": [],
    "com.halvenport.statustint": ["/Library/PreferenceLoader/Preferences/StatusTint.plist",
                                  "/Library/PreferenceBundles/StatusTintPrefs.bundle/Info.plist",
                                  "/Library/PreferenceBundles/StatusTintPrefs.bundle/Root.plist",
                                  "/Library/PreferenceBundles/StatusTintPrefs.bundle/StatusTintPrefs",
                                  "/Library/PreferenceBundles/StatusTintPrefs.bundle/icon@2x.png"],
    "org.norrith.lockpulse": ["/Library/PreferenceLoader/Preferences/LockPulse.plist"],
    "com.norrith.theme.nocturne": ["/Library/Themes/Nocturne.theme/Info.plist",
                                   "/Library/Themes/Nocturne.theme/IconBundles/com.apple.mobilesafari-large.png",
                                   "/Library/Themes/Nocturne.theme/IconBundles/com.apple.MobileSMS-large.png",
                                   "/Library/Themes/Nocturne.theme/Bundles/com.apple.springboard/SBDockBG.png"],
    "com.halvenport.retrochime": ["/Library/Ringtones/Retro Chime.m4r"],
    "net.quillon.cleanupkit": ["/Library/CleanupKit/cleanup.sh"],
    "cydia-lproj": ["/Applications/Cydia.app/en.lproj/Localizable.strings",
                    "/Applications/Cydia.app/pt.lproj/Localizable.strings"],
}

# Packages whose files come with the host's /usr inside the device (only tools that the device
# needs, so that "dpkg -V" finds them); the other system packages list no files.
SYSTEM_PACKAGE_FILES = {
    "apt7": ["/usr/bin/apt-get", "/usr/bin/apt-cache", "/usr/bin/apt-mark"],
    "apt7-lib": ["/usr/lib/apt/methods/http", "/usr/lib/apt/methods/file"],
    "bash": ["/bin/bash", "/bin/sh"],
    "bzip2": ["/usr/bin/bzip2", "/usr/bin/bunzip2"],
    "coreutils": ["/usr/bin/du", "/usr/bin/split", "/usr/bin/md5sum", "/usr/bin/env"],
    "coreutils-bin": ["/bin/cat", "/bin/chown", "/bin/cp", "/bin/ln", "/bin/ls", "/bin/mkdir",
                      "/bin/mv", "/bin/rm"],
    "dpkg": ["/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query"],
    "findutils": ["/usr/bin/find", "/usr/bin/xargs"],
    "gawk": ["/usr/bin/gawk"],
    "grep": ["/bin/grep"],
    "gzip": ["/bin/gzip", "/bin/gunzip"],
    "ncurses": ["/usr/bin/clear", "/usr/bin/tput"],
    "network-cmds": ["/sbin/ifconfig"],
    "openssl": ["/usr/bin/openssl"],
    "sed": ["/bin/sed"],
    "shell-cmds": ["/usr/bin/which"],
    "tar": ["/bin/tar"],
    "unzip": ["/usr/bin/unzip"],
}


def lay_out_library(dev):
    for package, (library, bundles) in TWEAK_LIBRARIES.items():
        dev.write(f"/Library/MobileSubstrate/DynamicLibraries/{library}.dylib",
                  macho(library, 8192 + 1024 * len(library)), 0o755)
        dev.write(f"/Library/MobileSubstrate/DynamicLibraries/{library}.plist", substrate_filter(*bundles))
    dev.write("/Library/MobileSubstrate/HookCore.dylib", macho("hookcore", 20480), 0o755)
    dev.write("/Library/Frameworks/HookCore.framework/HookCore", macho("hookcore-framework", 12288), 0o755)
    dev.plist("/Library/Frameworks/HookCore.framework/Info.plist", {
        "CFBundleIdentifier": "com.velmor.hookcore", "CFBundleExecutable": "HookCore",
        "CFBundlePackageType": "FMWK", "CFBundleVersion": "0.9.6301"})

    dev.folder("/Library/PreferenceLoader/Preferences")
    dev.plist("/Library/PreferenceLoader/Preferences/StatusTint.plist", {"entry": {
        "bundle": "StatusTintPrefs", "cell": "PSLinkCell", "icon": "icon.png", "isController": True,
        "label": "StatusTint"}}, binary=False)
    dev.plist("/Library/PreferenceLoader/Preferences/LockPulse.plist", {"entry": {
        "cell": "PSLinkCell", "label": "LockPulse", "items": [
            {"cell": "PSSwitchCell", "default": True, "defaults": "org.norrith.lockpulse",
             "key": "Enabled", "label": "Enabled"}]}}, binary=False)
    prefs = "/Library/PreferenceBundles/StatusTintPrefs.bundle"
    dev.plist(f"{prefs}/Info.plist", {
        "CFBundleIdentifier": "com.halvenport.statustintprefs", "CFBundleExecutable": "StatusTintPrefs",
        "NSPrincipalClass": "StatusTintListController"})
    dev.plist(f"{prefs}/Root.plist", {"title": "StatusTint", "items": [
        {"cell": "PSSwitchCell", "default": True, "defaults": "com.halvenport.statustint",
         "key": "Enabled", "label": "Enabled"},
        {"cell": "PSSliderCell", "default": 0.6, "defaults": "com.halvenport.statustint",
         "key": "Opacity", "min": 0.0, "max": 1.0}]}, binary=False)
    dev.write(f"{prefs}/StatusTintPrefs", macho("statustintprefs", 6144), 0o755)
    dev.write(f"{prefs}/icon@2x.png", TINY_ICON)

    theme = "/Library/Themes/Nocturne.theme"
    dev.plist(f"{theme}/Info.plist", {"ThemeName": "Nocturne", "Author": "Norrith Design",
                                      "UndockedIconLabels": True}, binary=False)
    dev.write(f"{theme}/IconBundles/com.apple.mobilesafari-large.png", png(120, 120, (20, 20, 40)))
    dev.write(f"{theme}/IconBundles/com.apple.MobileSMS-large.png", png(120, 120, (20, 40, 20)))
    dev.write(f"{theme}/Bundles/com.apple.springboard/SBDockBG.png", png(160, 24, (10, 10, 16)))

    # The system's own ringtones live here too; the one from a package is a custom one.
    dev.write("/Library/Ringtones/Marimba.m4r", movie(b"M4A ", "Marimba", 20480))
    dev.write("/Library/Ringtones/Xylophone.m4r", movie(b"M4A ", "Xylophone", 18432))
    dev.write("/Library/Ringtones/Retro Chime.m4r", movie(b"M4A ", "Retro Chime", 16384))

    dev.write("/Library/CleanupKit/cleanup.sh",
              "#!/bin/sh\n# removes what apps leave in their caches\n"
              "find /var/mobile/Containers/Data/Application -path '*/Library/Caches/*' -type f -mtime +30 -delete\n",
              0o755)


def lay_out_stock_apps(dev):
    for folder, identifier, display, executable, _ in STOCK_APPS:
        bundle = f"/Applications/{folder}"
        dev.plist(f"{bundle}/Info.plist", {
            "CFBundleIdentifier": identifier, "CFBundleDisplayName": display,
            "CFBundleName": folder[:-4], "CFBundleExecutable": executable,
            "CFBundleVersion": "1.0", "CFBundleIconFiles": ["Icon-60@2x.png"],
            "CFBundlePackageType": "APPL"})
        dev.write(f"{bundle}/{executable}", macho(identifier, 4096), 0o755)
        dev.write(f"{bundle}/Icon-60@2x.png", TINY_ICON)
    for language, text in (("en", '"INSTALL" = "Install";\n"REMOVE" = "Remove";\n'),
                           ("pt", '"INSTALL" = "Instalar";\n"REMOVE" = "Remover";\n')):
        dev.write(f"/Applications/Cydia.app/{language}.lproj/Localizable.strings", text)


# ---------------------------------------------------------------------------------------------
# dpkg database

def installed_packages(status_text):
    names = []
    for stanza in status_text.split("\n\n"):
        for line in stanza.splitlines():
            if line.startswith("Package:"):
                names.append(line.split(":", 1)[1].strip())
    return names


def with_parents(paths):
    """The paths and every folder above them, in the order dpkg lists them."""
    listed = ["/."]
    for path in paths:
        parts = path.strip("/").split("/")
        for depth in range(1, len(parts) + 1):
            entry = "/" + "/".join(parts[:depth])
            if entry not in listed:
                listed.append(entry)
    return listed


def package_paths(package):
    paths = list(SYSTEM_PACKAGE_FILES.get(package, [])) + list(PACKAGE_FILES.get(package, []))
    if package in TWEAK_LIBRARIES:
        library = TWEAK_LIBRARIES[package][0]
        paths += [f"/Library/MobileSubstrate/DynamicLibraries/{library}.dylib",
                  f"/Library/MobileSubstrate/DynamicLibraries/{library}.plist"]
    for folder, _, _, executable, owner in STOCK_APPS:
        if owner == package:
            paths += [f"/Applications/{folder}/Info.plist", f"/Applications/{folder}/{executable}",
                      f"/Applications/{folder}/Icon-60@2x.png"]
    return paths


CONFFILES = ["/var/mobile/Library/biteSMS/Settings.plist"]


def lay_out_dpkg(dev):
    admin = "/var/lib/dpkg"
    status = dev.path(f"{admin}/status").read_text()
    for sub in ("info", "updates", "triggers", "alternatives"):
        dev.folder(f"{admin}/{sub}")
    dev.write(f"{admin}/available", b"")
    dev.write(f"{admin}/lock", b"", 0o640)
    if not dev.path(f"{admin}/arch").exists():
        dev.write(f"{admin}/arch", "iphoneos-arm\n")
    for package in installed_packages(status):
        if package == "bitesms":  # removed, its configuration left behind
            listing = with_parents(CONFFILES)
        else:
            listing = with_parents(package_paths(package))
        dev.write(f"{admin}/info/{package}.list", "\n".join(listing) + "\n")
        sums = [f"{hashlib.md5(dev.path(path).read_bytes()).hexdigest()}  {path.lstrip('/')}"
                for path in listing if path != "/." and dev.path(path).is_file()
                and path not in CONFFILES]
        dev.write(f"{admin}/info/{package}.md5sums", "".join(line + "\n" for line in sums))


# ---------------------------------------------------------------------------------------------
# Folders that hold nothing yet, and ownership

EMPTY_FOLDERS = [
    "/var/log", "/var/tmp", "/var/run", "/var/empty", "/var/db", "/var/cache/apt/archives/partial",
    "/var/lib/apt/lists/partial", "/var/root/Library/Caches",
    "/var/mobile/Library/Caches", "/var/mobile/Library/Logs", "/var/mobile/Library/Cookies",
    "/var/mobile/Media/Downloads", "/var/mobile/Media/Books",
    "/var/mobile/Containers/Shared/AppGroup",
    "/etc/apt/apt.conf.d", "/etc/apt/preferences.d", "/etc/apt/trusted.gpg.d",
    "/usr/local/lib",
]


def give_to(root, uid, gid):
    if not root.exists():
        return
    os.chown(root, uid, gid, follow_symlinks=False)
    for path in root.rglob("*"):
        os.chown(path, uid, gid, follow_symlinks=False)


def set_ownership(dev):
    if os.geteuid() != 0:
        return
    give_to(dev.path("/var/mobile"), MOBILE_UID, MOBILE_GID)
    give_to(dev.path("/var/wireless"), WIRELESS_UID, WIRELESS_GID)


def host_name_for(name):
    """The network name the phone derives from its name: letters and digits, dashes between words."""
    words = re.split(r"[^A-Za-z0-9]+", name.replace("'", "").replace("\u2019", ""))
    return "-".join(word for word in words if word) or "iPhone"


def choose_identity(name):
    DEVICE["UniqueDeviceID"] = secrets.token_hex(20)
    DEVICE["DeviceName"] = name if name else f"{DEFAULT_NAME} {DEVICE['UniqueDeviceID'][:4]}"
    DEVICE["HostName"] = host_name_for(DEVICE["DeviceName"])
    names = SYSTEM_PREFERENCES["/var/preferences/SystemConfiguration/preferences.plist"]["System"]
    names["System"] = {"ComputerName": DEVICE["DeviceName"], "HostName": DEVICE["HostName"]}
    names["Network"] = {"HostNames": {"LocalHostName": DEVICE["HostName"]}}


def main(argv):
    name = None
    if len(argv) == 4 and argv[2] == "--name" and argv[3].strip():
        name = argv[3].strip()
    elif len(argv) != 2:
        print("usage: device-generate.py DEVICE_DIR [--name NAME]", file=sys.stderr)
        return 2
    root = Path(argv[1])
    if not (root / "var/lib/dpkg/status").is_file():
        print(f"device-generate: {root} holds no var/lib/dpkg/status; copy the template first",
              file=sys.stderr)
        return 2
    os.umask(0o022)
    choose_identity(name)
    dev = DeviceFolder(root)
    for folder in EMPTY_FOLDERS:
        dev.folder(folder)
    lay_out_system(dev)
    lay_out_preferences(dev)
    lay_out_springboard(dev)
    lay_out_applications(dev)
    lay_out_stock_data(dev)
    lay_out_media(dev)
    lay_out_web_clips(dev)
    lay_out_tweak_data(dev)
    lay_out_library(dev)
    lay_out_stock_apps(dev)
    lay_out_dpkg(dev)
    os.chmod(dev.path("/var/root"), 0o755)
    os.chmod(dev.path("/var/tmp"), 0o1777)
    set_ownership(dev)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
