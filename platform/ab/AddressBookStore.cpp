/*
 * Reads and writes the contacts in two SQLite databases, the book and its images, through one
 * connection on which the second is attached as `images`. open() creates or checks both files
 * before it makes that connection; people(), groups() and imageOf() read from it, and save()
 * writes a whole set of changes in one transaction. The work on the databases runs through
 * asOwner() or runAsOwner() with the owner found at opening. mutex_ keeps calls apart, which
 * matters because the transaction, the last inserted row id and the change count all belong to the
 * connection. The private write helpers expect save() to hold the lock and the transaction.
 */
#include "ab/AddressBookStore.h"

#include "ab/Schema.h"
#include "ab/Statement.h"

#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/Clock.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sys/stat.h>
#include <unordered_map>

namespace ab {

namespace {

// How long SQLite keeps retrying while another connection holds a lock, before the statement
// fails.
constexpr int kBusyTimeoutMilliseconds = 5000;
// Marks the ABMultiValue rows that hold web addresses. Rows with another property are not read
// here, and rewriting a person's addresses leaves them alone.
constexpr int64_t kURLProperty = 22;
constexpr int64_t kPersonMember = 0;
constexpr std::array<const char*, 5> kBookTables = {"ABPerson", "ABMultiValue", "ABMultiValueLabel", "ABGroup",
                                                    "ABGroupMembers"};
constexpr std::array<const char*, 2> kImageTables = {"ABFullSizeImage", "ABThumbnailImage"};

// A new identifier in the platform's upper-case 8-4-4-4-12 form, made by SQLite itself.
#define AB_NEW_GUID                                                                                               \
    "(SELECT substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-' || substr(h, 13, 4) || '-' || substr(h, 17, 4) || " \
    "'-' || substr(h, 21) FROM (SELECT upper(hex(randomblob(16))) AS h))"

// people() reads these columns by position, so the two must change together. Ordering by ROWID
// also gives the book its order of people.
constexpr char kPeopleQuery[] = "SELECT ROWID, First, Last, Nickname, Organization, Note FROM ABPerson ORDER BY ROWID";
// The LEFT JOIN keeps an address that has no label row; its label then reads as empty text.
// Sorting by identifier returns the addresses in the order writeURLs() numbered them.
constexpr char kURLQuery[] =
    "SELECT v.record_id, l.value, v.value FROM ABMultiValue v LEFT JOIN ABMultiValueLabel l ON l.ROWID = v.label "
    "WHERE v.property = ? ORDER BY v.record_id, v.identifier, v.UID";
constexpr char kGroupQuery[] = "SELECT ROWID, Name FROM ABGroup ORDER BY ROWID";
constexpr char kMemberQuery[] =
    "SELECT group_id, member_id FROM ABGroupMembers WHERE member_type = ? ORDER BY UID";
constexpr char kFullImageQuery[] = "SELECT data FROM images.ABFullSizeImage WHERE record_id = ?";
constexpr char kThumbnailQuery[] =
    "SELECT data FROM images.ABThumbnailImage WHERE record_id = ? ORDER BY format LIMIT 1";

constexpr char kInsertPerson[] =
    "INSERT INTO ABPerson (First, Last, Nickname, Organization, Note, FirstSort, LastSort, CreationDate, "
    "ModificationDate, Kind, StoreID, guid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 1, " AB_NEW_GUID ")";
// Placeholders 1 to 7 match those of kInsertPerson, so writePerson() binds them once for both.
// After that they differ: 8 and 9 are the two dates in the insert, but the modification date and
// the ROWID here.
constexpr char kUpdatePerson[] =
    "UPDATE ABPerson SET First = ?, Last = ?, Nickname = ?, Organization = ?, Note = ?, FirstSort = ?, "
    "LastSort = ?, ModificationDate = ? WHERE ROWID = ?";
constexpr char kDeletePerson[] = "DELETE FROM ABPerson WHERE ROWID = ?";
constexpr char kDeleteValues[] = "DELETE FROM ABMultiValue WHERE record_id = ?";
constexpr char kDeleteURLs[] = "DELETE FROM ABMultiValue WHERE record_id = ? AND property = ?";
constexpr char kInsertLabel[] = "INSERT OR IGNORE INTO ABMultiValueLabel (value) VALUES (?)";
constexpr char kLabelQuery[] = "SELECT ROWID FROM ABMultiValueLabel WHERE value = ?";
constexpr char kInsertValue[] =
    "INSERT INTO ABMultiValue (record_id, property, identifier, label, value, guid) VALUES (?, ?, ?, ?, ?, "
    AB_NEW_GUID ")";
constexpr char kDeleteFullImage[] = "DELETE FROM images.ABFullSizeImage WHERE record_id = ?";
constexpr char kDeleteThumbnails[] = "DELETE FROM images.ABThumbnailImage WHERE record_id = ?";
constexpr char kInsertFullImage[] =
    "INSERT INTO images.ABFullSizeImage (record_id, crop_x, crop_y, crop_width, data) VALUES (?, 0, 0, 0, ?)";
constexpr char kDeleteMemberships[] = "DELETE FROM ABGroupMembers WHERE member_type = ? AND member_id = ?";
constexpr char kInsertGroup[] = "INSERT INTO ABGroup (Name, StoreID, guid) VALUES (?, 1, " AB_NEW_GUID ")";
constexpr char kUpdateGroup[] = "UPDATE ABGroup SET Name = ? WHERE ROWID = ?";
constexpr char kDeleteGroup[] = "DELETE FROM ABGroup WHERE ROWID = ?";
// Clears members of every kind, for a group that is being deleted; the next statement clears only
// people, for a group that stays.
constexpr char kDeleteMembers[] = "DELETE FROM ABGroupMembers WHERE group_id = ?";
constexpr char kDeletePersonMembers[] = "DELETE FROM ABGroupMembers WHERE group_id = ? AND member_type = ?";
constexpr char kInsertMember[] =
    "INSERT OR IGNORE INTO ABGroupMembers (group_id, member_type, member_id) VALUES (?, ?, ?)";
constexpr char kAttachImages[] = "ATTACH DATABASE ? AS images";
constexpr char kTableQuery[] = "SELECT name FROM sqlite_master WHERE type = 'table'";

#undef AB_NEW_GUID

sqlite3* openDatabase(const std::string& path, int flags) {
    // Something else in a database's place (a FIFO would hold the reader for ever) is no address book.
    struct stat status {};
    // lstat() looks at the link itself, so a symbolic link is refused here as well. A path where
    // nothing exists passes, and the open flags decide whether SQLite may create the file.
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        throw StoreError("The address book's database <" + path + "> is not a plain file");
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK) {
        // After a failed open SQLite usually still hands out a handle that holds the message, so
        // the text is copied before the handle is closed. The handle is null only when there was
        // no memory for it, and closing null does nothing.
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw StoreError("Couldn't open the address book's database <" + path + ">: " + message);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
    return db;
}

// Makes the database at `path` with `schema` when it is missing or empty; refuses one without our tables.
template <size_t N>
void prepareDatabase(const std::string& path, const char* schema, const std::array<const char*, N>& tables) {
    // Uses a connection of its own, closed again on both ways out. `names` ends with the try
    // block, before either close, because sqlite3_close() refuses a connection that still has
    // statements.
    sqlite3* db = openDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    try {
        Statement names(db, kTableQuery);
        std::vector<std::string> found;
        while (names.step()) found.push_back(names.text(0).value_or(""));
        if (found.empty()) {
            // SQLite can roll back table creation too, so a schema that fails halfway leaves no
            // tables and the next opening starts again from an empty file.
            executeScript(db, "BEGIN IMMEDIATE");
            try {
                executeScript(db, schema);
                executeScript(db, "COMMIT");
            } catch (const StoreError&) {
                // Called directly and with its result ignored, so that the error passed on is the
                // one that stopped the schema.
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } else {
            // Only missing tables count; a database with further tables of its own is accepted.
            for (const char* table : tables) {
                if (std::find(found.begin(), found.end(), table) == found.end())
                    throw StoreError("<" + path + "> is not an address book: it has no table " + table);
            }
        }
    } catch (const StoreError&) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

// The key the phone sorts contacts by: the name, or the organisation of a contact without one, upper case.
std::optional<std::string> sortKey(const std::optional<std::string>& name, const std::optional<std::string>& organization) {
    // Each name part falls back on its own: first name "Ann", no last name and organisation "Acme"
    // give the keys "ANN" and "ACME". With neither a name nor an organisation the key is empty
    // text, not null.
    const std::optional<std::string>& shown = name ? name : organization;
    return fnd::uppercased(shown.value_or(""));
}

} // namespace

std::shared_ptr<AddressBookStore> AddressBookStore::open(const std::string& folder) {
    const PlaceOwner owner = ownerOfPlace(folder);
    giveStoreToOwner(folder, {kAddressBookFile, kImagesFile}, owner);
    sqlite3* db = asOwner(owner, [&] {
        if (const fnd::FileResult<void> made = fnd::createFolders(folder); !made)
            throw StoreError("Couldn't make the address book's folder: " + made.error().text);
        const std::string bookPath = fnd::joinPath(folder, kAddressBookFile);
        const std::string imagesPath = fnd::joinPath(folder, kImagesFile);
        prepareDatabase(bookPath, kAddressBookSchema, kBookTables);
        prepareDatabase(imagesPath, kImagesSchema, kImageTables);
        // Opened without the create flag, as prepareDatabase() has already made the file.
        sqlite3* opened = openDatabase(bookPath, SQLITE_OPEN_READWRITE);
        try {
            Statement(opened, kAttachImages).bind(1, std::string_view(imagesPath)).run();
        } catch (const StoreError&) {
            // No store owns the handle yet, so it has to be closed here.
            sqlite3_close(opened);
            throw;
        }
        return opened;
    });
    return std::make_shared<AddressBookStore>(Private{}, owner, db);
}

// Takes over the open handle; the destructor closes it.
AddressBookStore::AddressBookStore(Private, const PlaceOwner& owner, sqlite3* db) : owner_(owner), db_(db) {}

AddressBookStore::~AddressBookStore() {
    // Closing may still remove a journal by its path: with the rights the handle was used with.
    try {
        runAsOwner(owner_, [&] { sqlite3_close(db_); });
    } catch (const std::exception& error) {
        FND_LOG(fnd::format("The address book's databases were left open: %s", error.what()));
    }
}

std::vector<AddressBookStore::PersonRow> AddressBookStore::people() {
    return asOwner(owner_, [&] {
        std::lock_guard guard(mutex_);
        std::vector<PersonRow> rows;
        // Maps a person's id to their place in `rows`. Places stay right while the vector grows,
        // where pointers would not: ids 3 and 7 give places 0 and 1, and an address with record_id
        // 7 goes to rows[1].
        std::unordered_map<RecordID, size_t> index;
        Statement people(db_, kPeopleQuery);
        while (people.step()) {
            PersonRow row;
            row.id = people.integer(0);
            row.fields.firstName = people.text(1);
            row.fields.lastName = people.text(2);
            row.fields.nickname = people.text(3);
            row.fields.organization = people.text(4);
            row.fields.note = people.text(5);
            index[row.id] = rows.size();
            rows.push_back(std::move(row));
        }
        Statement urls(db_, kURLQuery);
        urls.bind(1, kURLProperty);
        while (urls.step()) {
            const auto found = index.find(urls.integer(0));
            // Addresses whose record has no person row are skipped.
            if (found == index.end()) continue;
            rows[found->second].fields.urls.push_back({urls.text(1).value_or(""), urls.text(2).value_or("")});
        }
        return rows;
    });
}

std::vector<AddressBookStore::GroupRow> AddressBookStore::groups() {
    return asOwner(owner_, [&] {
        std::lock_guard guard(mutex_);
        std::vector<GroupRow> rows;
        // The same scheme as in people(): first the groups with their places, then the memberships
        // sorted into them.
        std::unordered_map<RecordID, size_t> index;
        Statement groups(db_, kGroupQuery);
        while (groups.step()) {
            index[groups.integer(0)] = rows.size();
            rows.push_back({groups.integer(0), groups.text(1), {}});
        }
        Statement members(db_, kMemberQuery);
        members.bind(1, kPersonMember);
        while (members.step()) {
            const auto found = index.find(members.integer(0));
            // Only the group is checked here. Whether the member id still names a person is
            // settled in AddressBook::loadLocked().
            if (found != index.end()) rows[found->second].members.push_back(members.integer(1));
        }
        return rows;
    });
}

std::optional<std::string> AddressBookStore::imageOf(RecordID person) {
    return asOwner(owner_, [&]() -> std::optional<std::string> {
        std::lock_guard guard(mutex_);
        // The full-size image comes first and a thumbnail is the fallback. A row with empty data
        // counts as no image, so the search goes on to the next query.
        for (const char* query : {kFullImageQuery, kThumbnailQuery}) {
            Statement image(db_, query);
            image.bind(1, person);
            if (image.step()) {
                std::optional<std::string> bytes = image.blob(0);
                if (bytes && !bytes->empty()) return bytes;
            }
        }
        return std::nullopt;
    });
}

// Removals come first, then people, then groups: a group can name a new person only by position,
// so the people's ids must be known by then. The ids returned stand in the order of the changes,
// one for each person and group written.
AddressBookStore::SavedIDs AddressBookStore::save(const Changes& changes) {
    return asOwner(owner_, [&] {
        std::lock_guard guard(mutex_);
        // Whole seconds, read once, so all the people written in one save carry the same time.
        const double now = std::floor(fnd::Clock::shared().wallTime());
        SavedIDs saved;
        // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here
        // and not midway through the changes. The attached images database is part of the same
        // transaction.
        executeScript(db_, "BEGIN IMMEDIATE");
        try {
            for (RecordID group : changes.removedGroups) removeGroup(group);
            for (RecordID person : changes.removedPeople) removePerson(person);
            for (const PersonChange& person : changes.people) saved.people.push_back(writePerson(person, now));
            for (const GroupChange& group : changes.groups) saved.groups.push_back(writeGroup(group, saved.people));
            executeScript(db_, "COMMIT");
        } catch (const StoreError&) {
            // The result is ignored so that the caller sees the error that stopped the save, not
            // one from the rollback.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        return saved;
    });
}

RecordID AddressBookStore::writePerson(const PersonChange& change, double now) {
    const PersonFields& f = change.fields;
    // The id decides between insert and update, and with it what placeholders 8 and 9 mean.
    const bool isNew = change.id == kInvalidRecordID;
    Statement write(db_, isNew ? kInsertPerson : kUpdatePerson);
    write.bind(1, f.firstName).bind(2, f.lastName).bind(3, f.nickname).bind(4, f.organization).bind(5, f.note);
    write.bind(6, sortKey(f.firstName, f.organization)).bind(7, sortKey(f.lastName, f.organization));
    const auto seconds = static_cast<int64_t>(now);
    if (isNew) {
        write.bind(8, seconds).bind(9, seconds);
    } else {
        write.bind(8, seconds).bind(9, change.id);
    }
    write.run();
    // An update that matches no row is no error to SQLite, so the count is what shows that the
    // contact was deleted meanwhile. It has to be read before the next write replaces it; the
    // throw undoes the entire save.
    if (!isNew && sqlite3_changes(db_) == 0)
        throw StoreError("The contact " + std::to_string(change.id) + " is no longer in the address book");
    // Read before writeURLs(), whose own inserts would move the last row id on.
    const RecordID id = isNew ? sqlite3_last_insert_rowid(db_) : change.id;
    writeURLs(id, f.urls);
    // Without a change flag the stored image is left as it is; a set flag with no image deletes
    // it.
    if (change.imageChanged) writeImage(id, change.image);
    return id;
}

void AddressBookStore::writeURLs(RecordID person, const std::vector<LabeledValue>& urls) {
    // The list is replaced as a whole, which covers added, dropped and reordered addresses alike.
    // The identifiers start at 0 again, so two addresses are stored as 0 and 1, and kURLQuery
    // reads them back in that order.
    Statement(db_, kDeleteURLs).bind(1, person).bind(2, kURLProperty).run();
    int64_t identifier = 0;
    for (const LabeledValue& url : urls) {
        Statement(db_, kInsertLabel).bind(1, std::string_view(url.label)).run();
        // The label's id is looked up and not taken from the insert, because an ignored insert
        // adds no row and leaves the last row id as it was.
        Statement label(db_, kLabelQuery);
        label.bind(1, std::string_view(url.label));
        if (!label.step()) throw StoreError("The address book lost the label of a web address");
        Statement(db_, kInsertValue)
            .bind(1, person)
            .bind(2, kURLProperty)
            .bind(3, identifier++)
            .bind(4, label.integer(0))
            .bind(5, std::string_view(url.value))
            .run();
    }
}

void AddressBookStore::writeImage(RecordID person, const std::optional<std::string>& image) {
    Statement(db_, kDeleteFullImage).bind(1, person).run();
    // Thumbnails go too, even when a new image follows: imageOf() falls back on them and would
    // otherwise bring back the old picture once the full-size one is gone.
    Statement(db_, kDeleteThumbnails).bind(1, person).run();
    if (image) Statement(db_, kInsertFullImage).bind(1, person).bindBlob(2, *image).run();
}

void AddressBookStore::removePerson(RecordID person) {
    Statement(db_, kDeletePerson).bind(1, person).run();
    // Deletes the person's values of every property, not just the web addresses.
    Statement(db_, kDeleteValues).bind(1, person).run();
    // Takes the person out of all groups. The member type is part of the condition because a
    // member of another kind may have the same number.
    Statement(db_, kDeleteMemberships).bind(1, kPersonMember).bind(2, person).run();
    writeImage(person, std::nullopt);
}

RecordID AddressBookStore::writeGroup(const GroupChange& change, const std::vector<RecordID>& newPeople) {
    RecordID id = change.id;
    if (id == kInvalidRecordID) {
        Statement(db_, kInsertGroup).bind(1, change.name).run();
        // The new id is needed at once, as the member rows below refer to it.
        id = sqlite3_last_insert_rowid(db_);
    } else {
        Statement(db_, kUpdateGroup).bind(1, change.name).bind(2, id).run();
        // As in writePerson(), no changed row means the group has gone, and the throw rolls back
        // the whole save.
        if (sqlite3_changes(db_) == 0)
            throw StoreError("The group " + std::to_string(id) + " is no longer in the address book");
    }
    // Members of other kinds (groups in groups) are not ours to rewrite.
    Statement(db_, kDeletePersonMembers).bind(1, id).bind(2, kPersonMember).run();
    for (const MemberRef& member : change.members) {
        // `newPeople` holds the ids of all people written in this save, changed ones included, so
        // the position fits changes.people: with the ids 4, 11 and 12, a member at position 2
        // becomes 12.
        const RecordID person = member.id != kInvalidRecordID ? member.id : newPeople.at(member.newPerson);
        Statement(db_, kInsertMember).bind(1, id).bind(2, kPersonMember).bind(3, person).run();
    }
    return id;
}

void AddressBookStore::removeGroup(RecordID group) {
    // Deletes the group and its member rows of every kind; the people themselves are not touched.
    Statement(db_, kDeleteGroup).bind(1, group).run();
    Statement(db_, kDeleteMembers).bind(1, group).run();
}

} // namespace ab
