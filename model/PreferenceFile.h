#pragma once
// PreferenceFile: one preference or SpringBoard property-list file offered for backup, with the data it was made
// from. Its selection at creation (backup) and at decoding (restore) follows the saved default list of its kind:
// files of the SpringBoard folder follow the SpringBoard lists, every other file the preference-file lists.
#include "model/DefaultSelections.h"
#include "model/SelectableItem.h"

#include "fnd/values/Value.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tessaly {


inline constexpr char kSpringBoardFolder[] = "/var/mobile/Library/SpringBoard/";

class PreferenceFile : public SelectableItem {
public:
    static constexpr char kArchiveClassName[] = "PreferenceFile";

    // A file of this device: the path is the name, the size the file's current size (0 when it cannot be examined),
    // and the backup default list decides the selection.
    PreferenceFile(std::string path, fnd::Value data);
    explicit PreferenceFile(std::string path) : PreferenceFile(std::move(path), fnd::Value()) {}
    // An archived file; the restore default list decides the selection.
    explicit PreferenceFile(fnd::KeyedDecoder& coder);

    static std::shared_ptr<PreferenceFile> decode(fnd::KeyedDecoder& coder);
    void encodeWithCoder(fnd::KeyedEncoder& coder) const override;
    const char* className() const override { return kArchiveClassName; }

    // With the default list of the mode (true: backup), selected when the list holds the name; without a list,
    // selected for a backup and not for a restore.
    virtual void selectStateForOperation(bool forBackup);

    // The file name.
    std::optional<std::string> displayName() const override;
    std::string description() const override;

    // The file's bytes, its parsed dictionary, or null.
    fnd::Value preferencePlistData() const;
    void setPreferencePlistData(fnd::Value data);
    int32_t permissions() const { return permissions_; }
    void setPermissions(int32_t permissions) { permissions_ = permissions; }
    const std::optional<std::string>& accountOwnerName() const { return accountOwnerName_; }
    void setAccountOwnerName(std::optional<std::string> name) { accountOwnerName_ = std::move(name); }
    const std::optional<std::string>& groupOwnerName() const { return groupOwnerName_; }
    void setGroupOwnerName(std::optional<std::string> name) { groupOwnerName_ = std::move(name); }

    // Whether the file lies in the SpringBoard folder, and so follows the SpringBoard default lists.
    bool isSpringBoardFile() const;

    // Takes the saved default lists of both kinds from `read` (the data manager does at its creation; a screen
    // that saves new defaults again). Until then every file is chosen for a backup and none for a restore.
    static void resetDefaultLists(const DefaultListReader& read);

protected:
    // For kinds with a selection rule of their own: nothing measured or selected here.
    struct WithoutDefaults {};
    PreferenceFile(WithoutDefaults, std::string name, fnd::Value data);
    PreferenceFile(WithoutDefaults, fnd::KeyedDecoder& coder);

private:
    static DefaultSelectionLists& preferenceDefaults();
    static DefaultSelectionLists& springBoardDefaults();

    int32_t permissions_ = 0;
    mutable std::mutex dataMutex_;
    fnd::Value preferencePlistData_;
    std::optional<std::string> accountOwnerName_;
    std::optional<std::string> groupOwnerName_;
};

} // namespace tessaly
