-- The device's address book (AddressBook.sqlitedb under /var/mobile/Library/AddressBook), in the phone's own
-- tables, made by platform/ab when the device has none and by tools/device-generate.py for the simulated
-- device. Dates are whole seconds since 2001-01-01 UTC.
--   ABPerson            one contact (Kind 0 a person); StoreID 1 the local store
--   ABMultiValue        the contact's labelled values: property 3 phone, 4 e-mail, 22 web address; label is the
--                       ROWID of ABMultiValueLabel
--   ABGroup             a group; ABGroupMembers its members (member_type 0 a person)
CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));
CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT,
    Middle TEXT, Organization TEXT, Department TEXT, Note TEXT, Kind INTEGER, Birthday TEXT,
    JobTitle TEXT, Nickname TEXT, Prefix TEXT, Suffix TEXT, FirstSort TEXT, LastSort TEXT,
    CreationDate INTEGER, ModificationDate INTEGER, CompositeNameFallback TEXT,
    StoreID INTEGER, DisplayName TEXT, guid TEXT);
CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER,
    identifier INTEGER, label INTEGER, value TEXT, guid TEXT);
CREATE TABLE ABMultiValueLabel (value TEXT, UNIQUE(value));
CREATE TABLE ABMultiValueEntry (parent_id INTEGER, key INTEGER, value TEXT,
    UNIQUE(parent_id, key));
CREATE TABLE ABMultiValueEntryKey (value TEXT, UNIQUE(value));
CREATE TABLE ABGroup (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT,
    ExternalIdentifier TEXT, StoreID INTEGER, guid TEXT);
CREATE TABLE ABGroupMembers (UID INTEGER PRIMARY KEY, group_id INTEGER, member_type INTEGER,
    member_id INTEGER, UNIQUE(group_id, member_type, member_id));
CREATE TABLE ABStore (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT, Type INTEGER,
    Enabled INTEGER);
INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '31');
INSERT INTO ABStore (Name, Type, Enabled) VALUES ('Local', 0, 1);
