/*
 * Holds the record of one backup: it is filled from the device, written to and read from a keyed
 * archive, and then asked about its contents, choices and sizes. A new session starts with empty
 * containers and grows through the add methods. A stored one is read in two stages: decodeFields()
 * sets the storage-dependent parts aside, and completeDecoding() installs or drops them. lock_
 * covers the archived dictionaries and lists, while the two lists of preference items have locks
 * of their own and are derived from those dictionaries by buildObjects(). List getters hand out
 * copies, so the totals work on snapshots.
 */
#include "model/BackupSession.h"

#include "model/Application.h"
#include "model/ArchivableFolder.h"
#include "model/BackupSessionAlbum.h"
#include "model/CydiaFile.h"
#include "model/CydiaFileManagerList.h"
#include "model/FileMeasure.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"
#include "model/SHSHBlob.h"
#include "model/WebClip.h"

#include "fnd/text/TextPieces.h"
#include "fnd/Log.h"
#include "fnd/files/Accounts.h"
#include "fnd/files/File.h"
#include "fnd/text/DateFormatter.h"
#include "fnd/text/Format.h"
#include "fnd/text/LeadingNumber.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/Clock.h"
#include "fnd/values/PropertyList.h"

#include <algorithm>
#include <iterator>

namespace tessaly {

namespace {

// Archive keys, in writing order.
constexpr char kVersionKey[] = "version";
constexpr char kDeviceNameKey[] = "deviceName";
constexpr char kTitleKey[] = "title";
constexpr char kQuickDescriptionKey[] = "quickDescription";
// Read but never written: decodeFields() turns to it when an archive has no quickDescription.
constexpr char kMemoKey[] = "memo";
constexpr char kEncryptionKeyKey[] = "encryptionKey";
constexpr char kSessionDateKey[] = "sessionDate";
constexpr char kNbPackagesKey[] = "nbPackages";
constexpr char kRepositorySourcesKey[] = "repositorySources";
constexpr char kRawDataKey[] = "rawData";
constexpr char kDeviceFirmwareKey[] = "deviceFirmware";
constexpr char kApplicationsKey[] = "applications";
constexpr char kSHSHBlobsKey[] = "SHSHBlobs";
constexpr char kWebclipsKey[] = "webclips";
constexpr char kCydiaSectionsKey[] = "cydiaSections";
constexpr char kPreferencesDataKey[] = "preferencesData";
constexpr char kSpringBoardDataKey[] = "springBoardData";
constexpr char kPermissionsDataKey[] = "permissionsData";
constexpr char kAppDataIndexedKey[] = "fAppDataIndexed";
// A key of its own, which earlier versions pass over: archive name → bytes of its plain tar. The member counts
// follow under a key of their own after it, so that the version that reads only the bytes still reads them.
constexpr char kArchiveMeasuresKey[] = "archiveMeasures";
constexpr char kArchiveMemberCountsKey[] = "archiveMemberCounts";
// Outside input: more entries than any session holds are not read.
constexpr size_t kMaximumArchiveMeasures = 100000;
constexpr char kPhotoVideoAlbumsKey[] = "photoVideoAlbums";
constexpr char kArchivableFoldersKey[] = "archivableFolders";

// Per kind, in the record's order: the flag key and the size key.
struct KindKeys {
    const char* flag;
    const char* size;
};
// The row number is the kind's numeric value: index() picks a row when writing, and the reading
// loops turn the same number back into a StockAppKind. A row moved without the enum would file one
// kind's size under another kind's keys.
constexpr KindKeys kKindKeys[kStockAppKindCount] = {
    {"fCalendar", "calendarDataSize"}, {"fChat", "chatDataSize"},     {"fContacts", "contactsDataSize"},
    {"fHealth", "healthDataSize"},     {"fMaps", "mapsDataSize"},     {"fNotes", "notesDataSize"},
    {"fPhone", "phoneDataSize"},       {"fPhotos", "photosDataSize"}, {"fVideos", "videosDataSize"},
    {"fSafari", "safariDataSize"},
};
// The archive writes the flags with Videos before Safari and the sizes with Safari before Videos.
constexpr StockAppKind kFlagOrder[kStockAppKindCount] = {
    StockAppKind::Calendar, StockAppKind::Chat,  StockAppKind::Contacts, StockAppKind::Health, StockAppKind::Maps,
    StockAppKind::Notes,    StockAppKind::Phone, StockAppKind::Photos,   StockAppKind::Videos, StockAppKind::Safari};
// The order affects only how the entries are laid out in a written archive. decodeFields() finds
// each key by name, so reading does not depend on it.
constexpr StockAppKind kSizeOrder[kStockAppKindCount] = {
    StockAppKind::Calendar, StockAppKind::Chat,  StockAppKind::Contacts, StockAppKind::Health, StockAppKind::Maps,
    StockAppKind::Notes,    StockAppKind::Phone, StockAppKind::Photos,   StockAppKind::Safari, StockAppKind::Videos};

// Attribute keys of permissionsData, the platform's file-attribute names.
constexpr char kPosixPermissionsKey[] = "NSFilePosixPermissions";
constexpr char kOwnerAccountNameKey[] = "NSFileOwnerAccountName";
constexpr char kGroupOwnerAccountNameKey[] = "NSFileGroupOwnerAccountName";
// The file's size when it was backed up: what its restore brings back, whatever this device holds at its path.
constexpr char kFileSizeKey[] = "NSFileSize";

// The key of the oldest SpringBoard layout (one dictionary), and what names a SpringBoard file otherwise.
constexpr char kOldSpringBoardKey[] = "SPRINGBOARD";
constexpr char kPlistExtension[] = ".plist";
constexpr const char* kSpringBoardFilePrefixes[] = {"applicationstate", "Icon", "HomeBackground", "LockBackground"};

// Old repository lists held plain source lines.
constexpr char kCommentPrefix[] = "#";
// The leading space is part of the suffix: it separates the source from its distribution in an old
// line, and cutting both leaves no trailing blank.
constexpr char kFlatDistributionSuffix[] = " ./";
constexpr char kWebScheme[] = "http://";
constexpr char kSecureWebScheme[] = "https://";
constexpr char kDebType[] = "deb";
constexpr char kFlatDistribution[] = "./";

constexpr char kIPhonePrefix[] = "iPhone";
// Must begin with the same sign as kLockSign. decodeFields() tests for kLockSign before it applies
// this format, and a mismatch would add another sign each time a session is stored and read.
constexpr char kLockedTitleFormat[] = "🔒 %@";

// The placeholders are filled by position in description(), so both must change together. The
// short labels follow the arguments there: AB takes Contacts, T takes Phone and W takes Safari,
// and Health comes before Contacts, unlike in the archive.
constexpr char kDescriptionFormat[] =
    "%@ {%@} [%@ | Secured:%d] | %@ | %lub | #pkgs:%ld | #src:%lu | #prefFiles:%lu | #SBKeys:%lu | Apps:%lu | "
    "webclips:%lu | Cal?:%d[%f] | Cha?:%d[%f] | Health?:%d[%f] | AB?:%d[%f] | M?:%d[%f] | N?:%d[%f] | T?:%d[%f] | "
    "Albums:%@ | Ph?:%d[%f] | V?:%d[%f] | W?:%d[%f] | perms:%lu | #archFldr:%lu";
constexpr char kCantStoreNilLog[] = "Can't store NIL for <%@>";
constexpr char kSkippingLog[] = "Skipping <%@>...";
constexpr char kSkippingApplicationLog[] = "Skipping <%@>";
constexpr char kCouldntLoadLog[] = "Couldn't load data from <%@>";
constexpr char kReadErrorLog[] = "Error <%@> while reading <%@>";
constexpr char kAttributesReadErrorLog[] = "<%@> while getting <%@> attributes!";
constexpr char kIgnoringLineLog[] = "Ignoring <%@>...";
constexpr char kNoPreferencesLog[] = "No preferences data!";
constexpr char kNoSpringBoardLog[] = "No springboard data!";
constexpr char kNoPermissionsLog[] = "No permission data";
constexpr char kNotSpringBoardLog[] = "These <%@> are not springboard file data!";
constexpr char kUnexpectedElementLog[] = "Skipping <%@> in %@: not a record of the expected class";
// A preference file is read whole into the history; nothing larger belongs there.
constexpr size_t kPreferenceFileReadLimit = size_t{64} << 20;
constexpr char kUnknownFolderTypeLog[] = "Skipping <%@> of type %d: no archive of this version holds it";

// One formatter, built on first use and shared by the fallback title and the log text, so an
// untitled session shows its date in the same form in both.
const fnd::DateFormatter& titleDateFormatter() {
    static const fnd::DateFormatter formatter = fnd::DateFormatter::withFormat(fnd::displayDateFormat);
    return formatter;
}

size_t index(StockAppKind kind) { return static_cast<size_t>(kind); }

// Judges the file name alone, after the last slash, or the whole text when there is no slash.
// "IconState.plist" passes by its "Icon" prefix; "IconState.txt" fails on the extension and
// "Other.plist" on the prefix. The comparison is case-sensitive.
bool isSpringBoardFilePath(const std::string& path) {
    const std::string file = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (!file.ends_with(kPlistExtension)) return false;
    return std::any_of(std::begin(kSpringBoardFilePrefixes), std::end(kSpringBoardFilePrefixes),
                       [&](const char* prefix) { return file.starts_with(prefix); });
}

// The records of class T in an archived list; an element of another class is left out with a log line, as one
// stranger must not make the whole history unreadable. Nil gives none; anything but a list is a FormatError.
template <class T>
std::optional<std::vector<std::shared_ptr<T>>> recordsOfList(fnd::KeyedDecoder& coder, std::string_view key) {
    const fnd::ArchiveObject list = coder.decodeObjectForKey(key);
    // Only arrays and sets are walked element by element below. Everything else goes to the strict
    // decoder, which supplies the nil and error outcomes.
    if (!list.isArray() && !list.isSet()) return coder.decodeObjectsForKey<T>(key);
    std::vector<std::shared_ptr<T>> records;
    for (const fnd::ArchiveObject& element : list.elements()) {
        if (auto record = element.as<T>()) {
            records.push_back(std::move(record));
        } else {
            FND_LOG(fnd::format(kUnexpectedElementLog, element.className(), std::string(key)));
        }
    }
    return records;
}

// Treats an absent list as an empty one. The returned vector is a copy, but its pointers lead to
// the session's own records: reordering it leaves the session alone, while changing a record
// changes it there too.
template <class T> std::vector<std::shared_ptr<T>> orEmpty(const std::optional<std::vector<std::shared_ptr<T>>>& list) {
    return list ? *list : std::vector<std::shared_ptr<T>>{};
}

// Old lists: plain source lines, made into repositories of the flat layout.
std::vector<std::shared_ptr<RepositorySource>> sourcesFromLines(const fnd::ArchiveObject& list) {
    std::vector<std::shared_ptr<RepositorySource>> sources;
    for (const fnd::ArchiveObject& element : list.elements()) {
        // Elements that are not strings are passed over without a log line, so a mixed list still
        // yields its readable lines.
        if (!element.isString()) continue;
        std::string line = element.value().asString();
        if (line.starts_with(kCommentPrefix)) continue;
        // For example, "host/repo ./" becomes "host/repo", and the next step puts the plain web
        // scheme in front. Splitting on the suffix and joining with nothing removes each
        // occurrence, not just the last one.
        if (line.ends_with(kFlatDistributionSuffix)) line = fnd::joined(fnd::split(line, kFlatDistributionSuffix), "");
        // A line that already names its scheme keeps it; only a bare host and path gets the plain web scheme.
        if (!line.starts_with(kWebScheme) && !line.starts_with(kSecureWebScheme)) line = kWebScheme + line;
        // The entry takes the shape of a parsed Debian source of the flat layout, where "./"
        // stands in for a distribution and there are no sections, hence the empty array.
        fnd::Value entry = fnd::Value::dictionary({{RepositorySource::kURIKey, line},
                                                   {RepositorySource::kTypeKey, kDebType},
                                                   {RepositorySource::kDistributionKey, kFlatDistribution},
                                                   {RepositorySource::kSectionsKey, fnd::Value::array()}});
        sources.push_back(std::make_shared<RepositorySource>(entry));
    }
    sortByCompare(sources);
    return sources;
}

// A mutable dictionary whose dictionary entries have the given mutability (other entries their plain class).
fnd::ArchiveObject dictionaryObject(const fnd::Value& dictionary, fnd::Mutability entries) {
    fnd::ArchiveObject::Entries archived;
    archived.reserve(dictionary.size());
    for (const auto& [key, value] : dictionary.asDictionary()) {
        // A null value is meaningful: a session can note a file's path without holding its
        // content. The entry is written as an explicit null because the key alone tells a reader
        // that the file belonged to the backup.
        if (value.isNull()) {
            archived.emplace_back(key, fnd::ArchiveObject::null());
        } else {
            archived.emplace_back(key, fnd::ArchiveObject(value, value.isDictionary() ? entries : fnd::Mutability::Immutable));
        }
    }
    return fnd::ArchiveObject::dictionary(std::move(archived), fnd::Mutability::Mutable);
}

} // namespace

// Takes the wall-clock time as the session date. That date also orders sessions in compare() and
// is what isInDropbox() looks a session up by.
BackupSession::BackupSession(const SessionOrigin& origin)
    : BackupSession(fnd::Date(fnd::Clock::shared().wallTime()), origin) {}

BackupSession::BackupSession(fnd::Date sessionDate, const SessionOrigin& origin) {
    initializeNew(sessionDate, origin);
}

// Gives each dictionary and list an empty value rather than none. encodeWithCoder() tells the two
// apart: an empty dictionary is written under its key, while an absent one is logged and left out.
// The raw data stays unset until addCydiaFile() appends its first line.
void BackupSession::initializeNew(fnd::Date date, const SessionOrigin& origin) {
    sessionDate_ = date;
    fAppDataIndexed_ = true;
    fIsInDropbox_ = origin.storageIsDropbox;
    madeForAddressBook_ = origin.forAddressBook;
    version_ = origin.version;
    deviceFirmware_ = origin.devicePlatform;
    deviceName_ = origin.deviceName;
    springBoardData_ = fnd::Value::dictionary();
    preferencesData_ = fnd::Value::dictionary();
    permissionsData_ = fnd::Value::dictionary();
    repositorySources_.emplace();
    applications_.emplace();
    SHSHBlobs_.emplace();
    webclips_.emplace();
    archivableFolders_.emplace();
    photoVideoAlbums_.emplace();
}

// The object is not complete after this. Applications, web clips, blobs, folders, albums and the
// stock-app choices stay at their defaults until completeDecoding() is told which storage the
// session came from.
BackupSession::BackupSession(fnd::KeyedDecoder& coder) { decodeFields(coder); }

BackupSession::~BackupSession() = default;

std::shared_ptr<BackupSession> BackupSession::decode(fnd::KeyedDecoder& coder) {
    return std::make_shared<BackupSession>(coder);
}

// Writes the fields common to all storages first, then the ones only cloud storage carries. The
// sequence of calls is the layout of the archive, so a new field should be added without
// reordering the present ones.
void BackupSession::encodeWithCoder(fnd::KeyedEncoder& coder, const SessionEncodeContext& context) const {
    // description() takes lock_ itself, so it has to run before the lock is taken below.
    FND_LOG(description());
    const bool cloudStorage = context.cloudStorage;
    std::lock_guard lock(lock_);
    coder.encodeString(version_, kVersionKey);
    coder.encodeString(deviceName_, kDeviceNameKey);
    coder.encodeString(title_, kTitleKey);
    coder.encodeString(quickDescription_, kQuickDescriptionKey);
    coder.encodeString(encryptionKey_, kEncryptionKeyKey);
    coder.encodeDate(sessionDate_.timeIntervalSinceReferenceDate(), kSessionDateKey);
    coder.encodeInt64(nbPackages_, kNbPackagesKey);
    // An absent list is written as a nil object under its key, whereas an empty list is written as
    // an empty array. The other record lists below follow the same pattern.
    coder.encodeObject(repositorySources_ ? fnd::ArchiveObject::arrayOf(*repositorySources_) : fnd::ArchiveObject(),
                       kRepositorySourcesKey);
    coder.encodeObject(rawData_ ? fnd::ArchiveObject(fnd::Value(*rawData_), fnd::Mutability::Mutable)
                                : fnd::ArchiveObject(),
                       kRawDataKey);
    coder.encodeString(deviceFirmware_, kDeviceFirmwareKey);
    coder.encodeObject(applications_ ? fnd::ArchiveObject::arrayOf(*applications_) : fnd::ArchiveObject(),
                       kApplicationsKey);
    coder.encodeObject(SHSHBlobs_ ? fnd::ArchiveObject::arrayOf(*SHSHBlobs_) : fnd::ArchiveObject(), kSHSHBlobsKey);
    coder.encodeObject(webclips_ ? fnd::ArchiveObject::arrayOf(*webclips_) : fnd::ArchiveObject(), kWebclipsKey);
    coder.encodeObject(fnd::ArchiveObject(cydiaSections_), kCydiaSectionsKey);

    // The session's own dictionaries are mutable, and so is each attribute dictionary of permissionsData (made
    // here); what a file held (a SpringBoard dictionary, the package manager's sections) keeps the plain classes.
    const auto encodeDictionary = [&](const fnd::Value& dictionary, const char* key, const char* absentLog,
                                      fnd::Mutability entries) {
        // A null dictionary leaves its key out of the archive altogether, which differs from an
        // empty dictionary, written as such.
        if (dictionary.isNull()) {
            FND_LOG(absentLog);
            return;
        }
        coder.encodeObject(dictionaryObject(dictionary, entries), key);
    };
    encodeDictionary(preferencesData_, kPreferencesDataKey, kNoPreferencesLog, fnd::Mutability::Immutable);
    encodeDictionary(springBoardData_, kSpringBoardDataKey, kNoSpringBoardLog, fnd::Mutability::Immutable);
    encodeDictionary(permissionsData_, kPermissionsDataKey, kNoPermissionsLog, fnd::Mutability::Mutable);

    // For other storage the record ends here: stock-app flags and sizes, albums, folders and
    // archive measures are not written. completeDecoding() mirrors this by dropping what it read
    // for those fields when the storage is not the cloud.
    if (!cloudStorage) return;
    coder.encodeBool(fAppDataIndexed_, kAppDataIndexedKey);
    const StockAppChoices& choices = stockAppChoices();
    for (StockAppKind kind : kFlagOrder) coder.encodeBool(choices.has(kind), kKindKeys[index(kind)].flag);
    for (StockAppKind kind : kSizeOrder) coder.encodeDouble(choices.size(kind), kKindKeys[index(kind)].size);
    // Unlike the folder list below, an empty album list leaves no key at all. On reading, none and
    // empty have the same effect: the Photos and Videos choices are switched off.
    if (photoVideoAlbums_ && !photoVideoAlbums_->empty()) {
        coder.encodeObjects(*photoVideoAlbums_, kPhotoVideoAlbumsKey);
    }
    coder.encodeObject(archivableFolders_ ? fnd::ArchiveObject::arrayOf(*archivableFolders_) : fnd::ArchiveObject(),
                       kArchivableFoldersKey);
    // The tables are written only when they hold something, so a session without measures adds no
    // key to its archive.
    if (archiveMeasures_.isDictionary() && archiveMeasures_.size() > 0) {
        coder.encodeObject(dictionaryObject(archiveMeasures_, fnd::Mutability::Immutable), kArchiveMeasuresKey);
    }
    if (archiveMemberCounts_.isDictionary() && archiveMemberCounts_.size() > 0) {
        coder.encodeObject(dictionaryObject(archiveMemberCounts_, fnd::Mutability::Immutable),
                           kArchiveMemberCountsKey);
    }
}

// First stage of reading: fills the plain fields, parks the storage-dependent ones in
// archivedStorageFields_ and derives the preference items. A record list that is not a list raises
// an error here, which leaves through the constructor, so no half-read session is handed out.
void BackupSession::decodeFields(fnd::KeyedDecoder& coder) {
    std::unique_lock lock(lock_);

    version_ = coder.decodeStringForKey(kVersionKey).value_or("");
    deviceName_ = coder.decodeStringForKey(kDeviceNameKey).value_or("");
    title_ = coder.decodeStringForKey(kTitleKey);
    quickDescription_ = coder.decodeStringForKey(kQuickDescriptionKey);
    if (!quickDescription_) quickDescription_ = coder.decodeStringForKey(kMemoKey);
    encryptionKey_ = coder.decodeStringForKey(kEncryptionKeyKey);
    // An archive without a date gets zero seconds since the platform's reference date, so such a
    // session sorts as if made at that moment.
    sessionDate_ = fnd::Date(coder.decodeDateForKey(kSessionDateKey).value_or(0));

    // Needs sessionDate_ and encryptionKey_, so both are read before it. A session without a title
    // takes its formatted date, and the next line may then put the lock in front of it.
    if (!title_) title_ = titleDateFormatter().stringFromDate(sessionDate_);
    // The sign becomes part of the title that encodeWithCoder() writes back. Testing for it first
    // keeps "🔒 Home" as it is on the next reading, while a plain "Home" with a key becomes "🔒
    // Home".
    if (encryptionKey_ && !(*title_).starts_with(kLockSign)) title_ = fnd::format(kLockedTitleFormat, *title_);

    deviceFirmware_ = coder.decodeStringForKey(kDeviceFirmwareKey).value_or("");
    nbPackages_ = coder.decodeInt32ForKey(kNbPackagesKey);
    cydiaSections_ = coder.decodeValueForKey(kCydiaSectionsKey);

    const fnd::ArchiveObject sources = coder.decodeObjectForKey(kRepositorySourcesKey);
    // The last element decides which layout the whole list has. If it is a repository record, the
    // records are taken and elements of other classes are dropped; otherwise, and for an empty
    // list, the elements are read as plain source lines. Either way repositorySources_ holds a
    // list afterwards, possibly an empty one.
    if (!sources.elements().empty() && sources.elements().back().as<RepositorySource>()) {
        repositorySources_.emplace();
        for (const fnd::ArchiveObject& element : sources.elements()) {
            if (auto source = element.as<RepositorySource>()) repositorySources_->push_back(std::move(source));
        }
    } else {
        repositorySources_ = sourcesFromLines(sources);
    }

    rawData_ = coder.decodeStringForKey(kRawDataKey);
    preferencesData_ = coder.decodeValueForKey(kPreferencesDataKey);
    springBoardData_ = coder.decodeValueForKey(kSpringBoardDataKey);
    permissionsData_ = coder.decodeValueForKey(kPermissionsDataKey);
    // Outside input: only whole positive counts are measures, and a member count only beside its archive's bytes.
    const auto decodeCounts = [&](const char* key, fnd::Value& into, const fnd::Value* beside) {
        const fnd::Value counts = coder.decodeValueForKey(key);
        // A table over the limit is dropped whole instead of being cut off: 100000 entries are
        // read, 100001 give none.
        if (!counts.isDictionary() || counts.size() > kMaximumArchiveMeasures) return;
        for (const auto& [name, count] : counts.asDictionary()) {
            if (count.isInteger() && count.asInteger() > 0 && (!beside || beside->contains(name))) {
                into.set(name, count);
            }
        }
    };
    // The byte table has to come first, because the member counts are checked against what was
    // accepted into it. With bytes {A: 500, B: 0} and members {A: 3, B: 2}, B fails the first
    // pass, so its member count is refused in the second and only A remains in both.
    decodeCounts(kArchiveMeasuresKey, archiveMeasures_, nullptr);
    decodeCounts(kArchiveMemberCountsKey, archiveMemberCounts_, &archiveMeasures_);
    // Outside input: the file dictionaries must be dictionaries to mean anything.
    for (fnd::Value* dictionary : {&preferencesData_, &springBoardData_, &permissionsData_}) {
        // A value of the wrong kind becomes null, the same as a missing one. This precedes the
        // SpringBoard filter and buildObjects(), which both walk these values as dictionaries.
        if (!dictionary->isNull() && !dictionary->isDictionary()) *dictionary = fnd::Value();
    }

    // A session without a version holds the oldest layout, the SpringBoard settings themselves: the data manager
    // wraps them under "SPRINGBOARD" first, so they are not taken for file entries here.
    if (!version_.empty() && springBoardData_.isDictionary() && !springBoardData_.contains(kOldSpringBoardKey)) {
        std::vector<std::string> removed;
        fnd::Value kept = fnd::Value::dictionary();
        for (const auto& [path, value] : springBoardData_.asDictionary()) {
            // A key such as "IconState.plist" with any folder before it is kept. A key that is no
            // such file name is a setting from inside a file, and buildObjects() would otherwise
            // turn it into a preference item.
            if (isSpringBoardFilePath(path)) {
                kept.set(path, value);
            } else {
                removed.push_back(path);
            }
        }
        // The dictionary is replaced only when something was dropped, and the log then names the
        // dropped keys.
        if (!removed.empty()) {
            springBoardData_ = std::move(kept);
            FND_LOG(fnd::format(kNotSpringBoardLog, fnd::joined(removed, ", ")));
        }
    }

    // Read whatever the reader's storage: a malformed archive is refused the same way everywhere.
    auto fields = std::make_unique<StorageFields>();
    // The values from here on go into a separate holder and not into the session, because this
    // stage does not know the storage and must not show data that completeDecoding() may discard.
    fields->appDataIndexed = coder.decodeBoolForKey(kAppDataIndexedKey);
    for (int i = 0; i < kStockAppKindCount; ++i) {
        // The archived choice is read for its presence only: the reader's restore defaults decide.
        (void)coder.decodeBoolForKey(kKindKeys[i].flag);
    }
    fields->photoVideoAlbums = recordsOfList<BackupSessionAlbum>(coder, kPhotoVideoAlbumsKey);
    for (int i = 0; i < kStockAppKindCount; ++i) fields->sizes[i] = coder.decodeDoubleForKey(kKindKeys[i].size);
    fields->applications = recordsOfList<Application>(coder, kApplicationsKey);
    fields->webclips = recordsOfList<WebClip>(coder, kWebclipsKey);
    fields->SHSHBlobs = recordsOfList<SHSHBlob>(coder, kSHSHBlobsKey);
    fields->archivableFolders = recordsOfList<ArchivableFolder>(coder, kArchivableFoldersKey);
    archivedStorageFields_ = std::move(fields);
    // buildObjects() reads the dictionaries through getters that take lock_, so the lock must be
    // released before the call.
    lock.unlock();

    buildObjects();
}

// Second stage of reading. The steps run from general to specific: saved defaults set the choices,
// then missing albums and empty sizes switch some of them off. In another order a default could
// turn on a kind for which the backup holds nothing.
void BackupSession::completeDecoding(const SessionDecodeContext& context) {
    std::unique_lock lock(lock_);
    // Moving the holder out makes this a one-time step. A second call finds nothing and returns,
    // so choices made since the first call are not reset.
    std::unique_ptr<StorageFields> fields = std::move(archivedStorageFields_);
    if (!fields || !context.cloudStorage) return;

    fAppDataIndexed_ = fields->appDataIndexed;
    const bool onIPhone = context.devicePlatform.starts_with(kIPhonePrefix);
    StockAppChoices& choices = stockAppChoices();
    for (int i = 0; i < kStockAppKindCount; ++i) {
        const auto kind = static_cast<StockAppKind>(i);
        // No saved default counts as chosen; a saved false is respected.
        bool chosen = context.restoreDefaults[i].value_or(true);
        // Phone data is restored only to an iPhone, so on another device this overrides even a
        // saved default of true.
        if (kind == StockAppKind::Phone && !onIPhone) chosen = false;
        choices.setHas(kind, chosen);
    }
    photoVideoAlbums_ = std::move(fields->photoVideoAlbums);
    // Without a saved album list every album is chosen (a saved default of none means every album), as the kind
    // itself is: the stock-app count must not promise photos that no album would bring back.
    const bool everyPhotoAlbum = !context.restoreDefaults[StockAppChoices::index(StockAppKind::Photos)];
    // The test is whether a default was saved, not what it says. With a saved value, true or
    // false, the albums keep the selection they came with.
    const bool everyVideoAlbum = !context.restoreDefaults[StockAppChoices::index(StockAppKind::Videos)];
    for (const auto& album : orEmpty(photoVideoAlbums_)) {
        // Photos and videos are marked separately, and only where the album has some: an album
        // with 12 photos and no videos becomes selected for photos alone.
        if (album && everyPhotoAlbum && album->photoCount() > 0) album->setPhotoSelected(true);
        if (album && everyVideoAlbum && album->videoCount() > 0) album->setVideoSelected(true);
    }
    // Without albums neither kind has anything to restore, so both choices are cleared whatever
    // the defaults said.
    if (!photoVideoAlbums_ || photoVideoAlbums_->empty()) {
        choices.setHas(StockAppKind::Photos, false);
        choices.setHas(StockAppKind::Videos, false);
    }
    for (int i = 0; i < kStockAppKindCount; ++i) {
        const auto kind = static_cast<StockAppKind>(i);
        choices.setSize(kind, fields->sizes[i]);
        // A size of zero means the backup holds no data of that kind, so it cannot stay chosen.
        // This comes after the defaults because it has to overrule them.
        if (fields->sizes[i] == 0) choices.setHas(kind, false);
    }

    applications_ = std::move(fields->applications);
    webclips_ = std::move(fields->webclips);
    SHSHBlobs_ = std::move(fields->SHSHBlobs);
    archivableFolders_ = std::move(fields->archivableFolders);
    if (archivableFolders_) {
        // A folder of a type that this version has no archive name for could never be found again.
        std::erase_if(*archivableFolders_, [](const std::shared_ptr<ArchivableFolder>& folder) {
            if (folder->archiveName()) return false;
            FND_LOG(fnd::format(kUnknownFolderTypeLog, folder->name(), folder->folderType()));
            return true;
        });
        // Names that differ only in case compare as equal, and the stable sort leaves such folders
        // in their archived order.
        std::stable_sort(archivableFolders_->begin(), archivableFolders_->end(), [](const auto& a, const auto& b) {
            return fnd::compareText(a->name(), b->name(), fnd::CaseInsensitive) == std::weak_ordering::less;
        });
    }
}

// Orders by date alone, so two sessions with different contents but the same date are equivalent.
// Each date is fetched through its own getter, which means the two sessions' locks are never held
// together, and comparing a session with itself does not take its lock twice.
std::weak_ordering BackupSession::compare(const BackupSession& other) const {
    const fnd::Date mine = sessionDate();
    const fnd::Date theirs = other.sessionDate();
    if (mine < theirs) return std::weak_ordering::less;
    if (theirs < mine) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

bool BackupSession::isEncrypted() const {
    std::lock_guard lock(lock_);
    return encryptionKey_.has_value();
}

bool BackupSession::isValidEncryptionKey(const std::string& password,
                                         const std::function<std::string(const std::string&)>& tokenOf) const {
    // The stored key is not the password but what tokenOf makes of it, so the two tokens are
    // compared. The key is copied out first and tokenOf runs without lock_ held. A session without
    // a key, or a missing function, gives false for every password.
    const std::optional<std::string> stored = encryptionKey();
    return tokenOf && stored && tokenOf(password) == *stored;
}

std::string BackupSession::description() const {
    // The members are read directly below because the public getters would take this lock again.
    std::lock_guard lock(lock_);
    const StockAppChoices& choices = stockAppChoices();
    const auto flag = [&](StockAppKind kind) { return static_cast<int>(choices.has(kind)); };
    const auto size = [&](StockAppKind kind) { return choices.size(kind); };
    const auto count = [](const auto& list) { return static_cast<uint64_t>(list ? list->size() : 0); };
    const fnd::Value title = title_ ? fnd::Value(*title_) : fnd::Value();
    const fnd::Value quickDescription = quickDescription_ ? fnd::Value(*quickDescription_) : fnd::Value();
    fnd::Value albums = fnd::Value::array();
    // Goes through the album list as stored, selected or not. An absent list shows as an empty
    // array.
    for (const auto& album : orEmpty(photoVideoAlbums_)) albums.append(album->description());
    return fnd::format(
        kDescriptionFormat, title, quickDescription, version_, static_cast<int>(encryptionKey_.has_value()),
        titleDateFormatter().stringFromDate(sessionDate_), static_cast<uint64_t>(rawData_ ? rawData_->size() : 0),
        nbPackages_.load(), count(repositorySources_), static_cast<uint64_t>(preferencesData_.size()),
        static_cast<uint64_t>(springBoardData_.size()), count(applications_), count(webclips_),
        flag(StockAppKind::Calendar), size(StockAppKind::Calendar), flag(StockAppKind::Chat), size(StockAppKind::Chat),
        flag(StockAppKind::Health), size(StockAppKind::Health), flag(StockAppKind::Contacts),
        size(StockAppKind::Contacts), flag(StockAppKind::Maps), size(StockAppKind::Maps), flag(StockAppKind::Notes),
        size(StockAppKind::Notes), flag(StockAppKind::Phone), size(StockAppKind::Phone), albums,
        flag(StockAppKind::Photos), size(StockAppKind::Photos), flag(StockAppKind::Videos), size(StockAppKind::Videos),
        flag(StockAppKind::Safari), size(StockAppKind::Safari), static_cast<uint64_t>(permissionsData_.size()),
        count(archivableFolders_));
}

// Filling a new session.

bool BackupSession::addCydiaFile(const std::shared_ptr<CydiaFile>& package) {
    // A missing package or one without a name is logged. One that is merely unselected or not top
    // level is a normal case and is passed over silently by the next test. The result tells the
    // caller whether a line was added; nbPackages_ is not touched here.
    if (!package || !package->hasPackageName()) {
        FND_LOG(fnd::format(kCantStoreNilLog, package ? package->description() : std::string("(null)")));
        return false;
    }
    if (!package->isBackupSelected() || !package->isTopLevel()) return false;
    std::lock_guard lock(lock_);
    if (!rawData_) rawData_.emplace();
    // One package makes one line, and the line break ends it rather than separating it from the
    // next. getPackagesNameList() splits the text on those breaks and skips the empty piece that
    // the last one leaves.
    rawData_->append(package->backupData());
    rawData_->push_back('\n');
    return true;
}

void BackupSession::addRepositorySource(const std::shared_ptr<RepositorySource>& source) {
    std::lock_guard lock(lock_);
    if (!repositorySources_) repositorySources_.emplace();
    // A source equal to a known one is skipped, so the first one added stays and the order of
    // adding is kept.
    const bool duplicate = source && std::any_of(repositorySources_->begin(), repositorySources_->end(),
                                                 [&](const auto& known) { return known->isEqual(*source); });
    if (!source || duplicate) {
        FND_LOG(fnd::format(kSkippingLog, source ? source->metadataKey() : std::string("(null)")));
        return;
    }
    repositorySources_->push_back(source);
}

// Notes one preference file in three places: the dictionary that is archived, the item list for
// display, and the permission table. A file that cannot be read enters none of them.
void BackupSession::addPreferenceFile(const std::shared_ptr<PreferenceFile>& file) {
    const std::string path = file ? file->name() : std::string();
    {
        std::lock_guard lock(lock_);
        // The path is the identity of an entry. Files stored with a null value count as present
        // too, since the test looks at the key.
        if (path.empty() || preferencesData_.contains(path)) {
            FND_LOG(fnd::format(kSkippingLog, path.empty() ? std::string("(null)") : path));
            return;
        }
    }
    // Regular files only: a link (to a root-only file, say) or a FIFO planted among the preferences is skipped.
    const fnd::FileResult<std::string> bytes = fnd::readFile(path, kPreferenceFileReadLimit);
    if (!bytes) {
        FND_LOG(fnd::format(kCouldntLoadLog, path));
        FND_LOG(fnd::format(kReadErrorLog, bytes.error().text, path));
        return;
    }
    // The bytes travel in the history only where no data archive carries them: on the address book, and for the
    // package manager's own settings, which a restore needs before any archive is unpacked.
    const bool keepBytes = madeForAddressBook_ ||
                           path == RepositorySource::kPackageManagerSettingsPath;
    {
        std::lock_guard lock(lock_);
        // Without the bytes, the path is stored with a null value. That still lists the file in
        // the session, and its size is later taken from the attributes recorded at the end of this
        // method.
        preferencesData_.set(path, keepBytes ? fnd::Value::data(bytes.value()) : fnd::Value());
    }
    {
        std::lock_guard listLock(preferencesFileObjectsLock_);
        preferencesFileObjects_.push_back(file);
    }
    retrieveAndStoreFilePermissionData(path);
}

// Like addPreferenceFile(), but the file must also parse as a property list whose root is a
// dictionary. A path that is already present is skipped without a log line.
void BackupSession::addSpringboardFile(const std::shared_ptr<PreferenceFile>& file) {
    const std::string path = file ? file->name() : std::string();
    {
        std::lock_guard lock(lock_);
        if (path.empty() || springBoardData_.contains(path)) return;
    }
    fnd::Value dictionary;
    if (const fnd::FileResult<std::string> bytes = fnd::readFile(path, kPreferenceFileReadLimit)) {
        try {
            // A parse error, a failed read and a root of another kind all leave something other
            // than a dictionary, so the single test below rejects all three.
            dictionary = fnd::readPropertyList(bytes.value());
        } catch (const std::exception&) {
            dictionary = fnd::Value();
        }
    } else {
        FND_LOG(fnd::format(kReadErrorLog, bytes.error().text, path));
    }
    if (!dictionary.isDictionary()) {
        FND_LOG(fnd::format(kCouldntLoadLog, path));
        return;
    }
    const bool keepDictionary = madeForAddressBook_;
    {
        std::lock_guard lock(lock_);
        // Only a session made for the address book carries the parsed settings; for others the
        // null value marks the file as part of the backup.
        springBoardData_.set(path, keepDictionary ? std::move(dictionary) : fnd::Value());
    }
    {
        std::lock_guard listLock(springboardDataObjectsLock_);
        springboardDataObjects_.push_back(file);
    }
    retrieveAndStoreFilePermissionData(path);
}

// Records mode, size, owner and group under the file's path. If the attributes cannot be read, the
// file stays in the session without them, and after a reload without its bytes its size is
// unknown.
void BackupSession::retrieveAndStoreFilePermissionData(const std::string& path) {
    const fnd::FileResult<fnd::FileInfo> info = fnd::fileInfo(path);
    if (!info) {
        FND_LOG(fnd::format(kAttributesReadErrorLog, info.error().text, path));
        return;
    }
    fnd::Value attributes = fnd::Value::dictionary();
    // The mask keeps the twelve mode bits, set-id and sticky bits included, and drops the
    // file-type bits: 0100644 becomes 0644.
    attributes.set(kPosixPermissionsKey, static_cast<uint64_t>(info.value().permissions & 07777));
    attributes.set(kFileSizeKey, static_cast<uint64_t>(info.value().size));
    // Owner and group are stored by name, because the same account may have another number on the
    // restoring device. An id without a name leaves its key out.
    if (auto owner = fnd::userNameOf(info.value().owner)) attributes.set(kOwnerAccountNameKey, *owner);
    if (auto group = fnd::groupNameOf(info.value().group)) attributes.set(kGroupOwnerAccountNameKey, *group);
    std::lock_guard lock(lock_);
    permissionsData_.set(path, std::move(attributes));
}

void BackupSession::addApplication(const std::shared_ptr<Application>& application) {
    if (!application) return;
    std::lock_guard lock(lock_);
    if (!applications_) applications_.emplace();
    applications_->push_back(application);
}

// Null is ignored, but equal folders are not looked for: adding the same one twice lists it twice
// and backupTotalSize() counts it twice.
void BackupSession::addArchivableFolder(const std::shared_ptr<ArchivableFolder>& folder) {
    if (!folder) return;
    std::lock_guard lock(lock_);
    if (!archivableFolders_) archivableFolders_.emplace();
    archivableFolders_->push_back(folder);
}

void BackupSession::addPhotoVideoAlbum(const std::shared_ptr<BackupSessionAlbum>& album) {
    if (!album) return;
    std::lock_guard lock(lock_);
    if (!photoVideoAlbums_) photoVideoAlbums_.emplace();
    photoVideoAlbums_->push_back(album);
}

// Reading a session.

std::vector<std::string> BackupSession::getPackagesNameList() {
    std::lock_guard lock(lock_);
    // The names are worked out once and then kept. Text that enters rawData_ after the first call
    // does not change the answer, so the packages have to be in place before it.
    if (packagesNameList_) return *packagesNameList_;
    std::vector<std::string> names;
    for (const std::string& line : fnd::split(rawData_.value_or(""), "\n")) {
        if (line.empty()) continue;
        const std::vector<std::string> fields = fnd::split(line, "\t");
        // A usable line has at least a name and an identifier, separated by a tab.
        // "Tool<tab>org.tool<tab>1.0" gives "Tool"; a line without a tab is logged and ignored.
        if (fields.size() < 2) {
            FND_LOG(fnd::format(kIgnoringLineLog, line));
            continue;
        }
        // The filter looks at the identifier in the second field, while the list holds the name
        // from the first.
        if (fields[1] == kOwnPackageId || fields[1].starts_with(kHiddenPackagePrefix)) continue;
        names.push_back(fields[0]);
    }
    std::stable_sort(names.begin(), names.end());
    packagesNameList_ = names;
    return names;
}

bool BackupSession::hasRawData() const {
    std::lock_guard lock(lock_);
    return rawData_ && !rawData_->empty();
}

bool BackupSession::hasPrefsFilesData() const {
    // Dropping the dots turns the version into one number: "0.7" becomes "07" and counts as 7,
    // "1.0" becomes 10. Versions up to 7 answer true without a look at the list; later ones answer
    // by whether any item exists.
    if (fnd::leadingInteger(fnd::joined(fnd::split(version(), "."), "")) <= 7) return true;
    return !preferencesFileObjects().empty();
}

bool BackupSession::hasSpringboardFilesData() const {
    // The same version rule as in hasPrefsFilesData(), applied to the SpringBoard items; the two
    // thresholds should stay alike.
    if (fnd::leadingInteger(fnd::joined(fnd::split(version(), "."), "")) <= 7) return true;
    return !springboardDataObjects().empty();
}

std::map<std::string, std::shared_ptr<Application>> BackupSession::getApplicationsAsDictionary() const {
    std::map<std::string, std::shared_ptr<Application>> byIdentifier;
    for (const auto& application : applications()) {
        const auto identifier = application->bundleIdentifier();
        if (!identifier) {
            FND_LOG(fnd::format(kSkippingApplicationLog, application->description()));
            continue;
        }
        // If two applications share an identifier, the later one in the list replaces the earlier,
        // so the map can be smaller than the list.
        byIdentifier[*identifier] = application;
    }
    return byIdentifier;
}

// A folder counts when it is selected itself or when any item inside it is. The search stops at
// the first hit.
bool BackupSession::hasAnyArchivableFolderSelected() const {
    for (const auto& folder : archivableFolders()) {
        if (folder->isSelected()) return true;
        // Where content cannot be chosen separately, only the folder's own mark matters, so its
        // items are not asked for.
        if (!folder->canSelectContent()) continue;
        for (const auto& item : folder->contentItems()) {
            if (item->isSelected()) return true;
        }
    }
    return false;
}

void BackupSession::buildObjects() {
    // The three dictionaries are copied through their getters, each of which takes and releases
    // lock_. The item lists are then built from the copies, so this method never holds lock_
    // together with a list lock.
    const fnd::Value permissions = permissionsData();
    // An item shows the size of what the session holds of it: its bytes where the record carries them, the size
    // recorded when it was backed up otherwise. A record that kept neither does not know it.
    const auto backedUpSize = [&](const std::string& path, const fnd::Value& value) {
        // Bytes in the record win over the recorded size, since they are what a restore would
        // write.
        if (value.isData()) return static_cast<double>(value.asData().size()) / SelectableItem::kBytesPerMiB;
        const fnd::Value attributes = permissions.isDictionary() ? permissions[path] : fnd::Value();
        // A recorded size of 1572864 bytes gives 1.5. Zero is a known size and gives 0; a negative
        // number or one of another type falls through to the unmeasured value.
        if (attributes.isDictionary() && attributes[kFileSizeKey].isInteger() && attributes[kFileSizeKey].asInteger() >= 0) {
            return static_cast<double>(attributes[kFileSizeKey].asInteger()) / SelectableItem::kBytesPerMiB;
        }
        return SelectableItem::kUnmeasuredSize;
    };
    const auto itemsOf = [&](const fnd::Value& dictionary) {
        List<PreferenceFile> items;
        for (const auto& [path, value] : dictionary.asDictionary()) {
            auto item = std::make_shared<PreferenceFile>(path, value);
            item->setSize(backedUpSize(path, value));
            items.push_back(std::move(item));
        }
        sortByCompare(items);
        return items;
    };
    const fnd::Value preferences = preferencesData();
    const fnd::Value springBoard = springBoardData();
    {
        std::lock_guard listLock(preferencesFileObjectsLock_);
        // Replaces the list rather than adding to it, so running this again after the dictionaries
        // changed leaves no stale or doubled items. Selections made on the old items are lost, as
        // new ones take their place.
        preferencesFileObjects_ = itemsOf(preferences);
    }
    List<PreferenceFile> springBoardItems = itemsOf(springBoard);
    std::lock_guard listLock(springboardDataObjectsLock_);
    springboardDataObjects_ = std::move(springBoardItems);
}

bool BackupSession::hasPermissionsData() const {
    std::lock_guard lock(lock_);
    return permissionsData_.size() > 0;
}

bool BackupSession::isInDropbox(const std::function<bool(fnd::Date)>& hasBackupSession) const {
    // The session date is the key of the lookup, so the answer depends on the storage's current
    // list and not on the flag set when the session was made. Without a lookup function the answer
    // is false.
    return hasBackupSession && hasBackupSession(sessionDate());
}

// Fields.

fnd::Date BackupSession::sessionDate() const {
    std::lock_guard lock(lock_);
    return sessionDate_;
}

void BackupSession::setSessionDate(fnd::Date date) {
    std::lock_guard lock(lock_);
    sessionDate_ = date;
}

// Makes a getter and setter pair for one field. The getter returns a copy made under the lock, so
// changing the result does not change the session; a change has to go back through the setter, and
// two threads doing so replace each other's whole value.
#define TESSALY_SESSION_FIELD(Type, getter, setter, member)                                                           \
    Type BackupSession::getter() const {                                                                              \
        std::lock_guard lock(lock_);                                                                                  \
        return member;                                                                                                \
    }                                                                                                                 \
    void BackupSession::setter(Type value) {                                                                          \
        std::lock_guard lock(lock_);                                                                                  \
        member = std::move(value);                                                                                    \
    }

// The setters for preferencesData and springBoardData replace only the dictionaries. The item
// lists derived from them stay as they were until buildObjects() runs.
TESSALY_SESSION_FIELD(std::string, version, setVersion, version_)
TESSALY_SESSION_FIELD(std::string, deviceName, setDeviceName, deviceName_)
TESSALY_SESSION_FIELD(std::string, deviceFirmware, setDeviceFirmware, deviceFirmware_)
TESSALY_SESSION_FIELD(std::optional<std::string>, title, setTitle, title_)
TESSALY_SESSION_FIELD(std::optional<std::string>, quickDescription, setQuickDescription, quickDescription_)
TESSALY_SESSION_FIELD(std::optional<std::string>, encryptionKey, setEncryptionKey, encryptionKey_)
TESSALY_SESSION_FIELD(fnd::Value, cydiaSections, setCydiaSections, cydiaSections_)
TESSALY_SESSION_FIELD(fnd::Value, preferencesData, setPreferencesData, preferencesData_)
TESSALY_SESSION_FIELD(fnd::Value, springBoardData, setSpringBoardData, springBoardData_)
TESSALY_SESSION_FIELD(fnd::Value, permissionsData, setPermissionsData, permissionsData_)

#undef TESSALY_SESSION_FIELD

std::optional<ArchiveMeasure> BackupSession::archiveMeasure(const std::string& archiveName) const {
    std::lock_guard lock(lock_);
    // Turns absent, non-integer, zero and negative entries alike into no value, so a caller never
    // sees a count of 0.
    const auto positive = [&](const fnd::Value& counts) -> std::optional<uint64_t> {
        if (!counts.isDictionary() || !counts.contains(archiveName)) return std::nullopt;
        const fnd::Value& count = counts[archiveName];
        if (!count.isInteger() || count.asInteger() <= 0) return std::nullopt;
        return static_cast<uint64_t>(count.asInteger());
    };
    const std::optional<uint64_t> bytes = positive(archiveMeasures_);
    // The byte count is the required half of a measure: without it a member count on its own is
    // not reported. A measure with bytes but no member count is valid.
    if (!bytes) return std::nullopt;
    return ArchiveMeasure{*bytes, positive(archiveMemberCounts_)};
}

void BackupSession::setArchiveMeasure(const std::string& archiveName, std::optional<ArchiveMeasure> measure) {
    std::lock_guard lock(lock_);
    // Both tables are cleared before anything is set. Otherwise replacing {500 bytes, 12 members}
    // with {700 bytes, no count} would pair the new bytes with the old 12. It also makes no
    // measure, or one of 0 bytes, the way to forget an archive.
    for (fnd::Value* counts : {&archiveMeasures_, &archiveMemberCounts_}) {
        if (counts->isDictionary()) counts->remove(archiveName);
    }
    if (!measure || measure->bytes == 0) return;
    archiveMeasures_.set(archiveName, fnd::Value(static_cast<int64_t>(measure->bytes)));
    // A member count of 0 is not stored and later reads as unknown, in line with the positive-only
    // rule of decodeFields().
    if (measure->members && *measure->members > 0) {
        archiveMemberCounts_.set(archiveName, fnd::Value(static_cast<int64_t>(*measure->members)));
    }
}

std::optional<std::string> BackupSession::rawData() const {
    std::lock_guard lock(lock_);
    return rawData_;
}

bool BackupSession::hasRawDataEqualTo(std::string_view text) const {
    std::lock_guard lock(lock_);
    // Unset raw data equals the empty text, although rawData() tells the two apart. Comparing
    // under the lock avoids the copy of the whole text that rawData() would make.
    return rawData_ ? std::string_view(*rawData_) == text : text.empty();
}

void BackupSession::setRawData(std::optional<std::string> text) {
    std::lock_guard lock(lock_);
    rawData_ = std::move(text);
}

// The getter turns an absent list into an empty one, so callers cannot tell them apart; the setter
// can still store none, which encodeWithCoder() writes as nil.
#define TESSALY_SESSION_LIST(Item, getter, setter, member)                                                            \
    BackupSession::List<Item> BackupSession::getter() const {                                                         \
        std::lock_guard lock(lock_);                                                                                  \
        return orEmpty(member);                                                                                       \
    }                                                                                                                 \
    void BackupSession::setter(std::optional<List<Item>> list) {                                                      \
        std::lock_guard lock(lock_);                                                                                  \
        member = std::move(list);                                                                                     \
    }

TESSALY_SESSION_LIST(RepositorySource, repositorySources, setRepositorySources, repositorySources_)
TESSALY_SESSION_LIST(Application, applications, setApplications, applications_)
TESSALY_SESSION_LIST(WebClip, webclips, setWebclips, webclips_)
TESSALY_SESSION_LIST(SHSHBlob, SHSHBlobs, setSHSHBlobs, SHSHBlobs_)
TESSALY_SESSION_LIST(ArchivableFolder, archivableFolders, setArchivableFolders, archivableFolders_)
TESSALY_SESSION_LIST(BackupSessionAlbum, photoVideoAlbums, setPhotoVideoAlbums, photoVideoAlbums_)

#undef TESSALY_SESSION_LIST

BackupSession::List<PreferenceFile> BackupSession::preferencesFileObjects() const {
    // Uses the list's own lock, not lock_, so reading the items does not wait for work on the
    // archived fields.
    std::lock_guard lock(preferencesFileObjectsLock_);
    return preferencesFileObjects_;
}

BackupSession::List<PreferenceFile> BackupSession::springboardDataObjects() const {
    std::lock_guard lock(springboardDataObjectsLock_);
    return springboardDataObjects_;
}

// Sorts the stored list itself, so the new order remains for later readers, then hands it to mark
// without a copy. The list lock is held until mark returns: other threads wait meanwhile, mark
// must keep away from methods that take this lock, and the reference should not be used after the
// call.
void BackupSession::withSortedPreferencesFileObjects(const std::function<void(const List<PreferenceFile>&)>& mark) {
    std::lock_guard lock(preferencesFileObjectsLock_);
    sortByCompare(preferencesFileObjects_);
    mark(preferencesFileObjects_);
}

// The SpringBoard counterpart, with the same rules for mark but under its own lock, so the two
// lists can be worked on at the same time.
void BackupSession::withSortedSpringboardDataObjects(const std::function<void(const List<PreferenceFile>&)>& mark) {
    std::lock_guard lock(springboardDataObjectsLock_);
    sortByCompare(springboardDataObjects_);
    mark(springboardDataObjects_);
}

// Stock-app choices and sizes.

int BackupSession::countAppleStockApps() {
    int count = 0;
    // Each choice adds 1 or 0. A kind switched off in completeDecoding() for lack of data is
    // therefore not counted.
    for (int i = 0; i < kStockAppKindCount; ++i) count += stockAppChoices().has(static_cast<StockAppKind>(i));
    return count;
}

// Sums only the chosen kinds, so it changes with the user's selection, while appleStockAppsSize()
// covers all kinds.
double BackupSession::selectedAppleStockAppsSize() {
    double total = 0;
    for (int i = 0; i < kStockAppKindCount; ++i) {
        const auto kind = static_cast<StockAppKind>(i);
        if (stockAppChoices().has(kind)) total += countedSize(stockAppChoices().size(kind));
    }
    return total;
}

double BackupSession::appleStockAppsSize() const {
    double total = 0;
    for (int i = 0; i < kStockAppKindCount; ++i) total += countedSize(stockAppChoices().size(static_cast<StockAppKind>(i)));
    return total;
}

// The size of everything measured in the backup, whether selected or not. Albums are not added,
// because Photos and Videos are stock-app kinds and already part of the first figure. Item sizes
// are in MiB, so the figures added to them must be too. Each list is copied under its lock and
// then summed without it.
double BackupSession::backupTotalSize() {
    double total = appleStockAppsSize();
    for (const auto& application : applications()) total += countedSize(application->totalSize());
    for (const auto& file : preferencesFileObjects()) total += countedSize(file->size());
    for (const auto& file : springboardDataObjects()) total += countedSize(file->size());
    for (const auto& folder : archivableFolders()) total += countedSize(folder->totalSize());
    return total;
}

// Photo and video answers.

namespace {

// Adds up one measure over the albums that pass the filter. It dereferences each pointer, so the
// list must not contain null; addPhotoVideoAlbum() keeps null out.
template <class Measure, class Filter>
auto sumOverAlbums(const std::vector<std::shared_ptr<BackupSessionAlbum>>& albums, Measure measure, Filter filter) {
    // The expression inside decltype is never evaluated, so an empty list is fine and gives zero.
    // The total takes the measure's type: double for sizes, int32_t for counts.
    decltype(measure(*albums.front())) total{};
    for (const auto& album : albums) {
        if (filter(*album)) total += measure(*album);
    }
    return total;
}

constexpr auto kEveryAlbum = [](const BackupSessionAlbum&) { return true; };
// Photos and videos of one album are chosen independently, so each has a filter. An album chosen
// for its photos alone adds nothing to the selected video figures.
constexpr auto kPhotoAlbums = [](const BackupSessionAlbum& album) { return album.isPhotoSelected(); };
constexpr auto kVideoAlbums = [](const BackupSessionAlbum& album) { return album.isVideoSelected(); };
constexpr auto kPhotoSize = [](const BackupSessionAlbum& album) { return countedSize(album.photoSize()); };
constexpr auto kVideoSize = [](const BackupSessionAlbum& album) { return countedSize(album.videoSize()); };
// The cast sets the type of the sum as well, matching the int32_t that the public methods return.
constexpr auto kPhotoCount = [](const BackupSessionAlbum& album) { return static_cast<int32_t>(album.photoCount()); };
constexpr auto kVideoCount = [](const BackupSessionAlbum& album) { return static_cast<int32_t>(album.videoCount()); };

} // namespace

// The eight answers below differ only in measure and filter. With one chosen album of 10 photos
// and one unchosen of 5, the total count is 15 and the selected count 10.
double BackupSession::totalPhotoSize() const { return sumOverAlbums(photoVideoAlbums(), kPhotoSize, kEveryAlbum); }
double BackupSession::totalVideoSize() const { return sumOverAlbums(photoVideoAlbums(), kVideoSize, kEveryAlbum); }
double BackupSession::selectedPhotoSize() const { return sumOverAlbums(photoVideoAlbums(), kPhotoSize, kPhotoAlbums); }
double BackupSession::selectedVideoSize() const { return sumOverAlbums(photoVideoAlbums(), kVideoSize, kVideoAlbums); }
int32_t BackupSession::totalPhotoCount() const { return sumOverAlbums(photoVideoAlbums(), kPhotoCount, kEveryAlbum); }
int32_t BackupSession::totalVideoCount() const { return sumOverAlbums(photoVideoAlbums(), kVideoCount, kEveryAlbum); }
// Looks at the album marks alone and not at the Photos choice among the stock apps, so it can be
// above zero while that kind is switched off.
int32_t BackupSession::selectedPhotoCount() const {
    return sumOverAlbums(photoVideoAlbums(), kPhotoCount, kPhotoAlbums);
}
int32_t BackupSession::selectedVideoCount() const {
    return sumOverAlbums(photoVideoAlbums(), kVideoCount, kVideoAlbums);
}

} // namespace tessaly
