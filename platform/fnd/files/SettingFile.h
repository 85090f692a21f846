#pragma once
// SettingFile: a property list of the device's settings (a privacy setting, the accounts' lists) in a folder of
// the mobile user, who may put a link in the place of the folder or of the file at any moment. It is reached
// through its folder, held open from the moment it was found with no link anywhere on its way, and read only when
// it is a plain file there: a link leads root to no root-only file, a FIFO holds it up for no time, and an answer
// written back lands in that folder and nowhere else.
#include "fnd/files/HeldFolder.h"
#include "fnd/values/PropertyList.h"

#include <optional>
#include <string>

namespace fnd {

class SettingFile {
public:
    explicit SettingFile(const std::string& path);

    // The setting; none when there is no file (nor a folder for it). Throws std::runtime_error when it cannot be
    // read: a link on its way or in its place, something other than a plain file, a malformed property list.
    std::optional<Value> read(const PlistLimits& limits) const;
    // Replaces the file in the folder it is read from by a whole new one holding `setting`. The file there keeps
    // its owner and mode; a new one belongs to the folder's owner, readable by that owner alone. Throws
    // std::runtime_error when it cannot be written.
    void write(const Value& setting, PlistFormat format) const;

private:
    std::string path_;
    std::string name_;
    FileResult<HeldFolder> folder_;
};

} // namespace fnd
