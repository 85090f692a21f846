#pragma once
// Application: one App Store application offered for backup with its data: where its bundle and its data container
// lie, how large its Documents and Library folders are, when it was installed, whether it is installed here at
// all, and under which file name a session stores its data archive. The inventory measures records on its own
// thread while screens read them, so flags and sizes are atomics and the texts sit behind a lock.
//
// Data containers are looked for in both layouts: /var/mobile/Containers/Data/Application/<UUID> (iOS 8 and later,
// where the bundle lives apart under .../Bundle/Application) and /var/mobile/Applications/<UUID> (earlier systems,
// where one folder holds the bundle <Name>.app beside Documents and Library).
#include "model/DefaultSelections.h"
#include "model/SelectableItem.h"

#include "contracts/StockAppDataReceiver.h"
#include "fnd/text/Date.h"

#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class Application : public SelectableItem, public SizedApplication {
public:
    static constexpr char kArchiveClassName[] = "Application";
    static constexpr char kDataContainersFolder[] = "/var/mobile/Containers/Data/Application";
    static constexpr char kLegacyApplicationsFolder[] = "/var/mobile/Applications";

    // Unit codes of the folder sizes (powers of 1024).
    enum SizeUnit : int32_t { kBytes = 0, kKiB = 1, kMiB = 2, kGiB = 3, kTiB = 4 };

    // The bundle folder's name without ".app": not measured yet, both folders included, selected.
    explicit Application(std::string name);
    // An archived record: not selected, not installed; a folder is included when its stored size is above 0.
    explicit Application(fnd::KeyedDecoder& coder);

    static std::shared_ptr<Application> decode(fnd::KeyedDecoder& coder);
    void encodeWithCoder(fnd::KeyedEncoder& coder) const override;
    const char* className() const override { return kArchiveClassName; }

    // Finds the data folders, measures them and finds the install date.
    void setDocsAndLibsDirSizes();
    // Finds the application's data container and sets the two folder paths (none when there is none).
    void findDocsAndLibsDirs();
    // MiB of both folders, whatever the include flags say; measures first when a size is still unknown.
    double totalSize() override;
    std::string shownName() override;

    void select();
    void deselect();
    void setIncludeDocumentsData(bool include) { setFDocumentsDir(include); }
    void setIncludeLibraryData(bool include) { setFLibraryDir(include); }

    // Takes the bundle, icon and Documents paths of the installed copy of this application; installed when that
    // bundle folder exists.
    void replacePathUsingApplication(const Application& installed);

    // By display name (the name without one), case ignored.
    std::weak_ordering compareByDisplayName(const Application& other) const;

    // The text under the application's row: its size and both folders' sizes, and whether it is installed.
    std::string detailString();
    std::string description() const override;

    static std::string unitToString(int32_t unit);
    static int32_t stringToUnit(const std::optional<std::string>& text);
    // The second-to-last component of the bundle path.
    std::optional<std::string> getAppId() const;

    // Default selections: initializeDefaults() takes "DefaultApps_Backup" and "DefaultApps_Restore" from `read`.
    // Before it, every application is chosen for a backup and none for a restore.
    static void initializeDefaults(const DefaultListReader& read);
    // Entries "<bundle id>,<1|0>,<1|0>" by bundle id: the two flags, or nothing for an entry of another shape.
    static std::map<std::string, std::vector<std::string>> setDefaultsFrom(const std::vector<std::string>& entries);
    void selectIfBackupDefault();
    void selectIfRestoreDefault();
    // This record's entry of a saved default list: "<bundle id>,<Documents flag>,<Library flag>".
    std::string defaultSelectionEntry() const;
    // The default list to save for `applications`: the entries of the selected ones that have a bundle id, or none
    // when every application is selected and has one.
    static std::optional<std::vector<std::string>>
    defaultListOf(const std::vector<std::shared_ptr<Application>>& applications);

    // Lists the data containers again (they are listed once, on first use).
    static void reloadContainerList();

    // Flags.
    bool isInstalled() const { return fInstalled_.load(std::memory_order_relaxed); }
    void setInstalled(bool installed) { fInstalled_.store(installed, std::memory_order_relaxed); }
    bool hasDocumentsDir() const { return fDocumentsDir_.load(std::memory_order_relaxed); }
    void setFDocumentsDir(bool include) { fDocumentsDir_.store(include, std::memory_order_relaxed); }
    bool hasLibraryDir() const { return fLibraryDir_.load(std::memory_order_relaxed); }
    void setFLibraryDir(bool include) { fLibraryDir_.store(include, std::memory_order_relaxed); }

    // Sizes: each folder in the unit of its code (-1 until measured), and the bytes of both.
    double documentsDirSize() const { return documentsDirSize_.load(std::memory_order_relaxed); }
    double libraryDirSize() const { return libraryDirSize_.load(std::memory_order_relaxed); }
    int32_t documentsDirSizeUnit() const { return documentsDirSizeUnit_.load(std::memory_order_relaxed); }
    int32_t libraryDirSizeUnit() const { return libraryDirSizeUnit_.load(std::memory_order_relaxed); }
    double totalBytes() const { return totalBytes_.load(std::memory_order_relaxed); }
    void setDocumentsDirSize(double size, int32_t unit);
    void setLibraryDirSize(double size, int32_t unit);

    // Texts.
    std::optional<std::string> displayName() const override;
    void setDisplayName(std::optional<std::string> displayName);
    std::optional<std::string> iconPath() const;
    void setIconPath(std::optional<std::string> path);
    // "<URL-encoded name>.tbz"
    std::string archiveName() const;
    std::optional<std::string> homePath() const;
    void setHomePath(std::optional<std::string> path);
    std::optional<std::string> libraryPath() const;
    void setLibraryPath(std::optional<std::string> path);
    std::optional<std::string> documentPath() const;
    void setDocumentPath(std::optional<std::string> path);
    std::optional<std::string> bundleIdentifier() const;
    void setBundleIdentifier(std::optional<std::string> identifier);
    std::optional<fnd::Date> installDate() const;
    void setInstallDate(std::optional<fnd::Date> date);

private:
    void recomputeTotalBytes();
    // Sets the two include flags from a saved "1"/"0" pair; any other shape leaves them.
    void applyFolderChoice(const std::vector<std::string>& choice);
    std::string sizeText(double mebibytes) const;

    std::atomic<bool> fInstalled_{false};
    std::atomic<bool> fDocumentsDir_{true};
    std::atomic<bool> fLibraryDir_{true};
    std::atomic<int32_t> documentsDirSizeUnit_{kBytes};
    std::atomic<int32_t> libraryDirSizeUnit_{kBytes};
    std::atomic<double> totalBytes_{0};
    std::atomic<double> documentsDirSize_{-1};
    std::atomic<double> libraryDirSize_{-1};

    mutable std::mutex textMutex_;
    std::optional<std::string> displayName_;
    std::optional<std::string> iconPath_;
    std::string archiveName_;
    std::optional<std::string> homePath_;
    std::optional<std::string> libraryPath_;
    std::optional<std::string> documentPath_;
    std::optional<std::string> bundleIdentifier_;
    std::optional<fnd::Date> installDate_;
};

} // namespace tessaly
