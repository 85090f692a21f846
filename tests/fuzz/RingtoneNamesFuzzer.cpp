// libFuzzer target: the ringtone folder's list (Ringtones.plist) that travels with a session's ringtones, read
// from a file, and the files it names for the items shown.
#include "FuzzInput.h"

#include "engine/RingtoneNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fnd::Value list = tessaly::readRingtoneList(fuzzing::fileHolding(fuzzing::text(data, size)));
    if (list.isNull()) return 0;
    const auto noFile = [](const std::string&) { return false; };
    for (const char* item : {"Marimba", "", "Song.m4r", "..", "../../etc/passwd"}) {
        tessaly::ringtoneFileName(list, item, noFile);
    }
    const fnd::Value& tones = list["Ringtones"];
    if (!tones.isDictionary()) return 0;
    for (const auto& [file, entry] : tones.asDictionary()) {
        if (!entry["Name"].isString()) continue;
        if (tessaly::ringtoneFileName(list, entry["Name"].asString(), noFile).empty() && !file.empty()) {
            fuzzing::broken("a shown name that gives no file");
        }
    }
    return 0;
}
