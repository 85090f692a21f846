/*
 * Fills in what sets a home-screen clip apart from a preference file: its selection on creation
 * and on decoding, its title and its icon path.
 */
#include "model/WebClip.h"

namespace tessaly {

namespace {

constexpr char kTitleKey[] = "Title";
constexpr char kWebClipsFolder[] = "/var/mobile/Library/WebClips/";
constexpr char kIconFileName[] = "icon.png";

} // namespace

WebClip::WebClip(std::string folderName, fnd::Value info)
    : PreferenceFile(WithoutDefaults{}, std::move(folderName), std::move(info)) {
    // While this constructor runs, the virtual call below reaches WebClip's own version.
    setSize(0);
    selectStateForOperation(true);
}

WebClip::WebClip(fnd::KeyedDecoder& coder) : PreferenceFile(WithoutDefaults{}, coder) {
    selectStateForOperation(false);
}

std::shared_ptr<WebClip> WebClip::decode(fnd::KeyedDecoder& coder) {
    return std::make_shared<WebClip>(coder);
}

std::optional<std::string> WebClip::displayName() const {
    const fnd::Value data = preferencePlistData();
    // `title` refers into `data`, so the local must outlive it.
    const fnd::Value& title = data[kTitleKey];
    if (!title.isString()) return std::nullopt;
    return title.asString();
}

std::string WebClip::displayIcon() const {
    return std::string(kWebClipsFolder) + name() + "/" + kIconFileName;
}

} // namespace tessaly
