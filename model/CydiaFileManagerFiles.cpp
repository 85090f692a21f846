// CydiaFileManager: the installed App Store applications, the preference and SpringBoard files, and the marks of
// the current session's files that this device lacks.
#include "model/CydiaFileManager.h"

#include "model/Application.h"
#include "model/DefaultSelections.h"
#include "model/FileMeasure.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"

#include "core/Supervisor.h"
#include "fnd/text/TextPieces.h"
#include "dev/DeviceIdentity.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/LeadingNumber.h"
#include "fnd/values/PropertyList.h"

#include <algorithm>
#include <array>

namespace tessaly {

namespace {

// bundleFoldersOf prefers this folder and falls back to the next one only when this one does not
// exist.
constexpr char kContainersBundleFolder[] = "/var/mobile/Containers/Bundle/Application";
constexpr char kSystemContainersBundleFolder[] = "/var/containers/Bundle/Application";
// The first system version that keeps applications in containers (and offers user-notification settings).
constexpr int64_t kFirstContainerSystemVersion = 8;
constexpr std::array<const char*, 3> kPreferenceFolders = {
    "/var/mobile/Library/Preferences", "/var/preferences", "/var/preferences/SystemConfiguration"};

// buildListOfApplications cuts this many characters off the end of a bundle's plist path to get
// its home path, so every path in BundleInfo must end in this name.
constexpr char kInfoPlistName[] = "Info.plist";
constexpr char kBundleExtension[] = ".app";
constexpr char kAppleIdentifierPrefix[] = "com.apple.";
constexpr char kBundleIdentifierKey[] = "CFBundleIdentifier";
constexpr char kBundleDisplayNameKey[] = "CFBundleDisplayName";
constexpr char kBundleNameKey[] = "CFBundleName";
constexpr char kBundleIconFileKey[] = "CFBundleIconFile";
constexpr char kBundleIconFilesKey[] = "CFBundleIconFiles";
constexpr char kRetinaMark[] = "@2x";
// Relative to a home path that ends in a slash: "/a/Star.app/" gives
// "/a/Star.app/../iTunesArtwork", a file beside the bundle and not inside it.
constexpr char kArtworkPath[] = "../iTunesArtwork";
constexpr char kPlistExtension[] = ".plist";
constexpr char kPlistExtensionName[] = "plist";
constexpr char kPackageManagerSettingsName[] = "com.velmor.Cydia.plist";
// Matched with case: "IconState.plist" passes and "iconState.plist" does not.
constexpr std::array<const char*, 2> kSpringBoardFilePrefixes = {"applicationstate", "Icon"};

constexpr char kLoadingApplicationsKey[] = "LOADING_APPLICATIONS";
constexpr char kNoContentFormat[] = "Couldn't get the content of <%@>";
constexpr char kApplicationCountFormat[] = "%lu applications...";
constexpr char kIgnoringAppleAppFormat[] = "Ignoring Apple's app <%@>...";
constexpr char kNoBundleIdFormat[] = "\tNo bundle id found in <%@>";
constexpr char kNoDirectoryContentsFormat[] = "Couldn't get the contents of directory <%@>! Error: %@";
constexpr char kAttributesErrorFormat[] = "Error <%@> while getting attributes of <%@>";
constexpr char kNotAFileFormat[] = "Skipping <%@>: not a regular file";

// The kind is that of the entry itself, so callers can turn away links before opening anything.
struct ListedEntry {
    std::string name;
    std::string path;
    fnd::FileKind kind = fnd::FileKind::Unknown;
};

// The entries of a folder, by name; none (with the reason) when it cannot be listed. A link is listed as itself.
std::optional<std::vector<ListedEntry>> listFolder(const std::string& folder, std::string& error) {
    const fnd::FileResult<std::vector<fnd::FolderEntry>> entries = fnd::listFolderEntries(folder);
    if (!entries) {
        error = entries.error().text;
        return std::nullopt;
    }
    std::vector<ListedEntry> listed;
    for (const fnd::FolderEntry& entry : entries.value()) {
        listed.push_back({entry.name, fnd::joinPath(folder, entry.name), entry.kind});
    }
    return listed;
}

// For a container holding "Star.app", the path ends in "Star.app/Info.plist" and the name is
// "Star.app", extension included.
struct BundleInfo {
    std::string infoPlistPath;
    std::string bundleName;
};

// The first entry of a container that holds an Info.plist, or that is one.
std::optional<BundleInfo> bundleOfContainer(const std::vector<ListedEntry>& entries) {
    for (const auto& entry : entries) {
        // An entry that is itself the plist is tested as it stands; otherwise the plist is looked
        // for one level down. Entries without one, such as a loose data file, fail the test and
        // the search goes on.
        const std::string candidate =
            entry.name.ends_with(kInfoPlistName) ? entry.path : fnd::joinPath(entry.path, kInfoPlistName);
        if (isFileAtPath(candidate)) return BundleInfo{candidate, entry.name};
    }
    return std::nullopt;
}

// Where this system keeps the applications' bundles. A system that moved to containers keeps the applications an
// earlier system installed in the earlier folder until they are updated, so that folder is listed too.
std::vector<std::string> bundleFoldersOf(const std::string& systemVersion) {
    // Compared as numbers, since as text "10" would sort before "8". "7.1.2" yields 7 and takes
    // the earlier folder alone; "8.4" yields 8 and goes on to the containers.
    if (fnd::leadingInteger(systemVersion) < kFirstContainerSystemVersion) {
        return {Application::kLegacyApplicationsFolder};
    }
    std::vector<std::string> folders = {isFolderAtPath(kContainersBundleFolder) ? kContainersBundleFolder
                                                                                 : kSystemContainersBundleFolder};
    // Tested first so that a device without the earlier folder does not log a listing failure at
    // each build.
    if (isFolderAtPath(Application::kLegacyApplicationsFolder)) {
        folders.emplace_back(Application::kLegacyApplicationsFolder);
    }
    return folders;
}

// A value of another type counts as absent, which lets the callers fall through to their next
// choice. An empty string still counts as text.
std::optional<std::string> textValue(const fnd::Value& value) {
    if (value.isString()) return value.asString();
    return std::nullopt;
}

std::string displayNameOf(const fnd::Value& info, const std::string& name) {
    if (auto shown = textValue(info[kBundleDisplayNameKey])) return *shown;
    if (auto shown = textValue(info[kBundleNameKey])) return *shown;
    // The bundle's own name, dots and all: "Star.Chart" is not "Star".
    return name;
}

// The icon a list shows for an application, or none.
std::optional<std::string> iconPathOf(const fnd::Value& info, const std::string& homePath) {
    // Expects homePath to end in a slash, as file names are appended directly. A single icon file
    // wins over the list of icon files, and the artwork beside the bundle is the last resort.
    std::optional<std::string> icon;
    const fnd::Value& iconFiles = info[kBundleIconFilesKey];
    if (auto file = textValue(info[kBundleIconFileKey])) {
        icon = homePath + *file;
    } else if (iconFiles.isArray() || iconFiles.isDictionary()) {
        std::vector<std::string> names;
        if (iconFiles.isArray()) {
            for (const auto& entry : iconFiles.asArray()) {
                if (entry.isString()) names.push_back(entry.asString());
            }
        } else {
            // In the dictionary form only the values name files; the keys are ignored.
            for (const auto& [key, entry] : iconFiles.asDictionary()) {
                if (entry.isString()) names.push_back(entry.asString());
            }
        }
        if (!names.empty()) {
            const auto retina = std::find_if(names.begin(), names.end(), [](const std::string& n) {
                return n.find(kRetinaMark) != std::string::npos;
            });
            icon = homePath + (retina != names.end() ? *retina : names.front());
        }
    } else if (auto file = textValue(iconFiles)) {
        icon = homePath + *file;
    }
    // A name from the plist proves nothing about the disk. If the chosen file is missing, no other
    // listed name is tried, but the artwork can still take its place.
    if (icon && !isFileAtPath(*icon)) icon.reset();
    if (!icon && isFileAtPath(homePath + kArtworkPath)) icon = homePath + kArtworkPath;
    return icon;
}

// An unreadable or malformed plist gives an empty value instead of an error. The build then finds
// no bundle identifier in it and skips that one application, not the whole list.
fnd::Value readInfoPlist(const std::string& path) {
    const std::optional<std::string> bytes = readFileWithoutFollowingLinks(path);
    if (!bytes) return {};
    try {
        return fnd::readPropertyList(*bytes);
    } catch (const fnd::FormatError&) {
        return {};
    }
}

// Scans the device list once for each session file and relies on isEqual for what counts as the
// same file.
bool holdsEqualFile(const ManagedList<PreferenceFile>& files, const PreferenceFile& file) {
    return files.withItems([&](const CydiaFileManager::List<PreferenceFile>& items) {
        return std::any_of(items.begin(), items.end(), [&](const auto& known) { return known->isEqual(file); });
    });
}

// Whether the user saved a restore default list for files of this kind.
bool hasRestoreDefaultList(const PreferenceFile& file) {
    // Only the presence of a saved list matters here: a user who saved an empty list has still
    // made a choice, and markSessionFiles honours it.
    const char* stem = file.isSpringBoardFile() ? kDefaultSpringboardFilesStem : kDefaultPreferencesFilesStem;
    return CydiaFileManager::savedDefaultList(defaultSelectionKey(stem, false)).has_value();
}

bool isPackageManagerSettings(const PreferenceFile& file) {
    // The display name is optional; comparing it with a filled optional makes a file without a
    // name simply unequal.
    return file.displayName() == std::optional<std::string>(kPackageManagerSettingsName);
}

} // namespace

// Works in two passes: it first collects the bundles from every folder, then turns each accepted
// one into an Application. The list is rebuilt on each call, unlike the preference and SpringBoard
// lists, which are kept once filled.
void CydiaFileManager::buildListOfApplications() {
    Supervisor::sharedSupervisor().notifyProgress(std::nullopt, fnd::localizedString(kLoadingApplicationsKey));
    const std::shared_ptr<BackupSession> session = currentBackupSession();
    // Keyed by bundle identifier, as the lookup at the end of the loop shows. Without a session
    // the map is empty and no path is replaced.
    const auto sessionApplications =
        session ? session->getApplicationsAsDictionary() : std::map<std::string, std::shared_ptr<Application>>{};
    // Emptied before the scan, or a second build would list each application twice.
    currentApplications_.replace({});

    // Read from the device at each build, as the system an application list describes is the one now installed.
    std::vector<BundleInfo> bundles;
    for (const std::string& bundleFolder : bundleFoldersOf(dev::systemVersion())) {
        std::string error;
        const auto containers = listFolder(bundleFolder, error);
        if (!containers) {
            FND_LOG(fnd::format(kNoContentFormat, bundleFolder));
            continue;
        }
        for (const auto& container : *containers) {
            // Loose files are passed over, and so are links, because a link is listed as itself
            // and not as the folder it points to.
            if (container.kind != fnd::FileKind::Directory) continue;
            const auto entries = listFolder(container.path, error);
            if (!entries) {
                FND_LOG(fnd::format(kNoContentFormat, bundleFolder));
                continue;
            }
            if (auto bundle = bundleOfContainer(*entries)) bundles.push_back(std::move(*bundle));
        }
    }
    FND_LOG(fnd::format(kApplicationCountFormat, bundles.size()));

    // Done before the loop below calls select() on each new application.
    Application::initializeDefaults(&savedDefaultList);
    // Containers made since the last build (an application installed or restored meanwhile) are found too.
    Application::reloadContainerList();
    for (const BundleInfo& bundle : bundles) {
        const fnd::Value info = readInfoPlist(bundle.infoPlistPath);
        const std::optional<std::string> identifier = textValue(info[kBundleIdentifierKey]);
        // Removes the file name but keeps the slash: "/a/Star.app/Info.plist" has 22 characters,
        // less 10 leaves "/a/Star.app/". iconPathOf needs that slash.
        const std::string homePath =
            bundle.infoPlistPath.substr(0, bundle.infoPlistPath.size() - std::char_traits<char>::length(kInfoPlistName));
        // "Star.Chart.app" splits into "Star.Chart" and an empty piece, which join to
        // "Star.Chart".
        const std::string name = fnd::joined(fnd::split(bundle.bundleName, kBundleExtension), "");
        if (identifier && (*identifier).starts_with(kAppleIdentifierPrefix)) {
            FND_LOG(fnd::format(kIgnoringAppleAppFormat, name));
            continue;
        }
        // Past this check the identifier holds a value, which the session lookup below
        // dereferences without testing again.
        if (!identifier) {
            FND_LOG(fnd::format(kNoBundleIdFormat, name));
            continue;
        }

        auto application = std::make_shared<Application>(name);
        application->setHomePath(homePath);
        application->setBundleIdentifier(identifier);
        application->setDisplayName(displayNameOf(info, name));
        // Sizes are taken after the home path and identifier are set, and before totalSize() is
        // compared below.
        application->setDocsAndLibsDirSizes();
        application->select();
        const auto largest = largestApplication();
        // The first application is taken when there is no largest yet. The comparison is strict,
        // so of two equal sizes the earlier one stays.
        if (!largest || application->totalSize() > largest->totalSize()) setLargestApplication(application);
        currentApplications_.append(application);
        application->setIconPath(iconPathOf(info, homePath));

        // The session's record of the same application takes its path from the installed one,
        // since the path stored at backup time need not exist on this device.
        if (const auto found = sessionApplications.find(*identifier); found != sessionApplications.end()) {
            found->second->replacePathUsingApplication(*application);
        }
    }
    currentApplications_.sort([](const auto& a, const auto& b) { return a->compareByDisplayName(*b) < 0; });
}

// Scans the folders only while the list is empty; later calls skip straight to marking the
// session's files. A preference file added meanwhile therefore appears only after the list has
// been emptied.
void CydiaFileManager::buildPreferencesData() {
    if (currentPreferencesFiles_.empty()) {
        // Held across the scan and the sort, so code that takes the same lock cannot see the list
        // half filled or unsorted.
        auto held = currentPreferencesFiles_.lock();
        for (const char* folder : kPreferenceFolders) {
            std::string error;
            const auto entries = listFolder(folder, error);
            if (!entries) {
                // One folder that cannot be listed does not hide the others.
                FND_LOG(fnd::format(kNoDirectoryContentsFormat, folder, error));
                continue;
            }
            for (const auto& entry : *entries) {
                const std::string& path = entry.path;
                const fnd::FileResult<fnd::FileInfo> info = fnd::fileInfo(path);
                if (!info) {
                    FND_LOG(fnd::format(kAttributesErrorFormat, info.error().text, path));
                    continue;
                }
                // Tested before the file kind, so folders and links with other extensions are
                // passed over without a log line.
                if (fnd::pathExtension(entry.name) != kPlistExtensionName) continue;
                if (!info.value().isRegularFile()) {
                    // A link (to a root-only file, say) or a FIFO is not offered: its bytes would go into a session.
                    FND_LOG(fnd::format(kNotAFileFormat, path));
                    continue;
                }
                auto file = std::make_shared<PreferenceFile>(path);
                // Starts out selected, and selectStateForOperation then runs on it. It is passed
                // true here, where markSessionFiles passes false for a restore.
                if (path == RepositorySource::kPackageManagerSettingsPath) {
                    file->setSelected(true);
                    file->selectStateForOperation(true);
                }
                currentPreferencesFiles_.append(std::move(file));
            }
        }
        // Sorted once after all folders are read, so the files are ordered across the folders and
        // not within each.
        currentPreferencesFiles_.sortByCompare();
    }
    // Outside the emptiness check because the current session may have changed since the list was
    // filled, and its marks must be set again.
    if (const auto session = currentBackupSession()) {
        session->withSortedPreferencesFileObjects(
            [&](const List<PreferenceFile>& files) { markSessionFiles(files, currentPreferencesFiles_); });
    }
}

// Follows the same pattern as buildPreferencesData, with one folder and a filter on names.
void CydiaFileManager::buildSpringboardData() {
    if (currentSpringBoardData_.empty()) {
        std::string error;
        const auto entries = listFolder(kSpringBoardFolder, error);
        if (!entries) {
            // The list stays empty, so the next call tries the folder again. Until then the
            // marking below finds no device copy, and the session's files count as lacking.
            FND_LOG(fnd::format(kNoDirectoryContentsFormat, kSpringBoardFolder, error));
        } else {
            auto held = currentSpringBoardData_.lock();
            for (const auto& entry : *entries) {
                const std::string& name = entry.name;
                const bool known = std::any_of(kSpringBoardFilePrefixes.begin(), kSpringBoardFilePrefixes.end(),
                                               [&](const char* prefix) { return name.starts_with(prefix); });
                // Both ends of the name must fit: "IconState.plist" is kept, while "IconState.png"
                // and "Other.plist" are passed over without a log line.
                if (!known || !name.ends_with(kPlistExtension)) continue;
                // A link or a FIFO carrying a SpringBoard file's name is no file of the device's own.
                if (entry.kind != fnd::FileKind::Regular) {
                    FND_LOG(fnd::format(kNotAFileFormat, entry.path));
                    continue;
                }
                currentSpringBoardData_.append(std::make_shared<PreferenceFile>(entry.path));
            }
        }
    }
    if (const auto session = currentBackupSession()) {
        session->withSortedSpringboardDataObjects(
            [&](const List<PreferenceFile>& files) { markSessionFiles(files, currentSpringBoardData_); });
    }
}

// A session's file is offered for restore when this device lacks it; a saved restore default list, where the user
// made one, decides instead. The package manager's own settings are always offered.
void CydiaFileManager::markSessionFiles(const List<PreferenceFile>& sessionFiles,
                                        const ManagedList<PreferenceFile>& deviceFiles) {
    for (const auto& file : sessionFiles) {
        // Handled first and left at once, so neither a copy on the device nor a saved default list
        // can unselect it.
        if (isPackageManagerSettings(*file)) {
            file->setSelected(true);
            continue;
        }
        // With A and B on the device and B and C in the session, B is unselected and C selected.
        // This mark must come before the saved list is applied, or it would overwrite the user's
        // choice.
        file->setSelected(!holdsEqualFile(deviceFiles, *file));
        if (hasRestoreDefaultList(*file)) file->selectStateForOperation(false);
    }
}

} // namespace tessaly
