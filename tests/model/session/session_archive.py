#!/usr/bin/env python3
"""Session archives in the platform's keyed-archive layout, read and written with plistlib only:
an independent check of the program's archiver.

    session_archive.py read ARCHIVE     prints the object graph under $top/root as JSON: an instance
                                        as {"$classname", "$classes", "$keys", fields...}, arrays and
                                        dictionaries as such, data as {"$data": hex}, dates as
                                        {"$date": seconds}, the null object as {"$null": true}
    session_archive.py classes ARCHIVE  prints the "$classes" of every array, dictionary and instance under
                                        $top/root as one JSON object keyed by path: "" for the root,
                                        ".key" for an instance's field, "[key]" for a dictionary entry,
                                        "[0]" for an array element
    session_archive.py write CASE OUT   writes the session of CASE ("legacy" or "current") to OUT
"""

import json
import plistlib
import sys

# ------------------------------------------------------------------------------------------------
# Reading


def read(path):
    with open(path, "rb") as f:
        archive = plistlib.load(f)
    assert archive["$archiver"] == "NSKeyedArchiver", archive.get("$archiver")
    assert archive["$version"] == 100000
    objects = archive["$objects"]
    assert objects[0] == "$null"

    def resolve(value, depth=0):
        assert depth < 64, "archive nests too deep"
        if isinstance(value, plistlib.UID):
            if value.data == 0:
                return None
            return resolve(objects[value.data], depth + 1)
        if isinstance(value, dict) and "$class" in value:
            cls = objects[value["$class"].data]
            name = cls["$classname"]
            if name in ("NSArray", "NSMutableArray", "NSSet", "NSMutableSet"):
                return [resolve(v, depth + 1) for v in value["NS.objects"]]
            if name in ("NSDictionary", "NSMutableDictionary"):
                keys = [resolve(k, depth + 1) for k in value["NS.keys"]]
                values = [resolve(v, depth + 1) for v in value["NS.objects"]]
                return {"$dictionary": dict(zip(keys, values))}
            if name in ("NSString", "NSMutableString"):
                return value["NS.string"]
            if name in ("NSData", "NSMutableData"):
                return {"$data": value["NS.data"].hex()}
            if name == "NSDate":
                return {"$date": value["NS.time"]}
            if name == "NSNull":
                return {"$null": True}
            out = {"$classname": name, "$classes": cls["$classes"],
                   "$keys": [k for k in value if k != "$class"]}
            for key, field in value.items():
                if key != "$class":
                    out[key] = resolve(field, depth + 1)
            return out
        if isinstance(value, bytes):
            return {"$data": value.hex()}
        return value

    return resolve(archive["$top"]["root"])


def classes(path):
    with open(path, "rb") as f:
        archive = plistlib.load(f)
    objects = archive["$objects"]
    found = {}

    def visit(value, where, depth=0):
        assert depth < 64, "archive nests too deep"
        if isinstance(value, plistlib.UID):
            value = objects[value.data]
        if not (isinstance(value, dict) and "$class" in value):
            return
        cls = objects[value["$class"].data]
        found[where] = cls["$classes"]
        name = cls["$classname"]
        if name in ("NSArray", "NSMutableArray", "NSSet", "NSMutableSet"):
            for i, element in enumerate(value["NS.objects"]):
                visit(element, f"{where}[{i}]", depth + 1)
        elif name in ("NSDictionary", "NSMutableDictionary"):
            for key, element in zip(value["NS.keys"], value["NS.objects"]):
                key = objects[key.data] if isinstance(key, plistlib.UID) else key
                visit(element, f"{where}[{key}]", depth + 1)
        elif "NS.string" not in value and "NS.data" not in value and "NS.time" not in value:
            for key, field in value.items():
                if key != "$class":
                    visit(field, f"{where}.{key}", depth + 1)

    visit(archive["$top"]["root"], "")
    return found


# ------------------------------------------------------------------------------------------------
# Writing


class Instance:
    def __init__(self, classes, fields):
        self.classes = classes  # the class, then its superclasses, ending with NSObject
        self.fields = fields    # key -> value, in writing order


class Date:
    def __init__(self, seconds):
        self.seconds = seconds


class Null:
    pass


class Archiver:
    def __init__(self):
        self.objects = ["$null"]
        self.classes = {}

    def class_uid(self, classes):
        key = tuple(classes)
        if key not in self.classes:
            self.objects.append({"$classname": classes[0], "$classes": list(classes)})
            self.classes[key] = plistlib.UID(len(self.objects) - 1)
        return self.classes[key]

    def add(self, record):
        self.objects.append(record)
        return plistlib.UID(len(self.objects) - 1)

    def encode(self, value):
        if value is None:
            return plistlib.UID(0)
        if isinstance(value, str):
            return self.add(value)
        if isinstance(value, (bool, int, float)):
            return self.add(value)
        if isinstance(value, bytes):
            return self.add(value)
        if isinstance(value, Null):
            return self.add({"$class": self.class_uid(["NSNull", "NSObject"])})
        if isinstance(value, Date):
            return self.add({"NS.time": float(value.seconds), "$class": self.class_uid(["NSDate", "NSObject"])})
        if isinstance(value, list):
            index = self.add(None)
            self.objects[index.data] = {"NS.objects": [self.encode(v) for v in value],
                                        "$class": self.class_uid(["NSMutableArray", "NSArray", "NSObject"])}
            return index
        if isinstance(value, dict):
            index = self.add(None)
            keys = [self.encode(k) for k in value]
            values = [self.encode(v) for v in value.values()]
            self.objects[index.data] = {
                "NS.keys": keys, "NS.objects": values,
                "$class": self.class_uid(["NSMutableDictionary", "NSDictionary", "NSObject"])}
            return index
        if isinstance(value, Instance):
            index = self.add(None)
            record = {}
            for key, field in value.fields.items():
                # Scalars of an instance are stored inline, as the platform's archiver does.
                if isinstance(field, (bool, int, float)):
                    record[key] = field
                else:
                    record[key] = self.encode(field)
            record["$class"] = self.class_uid(value.classes)
            self.objects[index.data] = record
            return index
        raise TypeError(f"cannot archive {type(value).__name__}")

    def archive(self, root):
        top = self.encode(root)
        return plistlib.dumps({"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": top},
                               "$objects": self.objects}, fmt=plistlib.FMT_BINARY)


ITEM = ["SelectableItem", "NSObject"]


def item(name, size):
    return Instance(ITEM, {"name": name, "size": size})


def folder(name, type_code, path, exists, selectable, contents, package=None, size=0.0):
    return Instance(["ArchivableFolder"] + ITEM, {
        "name": name, "size": size, "packageName": package, "dataFolderPath": path, "fExists": exists,
        "fSelectableContent": selectable, "folderType": type_code, "folderContents": contents})


def album(name, photos=None, photo_size=None, videos=None, video_size=None, editable=True):
    fields = {"name": name, "size": (photo_size or 0.0) + (video_size or 0.0)}
    if photos is not None:
        fields["photos"] = photos
        fields["photoSize"] = photo_size
    if videos is not None:
        fields["videos"] = videos
        fields["videoSize"] = video_size
    fields["fEditable"] = editable
    return Instance(["PhotoVideoAlbum"] + ITEM, fields)


def source(link, distribution, type_name, sections):
    return Instance(["RepositorySource"] + ITEM, {
        "name": link, "size": 0.0, "link": link, "distribution": distribution, "type": type_name,
        "sections": sections})


SESSION = ["BackupSession", "NSObject"]
RAW = "Flex 2\tcom.pembrik.flex2\t2.9\tPembrik\tTweaks\t\nbiteSMS\tbitesms\t8.0\tbiteSMS team\tSocial\t\n"


def legacy_session():
    """An archive of an early version: a memo instead of a description, no title, plain
    repository lines, the single-entry SpringBoard layout, no albums."""
    return Instance(SESSION, {
        "version": "6.5", "deviceName": "Anna's iPhone", "memo": "before the update",
        "encryptionKey": "c2VjcmV0LXRva2Vu", "sessionDate": Date(400000000.0), "nbPackages": 2,
        "repositorySources": ["repo.example.org/cydia ./", "# an old comment", "http://apt.example.net/ ./",
                              "https://secure.example.com/debs ./"],
        "rawData": RAW, "deviceFirmware": "iPhone4,1",
        "preferencesData": {"/var/mobile/Library/Preferences/com.apple.weather.plist": Null()},
        "springBoardData": {"SPRINGBOARD": {"iconLists": [["com.apple.mobilesafari"]]}},
        "fChat": True, "chatDataSize": 3.5, "fNotes": True, "notesDataSize": 0.0,
        "fPhotos": True, "photosDataSize": 12.0,
    })


def current_session():
    return Instance(SESSION, {
        "version": "7.2.1", "deviceName": "Anna's iPhone", "title": "Before the trip",
        "quickDescription": "everything", "encryptionKey": None, "sessionDate": Date(495000000.5),
        "nbPackages": 2,
        "repositorySources": [source("http://apt.example.net/", "stable", "deb", ["main"]),
                              source("https://repo.example.org/", "./", "deb", [])],
        "rawData": RAW, "deviceFirmware": "iPhone7,2", "applications": [], "SHSHBlobs": [], "webclips": [],
        "cydiaSections": {"Tweaks": {"Visible": True}},
        "preferencesData": {"/var/mobile/Library/Preferences/com.velmor.Cydia.plist": b"bplist00fake",
                            "/var/mobile/Library/Preferences/com.apple.weather.plist": Null()},
        "springBoardData": {"/var/mobile/Library/SpringBoard/IconState.plist": Null(),
                            "/var/mobile/Library/SpringBoard/notes.txt": Null()},
        "permissionsData": {"/var/mobile/Library/Preferences/com.apple.weather.plist": {
            "NSFilePosixPermissions": 0o600, "NSFileOwnerAccountName": "mobile",
            "NSFileGroupOwnerAccountName": "mobile"}},
        "fAppDataIndexed": True,
        "fCalendar": True, "fChat": True, "fContacts": False, "fHealth": True, "fMaps": False, "fNotes": True,
        "fPhone": True, "fPhotos": True, "fVideos": True, "fSafari": False,
        "calendarDataSize": 1.25, "chatDataSize": 3.5, "contactsDataSize": 0.0, "healthDataSize": 2.0,
        "mapsDataSize": 0.0, "notesDataSize": 0.5, "phoneDataSize": 0.75, "photosDataSize": 4.0,
        "safariDataSize": 0.0, "videosDataSize": 9.0,
        "photoVideoAlbums": [album("Sintra", photos=["IMG_0001.JPG", "IMG_0002.JPG"], photo_size=4.0),
                             album("Market day", videos=["IMG_0004.MOV"], video_size=9.0)],
        "archivableFolders": [
            folder("WEB_CLIPS", 9, "/var/mobile/Library/WebClips/", True, True,
                   [item("b.webclip", 0.5), item("A.webclip", 0.25)]),
            folder("biteSMS", 19, "/var/mobile/Library/biteSMS", True, False,
                   ["Settings.plist", "QuickReply.plist"], package="bitesms", size=0.01),
            folder("Gone tweak", 29, "/var/mobile/Library/Gone", True, False, ["x"], size=1.0),
        ],
    })


def strangers_session():
    """The current layout with one record of an allowed but unexpected class in each list of records."""
    session = current_session()
    stranger = source("http://stray.example/", "./", "deb", [])
    for key in ("applications", "webclips", "SHSHBlobs"):
        session.fields[key] = [stranger]
    session.fields["archivableFolders"] = session.fields["archivableFolders"] + [stranger]
    session.fields["photoVideoAlbums"] = session.fields["photoVideoAlbums"] + [stranger]
    return session


CASES = {"legacy": legacy_session, "current": current_session, "strangers": strangers_session}


def main(argv):
    if len(argv) == 3 and argv[1] == "read":
        json.dump(read(argv[2]), sys.stdout, sort_keys=False)
        return 0
    if len(argv) == 3 and argv[1] == "classes":
        json.dump(classes(argv[2]), sys.stdout, sort_keys=False)
        return 0
    if len(argv) == 4 and argv[1] == "write" and argv[2] in CASES:
        with open(argv[3], "wb") as f:
            f.write(Archiver().archive(CASES[argv[2]]()))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
