/*
 * Constant tables behind the folder catalogue: the places that can be archived, the names tied to
 * each type code, and the file names recognised as system ringtones. A row describes one place and
 * carries a type code, and that code is the index into the type table, which supplies the archive
 * name, the icon name and the stem of the content defaults. The tables are private to this file;
 * the accessors at the end hand out views, references and pointers into them. Nothing here reads
 * the disk or changes after compilation, so the accessors need no lock and no order of calls.
 */
#include "model/ArchivableFolderCatalogue.h"

#include <algorithm>
#include <iterator>

namespace tessaly::archivable_folders {

namespace {

// After the name and its flag, the columns follow the parameters of the ArchivableFolder
// constructor: package or null, type, path, then asFile, showContent and showSubFolders. These
// last three are neighbouring bools, so swapping two still compiles. The flag is true on the
// upper-case names such as WEB_CLIPS and false on literal ones. ActionMenu and KEYBOARD_SHORTCUTS
// have a null path, which must be tested before a std::string is made from it. A type code does
// not identify one row: "Flex 2" and "Flex Beta" both use 21 and the same path, and differ by
// package. Paths repeat across types too, as for 43 to 46.
constexpr Row kFixedRows[] = {
    {"Copic", false, "com.iarrays.copic", 0, "/var/mobile/Library/Preferences/com.iarrays.copic.plist", true, false, false},
    {"Copic Beta", false, "com.iarrays.copic10", 0, "/var/mobile/Library/Preferences/com.iarrays.copic.plist", true, false, false},
    {"IFILE_BOOKMARKS", true, "eu.valkert.ifile", 1, "/var/mobile/Library/iFile/Bookmarks.plist", true, false, false},
    {"SHSH Blobs", false, "com.corvane.ishshit", kTypeSHSHBlobs, "/var/mobile/Media/SHSH/", false, true, false},
    {"Safari Download Manager", false, "net.brisandt.safaridownloadmanager", 24, "/var/mobile/Media/Downloads", false, true, false},
    {"Audio Recorder", false, "net.toveno.callrecorder", 47, "/var/mobile/Documents/AudioRecorder", false, true, false},
    {"Iconoclasm layouts", false, "net.lumora.iconoclasm", 23, "/Library/Iconoclasm/Layouts", false, true, false},
    {"iBlackList", false, "iblacklist", 17, "/var/mobile/Library/iBlacklist", false, false, false},
    {"biteSMS", false, "bitesms", 19, "/var/mobile/Library/biteSMS", false, false, false},
    {"SBProfiles", false, "org.thegrandhold.sbprofiles", 20, "/var/mobile/Library/Preferences/com.ostrel.sbprofiles.plist", true, false, false},
    {"Flex 2", false, "com.pembrik.flex2", 21, "/var/mobile/Documents/Flex", false, false, false},
    {"Flex Beta", false, "flex2packagebeta", 21, "/var/mobile/Documents/Flex", false, false, false},
    {"Springtomize 2", false, "com.zandrilo.springtomize2", 18, "/var/mobile/Library/Preferences/com.zandrilo.springtomize.plist", true, false, false},
    {"Springtomize 3", false, "com.zandrilo.springtomize3", 27, "/var/mobile/Library/Preferences/com.zandrilo.springtomize3.plist", true, false, false},
    {"ProTube", false, "org.thegrandhold.protube", kTypeProTube, "/var/mobile/Library/ProTube/", false, true, false},
    {"ProTubeHD", false, "org.thegrandhold.protubehd", kTypeProTubeHD, "/var/mobile/Library/ProTube/", false, true, false},
    {"Activator", false, "libactivator", 14, "/var/mobile/Library/Caches/libactivator.plist", true, false, false},
    {"ActionMenu", false, "actionmenu", kTypeActionMenu, nullptr, true, false, false},
    {"SBSettings", false, "sbsettings", kTypeSBSettings, "/var/mobile/Library/Preferences/com.iptm.grandhold.sbsettings.plist", true, false, false},
    {"KEYBOARD_SHORTCUTS", true, nullptr, kTypeKeyboardShortcuts, nullptr, true, false, false},
    {"Summerboard %@", false, nullptr, 22, "/var/mobile/Library/SummerBoard/Themes", false, true, false},
    {"Winterboard %@", false, nullptr, 6, "/Library/Themes/", false, true, false},
    {"ROMS_GAMES", true, nullptr, kTypeROMsGames, "/var/mobile/Media/ROMs/", false, true, true},
    {"MxTube", false, "com.joltrim.mxtube", 11, "/var/mobile/Media/MxTube/", false, true, false},
    {"RINGTONES_CYDIA", true, nullptr, kTypeRingtonesCydia, "/Library/Ringtones/", false, true, false},
    {"RINGTONES_ITUNES", true, nullptr, kTypeRingtonesITunes, "/var/mobile/Media/iTunes_Control/Ringtones", false, true, false},
    {"WEB_CLIPS", true, nullptr, kTypeWebClips, "/var/mobile/Library/WebClips/", false, true, false},
    {"ActionSlider", false, "org.thegrandhold.actionslider", 28, "/Library/ASThemes", true, false, false},
    {"AutoTouch", false, "me.autotouch.autotouch", 30, "/var/mobile/Library/AutoTouch", false, false, false},
    {"AutoTouch (iOS7)", false, "me.autotouch.autotouch.ios7", 30, "/var/mobile/Library/AutoTouch", false, false, false},
    {"Biolockdown", false, "com.varomel.biolockdown", 31, "/var/mobile/Library/com.varomel.biolockdown.plist", true, false, false},
    {"Hosts file", false, nullptr, 33, "/private/etc/hosts", true, false, false},
    {"MobileTerminal", false, "mobileterminal-applesdk", 34, "/Applications/Terminal.app/GestureInputActions.plist", true, false, false},
    {"Printify", false, "me.farnod.printify", 35, "/var/mobile/Documents/Printify", false, false, false},
    {"SuperRecorder", false, "org.dwelk.superrecorder", 36, "/var/mobile/Media/DCIM/dwelk", false, false, false},
    {"TouchPose", false, "kr.usmerin.touchpose", 37, "/Library/Application Support/TouchPose", false, false, false},
    {"TouchPose+", false, "kr.usmerin.touchposeplus", 38, "/Library/Application Support/TouchPose", false, false, false},
    {"WeeTrackData", false, "de.richtownapps.weetrackdata", 39, "/var/mobile/Library/WeeTrackData/weetrackdata.sqlite", true, false, false},
    {"WeeTrackData 7", false, "de.halfco.weetrackdata7", 39, "/var/mobile/Library/WeeTrackData/weetrackdata.sqlite", true, false, false},
    {"BytaFont", false, "com.ipr.bytafont", 41, "/var/mobile/Library/MyFonts", false, false, false},
    {"BytaFont2", false, "com.bytafont.bytafont2", 42, "/var/mobile/Library/MyFonts2", false, false, false},
    // The first MailEnhancer row lists its place as a folder: it counts only where that path is one.
    {"MailEnhancer for iOS 4 & iOS 5", false, "org.thegrandhold.mailenhancer", 43, "/var/mobile/Library/Preferences/org.thegrandhold.mailenhancerpro.sql", false, false, false},
    {"MailEnhancer for iOS5", false, "org.thegrandhold.mailenhancerpro", 44, "/var/mobile/Library/Preferences/org.thegrandhold.mailenhancerpro.sql", true, false, false},
    {"MailEnhancer for iOS6", false, "org.thegrandhold.mailenhancerpro2", 45, "/var/mobile/Library/Preferences/org.thegrandhold.mailenhancerpro.sql", true, false, false},
    {"MailEnhancer for iOS7", false, "org.thegrandhold.mailenhancerpro3", 46, "/var/mobile/Library/Preferences/org.thegrandhold.mailenhancerpro.sql", true, false, false},
};

// Kept outside kFixedRows, so a loop over fixedRows() never meets it and code that wants it must
// call voicemailRow(). It has no package, and its content is not selectable, so the place is taken
// whole rather than item by item.
constexpr Row kVoicemailRow = {"VOICEMAIL", true, nullptr, kTypeVoicemail, "/var/mobile/Library/Voicemail/", false, false, false};
// Also outside kFixedRows, with its own accessor. Like voicemail it is a folder with no package
// and no selectable content, but it has a separate type code and so a separate archive name.
constexpr Row kVoiceMemosRow = {"VOICEMEMOS", true, nullptr, kTypeVoiceMemos, "/var/mobile/Media/Recordings/", false, false, false};


// By type code; a null archive name marks a code that has none.
constexpr TypeInfo kTypes[kLastFolderType + 1] = {
    /* 0 */ {"Copic", "Copic", nullptr},
    /* 1 */ {"iFile", "iFile", nullptr},
    /* 2 */ {"ishsh_blobs", "iSHSHit", "DefaultSHSH"},
    /* 3 */ {"keyboardShortcuts", "keyboard_shortcuts", nullptr},
    /* 4 */ {"RingtonesCydia", "ringtone", "DefaultRingtonesCydia"},
    /* 5 */ {"ROMs-Games", "romGames", "DefaultROMGames"},
    /* 6 */ {"WinterBoardThemes", "themes", "DefaultWinterboardThemes"},
    /* 7 */ {"Voicemail", "voicemail", nullptr},
    /* 8 */ {nullptr, nullptr, nullptr},
    /* 9 */ {"Webclips", "safari-webclip", "DefaultWebClips"},
    /* 10 */ {"VoiceMemos", "VoiceMemos", nullptr},
    /* 11 */ {"MxTubes", "MxTube", "DefaultMXTubes"},
    /* 12 */ {"Protube", "ProTube", "DefaultProTube"},
    /* 13 */ {"Protube", "ProTubeHD", "DefaultProTube"},
    /* 14 */ {"Activator", "Activator", nullptr},
    /* 15 */ {"SBSettings", "SBSettings", nullptr},
    /* 16 */ {"ActionMenu", "ActionMenu", nullptr},
    /* 17 */ {"iBlacklist", "iBlacklist", nullptr},
    /* 18 */ {"Springtomize", "Springtomize", nullptr},
    /* 19 */ {"BiteSMS", "biteSMS", nullptr},
    /* 20 */ {"SBProfiles", "SBProfiles", nullptr},
    /* 21 */ {"Flex", "Flex", nullptr},
    /* 22 */ {"SummerboardThemes", "themes", "DefaultSummerboardThemes"},
    /* 23 */ {"Iconoclasm", "Iconoclasm", "DefaultIconoclasm"},
    /* 24 */ {"SafariDownloadManager", "SafariDownloader", "DefaultSafariDownloadManager"},
    /* 25 */ {"Flex", "Flex", nullptr},
    /* 26 */ {"RingtonesiTunes", "ringtone", "DefaultRingtonesiTunes"},
    /* 27 */ {"Springtomize", "Springtomize", nullptr},
    /* 28 */ {"ActionSlider", "ActionSlider", nullptr},
    /* 29 */ {nullptr, nullptr, nullptr},
    /* 30 */ {"AutoTouch", "AutoTouch", nullptr},
    /* 31 */ {"Biolockdown", "Biolockdown", nullptr},
    /* 32 */ {nullptr, nullptr, nullptr},
    /* 33 */ {"Host", "Hosts", nullptr},
    /* 34 */ {"MobileTerminal", "MobileTerminal", nullptr},
    /* 35 */ {"Printify", "Printify", nullptr},
    /* 36 */ {"SuperRecorder", "SuperRecorder", nullptr},
    /* 37 */ {"TouchPose", "TouchPose", nullptr},
    /* 38 */ {"TouchPose", "TouchPose", nullptr},
    /* 39 */ {"WeeTrackData", "WeeTrackData", nullptr},
    /* 40 */ {"WeeTrackData", "WeeTrackData", nullptr},
    /* 41 */ {"BytaFont", "BytaFont", nullptr},
    /* 42 */ {"BytaFont", "BytaFont", nullptr},
    /* 43 */ {"MailEnhancer", "MailEnhancer", nullptr},
    /* 44 */ {"MailEnhancer", "MailEnhancer", nullptr},
    /* 45 */ {"MailEnhancer", "MailEnhancer", nullptr},
    /* 46 */ {"MailEnhancer", "MailEnhancer", nullptr},
    /* 47 */ {"AudioRecorder", "AudioRecorder", nullptr},
};

// Names are stored with their extension and exact capitals, because isSystemRingtone() compares
// whole strings. They are not in alphabetical order overall ("Waves.m4r" comes before
// "Alarm.m4r"), so a binary search would miss entries. The array takes its size from the list, so
// a new name needs no other change.
constexpr std::string_view kSystemRingtones[] = {
    "Beacon.m4r",    "By The Seaside.m4r", "Crickets.m4r",     "Harp.m4r",       "Night Owl.m4r",  "Playtime.m4r",
    "Robot.m4r",     "Slow Rise.m4r",      "Timba.m4r",        "Waves.m4r",      "Alarm.m4r",      "Bell Tower.m4r",
    "Chimes.m4r",    "Crystals.m4r",       "Hillside.m4r",     "Old Car Horn.m4r", "Presto.m4r",   "Sci-Fi.m4r",
    "Sonar.m4r",     "Time Passing.m4r",   "Xylophone.m4r",    "Apex.m4r",       "Blues.m4r",      "Circuit.m4r",
    "Digital.m4r",   "Illuminate.m4r",     "Old Phone.m4r",    "Radar.m4r",      "Sencha.m4r",     "Stargaze.m4r",
    "Trill.m4r",     "Ascending.m4r",      "Boing.m4r",        "Constellation.m4r", "Doorbell.m4r", "Marimba.m4r",
    "Piano Riff.m4r", "Radiate.m4r",       "Signal.m4r",       "Strum.m4r",      "Twinkle.m4r",    "Bark.m4r",
    "Bulletin.m4r",  "Cosmic.m4r",         "Duck.m4r",         "Motorcycle.m4r", "Pinball.m4r",    "Ripples.m4r",
    "Silk.m4r",      "Summit.m4r",         "Uplift.m4r",
};

} // namespace

// The span takes its length from the array, so a row added to the table reaches callers without
// further edits. It points at constants that live as long as the process, so it may be kept, and
// rows must be copied before anything in them is altered.
std::span<const Row> fixedRows() { return kFixedRows; }
// Returns a reference to the constant itself, valid for the whole run; the caller decides whether
// this place joins the fixed rows.
const Row& voicemailRow() { return kVoicemailRow; }
const Row& voiceMemosRow() { return kVoiceMemosRow; }

// Looks up a type by using its code as the array index, so the position in kTypes is what counts
// and the numbers in its comments are only a guide: an entry inserted in the middle would shift
// each later type to the wrong names. Callers must test for null, which is returned for 8, 29 and
// 32. A non-null result can still hold a null default key: type 0 gives "Copic" twice and no key.
// Archive names do not lead back to one type, since 12 and 13 both give "Protube".
const TypeInfo* typeInfo(ArchivableFolderType type) {
    // The code is signed and may come from outside the table, so both bounds are tested before the
    // array is read. For -1 or 48 the || stops early and kTypes is never indexed; for 8 the bounds
    // pass and the null archive name ends the lookup.
    if (type < 0 || type > kLastFolderType || !kTypes[type].archiveName) return nullptr;
    return &kTypes[type];
}

// Expects a bare file name, not a path. "Radar.m4r" matches, while "radar.m4r", "Radar" and
// "/Library/Ringtones/Radar.m4r" do not, and neither does an empty name. Only the name is
// compared, so a user's own file called "Radar.m4r" counts as a system ringtone as well.
bool isSystemRingtone(std::string_view fileName) {
    return std::find(std::begin(kSystemRingtones), std::end(kSystemRingtones), fileName) != std::end(kSystemRingtones);
}

} // namespace tessaly::archivable_folders
