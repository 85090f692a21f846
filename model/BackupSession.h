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
#include "core/StockAppDataReceiver.h"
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

// The ten stock-app data kinds, in the record's order.
enum class StockAppKind { Calendar, Chat, Contacts, Health, Maps, Notes, Phone, Photos, Videos, Safari };
inline constexpr int kStockAppKindCount = 10;

class BackupSession : public fnd::Archivable, public StockAppDataReceiver {
public:
    static constexpr char kArchiveClassName[] = "BackupSession";
    // The program's own package and the prefix of packages that the package name list leaves out.
    static constexpr char kOwnPackageId[] = "com.ondrevo.tessaly";
    static constexpr char kHiddenPackagePrefix[] = "gsc.";
    // The title sign of an encrypted session.
    static constexpr char kLockSign[] = "🔒";

    template <class T> using List = std::vector<std::shared_ptr<T>>;

    // A new session dated now: no kind chosen, sizes 0, data indexed, empty lists; version, device name and model
    // from the control centre; title, description, password token, package text and sections none.
    BackupSession();
    // A new session at the given date (tests and imports).
    explicit BackupSession(fnd::Date sessionDate);
    // A session read from an archive (see encodeWithCoder for the keys and decode for the rules).
    explicit BackupSession(fnd::KeyedDecoder& coder);
    ~BackupSession() override;

    BackupSession(const BackupSession&) = delete;
    BackupSession& operator=(const BackupSession&) = delete;

    static std::shared_ptr<BackupSession> decode(fnd::KeyedDecoder& coder);
    void encodeWithCoder(fnd::KeyedEncoder& coder) const;

    // Identity: the date alone.
    bool isEqual(const BackupSession& other) const { return sessionDate() == other.sessionDate(); }
    std::weak_ordering compare(const BackupSession& other) const;

    bool isEncrypted() const;
    // Whether the password token of `password` equals the stored one. False while no token function is set.
    bool isValidEncryptionKey(const std::string& password) const;
    // How a typed password becomes its token (the data manager's encrypt form, which sets itself at creation).
    static void setPasswordTokenFunction(std::function<std::string(const std::string&)> tokenOf);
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
    void restoreFilePermissionData(const std::string& path) const;
    bool hasPermissionsData() const;

    // Whether the Dropbox backend holds a history file of this session's date; false without that backend.
    bool isInDropbox() const;
    void setIsInDropbox(bool inDropbox) { fIsInDropbox_ = inDropbox; }
    // The stored flag: whether the session was made while Dropbox was the storage.
    bool wasCreatedForDropbox() const { return fIsInDropbox_; }
    // How the Dropbox backend answers isInDropbox (it registers itself when it is created).
    static void setDropboxSessionLookup(std::function<bool(fnd::Date)> lookup);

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

    // Stock-app choices and sizes (restore mode reads and changes them on the current session).
    bool hasStockAppData(StockAppKind kind) const;
    void setHasStockAppData(StockAppKind kind, bool has);
    double stockAppDataSize(StockAppKind kind) const;
    void setStockAppDataSize(StockAppKind kind, double size);

    bool hasCalendarData() override { return hasStockAppData(StockAppKind::Calendar); }
    void setHasCalendarData(bool has) override { setHasStockAppData(StockAppKind::Calendar, has); }
    double calendarDataSize() override { return stockAppDataSize(StockAppKind::Calendar); }
    bool hasChatData() override { return hasStockAppData(StockAppKind::Chat); }
    void setHasChatData(bool has) override { setHasStockAppData(StockAppKind::Chat, has); }
    double chatDataSize() override { return stockAppDataSize(StockAppKind::Chat); }
    bool hasContactsData() override { return hasStockAppData(StockAppKind::Contacts); }
    void setHasContactsData(bool has) override { setHasStockAppData(StockAppKind::Contacts, has); }
    double contactsDataSize() override { return stockAppDataSize(StockAppKind::Contacts); }
    bool hasHealthData() override { return hasStockAppData(StockAppKind::Health); }
    void setHasHealthData(bool has) override { setHasStockAppData(StockAppKind::Health, has); }
    double healthDataSize() override { return stockAppDataSize(StockAppKind::Health); }
    bool hasMapsData() override { return hasStockAppData(StockAppKind::Maps); }
    void setHasMapsData(bool has) override { setHasStockAppData(StockAppKind::Maps, has); }
    double mapsDataSize() override { return stockAppDataSize(StockAppKind::Maps); }
    bool hasNotesData() override { return hasStockAppData(StockAppKind::Notes); }
    void setHasNotesData(bool has) override { setHasStockAppData(StockAppKind::Notes, has); }
    double notesDataSize() override { return stockAppDataSize(StockAppKind::Notes); }
    bool hasPhoneData() override { return hasStockAppData(StockAppKind::Phone); }
    void setHasPhoneData(bool has) override { setHasStockAppData(StockAppKind::Phone, has); }
    double phoneDataSize() override { return stockAppDataSize(StockAppKind::Phone); }
    bool hasPhotosData() override { return hasStockAppData(StockAppKind::Photos); }
    void setHasPhotosData(bool has) override { setHasStockAppData(StockAppKind::Photos, has); }
    double photosDataSize() override { return stockAppDataSize(StockAppKind::Photos); }
    void setPhotosDataSize(double size) override { setStockAppDataSize(StockAppKind::Photos, size); }
    bool hasSafariData() override { return hasStockAppData(StockAppKind::Safari); }
    void setHasSafariData(bool has) override { setHasStockAppData(StockAppKind::Safari, has); }
    double safariDataSize() override { return stockAppDataSize(StockAppKind::Safari); }
    bool hasVideosData() override { return hasStockAppData(StockAppKind::Videos); }
    void setHasVideosData(bool has) override { setHasStockAppData(StockAppKind::Videos, has); }
    double videosDataSize() override { return stockAppDataSize(StockAppKind::Videos); }
    void setVideosDataSize(double size) override { setStockAppDataSize(StockAppKind::Videos, size); }

    // How many kinds are chosen, and the MiB of the chosen ones.
    int countAppleStockApps() override;
    double selectedAppleStockAppsSize() override;
    // MiB of every kind's data, whatever the flags.
    double appleStockAppsSize() const;
    // MiB of everything the session holds, selection not looked at.
    double backupTotalSize() override;

    // Photo and video answers over the session's albums (archived albums need no measuring).
    bool isAllAcccounted() const { return true; }
    double totalPhotoSize() const;
    double totalVideoSize() const;
    double selectedPhotoSize() const;
    double selectedVideoSize() const;
    int32_t totalPhotoCount() const;
    int32_t totalVideoCount() const;
    int32_t selectedPhotoCount() const;
    int32_t selectedVideoCount() const;

private:
    void decodeFields(fnd::KeyedDecoder& coder);
    void initializeNew(fnd::Date date);

    std::atomic<bool> fIsInDropbox_{false};
    std::atomic<bool> fAppDataIndexed_{false};
    std::atomic<bool> kindFlags_[kStockAppKindCount] = {};
    std::atomic<double> kindSizes_[kStockAppKindCount] = {};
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
    std::optional<List<RepositorySource>> repositorySources_;
    std::optional<List<Application>> applications_;
    std::optional<List<WebClip>> webclips_;
    std::optional<List<SHSHBlob>> SHSHBlobs_;
    std::optional<List<ArchivableFolder>> archivableFolders_;
    std::optional<List<BackupSessionAlbum>> photoVideoAlbums_;
    std::optional<std::vector<std::string>> packagesNameList_;

    mutable std::recursive_mutex preferencesFileObjectsLock_;
    List<PreferenceFile> preferencesFileObjects_;
    mutable std::recursive_mutex springboardDataObjectsLock_;
    List<PreferenceFile> springboardDataObjects_;
};

// Registers BackupSession, ArchivableFolder and the item classes with the keyed archive (once; later calls do
// nothing). The data manager calls it at start, before the first history text is written or read.
void registerArchivableClasses();

// The classes a history text may hold: the session, its items and the album record.
const std::set<std::string, std::less<>>& archivableClassNames();

} // namespace tessaly
