/*
 * Turns a data kind's name or a folder type into the names and paths that backup and restore
 * share. The kind names are built on each other: kindLabel() fixes the letter case,
 * archiveBaseName() upper-cases that label, and the index and part names extend the result. The
 * folder functions look a type up in the catalogue and give absolute paths, which the restore
 * passes through memberName() before matching them with tar entries. Nothing is stored here; only
 * archivePath() depends on the running process, through its temporary folder.
 */
#include "engine/ArchiveLayout.h"

#include "core/Supervisor.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "model/ArchivableFolderCatalogue.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tessaly::archive_layout {

namespace {

// Files that belong to a tweak's data but lie outside its folder.
constexpr char kCopicDatabase[] = "/var/mobile/Library/Copic/Copic.db";
constexpr char kCopicMail[] = "/var/mobile/Library/Mail/Copic/";
constexpr char kKeyboardDynamicText[] = "/var/mobile/Library/Keyboard/dynamic-text.dat";
constexpr ArchivableFolderType kTypeCopic = 0;

// The cast matters: toupper() and tolower() are undefined for a negative char, which a non-ASCII
// byte can be.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

} // namespace

std::string kindLabel(std::string_view directoryName) {
    std::string label;
    label.reserve(directoryName.size());
    bool wordStart = true;
    for (char c : directoryName) {
        // Only a blank starts a new word, so the letter after an underscore stays in lower case.
        if (c == ' ') {
            label += c;
            wordStart = true;
            continue;
        }
        label += wordStart ? upper(c) : lower(c);
        wordStart = false;
    }
    return label;
}

std::string archivePath(std::string_view directoryName) {
    return fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(),
                         kindLabel(directoryName) + "." + kArchiveExtension);
}

std::string archiveBaseName(std::string_view directoryName) {
    // The archive's file name is the label plus the extension; upper-casing it gives the kind's own name back.
    std::string name = kindLabel(directoryName);
    for (char& c : name) c = upper(c);
    return name;
}

std::string indexName(std::string_view directoryName) {
    return archiveBaseName(directoryName) + "." + kIndexExtension;
}

std::string partName(std::string_view directoryName, std::size_t index) {
    char digits[16];
    // Zero padding keeps names in numeric order when sorted as text: 7 gives "-007". An index of
    // 1000 would print four digits and sort before "-101".
    std::snprintf(digits, sizeof digits, "%03zu", index);
    return archiveBaseName(directoryName) + "-" + digits;
}

std::string applicationArchiveEntry(std::string_view archiveName) {
    return std::string(kApplicationsData) + "/" + std::string(archiveName);
}

std::string folderArchiveFileName(std::string_view archiveName) {
    return std::string(archiveName) + "." + kArchiveExtension;
}

std::vector<std::string> folderPlaces(ArchivableFolderType type) {
    using namespace archivable_folders;
    std::vector<std::string> places;
    auto add = [&](const char* path) {
        // Compares the text, not the pointers, so a path shared by several rows is listed once, at
        // its first position. That order counts: the restore unpacks picked items at the first
        // place.
        if (path && std::find(places.begin(), places.end(), path) == places.end()) places.emplace_back(path);
    };
    for (const Row& row : fixedRows()) {
        if (row.type == type) add(row.path);
    }
    for (const Row* row : {&voicemailRow(), &voiceMemosRow()}) {
        if (row->type == type) add(row->path);
    }
    // The rows whose path the catalogue chooses from what the device holds.
    if (type == kTypeActionMenu) {
        add(kActionMenuFavorites);
        add(kKeyboardFavorites);
    } else if (type == kTypeKeyboardShortcuts) {
        add(kKeyboardWordPairs);
        add(kKeyboardDictionary);
        add(kKeyboardUbiquityFolder);
    }
    // Empty for a type without a catalogue path; callers must test for that before taking front().
    return places;
}

std::vector<std::string> folderExtraFiles(ArchivableFolderType type) {
    using namespace archivable_folders;
    switch (type) {
    case kTypeCopic:
        return {kCopicDatabase, kCopicMail};
    case kTypeKeyboardShortcuts:
        return {kKeyboardDynamicText};
    case kTypeSBSettings:
        return {kSBSettingsNote};
    default:
        return {};
    }
}

std::vector<std::string> folderInnerExtraFiles(ArchivableFolderType type) {
    if (type == archivable_folders::kTypeRingtonesITunes) return {archivable_folders::kITunesRingtonesList};
    return {};
}

// "/var/mobile/Library/Mail/Copic/" becomes "var/mobile/Library/Mail/Copic"; a path of slashes
// alone becomes empty.
std::string memberName(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    return std::string(path);
}

} // namespace tessaly::archive_layout
