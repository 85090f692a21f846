#pragma once
// WebClip: one home-screen web clip, a folder inside /var/mobile/Library/WebClips/ named by `name`, with the
// dictionary of its "Info.plist" as data. Its selection is the web-clip folder's business (the folder's own saved
// defaults), never the preference files' lists.
#include "model/PreferenceFile.h"

namespace tessaly {

class WebClip : public PreferenceFile {
public:
    static constexpr char kArchiveClassName[] = "WebClip";

    // Selected, size 0 until the folder measures it.
    WebClip(std::string folderName, fnd::Value info);
    // Archived clips are not selected.
    explicit WebClip(fnd::KeyedDecoder& coder);

    static std::shared_ptr<WebClip> decode(fnd::KeyedDecoder& coder);
    const char* className() const override { return kArchiveClassName; }

    // Selected for a backup, not for a restore.
    void selectStateForOperation(bool forBackup) override { setSelected(forBackup); }

    // "Title" of the clip's Info.plist; none when it has none.
    std::optional<std::string> displayName() const override;
    // /var/mobile/Library/WebClips/<name>/icon.png
    std::string displayIcon() const;
};

} // namespace tessaly
