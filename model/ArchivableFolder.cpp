/*
 * Describes the places on the device that can be backed up or restored and measures what lies in
 * them. The default lists are loaded first, because resetFolder() builds the catalogue from rows
 * and each new folder applies those lists right after refreshStatus() has measured it. A folder
 * read from an archive takes its state from the stored keys instead of measuring the disk, then
 * applies the restore defaults. The catalogue and the lists are shared by the process under one
 * mutex, while a folder's texts, image and contents sit behind its own lock.
 */
#include "model/ArchivableFolder.h"

#include "model/ArchivableFolderCatalogue.h"
#include "model/CydiaFile.h"
#include "model/CydiaFileManagerList.h"
#include "model/DefaultSelections.h"
#include "model/FileMeasure.h"
#include "model/SHSHBlob.h"
#include "model/WebClip.h"

#include "core/Mirrors.h"
#include "fnd/text/TextPieces.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/values/PropertyList.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace tessaly {

using namespace archivable_folders;

namespace {

// Archive keys after the base keys "name" and "size".
constexpr char kPackageNameKey[] = "packageName";
// These strings are the stored form: encodeWithCoder() and the decoding constructor both use them,
// so changing one makes existing archives lose that field.
constexpr char kDataFolderPathKey[] = "dataFolderPath";
constexpr char kExistsKey[] = "fExists";
constexpr char kSelectableContentKey[] = "fSelectableContent";
constexpr char kFolderTypeKey[] = "folderType";
constexpr char kFolderContentsKey[] = "folderContents";

constexpr char kProcessingKey[] = "PROCESSING_ARCHIVABLE_FOLDER";
constexpr char kCreatedLog[] = "<%@> object created...";
constexpr char kListingErrorLog[] = "Couldn't get <%@> contents. Error: %@";
constexpr char kSHSHListingErrorLog[] = "Couldn't read the contents of <%@>";
constexpr char kNoSHSHBlobLog[] = "No SHSH blob found @ <%@>!";
constexpr char kWebClipsErrorLog[] = "Error: %@";
// The bracketed numbers are 0 or 1 for exists, is a file, is selected and can select content, so
// description() must pass its arguments in exactly this order.
constexpr char kDescriptionFormat[] = "%@ | %d | %@ [E:%d-F:%d-S:%d-SC:%d] | %@ | %@";
// Folder-level default lists hold type codes as decimal text, so type 7 is looked up as "7".
constexpr char kTypeCodeFormat[] = "%d";

constexpr char kBackupAction[] = "Backup";
constexpr char kRestoreAction[] = "Restore";

// Entries that are never part of a place.
constexpr std::string_view kIgnoredEntries[] = {"tmp", "list.txt"};
constexpr char kSyncPrefix[] = "Sync";
// Compared with the dot and with case kept, so "clip.mp4" matches and "clip.MP4" does not.
constexpr std::string_view kProTubeExtensions[] = {".mp4", ".m4a", ".png"};
constexpr char kSHSHExtension[] = ".shsh";
constexpr char kBlobNameSeparator[] = "-";
constexpr char kWebClipInfoFile[] = "Info.plist";
constexpr char kRingtonesKey[] = "Ringtones";
constexpr char kRingtoneNameKey[] = "Name";
constexpr char kIPhonePrefix[] = "iPhone";

using SavedList = std::optional<std::vector<std::string>>;

// The process's catalogue, folder-level default lists and content default lists (by settings key); each is
// replaced as a whole.
struct ClassState {
    // Guards the fields below. It is not recursive, so nothing that calls folderDefaultList(),
    // contentDefaultList() or folders() may run while it is held.
    std::mutex mutex;
    std::shared_ptr<const ArchivableFolder::Catalogue> catalogue;
    // No list means that no choice was saved, while an empty list means that nothing was chosen.
    // The two lead to different selections in processDefaultsForBackup().
    SavedList backupDefaults;
    SavedList restoreDefaults;
    std::map<std::string, SavedList, std::less<>> contentDefaults;
};

// Never destroyed: work still running on a background queue at exit may reach it after static destruction.
ClassState& state() {
    // A local static is initialised once even when several threads arrive together, so the first
    // use needs no lock of its own.
    static ClassState* const shared = new ClassState;
    return *shared;
}

SavedList folderDefaultList(bool forBackup) {
    // Returns a copy, so the caller can search the list after the lock is released and a later
    // reset cannot change it underneath.
    ClassState& shared = state();
    std::lock_guard lock(shared.mutex);
    return forBackup ? shared.backupDefaults : shared.restoreDefaults;
}

SavedList contentDefaultList(const std::string& key) {
    ClassState& shared = state();
    std::lock_guard lock(shared.mutex);
    // A key that was never loaded and a key loaded without a saved list give the same answer: no
    // list.
    const auto found = shared.contentDefaults.find(key);
    return found == shared.contentDefaults.end() ? std::nullopt : found->second;
}

// Every content-default key of the types, in both modes.
std::vector<std::string> contentDefaultKeys() {
    std::vector<std::string> keys;
    for (ArchivableFolderType type = 0; type <= kLastFolderType; ++type) {
        const auto stem = ArchivableFolder::defaultKeyOfType(type);
        // Type codes without a content key have no default list of their own and are skipped.
        if (!stem) continue;
        for (bool forBackup : {true, false}) {
            std::string key = defaultSelectionKey(*stem, forBackup);
            // Types may share a key stem, so a key already collected is dropped and each setting
            // is read once.
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
        }
    }
    return keys;
}

bool listHolds(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The names a folder lists, in text order (so that a listing reads the same on every file system).
std::optional<std::vector<std::string>> listFolder(const std::string& path, std::string& error) {
    fnd::FileResult<std::vector<std::string>> names = fnd::listFolder(path);
    // The error text is written only when the listing fails; on success the caller's string is
    // left as it was.
    if (!names) {
        error = names.error().text;
        return std::nullopt;
    }
    return std::move(names.value());
}

std::string joinedPath(const std::string& folder, std::string_view name) {
    std::string path = folder;
    // Adds a slash only when one is needed: "/a" and "/a/" joined with "b" both give "/a/b". An
    // empty folder gives "/b".
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

// MiB at the path; a place that cannot be measured counts as empty.
double measuredSize(const std::string& path) {
    const double size = measuredSizeAtPath(path);
    return size > 0 ? size : 0;
}

std::string extensionOf(std::string_view name) {
    // The result keeps its dot, and only the last one counts: "a.tar.gz" gives ".gz". A name whose
    // only dot comes first, such as ".shsh", has no extension.
    const size_t dot = name.find_last_of('.');
    return dot == std::string_view::npos || dot == 0 ? std::string() : std::string(name.substr(dot));
}

// Says "less" only for a strictly smaller name, as the sort algorithms require; names that differ
// in case alone count as equal and keep their order under a stable sort.
bool byNameCaseIgnored(const std::shared_ptr<SelectableItem>& a, const std::shared_ptr<SelectableItem>& b) {
    return fnd::compareText(a->name(), b->name(), fnd::CaseInsensitive) == std::weak_ordering::less;
}

double sumOfSizes(const ArchivableFolder::Items& items, bool selectedOnly) {
    double total = 0;
    for (const auto& item : items) {
        if (selectedOnly && !item->isSelected()) continue;
        // A size that is not above 0 adds nothing. Sizes 2, 3 and -1 with the 3 unselected give 5
        // for all items and 2 for the selected ones.
        total += item->size() > 0 ? item->size() : 0;
    }
    return total;
}

fnd::Value readRingtoneNames() {
    try {
        // A list that cannot be read gives a null value instead of an error, so the ringtones are
        // still offered under their file names.
        return readDevicePropertyList(kITunesRingtonesList);
    } catch (const std::exception&) {
        return fnd::Value();
    }
}

std::string rowName(const Row& row) {
    const std::string name = row.localizedName ? fnd::localizedString(row.name) : std::string(row.name);
    // Only a name with a placeholder goes through the formatter; the placeholder is filled with
    // the localized themes word.
    if (name.find("%@") == std::string::npos) return name;
    return fnd::format(name, fnd::localizedString(kThemesKey));
}

// A null path means the row's own path. The file flag is passed separately because the keyboard
// shortcuts row can turn out to be a file or a folder, depending on what the device has.
std::shared_ptr<ArchivableFolder> folderFromRow(const FolderCatalogueContext& context, const Row& row, const char* path,
                                               bool asFile) {
    return std::make_shared<ArchivableFolder>(context, rowName(row), row.packageName ? std::optional<std::string>(row.packageName)
                                                                            : std::nullopt,
                                              row.type, path ? path : row.path, asFile, row.showContent,
                                              row.showSubFolders);
}

} // namespace

// Construction and the stored form.

ArchivableFolder::ArchivableFolder(const FolderCatalogueContext& context, std::string name,
                                   std::optional<std::string> packageName, ArchivableFolderType type, std::string path,
                                   bool asFile, bool showContent, bool showSubFolders)
    : SelectableItem(std::move(name)) {
    // Reported before the measuring below, which may take long on a large folder. The name is read
    // back through this->name() because the parameter has already been moved into the base class.
    if (context.notifyProgress) context.notifyProgress(fnd::localizedFormat(kProcessingKey, this->name()));
    setSelected(true);
    fFile_ = asFile;
    fSelectableContent_ = showContent;
    fShowSubFolders_ = showSubFolders;
    folderType_ = type;
    // An empty package name counts as none; otherwise refreshStatus() would ask for a package
    // instead of looking at the path.
    if (packageName && packageName->empty()) packageName.reset();
    packageName_ = std::move(packageName);
    dataFolderPath_ = std::move(path);
    // Must come before the defaults: it creates the content items that the defaults select by
    // name, and it sets the selected flag from the size, which would overwrite a default applied
    // earlier.
    refreshStatus(context.packageQuery);
    processDefaultsForBackup(true);
    FND_LOG(fnd::format(kCreatedLog, this->name()));
}

// Contents are not taken over here, because duplicateForBackup() decides which of them the copy
// gets.
ArchivableFolder::ArchivableFolder(Copy, const ArchivableFolder& original) : SelectableItem(original.name()) {
    packageName_ = original.packageName();
    dataFolderPath_ = original.dataFolderPath();
    fExists_ = original.exists();
    fFile_ = original.isFile();
    fSelectableContent_ = original.canSelectContent();
    fShowSubFolders_ = original.canShowSubFolders();
    folderType_ = original.folderType();
    setSize(original.size());
}

// The file and sub-folder flags are not part of the stored form, so a decoded folder keeps their
// initial values.
ArchivableFolder::ArchivableFolder(fnd::KeyedDecoder& coder) : SelectableItem(coder) {
    packageName_ = coder.decodeStringForKey(kPackageNameKey);
    dataFolderPath_ = coder.decodeStringForKey(kDataFolderPathKey).value_or("");
    fExists_ = coder.decodeBoolForKey(kExistsKey);
    fSelectableContent_ = coder.decodeBoolForKey(kSelectableContentKey);
    folderType_ = coder.decodeInt32ForKey(kFolderTypeKey);

    const fnd::ArchiveObject stored = coder.decodeObjectForKey(kFolderContentsKey);
    if (stored.isArray() || stored.isSet()) {
        Contents contents;
        for (const fnd::ArchiveObject& element : stored.elements()) {
            // Items and plain names go to separate lists, matching the two forms that
            // encodeWithCoder() writes.
            if (auto item = element.as<SelectableItem>()) {
                contents.items.push_back(std::move(item));
            } else if (element.isString()) {
                contents.entries.push_back(element.value().asString());
            }
        }
        // The last element decides which form was stored. With items, the size is added up again,
        // since the archive holds only the selected ones and the stored size may cover more. An
        // empty list takes the other branch and keeps the stored size.
        if (!stored.elements().empty() && stored.elements().back().as<SelectableItem>()) {
            std::stable_sort(contents.items.begin(), contents.items.end(), byNameCaseIgnored);
            setSize(sumOfSizes(contents.items, false));
        } else {
            std::sort(contents.entries.begin(), contents.entries.end());
        }
        folderContents_ = std::move(contents);
    }

    // Applied here as well because processDefaultsForBackup() does not consult the folder-level
    // list for a folder with a content key or with selectable content.
    if (auto restoreDefaults = folderDefaultList(false)) {
        setSelected(listHolds(*restoreDefaults, fnd::format(kTypeCodeFormat, folderType())));
    }
    processDefaultsForBackup(false);
    setIcon();
}

ArchivableFolder::~ArchivableFolder() = default;

std::shared_ptr<ArchivableFolder> ArchivableFolder::decode(fnd::KeyedDecoder& coder) {
    return std::make_shared<ArchivableFolder>(coder);
}

void ArchivableFolder::encodeWithCoder(fnd::KeyedEncoder& coder) const {
    SelectableItem::encodeWithCoder(coder);
    // Taken once, so that the null check and the list written below see the same contents even if
    // another thread replaces them meanwhile.
    const std::optional<Contents> contents = folderContents();
    coder.encodeString(packageName(), kPackageNameKey);
    coder.encodeString(dataFolderPath(), kDataFolderPathKey);
    coder.encodeBool(exists(), kExistsKey);
    coder.encodeBool(canSelectContent(), kSelectableContentKey);
    coder.encodeInt32(folderType(), kFolderTypeKey);
    if (!contents) {
        // An empty object records that there were no contents at all, which is distinct from a
        // folder that was listed and found empty.
        coder.encodeObject(fnd::ArchiveObject(), kFolderContentsKey);
    } else if (canSelectContent()) {
        // Items left unselected are dropped from the archive: with 3 of 5 selected, the stored
        // list has 3 entries and the decoded folder knows nothing of the other 2.
        Items selected;
        std::copy_if(contents->items.begin(), contents->items.end(), std::back_inserter(selected),
                     [](const auto& item) { return item->isSelected(); });
        coder.encodeObjects(selected, kFolderContentsKey);
    } else {
        coder.encodeStrings(contents->entries, kFolderContentsKey);
    }
}

// The catalogue.

void ArchivableFolder::initialize(const DefaultListReader& read) { resetDefaultLists(read); }

void ArchivableFolder::resetDefaultLists(const DefaultListReader& read) {
    // All reading is done before the lock is taken, so a slow reader blocks nobody, and the three
    // results are then swapped in together.
    SavedList backup = read(kBackupDefaultsKey);
    SavedList restore = read(kRestoreDefaultsKey);
    std::map<std::string, SavedList, std::less<>> content;
    for (std::string& key : contentDefaultKeys()) {
        SavedList list = read(key);
        content.emplace(std::move(key), std::move(list));
    }
    ClassState& shared = state();
    std::lock_guard lock(shared.mutex);
    shared.backupDefaults = std::move(backup);
    shared.restoreDefaults = std::move(restore);
    shared.contentDefaults = std::move(content);
}

void ArchivableFolder::resetFolder(const FolderCatalogueContext& context) {
    // Cleared before the scan, so folders() returns null while a new catalogue is being built, and
    // stays null when the scan is turned off or an address book is given.
    clearCatalogue();
    if (!fAutoScanOtherOptionsEnabled || context.addressBook) return;

    // The action menu's own favourites file wins when it exists; otherwise the keyboard's
    // favourites file is used.
    const char* actionMenuPath = isFileAtPath(kActionMenuFavorites) ? kActionMenuFavorites : kKeyboardFavorites;
    const char* keyboardPath = kKeyboardUbiquityFolder;
    // The first of these that exists is taken; with neither, the ubiquity folder set above
    // remains.
    for (const char* candidate : {kKeyboardWordPairs, kKeyboardDictionary}) {
        if (entryExistsAtPath(candidate)) {
            keyboardPath = candidate;
            break;
        }
    }

    // Built without holding the class mutex: every folder's constructor reads the default lists
    // under that same mutex and would deadlock.
    auto catalogue = std::make_shared<Catalogue>();
    for (const Row& row : fixedRows()) {
        if (row.type == kTypeActionMenu) {
            catalogue->push_back(folderFromRow(context, row, actionMenuPath, row.asFile));
        } else if (row.type == kTypeKeyboardShortcuts) {
            // The ubiquity folder is the one choice that is a folder; the two candidates are
            // single files. The string_view makes this a comparison of text, not of pointers.
            catalogue->push_back(
                folderFromRow(context, row, keyboardPath, keyboardPath != std::string_view(kKeyboardUbiquityFolder)));
        } else {
            catalogue->push_back(folderFromRow(context, row, nullptr, row.asFile));
        }
    }
    // Voicemail is offered by platform prefix: "iPhone5,2" gets the row, "iPad2,1" does not.
    if (context.devicePlatform.starts_with(kIPhonePrefix)) {
        catalogue->push_back(folderFromRow(context, voicemailRow(), nullptr, voicemailRow().asFile));
    }
    if (isFolderAtPath(kVoiceMemosApplication)) {
        catalogue->push_back(folderFromRow(context, voiceMemosRow(), nullptr, voiceMemosRow().asFile));
    }
    // Sorted by the shown name, which may be localized, so the order can change with the language.
    // Callers should find a folder by type, not by position.
    std::stable_sort(catalogue->begin(), catalogue->end(), [](const auto& a, const auto& b) {
        return fnd::compareText(a->name(), b->name(), fnd::CaseInsensitive) == std::weak_ordering::less;
    });

    ClassState& shared = state();
    std::lock_guard lock(shared.mutex);
    shared.catalogue = std::move(catalogue);
}

// The caller's pointer keeps this catalogue alive when another replaces it. The list is constant,
// but the folders in it are shared and can still change.
std::shared_ptr<const ArchivableFolder::Catalogue> ArchivableFolder::folders() {
    ClassState& shared = state();
    std::lock_guard lock(shared.mutex);
    return shared.catalogue;
}

void ArchivableFolder::clearCatalogue() {
    ClassState& shared = state();
    std::lock_guard lock(shared.mutex);
    shared.catalogue.reset();
}

bool ArchivableFolder::hasAnythingSelected() {
    const auto catalogue = folders();
    if (!catalogue) return false;
    return std::any_of(catalogue->begin(), catalogue->end(), [](const auto& folder) {
        // A folder that does not exist reports itself unselected, so its items are looked at
        // separately below and one selected item is enough.
        if (folder->isSelected()) return true;
        if (!folder->canSelectContent()) return false;
        const Items items = folder->contentItems();
        return std::any_of(items.begin(), items.end(), [](const auto& item) { return item->isSelected(); });
    });
}

std::shared_ptr<ArchivableFolder> ArchivableFolder::folderOfType(ArchivableFolderType type) {
    // Null means either that there is no catalogue yet or that no folder has the type, so callers
    // must check the result.
    const auto catalogue = folders();
    if (!catalogue) return nullptr;
    auto found = std::find_if(catalogue->begin(), catalogue->end(),
                              [type](const auto& folder) { return folder->folderType() == type; });
    return found == catalogue->end() ? nullptr : *found;
}

// Measuring.

void ArchivableFolder::refreshStatus(const PackageQueryShell& packageQuery) {
    const std::string path = dataFolderPath();
    const ArchivableFolderType type = folderType();
    const bool asFile = isFile();

    bool present;
    // With a package name, presence depends on the package query and not on the path, so a folder
    // can be present while nothing lies at its path. It then has no contents and a size of 0.
    if (const auto package = packageName()) {
        present = CydiaFile::getNameWithPackageName(package, packageQuery).has_value();
    } else {
        present = asFile ? isFileAtPath(path) : isFolderAtPath(path);
    }
    fExists_ = present;
    setSelected(present);

    double size = 0;
    std::optional<Contents> contents;
    std::optional<std::vector<std::string>> entries;
    if (present) {
        if (asFile) {
            // A single file is its own only entry, stored as a full path, whereas a folder's
            // entries are bare names.
            entries = std::vector<std::string>{path};
            if (type == kTypeSBSettings) entries->push_back(kSBSettingsNote);
        } else if (isFolderAtPath(path)) {
            std::string error;
            entries = listFolder(path, error);
            // A failed listing leaves the contents unset and the size at 0, so the folder ends up
            // unselected.
            if (!entries) {
                FND_LOG(fnd::format(kListingErrorLog, path, error));
                setSelected(false);
            }
        }
    }
    if (entries) {
        // Whole names are compared: "tmp" is removed and "tmp2" stays.
        std::erase_if(*entries, [](const std::string& name) {
            return std::find(std::begin(kIgnoredEntries), std::end(kIgnoredEntries), name) != std::end(kIgnoredEntries);
        });
        // Set even when no entry is left, so that an empty folder differs from one that could not
        // be listed.
        contents.emplace();
        if (canSelectContent()) {
            Items items;
            const fnd::Value ringtoneNames = type == kTypeRingtonesITunes ? readRingtoneNames() : fnd::Value();
            for (const std::string& entry : *entries) {
                if ((type == kTypeRingtonesCydia || type == kTypeRingtonesITunes) && isSystemRingtone(entry)) continue;
                const std::string entryPath = joinedPath(path, entry);
                // Opens exactly one level: file "a.png" in entry "Set" becomes item "Set/a.png".
                // Keeping the folder in the name separates equal file names from different
                // folders. An inner folder that cannot be listed is logged and skipped.
                if (canShowSubFolders()) {
                    if (!isFolderAtPath(entryPath)) {
                        createSelectableItemFrom(entry, entryPath, items);
                        continue;
                    }
                    std::string error;
                    const auto inner = listFolder(entryPath, error);
                    if (!inner) {
                        FND_LOG(fnd::format(kListingErrorLog, entryPath, error));
                        continue;
                    }
                    for (const std::string& name : *inner) {
                        createSelectableItemFrom(entry + "/" + name, joinedPath(entryPath, name), items);
                    }
                    // Items from sub-folders bypass the name and extension filters below.
                    continue;
                }
                if (type == kTypeRingtonesITunes && entry.starts_with(kSyncPrefix)) continue;
                if ((type == kTypeProTube || type == kTypeProTubeHD) &&
                    std::find(std::begin(kProTubeExtensions), std::end(kProTubeExtensions), extensionOf(entry)) ==
                        std::end(kProTubeExtensions)) {
                    continue;
                }
                createSelectableItemFrom(entry, entryPath, items);
                if (type == kTypeRingtonesITunes) {
                    // A file the list does not name keeps its file name.
                    const fnd::Value& shown = ringtoneNames[kRingtonesKey][entry][kRingtoneNameKey];
                    // Relies on createSelectableItemFrom() having just appended exactly one item,
                    // so the last one belongs to this entry.
                    if (shown.isString() && !shown.asString().empty()) items.back()->setName(shown.asString());
                }
            }
            size = sumOfSizes(items, false);
            std::stable_sort(items.begin(), items.end(), byNameCaseIgnored);
            contents->items = std::move(items);
        } else {
            // Measured at the path itself, not added up from the entries, because plain entries
            // carry no size of their own.
            size = measuredSize(path);
            if (type == kTypeSBSettings) {
                // This type consists of two places, so it exists when either is there, and its
                // size is the sum of both.
                fExists_ = entryExistsAtPath(path) || entryExistsAtPath(kSBSettingsNote);
                size += measuredSize(kSBSettingsNote);
            }
            contents->entries = std::move(*entries);
        }
    }

    // Contents go in before the lines below, because isSelected() asks the items when content can
    // be selected.
    setFolderContents(std::move(contents));
    setSize(size);
    // An existing but empty place is not selected, so there is no backup of nothing.
    setSelected(size > 0);
    fAccountable_ = exists() && isSelected();
    // These two replace the generic items with items of their own kind. They run after the size is
    // set, which therefore still comes from the listing above.
    if (type == kTypeWebClips) buildWebclipsData();
    if (type == kTypeSHSHBlobs) buildSHSHBlobs();
    setIcon();
}

void ArchivableFolder::createSelectableItemFrom(const std::string& name, const std::string& path, Items& list) {
    auto item = std::make_shared<SelectableItem>(name);
    item->setSelected(true);
    item->setSize(measuredSize(path));
    list.push_back(std::move(item));
}

void ArchivableFolder::buildSHSHBlobs() {
    // Dropped first, so a failed or empty listing leaves no contents instead of the generic items
    // built by refreshStatus().
    setFolderContents(std::nullopt);
    const std::string path = dataFolderPath();
    std::string error;
    const auto entries = listFolder(path, error);
    if (!entries) {
        FND_LOG(fnd::format(kSHSHListingErrorLog, path));
        setSelected(false);
        return;
    }
    if (entries->empty()) {
        FND_LOG(fnd::format(kNoSHSHBlobLog, path));
        return;
    }
    Contents contents;
    for (const std::string& entry : *entries) {
        const std::string entryPath = joinedPath(path, entry);
        // Needs a regular file with the extension in lower case; anything else in the folder is
        // passed over.
        if (!isFileAtPath(entryPath) || extensionOf(entry) != kSHSHExtension) continue;
        // A blob's name must hold at least one "-": "1-2.shsh" splits into two parts and is taken,
        // "1.shsh" stays whole and is skipped.
        if (fnd::split(entry, kBlobNameSeparator).size() < 2) continue;
        auto blob = std::make_shared<SHSHBlob>(entry);
        blob->setSelected(true);
        blob->setSize(measuredSize(entryPath));
        contents.items.push_back(std::move(blob));
    }
    setFolderContents(std::move(contents));
}

void ArchivableFolder::buildWebclipsData() {
    setFolderContents(std::nullopt);
    const std::string path = dataFolderPath();
    std::string error;
    const auto entries = listFolder(path, error);
    if (!entries) {
        FND_LOG(fnd::format(kWebClipsErrorLog, error));
        setSelected(false);
        return;
    }
    Contents contents;
    for (const std::string& entry : *entries) {
        const std::string entryPath = joinedPath(path, entry);
        fnd::Value info;
        try {
            info = readDevicePropertyList(joinedPath(entryPath, kWebClipInfoFile));
        } catch (const std::exception&) {
            // A clip whose Info.plist is missing or unreadable is still listed, with no details,
            // so it can be chosen like the others.
            info = fnd::Value();
        }
        auto clip = std::make_shared<WebClip>(entry, info.isDictionary() ? info : fnd::Value());
        clip->setSize(measuredSize(entryPath));
        contents.items.push_back(std::move(clip));
    }
    sortByCompare(contents.items);
    setFolderContents(std::move(contents));
}

// Defaults.

void ArchivableFolder::processDefaultsForBackup(bool forBackup) {
    if (const auto stem = defaultKey()) {
        const SavedList chosen = contentDefaultList(defaultSelectionKey(*stem, forBackup));
        // Without a saved list the items keep the selection they have. Either way the folder-level
        // list is not consulted for a folder with a content key.
        if (!chosen) return;
        // The vector is a copy, but its pointers lead to the folder's own items, so the selection
        // changes in place.
        for (const auto& item : contentItems()) item->setSelected(listHolds(*chosen, item->name()));
        return;
    }
    // Such a folder is selected through its items, so its own flag would have no effect.
    if (!isFile() && canSelectContent()) return;
    if (const auto list = folderDefaultList(forBackup)) {
        setSelected(listHolds(*list, fnd::format(kTypeCodeFormat, folderType())));
    } else {
        // With no saved list, a folder is chosen for a backup and left out of a restore.
        setSelected(forBackup);
    }
}

void ArchivableFolder::saveContentSelectedAsDefault(
    const std::function<void(const fnd::Value&, const std::string&)>& store) const {
    const auto stem = defaultKey();
    if (!stem || !canSelectContent()) return;
    const Items items = contentItems();
    std::vector<std::string> chosen;
    // Stays true for a folder without items, which is therefore saved like one with everything
    // selected.
    bool everySelected = true;
    for (const auto& item : items) {
        if (!item->isSelected()) {
            everySelected = false;
            continue;
        }
        if (!item->name().empty()) chosen.push_back(item->name());
    }
    const std::string key = defaultSelectionKey(*stem, fBackupMode);
    fnd::Value stored;
    // When everything is selected a null value is stored instead of the names, so an item that
    // appears later is not left out by an old list.
    if (!everySelected) {
        stored = fnd::Value::array();
        for (const std::string& name : chosen) stored.append(name);
    }
    // Called before the mutex is taken, so the callback may itself use functions that need it.
    if (store) store(stored, key);
    ClassState& shared = state();
    std::lock_guard lock(shared.mutex);
    // The copy in memory follows the stored one, so folders built later in this process see the
    // new choice without another reset.
    shared.contentDefaults[key] = everySelected ? SavedList() : SavedList(std::move(chosen));
}

std::optional<std::string> ArchivableFolder::defaultKeyOfType(ArchivableFolderType type) {
    const TypeInfo* info = typeInfo(type);
    if (!info || !info->contentKey) return std::nullopt;
    return info->contentKey;
}

std::optional<std::string> ArchivableFolder::archiveNameOfType(ArchivableFolderType type) {
    const TypeInfo* info = typeInfo(type);
    if (!info) return std::nullopt;
    return info->archiveName;
}

std::optional<std::string> ArchivableFolder::iconNameOfType(ArchivableFolderType type) {
    const TypeInfo* info = typeInfo(type);
    if (!info || !info->iconName) return std::nullopt;
    return info->iconName;
}

void ArchivableFolder::setIcon() {
    // A type without an icon keeps the image it has.
    if (const auto icon = iconNameOfType(folderType())) setImage(gui::Image::named(*icon));
}

// Selection and sizes.

bool ArchivableFolder::isSelected() const {
    // Existence comes first: a missing folder is never selected, whatever its flag or items say.
    // With selectable content the folder's own flag is ignored and one selected item suffices.
    if (!exists()) return false;
    if (!canSelectContent()) return SelectableItem::isSelected();
    const Items items = contentItems();
    return std::any_of(items.begin(), items.end(), [](const auto& item) { return item->isSelected(); });
}

double ArchivableFolder::totalSize() const {
    // Added up from the current items, so it can differ from the size() recorded when the folder
    // was measured.
    return canSelectContent() ? sumOfSizes(contentItems(), false) : size();
}

double ArchivableFolder::selectedItemsSize() const {
    // A folder without selectable content gives its full size even when it is not selected;
    // callers adding up a selection must check isSelected() first.
    return canSelectContent() ? sumOfSizes(contentItems(), true) : size();
}

std::shared_ptr<ArchivableFolder> ArchivableFolder::duplicateForBackup() const {
    auto copy = std::shared_ptr<ArchivableFolder>(new ArchivableFolder(Copy{}, *this));
    Contents contents;
    if (const auto own = folderContents()) {
        if (canSelectContent()) {
            // The copy shares the item objects. Its list is fixed now, but a later change to an
            // item shows in both folders.
            std::copy_if(own->items.begin(), own->items.end(), std::back_inserter(contents.items),
                         [](const auto& item) { return item->isSelected(); });
        } else {
            contents.entries = own->entries;
        }
    }
    // Set even when the original had no contents, so the copy always has a list, possibly an empty
    // one.
    copy->setFolderContents(std::move(contents));
    return copy;
}

std::optional<ArchivableFolder::UsageEvent> ArchivableFolder::trackIt() const {
    if (!isSelected()) return std::nullopt;
    UsageEvent event;
    event.action = fBackupMode ? kBackupAction : kRestoreAction;
    // Spaces become underscores and letters become capitals: "Web Clips" gives "WEB_CLIPS".
    event.label = fnd::uppercased(fnd::joined(fnd::split(archiveName().value_or(""), " "), "_"));
    if (canSelectContent()) {
        const Items items = contentItems();
        event.value = std::count_if(items.begin(), items.end(), [](const auto& item) { return item->isSelected(); });
        // The selection may change between the check at the top and this count, so a count of 0 is
        // still possible and reports nothing.
        if (event.value == 0) return std::nullopt;
    } else {
        // Sizes are kept in MiB and reported as whole bytes, with the fraction cut off: 1.5 MiB
        // becomes 1572864.
        event.value = static_cast<int64_t>(size() * kBytesPerMiB);
    }
    return event;
}

std::string ArchivableFolder::description() const {
    // Stays null when there are no contents, which sets that case apart from an empty list in the
    // log.
    fnd::Value contents;
    if (const auto own = folderContents()) {
        contents = fnd::Value::array();
        for (const auto& item : own->items) contents.append(item->description());
        for (const auto& entry : own->entries) contents.append(entry);
    }
    const auto package = packageName();
    return fnd::format(kDescriptionFormat, SelectableItem::description(), folderType(),
                       package ? fnd::Value(*package) : fnd::Value(), static_cast<int>(exists()),
                       static_cast<int>(isFile()), static_cast<int>(isSelected()), static_cast<int>(canSelectContent()),
                       dataFolderPath(), contents);
}

// Fields.

std::optional<std::string> ArchivableFolder::packageName() const {
    // Each getter locks for its own copy only, so two calls in a row are not one consistent
    // snapshot.
    std::lock_guard lock(lock_);
    return packageName_;
}

void ArchivableFolder::setPackageName(std::optional<std::string> packageName) {
    std::lock_guard lock(lock_);
    packageName_ = std::move(packageName);
}

std::string ArchivableFolder::dataFolderPath() const {
    std::lock_guard lock(lock_);
    return dataFolderPath_;
}

void ArchivableFolder::setDataFolderPath(std::string path) {
    // Neither this nor the package name setter measures again; presence, size and contents stay as
    // they were until refreshStatus() runs.
    std::lock_guard lock(lock_);
    dataFolderPath_ = std::move(path);
}

gui::Image ArchivableFolder::image() const {
    std::lock_guard lock(lock_);
    return image_;
}

void ArchivableFolder::setImage(gui::Image image) {
    std::lock_guard lock(lock_);
    image_ = std::move(image);
}

std::optional<ArchivableFolder::Contents> ArchivableFolder::folderContents() const {
    std::lock_guard lock(lock_);
    // Copies the lists, but the items in them are shared with the folder.
    return folderContents_;
}

void ArchivableFolder::setFolderContents(std::optional<Contents> contents) {
    std::lock_guard lock(lock_);
    // Contents are replaced as a whole, so a reader gets either the old list or the new one, not a
    // half-built one.
    folderContents_ = std::move(contents);
}

ArchivableFolder::Items ArchivableFolder::contentItems() const {
    std::lock_guard lock(lock_);
    // No contents and no items look the same here; use folderContents() where the difference
    // matters.
    return folderContents_ ? folderContents_->items : Items{};
}

} // namespace tessaly
