#pragma once
// ArchivableFolder: one known place on the device (the data folder or file of a well-known tweak, or a system place
// such as SHSH blobs, web clips, ringtones, themes, voicemail) that a backup can archive whole or item by item.
// The process keeps one catalogue of them, built from a fixed table; a session keeps copies of the chosen ones.
//
// The catalogue is built on the main thread and read from any thread: it is replaced as a whole and handed out as a
// shared, unchangeable list. A folder's flags and sizes are atomics; its contents sit behind its own lock.
#include "model/DefaultSelections.h"
#include "model/FolderCatalogueContext.h"
#include "model/SelectableItem.h"

#include "gui/Image.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The type codes of the catalogue, 0 to 47 (8, 25, 29, 32 and 40 are used by no row).
using ArchivableFolderType = int32_t;

class ArchivableFolder : public SelectableItem {
public:
    static constexpr char kArchiveClassName[] = "ArchivableFolder";
    // The folder-level default lists (type codes as decimal texts).
    static constexpr char kBackupDefaultsKey[] = "Backup_ArchivableFolders";
    static constexpr char kRestoreDefaultsKey[] = "Restore_ArchivableFolders";

    using Items = std::vector<std::shared_ptr<SelectableItem>>;
    using Catalogue = std::vector<std::shared_ptr<ArchivableFolder>>;

    // What a place holds: items for a folder whose content is selectable (SHSHBlob for type 2, WebClip for type 9,
    // plain items otherwise); for the others the entry names of the folder, or the path(s) of a place taken whole.
    struct Contents {
        Items items;
        std::vector<std::string> entries;
    };

    // A catalogue row: announces the place in the progress text, measures it and applies the backup defaults. An
    // empty package identifier counts as none.
    ArchivableFolder(const FolderCatalogueContext& context, std::string name, std::optional<std::string> packageName, ArchivableFolderType type,
                     std::string path, bool asFile, bool showContent, bool showSubFolders);
    // An archived folder: not selected, the restore defaults applied, never measured again.
    explicit ArchivableFolder(fnd::KeyedDecoder& coder);
    ~ArchivableFolder() override;

    static std::shared_ptr<ArchivableFolder> decode(fnd::KeyedDecoder& coder);
    void encodeWithCoder(fnd::KeyedEncoder& coder) const override;
    const char* className() const override { return kArchiveClassName; }

    // The catalogue.
    // Takes the default lists from `read` (the data manager sends it at start).
    static void initialize(const DefaultListReader& read);
    // Takes "Backup_ArchivableFolders", "Restore_ArchivableFolders" and the content defaults of every type from
    // `read` again. Until the first call nothing is saved: folders are chosen for a backup, none for a restore.
    static void resetDefaultLists(const DefaultListReader& read);
    // Builds the catalogue again from the fixed table; none when scanning other options is off or the storage is
    // the address book.
    static void resetFolder(const FolderCatalogueContext& context);
    // The current catalogue, sorted by name with case ignored; none before the first build.
    static std::shared_ptr<const Catalogue> folders();
    static bool hasAnythingSelected();
    static std::shared_ptr<ArchivableFolder> folderOfType(ArchivableFolderType type);
    // Tests: drops the catalogue.
    static void clearCatalogue();

    // Measuring and defaults.
    void refreshStatus(const PackageQueryShell& packageQuery);
    // Applies the saved defaults of the mode (true: backup).
    void processDefaultsForBackup(bool forBackup);
    // Saves the selection of the items as the content default of the current mode through `store` (none removes
    // the setting), and follows it from now on.
    void saveContentSelectedAsDefault(
        const std::function<void(const fnd::Value& value, const std::string& key)>& store) const;
    // The stem of the content defaults of the type, the archive file name and the icon name; none for a type that
    // has none. A type without an archive name (no row of this version uses it) is never archived or restored.
    std::optional<std::string> defaultKey() const { return defaultKeyOfType(folderType()); }
    std::optional<std::string> archiveName() const { return archiveNameOfType(folderType()); }
    void setIcon();
    static std::optional<std::string> defaultKeyOfType(ArchivableFolderType type);
    static std::optional<std::string> archiveNameOfType(ArchivableFolderType type);
    static std::optional<std::string> iconNameOfType(ArchivableFolderType type);

    std::optional<std::string> displayName() const override { return name(); }
    bool isInstallable() const { return packageName().has_value(); }
    // Never for a place that does not exist; for a folder of selectable content, whether one item is selected.
    bool isSelected() const override;
    // MiB of everything, and of the selected items.
    double totalSize() const;
    double selectedItemsSize() const;
    // A copy for a new session: the selected items (the same objects) of a folder of selectable content, all
    // entries otherwise.
    std::shared_ptr<ArchivableFolder> duplicateForBackup() const;
    // The usage event of a selected folder: action "Backup" or "Restore", the archive name upper-cased with "_" for
    // blanks, and the number of selected items or the bytes. None when there is nothing to report.
    struct UsageEvent {
        std::string action;
        std::string label;
        int64_t value = 0;
    };
    std::optional<UsageEvent> trackIt() const;
    // Appends a selected item named `name` measured at `path`.
    static void createSelectableItemFrom(const std::string& name, const std::string& path, Items& list);
    void buildSHSHBlobs();
    void buildWebclipsData();
    std::string description() const override;

    // Fields.
    bool exists() const { return fExists_; }
    void setFExists(bool exists) { fExists_ = exists; }
    bool isFile() const { return fFile_; }
    void setFFile(bool isFile) { fFile_ = isFile; }
    bool canSelectContent() const { return fSelectableContent_; }
    void setFSelectableContent(bool selectable) { fSelectableContent_ = selectable; }
    bool fAccountable() const { return fAccountable_; }
    void setFAccountable(bool accountable) { fAccountable_ = accountable; }
    bool canShowSubFolders() const { return fShowSubFolders_; }
    void setFShowSubFolders(bool show) { fShowSubFolders_ = show; }
    ArchivableFolderType folderType() const { return folderType_; }
    void setFolderType(ArchivableFolderType type) { folderType_ = type; }
    std::optional<std::string> packageName() const;
    void setPackageName(std::optional<std::string> packageName);
    std::string dataFolderPath() const;
    void setDataFolderPath(std::string path);
    gui::Image image() const;
    void setImage(gui::Image image);
    // None until measured (and for a folder whose listing failed).
    std::optional<Contents> folderContents() const;
    void setFolderContents(std::optional<Contents> contents);
    // The items of a folder of selectable content (empty otherwise).
    Items contentItems() const;

private:
    struct Copy {};
    ArchivableFolder(Copy, const ArchivableFolder& original);

    std::atomic<bool> fExists_{false};
    std::atomic<bool> fFile_{false};
    std::atomic<bool> fSelectableContent_{false};
    std::atomic<bool> fAccountable_{false};
    std::atomic<bool> fShowSubFolders_{false};
    std::atomic<ArchivableFolderType> folderType_{0};

    mutable std::mutex lock_;
    std::optional<std::string> packageName_;
    std::string dataFolderPath_;
    gui::Image image_;
    std::optional<Contents> folderContents_;
};

} // namespace tessaly
