/*
 * Carries a phone's own names across an unpack that overwrites the system configuration file. The
 * constructor reads the settings into before_, and restorePhoneNames later merges the names from
 * it into the file as unpacked and writes the result back. An empty before_ means there is nothing
 * to keep, whether the file is not to be unpacked, the session's phone name equals this one's, or
 * the settings could not be read. All edits are made on copies, so the disk is touched only by the
 * final write and the owner set after it.
 */
#include "engine/PhoneNamesKeeper.h"

#include "engine/ArchiveLayout.h"

#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "fnd/values/PropertyList.h"
#include "model/BackupSession.h"

#include <algorithm>
#include <exception>
#include <initializer_list>

namespace tessaly {

namespace {

constexpr char kKeptNamesFormat[] =
    "Kept this phone's own names (%@) in <%@>: the backup was made on another phone (%@)";
constexpr char kUnreadableFormat[] = "Couldn't read <%@>: %@";
constexpr char kUnwritableFormat[] = "Couldn't write <%@>: %@";

// Where the names stand: the dictionary's path from the top, and the key.
struct NamePlace {
    std::initializer_list<const char*> path;
    const char* key;
};
// Adding a row is enough to keep another setting: withOwnNames and namesText both walk this table.
// The last row, for instance, is read from System, then Network, then HostNames, under the key
// LocalHostName.
const NamePlace kNamePlaces[] = {
    {{"System", "System"}, "ComputerName"},
    {{"System", "System"}, "ComputerNameEncoding"},
    {{"System", "System"}, "HostName"},
    {{"System", "Network", "HostNames"}, "LocalHostName"},
};

// Gives none both for a file that cannot be read, which is logged, and for one whose top level is
// no dictionary, which is not.
std::optional<fnd::Value> readSettings(const std::string& path) {
    try {
        fnd::Value settings = fnd::readPropertyListFile(path);
        if (settings.isDictionary()) return settings;
    } catch (const std::exception& error) {
        FND_LOG(fnd::format(kUnreadableFormat, path, error.what()));
    }
    return std::nullopt;
}

// The value at `place` in `settings`; none where a dictionary on the way or the key is missing.
std::optional<fnd::Value> valueAt(const fnd::Value& settings, const NamePlace& place) {
    const fnd::Value* level = &settings;
    for (const char* key : place.path) {
        if (!level->isDictionary() || !level->contains(key)) return std::nullopt;
        level = &(*level)[key];
    }
    // The loop checks each level before stepping into it, so the level it ends on is still
    // unchecked here.
    if (!level->isDictionary() || !level->contains(place.key)) return std::nullopt;
    return (*level)[place.key];
}

// `settings` with `value` at `place` (none: the key taken out), the dictionaries on the way made where missing.
fnd::Value withValueAt(const fnd::Value& settings, const char* const* key, const char* const* end,
                       const char* name, const std::optional<fnd::Value>& value) {
    // Works on a copy of this level, and a level that is no dictionary is replaced by an empty
    // one.
    fnd::Value level = settings.isDictionary() ? settings : fnd::Value::dictionary();
    if (key == end) {
        if (value) {
            level.set(name, *value);
        } else {
            level.remove(name);
        }
        return level;
    }
    const fnd::Value inner = level.contains(*key) ? level[*key] : fnd::Value::dictionary();
    // Nothing to take out of a dictionary that is not there.
    if (!value && !level.contains(*key)) return level;
    // Each call handles one key of the path and puts the changed inner copy back into its own. For
    // {"System", "System"} the third call finds key == end and sets the name, then the two outer
    // calls store the results on the way back.
    level.set(*key, withValueAt(inner, key + 1, end, name, value));
    return level;
}

// For the log only: values that are not strings are left out, and equal names appear twice.
std::string namesText(const fnd::Value& settings) {
    std::vector<std::string> names;
    for (const NamePlace& place : kNamePlaces) {
        const auto value = valueAt(settings, place);
        if (value && value->isString()) names.push_back(value->asString());
    }
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

PhoneNamesKeeper::PhoneNamesKeeper(const std::vector<std::string>& members, const BackupSession& session) {
    const std::string member = archive_layout::memberName(kSystemConfigurationPath);
    if (std::find(members.begin(), members.end(), member) == members.end()) return;
    // The session names the phone it was made on as the phone named itself then.
    sessionPhone_ = session.deviceName();
    if (sessionPhone_ == Supervisor::sharedSupervisor().deviceName()) return;
    // Must happen before the unpack, since afterwards the file holds the other phone's names.
    before_ = readSettings(kSystemConfigurationPath);
}

void PhoneNamesKeeper::restorePhoneNames(const std::vector<std::string>& unpacked) const {
    const std::string member = archive_layout::memberName(kSystemConfigurationPath);
    // A file that was planned but not unpacked still holds this phone's settings and needs no
    // change.
    if (!before_ || std::find(unpacked.begin(), unpacked.end(), member) == unpacked.end()) return;
    const std::optional<fnd::Value> restored = readSettings(kSystemConfigurationPath);
    if (!restored) return;
    const fnd::Value kept = withOwnNames(*restored, *before_);
    if (kept == *restored) return;
    // Read before the write, so that the owner and group set afterwards are those the unpack gave
    // the file.
    const auto before = fnd::fileInfo(kSystemConfigurationPath);
    try {
        fnd::writePropertyListFile(kSystemConfigurationPath, kept, fnd::PlistFormat::Binary);
    } catch (const std::exception& error) {
        FND_LOG(fnd::format(kUnwritableFormat, kSystemConfigurationPath, error.what()));
        return;
    }
    if (before) (void)fnd::setOwner(kSystemConfigurationPath, before.value().owner, before.value().group);
    FND_LOG(fnd::format(kKeptNamesFormat, namesText(kept), kSystemConfigurationPath, sessionPhone_));
}

fnd::Value PhoneNamesKeeper::withOwnNames(const fnd::Value& restored, const fnd::Value& own) {
    // Everything outside kNamePlaces keeps its restored value; each round works on the result of
    // the one before.
    fnd::Value result = restored;
    if (!result.isDictionary()) return result;
    for (const NamePlace& place : kNamePlaces) {
        const std::vector<const char*> path(place.path);
        result = withValueAt(result, path.data(), path.data() + path.size(), place.key, valueAt(own, place));
    }
    return result;
}

} // namespace tessaly
