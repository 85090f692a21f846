/*
 * Describes a property-list file that can be chosen for backup or restore, together with its data.
 * A file made from a path is measured on the device and selected by the backup defaults; a decoded
 * one is selected by the restore defaults and not measured here. The folder in the name decides
 * which of two shared default lists applies. Those lists belong to all files together, so they
 * have to be loaded before files are made for the saved choices to count.
 */
#include "model/PreferenceFile.h"

#include "model/DefaultSelections.h"
#include "model/FileMeasure.h"

#include "fnd/files/Path.h"
#include "fnd/text/Format.h"


namespace tessaly {

namespace {

// Encoding and decoding share this key; changing it would leave the data of existing archives
// unfound.
constexpr char kDataKey[] = "preferencePlistData";
constexpr char kBytesDescriptionFormat[] = "{%@}%@[%d] -> %lub";
constexpr char kKeysDescriptionFormat[] = "{%@}%@[%d] -> %lu keys";
constexpr char kSizeDescriptionFormat[] = "{%@}%@[%d] %.3fMb";

double currentSizeInMiB(const std::string& path) {
    // Only a full path names a file of this device; a bare name would be looked up in whatever folder we run in.
    if (path.empty() || path.front() != '/') return 0;
    return static_cast<double>(entrySizeAtPath(path).value_or(0)) / SelectableItem::kBytesPerMiB;
}

} // namespace

PreferenceFile::PreferenceFile(WithoutDefaults, std::string name, fnd::Value data)
    : SelectableItem(std::move(name)), preferencePlistData_(std::move(data)) {}

PreferenceFile::PreferenceFile(WithoutDefaults, fnd::KeyedDecoder& coder)
    : SelectableItem(coder), preferencePlistData_(coder.decodeValueForKey(kDataKey)) {}

PreferenceFile::PreferenceFile(std::string path, fnd::Value data)
    : PreferenceFile(WithoutDefaults{}, std::move(path), std::move(data)) {
    // The path parameter has been moved from by now, so the size is looked up through name().
    setSize(currentSizeInMiB(name()));
    // Within a constructor this virtual call reaches PreferenceFile's own rule, even when a
    // derived object is being built. Kinds with another rule start from the WithoutDefaults
    // constructors instead.
    selectStateForOperation(true);
}

PreferenceFile::PreferenceFile(fnd::KeyedDecoder& coder) : PreferenceFile(WithoutDefaults{}, coder) {
    selectStateForOperation(false);
}

std::shared_ptr<PreferenceFile> PreferenceFile::decode(fnd::KeyedDecoder& coder) {
    return std::make_shared<PreferenceFile>(coder);
}

void PreferenceFile::encodeWithCoder(fnd::KeyedEncoder& coder) const {
    SelectableItem::encodeWithCoder(coder);
    coder.encodeObject(fnd::ArchiveObject(preferencePlistData()), kDataKey);
}

DefaultSelectionLists& PreferenceFile::preferenceDefaults() {
    static DefaultSelectionLists lists(kDefaultPreferencesFilesStem);
    return lists;
}

DefaultSelectionLists& PreferenceFile::springBoardDefaults() {
    static DefaultSelectionLists lists(kDefaultSpringboardFilesStem);
    return lists;
}

void PreferenceFile::resetDefaultLists(const DefaultListReader& read) {
    // Reloading changes the lists only; files that already exist keep their selection until
    // selectStateForOperation runs on them again.
    preferenceDefaults().reload(read);
    springBoardDefaults().reload(read);
}

bool PreferenceFile::isSpringBoardFile() const {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The folder's closing slash keeps out siblings whose names merely begin with "SpringBoard".
    return name().rfind(kSpringBoardFolder, 0) == 0;
}

void PreferenceFile::selectStateForOperation(bool forBackup) {
    auto& lists = isSpringBoardFile() ? springBoardDefaults() : preferenceDefaults();
    setSelected(lists.selects(forBackup, {name()}));
}

std::optional<std::string> PreferenceFile::displayName() const {
    return fnd::lastPathComponent(name());
}

fnd::Value PreferenceFile::preferencePlistData() const {
    std::lock_guard lock(dataMutex_);
    return preferencePlistData_;
}

void PreferenceFile::setPreferencePlistData(fnd::Value data) {
    std::lock_guard lock(dataMutex_);
    preferencePlistData_ = std::move(data);
}

std::string PreferenceFile::description() const {
    // One copy serves both the type test and the count, so a concurrent setPreferencePlistData
    // cannot change the value between them. Raw bytes are reported by length, other data by number
    // of keys, and null by the stored size.
    const fnd::Value data = preferencePlistData();
    if (data.isData()) {
        return fnd::format(kBytesDescriptionFormat, className(), name(), isSelected(),
                           static_cast<unsigned long>(data.asData().size()));
    }
    if (!data.isNull()) {
        return fnd::format(kKeysDescriptionFormat, className(), name(), isSelected(),
                           static_cast<unsigned long>(data.size()));
    }
    return fnd::format(kSizeDescriptionFormat, className(), name(), isSelected(), size());
}

} // namespace tessaly
