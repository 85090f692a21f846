#pragma once
// BackupSession: the record of one backup: when and from which device, under which title and password token, the
// package list as text, the repositories, preference and SpringBoard files, applications, archivable folders, photo
// and video albums and, for each of the ten stock-app data kinds, a flag and a size. Its keyed-archive form (class
// "BackupSession") is the stored format of history files.
//
// A session is identified by its date. The data manager fills a new one on its own thread while screens read the
// current one, so every field sits behind the session's lock (flags and sizes are atomics) and lists are handed out
// as copies. The two file-item lists have locks of their own, taken after the data manager's and never while the
// session's lock is held.
#include "model/PhotoVideoReceiver.h"
#include "model/SessionDecodeContext.h"
#include "model/SessionEncodeContext.h"
#include "model/SessionOrigin.h"

#include "contracts/StockAppDataReceiver.h"
#include "fnd/Result.h"
#include "fnd/text/Date.h"
#include "fnd/values/KeyedArchive.h"
#include "fnd/values/Value.h"

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

class Application;
class ArchivableFolder;
class BackupSessionAlbum;
class CydiaFile;
class PreferenceFile;
class RepositorySource;
class SHSHBlob;
class WebClip;

// What a backup measured of one archive it stored (see BackupSession::archiveMeasure).
struct ArchiveMeasure {
    uint64_t bytes = 0;
    std::optional<uint64_t> members;
    bool operator==(const ArchiveMeasure&) const = default;
};

class BackupSession : public fnd::Archivable, public StockAppDataReceiver, public PhotoVideoReceiver {
public:
    static constexpr char kArchiveClassName[] = "BackupSession";
    // The program's own package and the prefix of packages that the package name list leaves out.
    static constexpr char kOwnPackageId[] = "com.ondrevo.tessaly";
    static constexpr char kHiddenPackagePrefix[] = "gsc.";
    // The title sign of an encrypted session.
    static constexpr char kLockSign[] = "🔒";

    template <class T> using List = std::vector<std::shared_ptr<T>>;

    // A new session dated now: no kind chosen, sizes 0, data indexed, empty lists; version, device name and model
    // from its origin; title, description, password token, package text and sections none.
    explicit BackupSession(const SessionOrigin& origin);
    // A new session at the given date (tests and imports).
    explicit BackupSession(fnd::Date sessionDate, const SessionOrigin& origin = {});
    // A session read from an archive (see encodeWithCoder for the keys). It holds what the archive alone decides;
    // completeDecoding then applies what depends on the reader (storage, device, restore defaults). Until then
    // it reads as a session decoded for the address book: no kind chosen, sizes 0, no applications or folders.
    explicit BackupSession(fnd::KeyedDecoder& coder);
    ~BackupSession() override;

    BackupSession(const BackupSession&) = delete;
    BackupSession& operator=(const BackupSession&) = delete;

    static std::shared_ptr<BackupSession> decode(fnd::KeyedDecoder& coder);
    // The second step of decoding, once per decoded session, with the context of the reader.
    void completeDecoding(const SessionDecodeContext& context);
    // Writes the archive's keys; the address book's archive (context.cloudStorage false) ends after
    // "permissionsData".
    void encodeWithCoder(fnd::KeyedEncoder& coder, const SessionEncodeContext& context) const;

    // Identity: the date alone.
    bool isEqual(const BackupSession& other) const { return sessionDate() == other.sessionDate(); }
    std::weak_ordering compare(const BackupSession& other) const;

    bool isEncrypted() const;
    // Whether the password token of `password` (made by `tokenOf`, the data manager's encrypt form) equals the
    // stored one.
    bool isValidEncryptionKey(const std::string& password,
                              const std::function<std::string(const std::string&)>& tokenOf) const;
    std::string description() const;

    // Filling a new session.
    // Appends the package's session line and "\n" to the package text when it is selected for backup and top level.
    bool addCydiaFile(const std::shared_ptr<CydiaFile>& package);
    void addRepositorySource(const std::shared_ptr<RepositorySource>& source);
    void addPreferenceFile(const std::shared_ptr<PreferenceFile>& file);
    void addSpringboardFile(const std::shared_ptr<PreferenceFile>& file);
    void retrieveAndStoreFilePermissionData(const std::string& path);
    void addApplication(const std::shared_ptr<Application>& application);
    void addArchivableFolder(const std::shared_ptr<ArchivableFolder>& folder);
    void addPhotoVideoAlbum(const std::shared_ptr<BackupSessionAlbum>& album);

    // Reading a session.
    // Display names of the packages (own and "gsc." packages left out), sorted; built once.
    std::vector<std::string> getPackagesNameList();
    bool hasRawData() const;
    bool hasPrefsFilesData() const;
    bool hasSpringboardFilesData() const;
    // Bundle identifier to application.
    std::map<std::string, std::shared_ptr<Application>> getApplicationsAsDictionary() const;
    bool hasAnyArchivableFolderSelected() const;
    // Rebuilds the preference and SpringBoard file items from the stored dictionaries.
    void buildObjects();
    bool hasPermissionsData() const;

    // Whether the Dropbox backend holds a history file of this session's date, asked through its lookup; false
    // without one.
    bool isInDropbox(const std::function<bool(fnd::Date)>& hasBackupSession) const;
    void setIsInDropbox(bool inDropbox) { fIsInDropbox_ = inDropbox; }
    // The stored flag: whether the session was made while Dropbox was the storage.
    bool wasCreatedForDropbox() const { return fIsInDropbox_; }

    // Fields.
    fnd::Date sessionDate() const;
    void setSessionDate(fnd::Date date);
    bool hasAppDataIndexed() const { return fAppDataIndexed_; }
    void setHasAppDataIndexed(bool indexed) { fAppDataIndexed_ = indexed; }
    int64_t nbPackages() const { return nbPackages_; }
    void setNbPackages(int64_t count) { nbPackages_ = count; }
    std::string version() const;
    void setVersion(std::string version);
    std::string deviceName() const;
    void setDeviceName(std::string name);
    // The hardware model identifier of the device that was backed up.
    std::string deviceFirmware() const;
    void setDeviceFirmware(std::string model);
    std::optional<std::string> title() const;
    void setTitle(std::optional<std::string> title);
    std::optional<std::string> quickDescription() const;
    void setQuickDescription(std::optional<std::string> description);
    // The password token of an encrypted backup; none when not encrypted.
    std::optional<std::string> encryptionKey() const;
    void setEncryptionKey(std::optional<std::string> token);
    // The package list: one session line and "\n" per package.
    std::optional<std::string> rawData() const;
    // Whether the raw data is `text` (none counting as empty), without a copy of it.
    bool hasRawDataEqualTo(std::string_view text) const;
    void setRawData(std::optional<std::string> text);
    // The package manager's "Sections" settings (a dictionary), or null.
    fnd::Value cydiaSections() const;
    void setCydiaSections(fnd::Value sections);

    // Path to bytes (or null) of the preference files; null when the session has none.
    fnd::Value preferencesData() const;
    void setPreferencesData(fnd::Value data);
    // Path to dictionary (or null) of the SpringBoard files.
    fnd::Value springBoardData() const;
    void setSpringBoardData(fnd::Value data);
    // Path to "NSFilePosixPermissions", "NSFileOwnerAccountName", "NSFileGroupOwnerAccountName".
    fnd::Value permissionsData() const;
    // What the backup measured of an archive it stored, by the archive's name on the storage ("NOTES", an
    // application's "APPLICATIONS_DATA/<name>.tbz", a folder's "<name>.tbz"): the bytes of the plain tar as tar
    // wrote it, which bound what it unpacks to, and the members tar packed (of a folder whose items can be picked:
    // of its inner tar). Without a member count (sessions of the version that began measuring) each member is
    // bounded by the header of 512 bytes it takes of the tar. None where the session records nothing (sessions of
    // earlier versions); a measure of none forgets the archive's.
    std::optional<ArchiveMeasure> archiveMeasure(const std::string& archiveName) const;
    void setArchiveMeasure(const std::string& archiveName, std::optional<ArchiveMeasure> measure);
    void setPermissionsData(fnd::Value data);

    // Lists; empty when the session has none (an absent list stays absent in the archive).
    List<RepositorySource> repositorySources() const;
    void setRepositorySources(std::optional<List<RepositorySource>> sources);
    List<Application> applications() const;
    void setApplications(std::optional<List<Application>> applications);
    List<WebClip> webclips() const;
    void setWebclips(std::optional<List<WebClip>> webclips);
    List<SHSHBlob> SHSHBlobs() const;
    void setSHSHBlobs(std::optional<List<SHSHBlob>> blobs);
    List<ArchivableFolder> archivableFolders() const;
    void setArchivableFolders(std::optional<List<ArchivableFolder>> folders);
    List<BackupSessionAlbum> photoVideoAlbums() const;
    void setPhotoVideoAlbums(std::optional<List<BackupSessionAlbum>> albums);
    // Items built from the stored file dictionaries (not archived).
    List<PreferenceFile> preferencesFileObjects() const;
    List<PreferenceFile> springboardDataObjects() const;
    // Sorts the file items by compare and runs `mark` on them while the list's lock is held, so that a screen
    // never sees a half-marked or reordered list.
    void withSortedPreferencesFileObjects(const std::function<void(const List<PreferenceFile>&)>& mark);
    void withSortedSpringboardDataObjects(const std::function<void(const List<PreferenceFile>&)>& mark);

    // How many kinds are chosen, and the MiB of the chosen ones.
    int countAppleStockApps() override;
    double selectedAppleStockAppsSize() override;
    // MiB of every kind's data, whatever the flags.
    double appleStockAppsSize() const;
    // MiB of everything the session holds, selection not looked at.
    double backupTotalSize() override;

    // Photo and video answers over the session's albums (archived albums need no measuring).
    bool isAllAcccounted() const override { return true; }
    double totalPhotoSize() const override;
    double totalVideoSize() const override;
    double selectedPhotoSize() const override;
    double selectedVideoSize() const override;
    int32_t totalPhotoCount() const override;
    int32_t totalVideoCount() const override;
    int32_t selectedPhotoCount() const override;
    int32_t selectedVideoCount() const override;

private:
    // What the archive holds that only a reader on a storage other than the address book takes.
    struct StorageFields {
        bool appDataIndexed = false;
        double sizes[kStockAppKindCount] = {};
        std::optional<List<BackupSessionAlbum>> photoVideoAlbums;
        std::optional<List<Application>> applications;
        std::optional<List<WebClip>> webclips;
        std::optional<List<SHSHBlob>> SHSHBlobs;
        std::optional<List<ArchivableFolder>> archivableFolders;
    };

    void decodeFields(fnd::KeyedDecoder& coder);
    void initializeNew(fnd::Date date, const SessionOrigin& origin);

    std::atomic<bool> fIsInDropbox_{false};
    // Made for the address book: preference bytes and SpringBoard dictionaries travel in the record itself.
    std::atomic<bool> madeForAddressBook_{false};
    std::atomic<bool> fAppDataIndexed_{false};
    std::atomic<int64_t> nbPackages_{0};

    mutable std::mutex lock_;
    fnd::Date sessionDate_;
    std::string version_;
    std::string deviceName_;
    std::string deviceFirmware_;
    std::optional<std::string> title_;
    std::optional<std::string> quickDescription_;
    std::optional<std::string> encryptionKey_;
    std::optional<std::string> rawData_;
    fnd::Value cydiaSections_;
    fnd::Value preferencesData_;
    fnd::Value springBoardData_;
    fnd::Value permissionsData_;
    fnd::Value archiveMeasures_;
    fnd::Value archiveMemberCounts_;
    std::optional<List<RepositorySource>> repositorySources_;
    std::optional<List<Application>> applications_;
    std::optional<List<WebClip>> webclips_;
    std::optional<List<SHSHBlob>> SHSHBlobs_;
    std::optional<List<ArchivableFolder>> archivableFolders_;
    std::optional<List<BackupSessionAlbum>> photoVideoAlbums_;
    std::optional<std::vector<std::string>> packagesNameList_;
    std::unique_ptr<StorageFields> archivedStorageFields_;

    mutable std::recursive_mutex preferencesFileObjectsLock_;
    List<PreferenceFile> preferencesFileObjects_;
    mutable std::recursive_mutex springboardDataObjectsLock_;
    List<PreferenceFile> springboardDataObjects_;
};

// Registers BackupSession, ArchivableFolder and the item classes with the keyed archive (once; later calls do
// nothing). The program's start registers them, with the album record, before the first history text.
void registerArchivableClasses();

// The classes a history text may hold: the session, its items and the album record.
const std::set<std::string, std::less<>>& archivableClassNames();

} // namespace tessaly
