#!/usr/bin/env python3
"""An independent reader and writer of album archives, with Python's plistlib.

    album_archive.py read ARCHIVE    prints the root object as JSON: records as {"$classes": [...],
                                     "$keys": [keys in stored order], key: value...}, arrays as lists
    album_archive.py write ARCHIVE   writes, in the platform's keyed-archive layout, an array of two
                                     albums: "Sintra" with two photos and its sizes, and "Market day"
                                     archived for its video only
"""

import json
import plistlib
import sys

ARRAYS = {"NSArray", "NSMutableArray"}
STRINGS = {"NSString", "NSMutableString"}


def resolve(objects, reference):
    value = objects[reference.data] if isinstance(reference, plistlib.UID) else reference
    if value == "$null":
        return None
    if isinstance(value, dict) and "$class" in value:
        record = objects[value["$class"].data]
        name = record["$classname"]
        if name in ARRAYS:
            return [resolve(objects, item) for item in value["NS.objects"]]
        if name in STRINGS:
            return value["NS.string"]
        fields = {key: resolve(objects, item) for key, item in value.items() if key != "$class"}
        return {"$classes": record["$classes"], "$keys": list(fields), **fields}
    return value


def read(path):
    with open(path, "rb") as f:
        archive = plistlib.load(f)
    if archive.get("$archiver") != "NSKeyedArchiver" or archive.get("$version") != 100000:
        raise SystemExit("not a keyed archive")
    print(json.dumps(resolve(archive["$objects"], archive["$top"]["root"])))


def write(path):
    objects = ["$null"]

    def add(value):
        objects.append(value)
        return plistlib.UID(len(objects) - 1)

    def klass(*chain):
        return add({"$classname": chain[0], "$classes": list(chain)})

    array_class = klass("NSMutableArray", "NSArray", "NSObject")
    album_class = klass("PhotoVideoAlbum", "SelectableItem", "NSObject")

    def names(*items):
        return add({"$class": array_class, "NS.objects": [add(item) for item in items]})

    sintra = add({"$class": album_class, "name": add("Sintra"), "size": 0.5,
                  "photos": names("IMG_0001.JPG", "IMG_0002.JPG"), "photoSize": 0.5,
                  "fEditable": True})
    market = add({"$class": album_class, "name": add("Market day"), "size": 0.25,
                  "videos": names("IMG_0004.MOV"), "videoSize": 0.25, "fEditable": False})
    root = add({"$class": array_class, "NS.objects": [sintra, market]})
    archive = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": root},
               "$objects": objects}
    with open(path, "wb") as f:
        plistlib.dump(archive, f, fmt=plistlib.FMT_BINARY)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("read", "write"):
        raise SystemExit(__doc__)
    (read if sys.argv[1] == "read" else write)(sys.argv[2])
