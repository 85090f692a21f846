/*
 * Models one application of a backup or restore: where its data lies, how large its Documents and
 * Library folders are, and whether it and each folder are chosen. The data container is found by
 * searching a list that the whole process shares; the sizes are measured from the paths this
 * yields, and the total follows from them. The same shared state holds the saved default choices,
 * which must be handed in by initializeDefaults before the selectIf methods can apply them. One
 * mutex guards that state, and each object has another for its texts and install date. An
 * application can also be written to a keyed archive and read back, with its installed state
 * starting as false.
 */
#include "model/Application.h"

#include "model/DefaultSelections.h"
#include "model/FileMeasure.h"

#include "core/Mirrors.h"
#include "core/SizeText.h"
#include "core/Supervisor.h"  // urlEncoded
#include "fnd/text/TextPieces.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/DateFormatter.h"
#include "fnd/text/Format.h"
#include "fnd/text/NumberFormatter.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/Clock.h"
#include "fnd/values/PropertyList.h"

#include <array>
#include <cmath>


namespace tessaly {

namespace {

// These keys name the fields in the archived form. The decoding constructor and encodeWithCoder
// must use the same ones, and a changed key would no longer find the field in archives already
// written.
constexpr char kDisplayNameKey[] = "displayName";
constexpr char kIconPathKey[] = "iconPath";
constexpr char kHomePathKey[] = "homePath";
constexpr char kDocumentPathKey[] = "documentPath";
constexpr char kLibraryPathKey[] = "libraryPath";
constexpr char kBundleIdentifierKey[] = "bundleIdentifier";
constexpr char kDocumentsDirSizeKey[] = "documentsDirSize";
constexpr char kLibraryDirSizeKey[] = "libraryDirSize";
constexpr char kDocumentsDirSizeUnitKey[] = "documentsDirSizeUnit";
constexpr char kLibraryDirSizeUnitKey[] = "libraryDirSizeUnit";
constexpr char kInstallDateKey[] = "installDate";

constexpr char kArchiveExtension[] = "tbz";
constexpr char kBundleExtension[] = "app";
constexpr char kDocumentsFolder[] = "Documents";
constexpr char kLibraryFolder[] = "Library";
constexpr char kPreferencesFolder[] = "Library/Preferences";
constexpr char kPlistExtension[] = "plist";
// The container manager's record of whose container a folder is.
constexpr char kContainerMetadataFile[] = ".com.apple.mobile_container_manager.metadata.plist";
constexpr char kContainerIdentifierKey[] = "MCMMetadataIdentifier";

// The position of a text is the unit's number, and recomputeTotalBytes uses the same number as the
// power of 1024: "Mb" at index 2 stands for 1024 * 1024 bytes. Order and numbers have to change
// together.
constexpr std::array<const char*, 5> kUnitTexts = {"b", "Kb", "Mb", "Gb", "Tb"};
constexpr char kBackupDefaultsEntry[] = "BACKUP";
constexpr char kRestoreDefaultsEntry[] = "RESTORE";
constexpr char kIncludedFlag[] = "1";
// Identifier, Documents flag, Library flag. "com.example.app,1,0" keeps the application with its
// Documents but without its Library; setDefaultsFrom reads the entry back by splitting at the
// commas.
constexpr char kDefaultEntryFormat[] = "%@,%d,%d";

constexpr char kListingErrorFormat[] = "Could NOT get the content of <%@>. Error: %@";
constexpr char kNoDataFoldersFormat[] = "Can't find <Documents> or <Library> directories for <%@>";
constexpr char kReplacedFormat[] = "=> %@";
constexpr char kMiBSizeFormat[] = "%@Mb";
constexpr char kKiBSizeFormat[] = "%@Kb";
constexpr char kByteSizeFormat[] = "%@b";
constexpr char kDetailKey[] = "APP_SIZE_DETAIL";
constexpr char kNotInstalledFormat[] = " | %@";
constexpr char kNotInstalledKey[] = "APP_NOT_INSTALLED";
constexpr char kNotScannedKey[] = "APP_NOT_SCANNED";
constexpr char kDescriptionFormat[] =
    "%@[%@]{%d} | %@ | H:%@ | I:%@ | D{%d}:%@[%.3f%@] | L{%d}:%@[%.3f%@] | %@ | I:%d (%@)]";
constexpr char kNone[] = "(null)";
constexpr char kDateDescriptionFormat[] = "yyyy-MM-dd HH:mm:ss Z";

struct DataContainer {
    std::string path;
    // Whose container it is, as the container manager recorded it (iOS 8 and later).
    std::optional<std::string> owner;
};

using Defaults = std::map<std::string, std::vector<std::string>>;

// What the class keeps for the whole process: the data containers and the saved defaults.
struct ClassState {
    // Guards the fields below; loadedState hands it out locked together with the state.
    std::mutex mutex;
    // Kept apart from the list itself, so that an empty listing counts as done and is not repeated
    // at each use.
    bool loaded = false;
    std::vector<DataContainer> containers;
    // None means that nothing was saved, which differs from an empty map: for a backup the first
    // selects an application, the second deselects it.
    std::optional<Defaults> backupDefaults;
    std::optional<Defaults> restoreDefaults;
};

// Answers none for a container without a record, for a record that cannot be read and for one
// whose identifier is not a string, so one bad container does not stop the listing of the others.
std::optional<std::string> containerOwner(const std::string& container) {
    const std::string metadata = container + "/" + kContainerMetadataFile;
    if (!entryExistsAtPath(metadata)) return std::nullopt;
    try {
        const fnd::Value record = readDevicePropertyList(metadata);
        if (record[kContainerIdentifierKey].isString()) return record[kContainerIdentifierKey].asString();
    } catch (const std::exception&) {
        // A damaged record says nothing about the owner; the other tests still apply.
    }
    return std::nullopt;
}

// Appends the sub-folders of `root` in listing order; false (logged) when it cannot be listed.
bool appendContainers(const std::string& root, std::vector<DataContainer>& containers) {
    const fnd::FileResult<std::vector<std::string>> names = fnd::listFolder(root);
    if (!names) {
        FND_LOG(fnd::format(kListingErrorFormat, root, names.error().text));
        return false;
    }
    for (const std::string& name : names.value()) {
        const std::string path = fnd::joinPath(root, name);
        // The owner is read once, while listing, so the later search for an application's
        // container compares strings instead of parsing a property list for each pair.
        containers.push_back({path, containerOwner(path)});
    }
    return true;
}

// The order of the roots matters because findDocsAndLibsDirs takes the first container that
// matches: one in the data containers folder comes before one in the legacy folder. A root that
// cannot be listed adds nothing, and the other still counts.
std::vector<DataContainer> listContainers() {
    std::vector<DataContainer> containers;
    appendContainers(Application::kDataContainersFolder, containers);
    // Earlier systems keep one folder per application; it is gone on systems that never had it.
    if (isFolderAtPath(Application::kLegacyApplicationsFolder)) {
        appendContainers(Application::kLegacyApplicationsFolder, containers);
    }
    return containers;
}

std::optional<Defaults> readDefaults(const DefaultListReader& read, bool forBackup) {
    auto entries = read(defaultSelectionKey(kDefaultAppsStem, forBackup));
    if (!entries) return std::nullopt;
    return Application::setDefaultsFrom(*entries);
}

// The first call makes the state; C++ runs the initializer of a local static once, even when
// several threads arrive together.
ClassState& classState() {
    // Never destroyed: a worker still at work when the process ends may reach it then.
    static ClassState* const state = new ClassState;
    return *state;
}

// The state, with the container list made on first use (the defaults are handed in by initializeDefaults).
ClassState& loadedState(std::unique_lock<std::mutex>& lock) {
    ClassState& state = classState();
    // The lock is given to the caller, and the returned reference may be used only while the
    // caller keeps it. A caller must not hold the mutex already, since a std::mutex cannot be
    // locked twice by one thread.
    lock = std::unique_lock(state.mutex);
    if (!state.loaded) {
        // The listing runs under the lock, so threads that come meanwhile wait for its result
        // rather than list the folders again.
        state.containers = listContainers();
        state.loaded = true;
    }
    return state;
}

// Both constructors derive the archive name through this function. It is not written by
// encodeWithCoder, so a change here also changes the name under which an application decoded from
// an older session looks for its archive.
std::string archiveNameFor(const std::string& name) {
    return urlEncoded(name) + "." + kArchiveExtension;
}

std::string joinedPath(const std::string& folder, const std::string& component) {
    return fnd::joinPath(folder, component);
}

// A folder size in MiB in the unit it is shown in: MiB from 1 MiB (and for nothing at all), else KiB from 1 KiB,
// else bytes. What cannot be measured, or is not there, is 0.
std::pair<double, int32_t> shownSize(double mebibytes) {
    double size = mebibytes;
    int32_t unit = Application::kMiB;
    // 0.5 MiB becomes 512 KiB. 0.0005 MiB becomes 0.512 KiB, still below 1, and so 524.288 bytes.
    // A negative size passes through both steps and is returned as 0 bytes, while an exact 0 skips
    // them and stays in MiB.
    if (size != 0 && size < 1) {
        size *= 1024;
        unit = Application::kKiB;
        if (size < 1) {
            size *= 1024;
            unit = Application::kBytes;
        }
    }
    return {size <= 0 ? 0 : size, unit};
}

const fnd::NumberFormatter& decimalStyle() {
    static const fnd::NumberFormatter formatter = fnd::NumberFormatter::decimal();
    return formatter;
}

std::string shown(const std::optional<std::string>& text) {
    return text.value_or(kNone);
}

} // namespace

Application::Application(std::string name) : SelectableItem(std::move(name)) {
    // The parameter was moved from and hides the method of the same name, so the name has to be
    // read back through this->.
    archiveName_ = archiveNameFor(this->name());
}

Application::Application(fnd::KeyedDecoder& coder) : SelectableItem(coder) {
    displayName_ = coder.decodeStringForKey(kDisplayNameKey);
    iconPath_ = coder.decodeStringForKey(kIconPathKey);
    homePath_ = coder.decodeStringForKey(kHomePathKey);
    documentPath_ = coder.decodeStringForKey(kDocumentPathKey);
    libraryPath_ = coder.decodeStringForKey(kLibraryPathKey);
    bundleIdentifier_ = coder.decodeStringForKey(kBundleIdentifierKey);
    documentsDirSize_ = coder.decodeDoubleForKey(kDocumentsDirSizeKey);
    libraryDirSize_ = coder.decodeDoubleForKey(kLibraryDirSizeKey);
    documentsDirSizeUnit_ = coder.decodeInt32ForKey(kDocumentsDirSizeUnitKey);
    libraryDirSizeUnit_ = coder.decodeInt32ForKey(kLibraryDirSizeUnitKey);
    // The date is decoded as an object since it may be absent; whatever is not a date leaves the
    // install date none.
    const fnd::ArchiveObject date = coder.decodeObjectForKey(kInstallDateKey);
    if (date.isValue() && date.value().isDate()) installDate_ = fnd::Date(date.value().asDate());
    archiveName_ = archiveNameFor(name());
    // The folder flags are not archived under keys of their own here: a folder counts as chosen
    // when the archive gives it a size above 0.
    fDocumentsDir_ = documentsDirSize() > 0;
    fLibraryDir_ = libraryDirSize() > 0;
    // Whether the application is installed depends on the present device, so it stays false until
    // setDocsAndLibsDirSizes or replacePathUsingApplication has looked.
    fInstalled_ = false;
    // Comes after the sizes and units are decoded, because the total is computed from all four.
    recomputeTotalBytes();
}

std::shared_ptr<Application> Application::decode(fnd::KeyedDecoder& coder) {
    return std::make_shared<Application>(coder);
}

void Application::encodeWithCoder(fnd::KeyedEncoder& coder) const {
    SelectableItem::encodeWithCoder(coder);
    // One lock over all the texts writes them as they stood at one moment. They are read as fields
    // because their getters take this same lock.
    std::lock_guard lock(textMutex_);
    coder.encodeString(displayName_, kDisplayNameKey);
    coder.encodeString(iconPath_, kIconPathKey);
    coder.encodeString(homePath_, kHomePathKey);
    coder.encodeString(documentPath_, kDocumentPathKey);
    coder.encodeString(libraryPath_, kLibraryPathKey);
    coder.encodeString(bundleIdentifier_, kBundleIdentifierKey);
    coder.encodeDouble(documentsDirSize(), kDocumentsDirSizeKey);
    coder.encodeDouble(libraryDirSize(), kLibraryDirSizeKey);
    coder.encodeInt32(documentsDirSizeUnit(), kDocumentsDirSizeUnitKey);
    coder.encodeInt32(libraryDirSizeUnit(), kLibraryDirSizeUnitKey);
    if (installDate_) {
        coder.encodeDate(installDate_->timeIntervalSinceReferenceDate(), kInstallDateKey);
    } else {
        // An empty object keeps the key present when there is no date, and decoding then finds no
        // date in it.
        coder.encodeObject(fnd::ArchiveObject(), kInstallDateKey);
    }
}

void Application::reloadContainerList() {
    ClassState& state = classState();
    // The folders are listed before the lock is taken, so other threads can go on using the old
    // list until the new one is swapped in.
    std::vector<DataContainer> containers = listContainers();
    std::lock_guard lock(state.mutex);
    state.containers = std::move(containers);
    state.loaded = true;
}

void Application::findDocsAndLibsDirs() {
    const std::string bundleFolder = name() + "." + kBundleExtension;
    const std::optional<std::string> identifier = bundleIdentifier();
    std::optional<std::string> found;
    {
        std::unique_lock<std::mutex> lock;
        const ClassState& state = loadedState(lock);
        // One matching test is enough, and the first matching container ends the search. For
        // "Name" with the identifier com.example.app, the tests look for Name.app, for
        // Library/Preferences/com.example.app.plist, and for a recorded owner equal to the
        // identifier.
        for (const DataContainer& container : state.containers) {
            const bool holdsBundle = entryExistsAtPath(joinedPath(container.path, bundleFolder));
            const bool holdsPreferences =
                identifier && isFileAtPath(joinedPath(container.path, kPreferencesFolder) + "/" + *identifier + "." +
                                           kPlistExtension);
            // The identifier is tested first because two empty optionals compare equal: without
            // that test, an application with no identifier would match the first container with no
            // recorded owner.
            const bool recordedOwner = identifier && container.owner == identifier;
            if (holdsBundle || holdsPreferences || recordedOwner) {
                found = container.path;
                break;
            }
        }
    }
    // Without a match the paths keep what they held before, for example those decoded from a
    // session.
    if (!found) {
        FND_LOG(fnd::format(kNoDataFoldersFormat, name()));
        return;
    }
    // The two paths are set without a test that the folders exist; a missing one is measured as 0
    // later.
    setDocumentPath(joinedPath(*found, kDocumentsFolder));
    setLibraryPath(joinedPath(*found, kLibraryFolder));
}

void Application::setDocsAndLibsDirSizes() {
    // Has to run before the paths are read, since it may replace them.
    findDocsAndLibsDirs();
    const auto documents = documentPath();
    const auto library = libraryPath();
    if (documents) {
        const auto [size, unit] = shownSize(measuredSizeAtPath(*documents));
        setDocumentsDirSize(size, unit);
    } else {
        // An unknown path gives 0 rather than a negative size, because totalSize takes a negative
        // one as not measured yet and would measure again at each call.
        setDocumentsDirSize(0, documentsDirSizeUnit());
    }
    if (library) {
        const auto [size, unit] = shownSize(measuredSizeAtPath(*library));
        setLibraryDirSize(size, unit);
    } else {
        setLibraryDirSize(0, libraryDirSizeUnit());
    }

    std::optional<fnd::Date> date;
    // The first path with a creation date supplies the install date, the home folder before the
    // data folders. One such path is enough for the application to count as installed; with none
    // the date is the current time.
    for (const auto& path : {homePath(), documents, library}) {
        if (path && (date = creationDateAtPath(*path))) break;
    }
    setInstalled(date.has_value());
    setInstallDate(date ? date : std::optional(fnd::Date(fnd::Clock::shared().wallTime())));
}

// Size and unit are passed together because neither has a meaning alone: the total multiplies the
// size by 1024 to the power of the unit.
void Application::setDocumentsDirSize(double size, int32_t unit) {
    documentsDirSize_ = size;
    documentsDirSizeUnit_ = unit;
    recomputeTotalBytes();
}

void Application::setLibraryDirSize(double size, int32_t unit) {
    libraryDirSize_ = size;
    libraryDirSizeUnit_ = unit;
    recomputeTotalBytes();
}

void Application::recomputeTotalBytes() {
    // Units may differ between the folders, so both are brought to bytes first. 1.5 with unit 2 is
    // 1572864 and 512 with unit 1 is 524288, together 2097152 bytes, which totalSize returns as 2
    // MiB.
    totalBytes_ = documentsDirSize() * std::pow(1024.0, documentsDirSizeUnit()) +
                  libraryDirSize() * std::pow(1024.0, libraryDirSizeUnit());
}

double Application::totalSize() {
    // A negative size marks a folder not measured yet. Measuring leaves both at 0 or more, so
    // later calls answer from the stored total without touching the disk.
    if (documentsDirSize() < 0 || libraryDirSize() < 0) setDocsAndLibsDirSizes();
    return totalBytes() / kBytesPerMiB;
}

std::string Application::shownName() {
    return displayName().value_or(name());
}

// Chooses both folders along with the application; applyFolderChoice can narrow this afterwards,
// so it has to be called after select and not before.
void Application::select() {
    setSelected(true);
    setFDocumentsDir(true);
    setFLibraryDir(true);
}

void Application::deselect() {
    setSelected(false);
    setFDocumentsDir(false);
    setFLibraryDir(false);
}

void Application::replacePathUsingApplication(const Application& installed) {
    FND_LOG(description());
    FND_LOG(installed.description());
    const auto home = installed.homePath();
    setHomePath(home);
    setIconPath(installed.iconPath());
    setDocumentPath(installed.documentPath());
    // Installed means that the home folder taken over is there now, whatever the other application
    // says of itself; no home path means not installed. The measured sizes stay as they are.
    setInstalled(home && isFolderAtPath(*home));
    FND_LOG(fnd::format(kReplacedFormat, description()));
}

// Names that differ only in case are equivalent without being equal, hence the weak ordering. An
// application without a display name is sorted by its plain name.
std::weak_ordering Application::compareByDisplayName(const Application& other) const {
    return fnd::compareText(displayName().value_or(name()), other.displayName().value_or(other.name()),
                            fnd::CaseInsensitive);
}

std::string Application::sizeText(double mebibytes) const {
    // 0.25 MiB is below 1, but 0.25 * 1024 is 256, which gives "256Kb". Anything below 1 KiB, 0
    // included, is shown in bytes.
    if (mebibytes >= 1) return fnd::format(kMiBSizeFormat, decimalStyle().stringFromNumber(mebibytes));
    if (mebibytes * 1024 >= 1) return fnd::format(kKiBSizeFormat, decimalStyle().stringFromNumber(mebibytes * 1024));
    return fnd::format(kByteSizeFormat, decimalStyle().stringFromNumber(mebibytes * kBytesPerMiB));
}

std::string Application::detailString() {
    // The application's whole size, chosen or not: the row's tick says whether the backup takes it.
    const double mebibytes = totalSize();
    const auto bytesOf = [](double size, int32_t unit) {
        // Only a size above 0 is converted, since a negative one would wrap to a huge unsigned
        // number. 1.5 in MiB gives 1572864.
        return size > 0 ? static_cast<uint64_t>(std::llround(size * std::pow(1024.0, unit))) : uint64_t{0};
    };
    std::string detail = fnd::localizedFormat(kDetailKey, sizeTextFromMiB(mebibytes),
                                              sizeTextFromBytes(bytesOf(documentsDirSize(), documentsDirSizeUnit())),
                                              sizeTextFromBytes(bytesOf(libraryDirSize(), libraryDirSizeUnit())));
    if (!isInstalled()) {
        // With the automatic scan turned off, the text says that the application was not scanned,
        // not that it is missing.
        detail += fnd::format(kNotInstalledFormat,
                              fnd::localizedString(fAutoScanAppStoreAppsEnabled ? kNotInstalledKey : kNotScannedKey));
    }
    return detail;
}

std::string Application::description() const {
    // A log line never measures: the size is what is known now.
    const auto date = installDate();
    // Built once and fixed to UTC, so the dates in the log do not shift with the device's time
    // zone.
    static const fnd::DateFormatter dates = fnd::DateFormatter::withFormat(kDateDescriptionFormat, "UTC");
    return fnd::format(kDescriptionFormat, shown(displayName()), shown(bundleIdentifier()), isSelected(), name(),
                       shown(homePath()), shown(iconPath()), hasDocumentsDir(), shown(documentPath()),
                       documentsDirSize(), unitToString(documentsDirSizeUnit()), hasLibraryDir(),
                       shown(libraryPath()), libraryDirSize(), unitToString(libraryDirSizeUnit()),
                       sizeText(totalBytes() / kBytesPerMiB), isInstalled(),
                       date ? dates.stringFromDate(*date) : std::string(kNone));
}

std::string Application::unitToString(int32_t unit) {
    // The unit can come from an archive, so a number outside the table is shown as bytes instead
    // of being used as an index.
    if (unit < 0 || unit >= static_cast<int32_t>(kUnitTexts.size())) return kUnitTexts[kBytes];
    return kUnitTexts[static_cast<size_t>(unit)];
}

int32_t Application::stringToUnit(const std::optional<std::string>& text) {
    if (!text || text->empty()) return kBytes;
    // Only the first letter decides, and only in upper case: "Mb" and "M" give MiB, while "mb" and
    // "b" give bytes. The texts of unitToString are thus turned back into their units.
    switch (text->front()) {
    case 'G': return kGiB;
    case 'K': return kKiB;
    case 'M': return kMiB;
    case 'T': return kTiB;
    default: return kBytes;
    }
}

std::optional<std::string> Application::getAppId() const {
    const auto home = homePath();
    if (!home) return std::nullopt;
    const auto components = fnd::split(*home, "/");
    // Keeps the index below from wrapping, as the size is unsigned. For "/apps/ABC/Name.app" the
    // last component but one is "ABC", the folder that holds the bundle.
    if (components.size() < 2) return std::nullopt;
    return components[components.size() - 2];
}

void Application::initializeDefaults(const DefaultListReader& read) {
    // Both lists are read before the lock is taken, so the caller's reader does not run while the
    // mutex is held. They are then replaced together.
    auto backup = readDefaults(read, true);
    auto restore = readDefaults(read, false);
    std::unique_lock<std::mutex> lock;
    ClassState& state = loadedState(lock);
    state.backupDefaults = std::move(backup);
    state.restoreDefaults = std::move(restore);
}

// Despite its name it stores nothing: it parses the entries and returns the map.
// "com.example.app,1,0" gives the key com.example.app with "1" and "0"; an entry without exactly
// three parts keeps its first part as the key with no flags. When an identifier comes twice, the
// later entry stands.
std::map<std::string, std::vector<std::string>> Application::setDefaultsFrom(const std::vector<std::string>& entries) {
    Defaults defaults;
    for (const std::string& entry : entries) {
        auto parts = fnd::split(entry, ",");
        if (parts.size() == 3) {
            defaults[parts[0]] = {parts[1], parts[2]};
        } else {
            defaults[parts[0]] = {};
        }
    }
    return defaults;
}

namespace {

// The saved defaults of the mode, or none when nothing is saved.
std::optional<Defaults> savedDefaults(bool forBackup) {
    std::unique_lock<std::mutex> lock;
    ClassState& state = loadedState(lock);
    // Returns a copy made while the lock is held, so the callers can search it after the lock is
    // released.
    return forBackup ? state.backupDefaults : state.restoreDefaults;
}

// The saved choice of one application: absent from the list, or in it with its two folder flags (or none).
std::optional<std::vector<std::string>> savedChoice(const Defaults& defaults,
                                                    const std::optional<std::string>& identifier) {
    // Two kinds of nothing are told apart: none means that the application is not in the list, an
    // empty vector that it is listed without folder flags.
    if (!identifier) return std::nullopt;
    auto found = defaults.find(*identifier);
    if (found == defaults.end()) return std::nullopt;
    return found->second;
}

} // namespace

void Application::applyFolderChoice(const std::vector<std::string>& choice) {
    // An entry without its two flags changes nothing, so both folders stay chosen as the select
    // before it left them.
    if (choice.size() != 2) return;
    setFDocumentsDir(choice[0] == kIncludedFlag);
    setFLibraryDir(choice[1] == kIncludedFlag);
}

// Starts from selected, so an application stays selected when no defaults were saved. Once a list
// exists, an application that is not in it, or has no identifier, is deselected; a listed one
// takes its folder flags.
void Application::selectIfBackupDefault() {
    select();
    const auto defaults = savedDefaults(true);
    if (!defaults) return;
    const auto choice = savedChoice(*defaults, bundleIdentifier());
    if (!choice) {
        deselect();
        return;
    }
    applyFolderChoice(*choice);
}

// Starts from deselected, the reverse of the backup: without saved defaults nothing is chosen, and
// only a listed application is selected.
void Application::selectIfRestoreDefault() {
    deselect();
    const auto defaults = savedDefaults(false);
    if (!defaults) return;
    const auto choice = savedChoice(*defaults, bundleIdentifier());
    if (!choice) return;
    select();
    applyFolderChoice(*choice);
}

std::string Application::defaultSelectionEntry() const {
    // The flags print as 1 or 0, which is what applyFolderChoice compares with when the entry is
    // read back.
    return fnd::format(kDefaultEntryFormat, bundleIdentifier().value_or(""), hasDocumentsDir(), hasLibraryDir());
}

std::optional<std::vector<std::string>>
Application::defaultListOf(const std::vector<std::shared_ptr<Application>>& applications) {
    std::vector<std::string> entries;
    bool everyOneSelected = true;
    for (const auto& application : applications) {
        // A selected application without an identifier cannot be listed, and it also keeps the
        // answer from being none.
        const bool counted = application->isSelected() && application->bundleIdentifier();
        if (counted) entries.push_back(application->defaultSelectionEntry());
        everyOneSelected = everyOneSelected && counted;
    }
    // No list is returned when each application was counted, and also for no applications at all,
    // as the flag starts as true. A missing list is what selectIfBackupDefault treats as
    // everything chosen.
    if (everyOneSelected) return std::nullopt;
    return entries;
}

// Like the getters below, it returns a copy made under the lock; a reference would be read after
// the lock is gone, while another thread may be setting the text.
std::optional<std::string> Application::displayName() const {
    std::lock_guard lock(textMutex_);
    return displayName_;
}

void Application::setDisplayName(std::optional<std::string> displayName) {
    std::lock_guard lock(textMutex_);
    displayName_ = std::move(displayName);
}

std::optional<std::string> Application::iconPath() const {
    std::lock_guard lock(textMutex_);
    return iconPath_;
}

void Application::setIconPath(std::optional<std::string> path) {
    std::lock_guard lock(textMutex_);
    iconPath_ = std::move(path);
}

std::string Application::archiveName() const {
    std::lock_guard lock(textMutex_);
    return archiveName_;
}

std::optional<std::string> Application::homePath() const {
    std::lock_guard lock(textMutex_);
    return homePath_;
}

void Application::setHomePath(std::optional<std::string> path) {
    std::lock_guard lock(textMutex_);
    homePath_ = std::move(path);
}

std::optional<std::string> Application::libraryPath() const {
    std::lock_guard lock(textMutex_);
    return libraryPath_;
}

void Application::setLibraryPath(std::optional<std::string> path) {
    std::lock_guard lock(textMutex_);
    libraryPath_ = std::move(path);
}

std::optional<std::string> Application::documentPath() const {
    std::lock_guard lock(textMutex_);
    return documentPath_;
}

void Application::setDocumentPath(std::optional<std::string> path) {
    std::lock_guard lock(textMutex_);
    documentPath_ = std::move(path);
}

std::optional<std::string> Application::bundleIdentifier() const {
    std::lock_guard lock(textMutex_);
    return bundleIdentifier_;
}

void Application::setBundleIdentifier(std::optional<std::string> identifier) {
    std::lock_guard lock(textMutex_);
    bundleIdentifier_ = std::move(identifier);
}

std::optional<fnd::Date> Application::installDate() const {
    std::lock_guard lock(textMutex_);
    return installDate_;
}

// The date shares the mutex of the texts, so encodeWithCoder writes it in step with them.
void Application::setInstallDate(std::optional<fnd::Date> date) {
    std::lock_guard lock(textMutex_);
    installDate_ = date;
}

} // namespace tessaly
