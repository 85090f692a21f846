-- The photo library's store (PhotoData/Albums.sqlite under the media folder), read by platform/photos and written
-- by tools/device-generate-photos.py for the device template.
--   asset        one media file: kind 0 photo, 1 video; path relative to the media folder; added in seconds since
--                2001-01-01 UTC
--   album        a group: type 16 the saved photos (holding every asset), type 2 a user's album
--   album_asset  the assets of an album, in its own order
CREATE TABLE asset (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    kind INTEGER NOT NULL,
    path TEXT NOT NULL UNIQUE,
    added REAL NOT NULL
);
CREATE TABLE album (
    id INTEGER PRIMARY KEY,
    uuid TEXT NOT NULL UNIQUE,
    type INTEGER NOT NULL,
    name TEXT NOT NULL,
    editable INTEGER NOT NULL
);
CREATE TABLE album_asset (
    album INTEGER NOT NULL REFERENCES album(id) ON DELETE CASCADE,
    asset INTEGER NOT NULL REFERENCES asset(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    PRIMARY KEY (album, asset)
);
