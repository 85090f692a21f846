/*
 * Reads and replaces one property list through a folder opened once, in the constructor. A failure
 * to open it is kept rather than thrown: read() answers none when the folder was not found and
 * throws otherwise, while write() throws in either case, since it makes no folder.
 */
#include "fnd/files/SettingFile.h"

#include "fnd/files/Path.h"

#include <stdexcept>

namespace fnd {

namespace {

constexpr uint32_t kNewSettingMode = 0600;

} // namespace

SettingFile::SettingFile(const std::string& path)
    : path_(path), name_(lastPathComponent(path)),
      folder_(HeldFolder::openWithoutLinks(deletingLastPathComponent(path))) {}

std::optional<Value> SettingFile::read(const PlistLimits& limits) const {
    if (!folder_) {
        if (folder_.error().failure == FileFailure::NotFound) return std::nullopt;
        throw std::runtime_error(folder_.error().text);
    }
    const FileResult<std::string> bytes = folder_.value().readFileBeneath(name_, limits.maxBytes);
    if (!bytes) {
        if (bytes.error().failure == FileFailure::NotFound) return std::nullopt;
        throw std::runtime_error(path_ + ": " + bytes.error().text);
    }
    return readPropertyList(bytes.value(), limits);
}

void SettingFile::write(const Value& setting, PlistFormat format) const {
    if (!folder_) throw std::runtime_error(folder_.error().text);
    const HeldFolder& folder = folder_.value();
    HeldFolder::Ownership ownership;
    // Whatever is not a plain file, or can't be examined, falls to the next branch, so its owner
    // and mode are not carried over.
    if (auto file = folder.infoBeneath(name_); file && file.value().isRegularFile()) {
        ownership = {file.value().owner, file.value().group, file.value().permissions};
    } else if (auto own = folder.infoBeneath(""); own) {
        // The folder's own mode is not reused, as it may let others in.
        ownership = {own.value().owner, own.value().group, kNewSettingMode};
    } else {
        throw std::runtime_error(own.error().text);
    }
    if (auto written = folder.replaceFileBeneath(name_, writePropertyList(setting, format), ownership); !written)
        throw std::runtime_error(path_ + ": " + written.error().text);
}

} // namespace fnd
