/*
 * Reads and replaces one property list through its folder, which the constructor opens once and
 * the object keeps. A read and a later write therefore reach the same folder even if its path is
 * changed in between. Failure to open the folder is kept until read() or write() is called.
 */
#include "ab/SettingFile.h"

#include "fnd/files/Path.h"

#include <stdexcept>

namespace ab {

namespace {

constexpr uint32_t kNewSettingMode = 0600;

} // namespace

SettingFile::SettingFile(const std::string& path)
    : path_(path), name_(fnd::lastPathComponent(path)),
      folder_(fnd::HeldFolder::openWithoutLinks(fnd::deletingLastPathComponent(path))) {}

std::optional<fnd::Value> SettingFile::read(const fnd::PlistLimits& limits) const {
    if (!folder_) {
        // A missing folder means the same as a missing file: no setting, not an error.
        if (folder_.error().failure == fnd::FileFailure::NotFound) return std::nullopt;
        throw std::runtime_error(folder_.error().text);
    }
    const fnd::FileResult<std::string> bytes = folder_.value().readFileBeneath(name_, limits.maxBytes);
    if (!bytes) {
        if (bytes.error().failure == fnd::FileFailure::NotFound) return std::nullopt;
        throw std::runtime_error(path_ + ": " + bytes.error().text);
    }
    return fnd::readPropertyList(bytes.value(), limits);
}

void SettingFile::write(const fnd::Value& setting, fnd::PlistFormat format) const {
    if (!folder_) throw std::runtime_error(folder_.error().text);
    const fnd::HeldFolder& folder = folder_.value();
    fnd::HeldFolder::Ownership ownership;
    // An existing file keeps its owner, group and permissions through the replacement. Otherwise
    // the new file takes the folder's owner and group, because at mode 0600 it would be closed to
    // that user under another owner.
    if (auto file = folder.infoBeneath(name_); file && file.value().isRegularFile()) {
        ownership = {file.value().owner, file.value().group, file.value().permissions};
    } else if (auto own = folder.infoBeneath(""); own) {
        ownership = {own.value().owner, own.value().group, kNewSettingMode};
    } else {
        throw std::runtime_error(own.error().text);
    }
    if (auto written = folder.replaceFileBeneath(name_, fnd::writePropertyList(setting, format), ownership); !written)
        throw std::runtime_error(path_ + ": " + written.error().text);
}

} // namespace ab
