// libFuzzer target: the ringtone folder's list (Ringtones.plist) that travels with a session's ringtones, read
// from a file, and the files it names for the items shown.
#include "FuzzInput.h"

#include "engine/RingtoneNames.h"
#include "dev/ShellText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fnd::Value list = tessaly::readRingtoneList(fuzzing::fileHolding(fuzzing::text(data, size)));
    if (list.isNull()) return 0;
    const auto noFile = [](const std::string&) { return false; };
    // A file the list gives is the item's own name or a plain name of the folder, never a path.
    for (const char* item : {"Marimba", "", "Song.m4r", "..", "../../etc/passwd"}) {
        const std::string file = tessaly::ringtoneFileName(list, item, noFile);
        if (file != item && !dev::isPlainPathComponent(file)) fuzzing::broken("a listed file that is not a plain name");
    }
    const fnd::Value& tones = list["Ringtones"];
    if (!tones.isDictionary()) return 0;
    for (const auto& [file, entry] : tones.asDictionary()) {
        if (!entry["Name"].isString()) continue;
        if (!dev::isPlainPathComponent(file)) continue;
        if (!dev::isPlainPathComponent(tessaly::ringtoneFileName(list, entry["Name"].asString(), noFile))) {
            fuzzing::broken("a shown name that gives no file");
        }
    }
    return 0;
}
