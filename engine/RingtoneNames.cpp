#include "engine/RingtoneNames.h"

#include "fnd/files/File.h"
#include "fnd/values/PropertyList.h"
#include "dev/ShellText.h"

#include <exception>

namespace tessaly {

namespace {

constexpr char kRingtonesKey[] = "Ringtones";
constexpr char kNameKey[] = "Name";
// A ringtone list is small; anything larger is not one.
constexpr size_t kLargestList = 8u << 20;

} // namespace

std::string ringtoneFileName(const fnd::Value& list, const std::string& itemName,
                             const std::function<bool(const std::string&)>& isFile) {
    if (isFile(itemName)) return itemName;
    const fnd::Value& ringtones = list[kRingtonesKey];
    if (!ringtones.isDictionary()) return itemName;
    for (const auto& [file, entry] : ringtones.asDictionary()) {
        // The list travels with a session: an entry naming no plain file of the folder stands for nothing, and
        // must not hide a later entry that shows the same name.
        if (!dev::isPlainPathComponent(file)) continue;
        const fnd::Value& shown = entry[kNameKey];
        if (shown.isString() && shown.asString() == itemName) return file;
    }
    return itemName;
}

fnd::Value readRingtoneList(const std::string& path) {
    auto bytes = fnd::readFile(path, kLargestList);
    if (!bytes) return fnd::Value();
    try {
        return fnd::readPropertyList(bytes.value());
    } catch (const std::exception&) {
        return fnd::Value();
    }
}

} // namespace tessaly
