#pragma once
// What the program's share sheets carry: the help link they share, their user information over the data manager's
// lists of the mode, and the main screen's sheet with the share manager's activities in its order.
#include "fnd/values/Value.h"
#include "gui/ActivityViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace tessaly {

class ShareManager;

// The setting "HelpLink", or the program's own help page when it is absent or empty.
std::string helpLink();

// The sheet's user information: "image" (the icon's file), "text" (the package list of the mode, empty without one:
// no warning, the sheet says it by what it offers), "text_twitter",
// "text_facebook" (the three lines of the feed, empty without one), "printData", "url" (the help link) and
// "coordinate" (latitude and longitude, 0 while the location is never known).
fnd::Value shareSheetUserInfo(const std::string& link);

// A copy of the user information whose "text" is the one under `textKey`: what a posting activity reads.
fnd::Value userInfoPostingText(const fnd::Value& info, const char* textKey);

// A sheet of `activities` carrying `info` (shareSheetUserInfo). With no package list in it, the print (of the list
// alone) is left out; the rest share the link and the icon.
std::shared_ptr<gui::ActivityViewController> makeShareSheet(std::vector<std::shared_ptr<gui::Activity>> activities,
                                                            const fnd::Value& info);

// The main screen's sheet: the nine activities of the share manager in the main screen's order (the print only with
// a package list), the user information above, and the posting activities given their own texts.
std::shared_ptr<gui::ActivityViewController> makeMainScreenShareSheet(const ShareManager& shareManager);

inline constexpr char kShareTwitterTextKey[] = "text_twitter";
inline constexpr char kShareFacebookTextKey[] = "text_facebook";

} // namespace tessaly
