#include "ui/main/MainScreenSharing.h"

#include "ui/main/MainScreenTexts.h"
#include "ui/main/ShareManager.h"

#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "fnd/files/Path.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "model/CydiaFileManager.h"

namespace tessaly {

using namespace main_screen;

namespace {

constexpr char kImageKey[] = "image";
constexpr char kTextKey[] = "text";
constexpr char kPrintDataKey[] = "printData";
constexpr char kURLKey[] = "url";
constexpr char kCoordinateKey[] = "coordinate";
constexpr char kLatitudeKey[] = "latitude";
constexpr char kLongitudeKey[] = "longitude";
constexpr char kFacebookTextFormat[] = "%@\n%@\n%@";
// The print text of the sheet, in the program's own temporary folder rather than a /tmp anyone can write to.
constexpr char kPrintDataName[] = "test.txt";
constexpr char kFileScheme[] = "file:";

} // namespace

std::string helpLink() {
    const auto configured = fnd::Settings::shared().stringForKey(kHelpLinkKey);
    return configured && !configured->empty() ? *configured : std::string(kDefaultHelpLink);
}

fnd::Value shareSheetUserInfo(const std::string& link) {
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    const auto feed = manager->facebookFeedData();
    auto& supervisor = Supervisor::sharedSupervisor();
    const std::string printData =
        std::string(kFileScheme) + fnd::joinPath(supervisor.temporaryDirectory(), kPrintDataName);
    // No known place reads as 0, 0.
    const map::Coordinate place = supervisor.userLocation().value_or(map::Coordinate{});
    return fnd::Value::dictionary({
        {kImageKey, appIconImage().path()},
        // An empty list is no warning here: the sheet leaves out what would share the list alone.
        {kTextKey, manager->getPackagesAsText(false)},
        {kShareTwitterTextKey, manager->twitterFeedData()},
        {kShareFacebookTextKey,
         feed ? fnd::format(kFacebookTextFormat, feed->name, feed->caption, feed->description) : std::string()},
        {kPrintDataKey, printData},
        {kURLKey, link},
        {kCoordinateKey,
         fnd::Value::dictionary({{kLatitudeKey, place.latitude}, {kLongitudeKey, place.longitude}})},
    });
}

fnd::Value userInfoPostingText(const fnd::Value& info, const char* textKey) {
    fnd::Value own = info;
    own.set(kTextKey, info[textKey].isString() ? info[textKey].asString() : std::string());
    return own;
}

std::shared_ptr<gui::ActivityViewController> makeShareSheet(std::vector<std::shared_ptr<gui::Activity>> activities,
                                                            const fnd::Value& info) {
    auto sheet = std::make_shared<gui::ActivityViewController>(fnd::Value::array(), std::move(activities));
    sheet->setUserInfo(info);
    // The print is of the package list and nothing else: without a list there is nothing to print.
    if (!info[kTextKey].isString() || info[kTextKey].asString().empty()) {
        sheet->setExcludedActivityTypes({ShareManager::kPrintActivityType});
    }
    return sheet;
}

std::shared_ptr<gui::ActivityViewController> makeMainScreenShareSheet(const ShareManager& shareManager) {
    const fnd::Value info = shareSheetUserInfo(helpLink());
    // The activities are shared by every sheet: each sheet gives the posting ones their texts anew, and the others
    // read the sheet's own information.
    std::vector<std::shared_ptr<gui::Activity>> activities{
        shareManager.facebookActivity(), shareManager.twitterActivity(), shareManager.twitterFollowActivity(),
        shareManager.messageActivity(),  shareManager.mailActivity(),    shareManager.mailVCFActivity(),
        shareManager.usageMapActivity(), shareManager.printActivity(),   shareManager.clipboardCopyActivity(),
    };
    for (const auto& activity : activities) {
        if (activity) activity->setUserInfo(fnd::Value());
    }
    if (auto facebook = shareManager.facebookActivity())
        facebook->setUserInfo(userInfoPostingText(info, kShareFacebookTextKey));
    if (auto twitter = shareManager.twitterActivity())
        twitter->setUserInfo(userInfoPostingText(info, kShareTwitterTextKey));
    return makeShareSheet(std::move(activities), info);
}

} // namespace tessaly
