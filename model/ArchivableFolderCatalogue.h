#pragma once
// The fixed table behind the archivable-folder catalogue: one row per known place, and per type code its archive
// name, icon and content-default stem. The places are those of outside packages and of the system; they are data
// and may be extended.
#include "model/ArchivableFolder.h"

#include <span>
#include <string_view>

namespace tessaly::archivable_folders {

// Paths the catalogue chooses or adds at build time.
inline constexpr char kActionMenuFavorites[] = "/var/mobile/Library/Preferences/com.varomel.FavoritesAction.favorites.plist";
inline constexpr char kKeyboardFavorites[] = "/var/mobile/Library/Keyboard/user_favorites.plist";
inline constexpr char kKeyboardWordPairs[] = "/var/mobile/Library/Keyboard/UserDictionaryWordKeyPairs.plist";
inline constexpr char kKeyboardDictionary[] = "/var/mobile/Library/Keyboard/UserDictionary.sqlite";
inline constexpr char kKeyboardUbiquityFolder[] = "/var/mobile/Library/Keyboard/CoreDataUbiquitySupport";
inline constexpr char kSBSettingsNote[] = "/var/mobile/Library/SBSettings/note.txt";
inline constexpr char kVoiceMemosApplication[] = "/Applications/VoiceMemos.app";
inline constexpr char kITunesRingtonesList[] = "/var/mobile/Media/iTunes_Control/iTunes/Ringtones.plist";

// Type codes the catalogue's rules name.
enum : ArchivableFolderType {
    kTypeSHSHBlobs = 2,
    kTypeKeyboardShortcuts = 3,
    kTypeRingtonesCydia = 4,
    kTypeROMsGames = 5,
    kTypeVoicemail = 7,
    kTypeWebClips = 9,
    kTypeVoiceMemos = 10,
    kTypeProTube = 12,
    kTypeProTubeHD = 13,
    kTypeSBSettings = 15,
    kTypeActionMenu = 16,
    kTypeRingtonesITunes = 26,
};

struct Row {
    const char* name;
    bool localizedName;       // the name is a key of the localisation table
    const char* packageName;  // nullptr: the place belongs to no package
    ArchivableFolderType type;
    const char* path;         // nullptr: chosen when the catalogue is built
    bool asFile;
    bool showContent;
    bool showSubFolders;
};

// The rows of every device, in table order; then the voicemail row (on an iPhone) and the voice-memos row (where
// the application is installed).
std::span<const Row> fixedRows();
const Row& voicemailRow();
const Row& voiceMemosRow();
// The text that fills the name of the two theme rows ("Summerboard %@", "Winterboard %@").
inline constexpr char kThemesKey[] = "THEMES";

struct TypeInfo {
    const char* archiveName;
    const char* iconName;
    const char* contentKey;  // nullptr: no content defaults
};
// The highest type code of the table.
inline constexpr ArchivableFolderType kLastFolderType = 47;
// None for a type that has no archive name (8, 29, 32, and codes beyond the table).
const TypeInfo* typeInfo(ArchivableFolderType type);

// Ringtones the system ships, never offered from the ringtone folders.
bool isSystemRingtone(std::string_view fileName);

} // namespace tessaly::archivable_folders
