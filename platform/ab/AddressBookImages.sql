-- The pictures of the device's contacts (AddressBookImages.sqlitedb beside the address book), by the ROWID of the
-- contact: ABFullSizeImage the picture as given, ABThumbnailImage the small forms the phone derives from it.
CREATE TABLE ABThumbnailImage (record_id INTEGER, format INTEGER, derived_from_format INTEGER,
    data BLOB, UNIQUE(record_id, format));
CREATE TABLE ABFullSizeImage (record_id INTEGER PRIMARY KEY, crop_x INTEGER, crop_y INTEGER,
    crop_width INTEGER, data BLOB);
