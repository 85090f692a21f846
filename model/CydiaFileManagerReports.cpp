// CydiaFileManager: the texts that leave the program: the package list as plain and as styled text, the status
// summary, the feed texts, the mails (suggestions, the current session as a vCard, the package list) and the usage
// events. Every operation reads the lists of the mode: the device's inventory in backup mode, the current session
// in restore mode.
#include "model/CydiaFileManager.h"

#include "model/Application.h"
#include "model/PackageReport.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"

#include "core/Alerts.h"
#include "core/MailRequest.h"
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "dev/DeviceIdentity.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/MainQueue.h"
#include "gui/AlertView.h"

#include <algorithm>
#include <cctype>

namespace tessaly {

namespace {

// The first heading opens with two line breaks and ends in a colon. The later ones use
// kListHeadingFormat, whose single leading break follows the break that ended the line before and
// so leaves one blank line between sections.
constexpr char kSourcesHeadingFormat[] = "\n\n%@:\n";
constexpr char kListHeadingFormat[] = "\n%@\n";
// Taken when links are wanted; kNumberedLineFormat shows the same number and name without the
// link. Number 0, name "Main" and link "L" give "0. Main @ L".
constexpr char kSourceLineFormat[] = "%d. %@ @ %@\n";
constexpr char kNumberedLineFormat[] = "%d. %@\n";
constexpr char kDoneText[] = "Done!";
constexpr char kSourcesKey[] = "CYDIA_USER_SOURCES";
constexpr char kPackagesKey[] = "LIST_OF_PACKAGES";
constexpr char kApplicationsKey[] = "LIST_OF_APPLICATIONS";

constexpr char kCountFormat[] = "- %lu/%lu %@\n";
// Replaces kCountFormat when a list has no items, so the line shows a bare 0 and not 0/0.
constexpr char kEmptyCountFormat[] = "- %lu %@\n";
// stringCountFrom leaves an item of this name out of its figures when it stands last in the list.
constexpr char kPackageManagerSettingsFile[] = "com.velmor.Cydia.plist";
constexpr char kStockAppsFormat[] = "- %d/9 %@\n";
constexpr char kNoStockAppsFormat[] = "- 0 Apple\u2122 %@\n";
// The packages line takes its wording and both figures from a localized string, so just the dash
// is fixed here.
constexpr char kPackagesLinePrefix[] = "- ";
// The screens' tint colour, which the status summary is written in.
constexpr int kTintColor[] = {65, 73, 89};

constexpr char kFeedName[] = "Tessaly\u2122 on Cydia\u2122";
constexpr char kFeedNameSeparator[] = ", ";
// Begins with a blank because it is appended straight to the localized I_USED_TESSALY text. It
// takes the operation, the package count, the device class and the joined names, in that order.
constexpr char kFeedDescriptionFormat[] = " %@ data has the following %lu packages of my %@: %@.";
constexpr char kTwitterFormat[] = "#Tessaly\u2122(%@)'s just %@ %lu packages with GREAT ease in %@!";
// The program's page in the package manager's repository, a setting.
constexpr char kPackagePageLinkKey[] = "PackagePageLink";
constexpr char kDefaultPackagePageLink[] = "http://repo.ondrevo.com/package/com.ondrevo.tessaly";
constexpr char kSupportAddressKey[] = "SupportEmailAddress";
constexpr char kDefaultSupportAddress[] = "support@ondrevo.com";
constexpr char kSuggestionsSubject[] = "Comments/Suggestions";

// Goes to the log; the alert for the same failure is built from kErrorMessageFormat and a
// localized lead.
constexpr char kVCardNotWrittenFormat[] = "Couldn't write the share data. Error <%@>";
constexpr char kErrorMessageFormat[] = "%@: %@";
constexpr char kPlainOkButton[] = "OK";

constexpr char kShareAction[] = "Share";
// sStatPackages cuts this out of the labels it sends, as the action kShareAction already says it.
constexpr char kSharePrefix[] = "SHARE_";

// Whether `prefix` (upper-case ASCII) stands in `text` at `at`, case ignored.
bool hasPrefixAt(const std::string& text, size_t at, std::string_view prefix) {
    // `at` must not lie beyond the end of the text: the subtraction is unsigned and would wrap to
    // a huge number. The test also keeps the loop from reading past the end, so with five
    // characters left "SHARE_" cannot match.
    if (text.size() - at < prefix.size()) return false;
    // Just the text's side is raised to upper case, so a lower-case letter in the prefix would not
    // match. The cast is needed because toupper is undefined for negative values other than EOF,
    // which a plain char can hold.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
    return true;
}

Supervisor& supervisor() { return Supervisor::sharedSupervisor(); }

std::string setting(const char* key, const char* fallback) {
    // The fallback stands in for an absent setting alone; a stored empty string is returned as it
    // is.
    return supervisor().lowLevelGetStringPreferencesDataForKey(key).value_or(fallback);
}

// The lists that the reports of the mode walk, each a copy taken under its list's lock.
struct ModeLists {
    CydiaFileManager::List<RepositorySource> repositories;
    CydiaFileManager::List<CydiaFile> packages;
    CydiaFileManager::List<Application> applications;
    // The base of the progress fractions and the test for having nothing to report. It must cover
    // the same three lists that packageText walks, or the progress would not fit the items
    // reported.
    size_t total() const { return repositories.size() + packages.size() + applications.size(); }
};

// The plain package text; `onItem` hears each item's index across all lists and its name.
std::string packageText(const ModeLists& lists, bool withLinks,
                        const std::function<void(size_t index, const std::string& name)>& onItem) {
    // The sources and packages headings are written even when their lists are empty; callers that
    // want no bare headings test total() first.
    std::string text = fnd::format(kSourcesHeadingFormat, fnd::localizedString(kSourcesKey));
    size_t index = 0;
    int line = 0;
    for (const auto& source : lists.repositories) {
        const std::string name = repositoryName(*source);
        text += withLinks ? fnd::format(kSourceLineFormat, line, name, source->link())
                          : fnd::format(kNumberedLineFormat, line, name);
        if (onItem) onItem(index, name);
        ++index, ++line;
    }
    text += fnd::format(kListHeadingFormat, fnd::localizedString(kPackagesKey));
    line = 0;
    for (const auto& package : lists.packages) {
        text += fnd::format(kNumberedLineFormat, line, package->name());
        if (onItem) onItem(index, package->name());
        ++index, ++line;
    }
    // Unlike the other two sections, this one disappears with its heading when there are no
    // applications.
    if (!lists.applications.empty()) {
        text += fnd::format(kListHeadingFormat, fnd::localizedString(kApplicationsKey));
        line = 0;
        for (const auto& application : lists.applications) {
            text += fnd::format(kNumberedLineFormat, line, application->name());
            if (onItem) onItem(index, application->name());
            ++index, ++line;
        }
    }
    return text;
}

// The text in runs: the characters flagged take the emphasis font, the others the base font.
gui::AttributedString styledRuns(const std::string& text, const std::vector<bool>& emphasised, const gui::Font& base,
                                 const gui::Font& emphasis, std::optional<gui::Color> color = std::nullopt) {
    // Works byte by byte, so `emphasised` needs one flag for each byte of the text. For the text
    // "ab" and the flags false, true it yields two runs: "a" in the base font and "b" in the
    // emphasis font.
    gui::AttributedString styled;
    size_t start = 0;
    while (start < text.size()) {
        // `end` moves on by at least one, because the flag at `start` equals itself, and this is
        // what makes the outer loop end.
        size_t end = start;
        while (end < text.size() && emphasised[end] == emphasised[start]) ++end;
        // The headings are set apart by their font and an underline.
        styled.append(text.substr(start, end - start), emphasised[start] ? emphasis : base, color,
                      emphasised[start] ? gui::UnderlineStyle::Single : gui::UnderlineStyle::None);
        // The next run begins where this one stopped, so the runs cover the text without gap or
        // overlap.
        start = end;
    }
    return styled;
}

} // namespace

// ---- Package reports ----------------------------------------------------------------------------------------

namespace {

// The one place where the reports choose their source lists. In restore mode the packages come
// from the manager's oldPackages, while sources and applications come from the session. Restore
// mode without a session gives three empty lists, which the callers treat as nothing to report.
ModeLists modeLists(CydiaFileManager& manager) {
    ModeLists lists;
    if (fBackupMode) {
        lists.repositories = manager.currentUserRepoSources().items();
        lists.packages = manager.currentPackages().items();
        lists.applications = manager.currentApplications().items();
    } else if (auto session = manager.currentBackupSession()) {
        lists.repositories = session->repositorySources();
        lists.packages = manager.oldPackages().items();
        lists.applications = session->applications();
    }
    return lists;
}

} // namespace

std::string CydiaFileManager::getPackagesAsText(bool alertWhenEmpty) {
    // The copies are taken once, so the total and the text describe the same items even if the
    // manager's lists change while the text is built.
    const ModeLists lists = modeLists(*this);
    const size_t total = lists.total();
    // Leaving here also keeps the total above zero for the division in the progress callback
    // below.
    if (total == 0) {
        if (alertWhenEmpty) displayNothingToShareAlert();
        return {};
    }
    Supervisor& center = supervisor();
    // The callback runs inside packageText, before this method returns, so capturing locals by
    // reference is sound. Progress counts the items before the current one: of four items, the
    // third is reported at 2/4 = 0.5, and the last at 0.75.
    std::string text = packageText(lists, true, [&](size_t index, const std::string& name) {
        center.notifyProgress(static_cast<double>(index) / static_cast<double>(total), name);
    });
    // The item callbacks stop short of 1, so the end is reported separately.
    center.notifyProgress(1.0, std::string(kDoneText));
    return text;
}

CydiaFileManager::StyledText CydiaFileManager::getPackagesForPrint() {
    // Shares packageText with getPackagesAsText, but without links, progress or an alert: an empty
    // result is a default StyledText.
    const ModeLists lists = modeLists(*this);
    if (lists.total() == 0) return StyledText();
    const std::string text = packageText(lists, false, {});
    // One flag per byte, as styledRuns expects; std::string positions from find() can then be used
    // as they are.
    std::vector<bool> emphasised(text.size(), false);
    // The headings are found again in the finished text by their localized wording, at the first
    // place it occurs. The applications heading is absent when no application is listed, and the
    // npos test passes over it.
    for (const char* key : {kSourcesKey, kPackagesKey, kApplicationsKey}) {
        const std::string heading = fnd::localizedString(key);
        if (const size_t at = text.find(heading); !heading.empty() && at != std::string::npos)
            std::fill_n(emphasised.begin() + static_cast<std::ptrdiff_t>(at), heading.size(), true);
    }
    return StyledText(styledRuns(text, emphasised, gui::Font::preferredFont(gui::TextStyle::Caption2),
                                 gui::Font::preferredFont(gui::TextStyle::Body)));
}

void CydiaFileManager::displayNothingToShareAlert() {
    // The alert is queued to the main thread, where user interface work belongs, so this method
    // can return before it shows. The block captures nothing and does not depend on the manager's
    // lifetime.
    fnd::MainQueue::async([] {
        gui::AlertView::create(fnd::localizedString("WARNING"), fnd::localizedString("NOTHING_TO_SHARE"), {},
                               fnd::localizedString("OK_BUTTON"))
            ->show();
    });
}

template <class T> std::string CydiaFileManager::stringCountFrom(const List<T>& items, const std::string& label) {
    // This return also guards the call to back() below, which is undefined on an empty list.
    if (items.empty()) return fnd::format(kEmptyCountFormat, uint64_t{0}, label);
    size_t counted = items.size();
    // Just the last item is tested, and both figures then leave it out. With five items, the last
    // being the settings file, and three of the first four chosen, the line reads "- 3/4" and the
    // label.
    if (items.back() && items.back()->name() == kPackageManagerSettingsFile) --counted;
    uint64_t selected = 0;
    for (size_t i = 0; i < counted; ++i)
        if (items[i] && isSelectedForMode(*items[i])) ++selected;
    return fnd::format(kCountFormat, selected, uint64_t{counted}, label);
}

CydiaFileManager::StyledText CydiaFileManager::getBriefSystemStatus() {
    // The sources, packages and applications come from the same choice as in the package reports;
    // preferences, SpringBoard files and the stock-app count are fetched here by the same rule of
    // mode.
    const ModeLists lists = modeLists(*this);
    List<PreferenceFile> preferences;
    List<PreferenceFile> springBoard;
    int stockApps = 0;
    // Held for the whole method, so the session's lists and its stock-app count come from one
    // session object. In restore mode without a session the lists stay empty and the count stays
    // 0.
    const auto session = currentBackupSession();
    if (fBackupMode) {
        preferences = currentPreferencesFiles().items();
        springBoard = currentSpringBoardData().items();
        stockApps = countAppleStockApps();
    } else if (session) {
        preferences = session->preferencesFileObjects();
        springBoard = session->springboardDataObjects();
        stockApps = session->countAppleStockApps();
    }
    uint64_t selectedTopLevel = 0;
    for (const auto& package : lists.packages)
        if (package && isSelectedForMode(*package)) ++selectedTopLevel;

    std::string body = stringCountFrom(lists.repositories, fnd::localizedString(kSourcesKey));
    body += kPackagesLinePrefix;
    body += fnd::localizedFormat("SELECTED_PACKAGES_LABEL", selectedTopLevel, uint64_t{lists.packages.size()});
    body += "\n";
    // Any one of the three scan settings is enough. Backup mode then shows the count even when it
    // is 0, while restore mode shows it just when it is above 0; otherwise the fixed zero line is
    // used.
    const bool scansStockApps = fAutoScanStockAppsEnabled || fAutoScanPhotosEnabled || fAutoScanVideosEnabled;
    const std::string stockLabel = fnd::localizedString("STOCK_APPS_LABEL");
    body += scansStockApps && (fBackupMode || stockApps > 0) ? fnd::format(kStockAppsFormat, stockApps, stockLabel)
                                                              : fnd::format(kNoStockAppsFormat, stockLabel);
    body += stringCountFrom(lists.applications, fnd::localizedString("APPSTORE_APPS_LABEL"));
    body += stringCountFrom(preferences, fnd::localizedString("PREFS_FILES"));
    body += stringCountFrom(springBoard, fnd::localizedString("SPRINGBOARD_FILES"));

    const gui::Color tint = gui::Color::rgb255(kTintColor[0], kTintColor[1], kTintColor[2]);
    gui::AttributedString status;
    // Title and body are separate runs: both take the tint, but the title alone is underlined. The
    // body opens without a blank line, so spacing after the title depends on the localized text.
    status.append(fnd::localizedString("DEVICE_STATUS"), gui::Font::preferredFont(gui::TextStyle::Headline), tint,
                  gui::UnderlineStyle::Single);
    status.append(body, gui::Font::preferredFont(gui::TextStyle::Body), tint);
    return StyledText(std::move(status));
}

// ---- Sharing texts ------------------------------------------------------------------------------------------

std::optional<CydiaFileManager::FacebookFeedData> CydiaFileManager::facebookFeedData() {
    // The mode picks the word and the list together, so the text cannot say "backup" over the
    // restore list.
    return fBackupMode ? setFacebookFeedData("backup", currentPackages().items())
                       : setFacebookFeedData("restore", oldPackages().items());
}

std::optional<CydiaFileManager::FacebookFeedData> CydiaFileManager::setFacebookFeedData(const std::string& operation,
                                                                                       const List<CydiaFile>& packages) {
    // No feed at all is returned for an empty list, so callers must test the optional before use.
    if (packages.empty()) return std::nullopt;
    // A comma and a blank between the names: a post's text wraps at blanks, and names joined by a comma alone read
    // as one long word that the composer can only break inside a name.
    std::string names;
    // The separator goes in front of a name once there is text before it, which leaves none at the
    // end: "a" and "b" give "a, b".
    for (const auto& package : packages) {
        if (!names.empty()) names += kFeedNameSeparator;
        if (package) names += package->name();
    }
    FacebookFeedData feed;
    feed.name = kFeedName;
    feed.caption = fnd::localizedString("I_LOVE_TESSALY");
    // The count is that of the whole list passed in, whether or not its packages are selected.
    feed.description = fnd::localizedString("I_USED_TESSALY") +
                       fnd::format(kFeedDescriptionFormat, operation, uint64_t{packages.size()},
                                   dev::deviceIdentity().deviceClass, names);
    feed.href = setting(kPackagePageLinkKey, kDefaultPackagePageLink);
    return feed;
}

std::string CydiaFileManager::twitterFeedData() {
    // Counts the whole list of the mode, as the feed text does, but gives a text for an empty list
    // too, with the count 0.
    const uint64_t count = fBackupMode ? currentPackages().size() : oldPackages().size();
    return fnd::format(kTwitterFormat, supervisor().version(), fBackupMode ? "backuped" : "restored", count,
                       supervisor().storageEngineName());
}

// ---- Mails --------------------------------------------------------------------------------------------------

void CydiaFileManager::emailSuggestions() {
    // The activity indicator is taken down before the mail request is handed over.
    supervisor().dismissActivityIndicatorView();
    MailRequest request;
    request.subject = kSuggestionsSubject;
    request.toRecipients = {setting(kSupportAddressKey, kDefaultSupportAddress)};
    supervisor().sendEmail(request);
}

void CydiaFileManager::emailABRecordData() {
    if (!currentBackupSession()) {
        // Before the first backup there is no session to mail: say so, where a tap that does nothing says nothing.
        supervisor().dismissActivityIndicatorView();
        fnd::MainQueue::async([] {
            gui::AlertView::create(fnd::localizedString("WARNING"), fnd::localizedString("NO_BACKUP_TO_SHARE"), {},
                                   fnd::localizedString("OK_BUTTON"))
                ->show();
        });
        return;
    }
    // An absent vCard text and an empty one are folded together, so both end in the
    // nothing-to-share alert below.
    const std::string text = getABVCardCurrentBackupSessionDataFormat().value_or("");
    if (text.empty()) {
        supervisor().dismissActivityIndicatorView();
        displayNothingToShareAlert();
        return;
    }
    emailABData(text);
}

void CydiaFileManager::emailABData(const std::string& sessionText) {
    // The file is written while the activity indicator is still up; it comes down afterwards on
    // both outcomes, ahead of the alert or the mail.
    const fnd::Result<std::string> path = writeSessionVCard(sessionText);
    Supervisor& center = supervisor();
    center.dismissActivityIndicatorView();
    if (!path) {
        FND_LOG(fnd::format(kVCardNotWrittenFormat, path.error()));
        // The reason is copied into the block because `path` is a local that may be gone when the
        // main queue runs it.
        fnd::MainQueue::async([reason = path.error()] {
            gui::AlertView::create(fnd::localizedString("WARNING"),
                                   fnd::format(kErrorMessageFormat, fnd::localizedString("ERROR_CREATING_VCARD"), reason),
                                   {}, std::string(kPlainOkButton))
                ->show();
        });
        return;
    }
    MailRequest request;
    request.subject = fnd::localizedString("SHARING_DATA_WITH_YOU");
    request.emailBody = fnd::localizedString("INSTRUCTIONS_TITLE") + "\n" + fnd::localizedString("INSTRUCTIONS_DETAIL");
    // The mail refers to the vCard by its path, so the file has to outlast this method.
    request.fileAttachments = {{path.value(), kVCardMimeType, kSessionVCardFileName}};
    center.sendEmail(request);
}

void CydiaFileManager::emailPackagesAsText() {
    // Takes the list with links and reports progress while it is built. An empty result means that
    // both modes' way of filling the lists found nothing.
    std::string text = getPackagesAsText();
    // The list was empty: the nothing-to-share alert has said so, and an empty mail would say nothing.
    if (text.empty()) return;
    MailRequest request;
    request.subject = fnd::localizedString("SHARING_DATA_WITH_YOU");
    request.emailBody = std::move(text);
    supervisor().sendEmail(request);
}

// ---- Usage events -------------------------------------------------------------------------------------------

void CydiaFileManager::sStatPackages(const std::string& label) {
    // A copy of the list, so the count does not depend on later changes to it.
    const List<CydiaFile> packages = fBackupMode ? currentPackages().items() : oldPackages().items();
    const auto selected = std::count_if(packages.begin(), packages.end(), [](const auto& package) {
        return package && (fBackupMode ? package->isBackupSelected() : package->isRestoreSelected());
    });
    std::string shown;
    // Drops the prefix wherever it occurs, not just at the start, and copies the other characters
    // one by one. "SHARE_EMAIL" is sent as "EMAIL", while "BACKUP_ABC" goes out unchanged. There
    // is no step in the loop header because each branch advances `at` itself.
    for (size_t at = 0; at < label.size();) {
        if (hasPrefixAt(label, at, kSharePrefix)) {
            at += std::char_traits<char>::length(kSharePrefix);
        } else {
            shown += label[at++];
        }
    }
    supervisor().trackAction(kShareAction, shown, static_cast<int64_t>(selected));
}

void CydiaFileManager::sBackupStatsPackages() {
    // The storage engine's name becomes part of the label: an engine called "abc" gives
    // "BACKUP_ABC".
    sStatPackages("BACKUP_" + fnd::uppercased(supervisor().storageEngineName()));
}

void CydiaFileManager::sRestoreStatsPackages() {
    sStatPackages("RESTORE_" + fnd::uppercased(supervisor().storageEngineName()));
}

void CydiaFileManager::sEmailShareStatsPackages() { sStatPackages("SHARE_EMAIL"); }
// The event counts the mode's selected packages, as every share event does, not the imported session's.
void CydiaFileManager::sImportShareStatsPackages(const BackupSession&) { sStatPackages("SHARE_IMPORT"); }
void CydiaFileManager::sFacebookShareStatsPackages() { sStatPackages("SHARE_FACEBOOK"); }
void CydiaFileManager::sTwitterShareStatsPackages() { sStatPackages("SHARE_TWITTER"); }

// ---- The calendar entry's source ----------------------------------------------------------------------------

std::shared_ptr<CydiaFileManager::ReportSource> CydiaFileManager::operationReportSource() {
    // Hands out a weak reference, so the report source does not keep the manager alive. Once the
    // manager is gone, its methods answer with empty strings or no value.
    return std::make_shared<ReportSource>(weak_from_this());
}

std::string CydiaFileManager::ReportSource::packagesAsText() {
    // The locked pointer keeps the manager alive until the text is finished. Passing false keeps
    // the nothing-to-share alert from appearing, so an empty list simply gives an empty string.
    auto manager = manager_.lock();
    return manager ? manager->getPackagesAsText(false) : std::string();
}

std::string CydiaFileManager::ReportSource::twitterFeedData() {
    auto manager = manager_.lock();
    return manager ? manager->twitterFeedData() : std::string();
}

std::shared_ptr<BackupSession> CydiaFileManager::ReportSource::lastSession() const {
    auto manager = manager_.lock();
    if (!manager) return nullptr;
    // "Last" means last in the order of the manager's session list; no dates are compared here.
    // The emptiness test is needed because back() is undefined on an empty list.
    const auto sessions = manager->backupSessions().items();
    return sessions.empty() ? nullptr : sessions.back();
}

std::optional<std::string> CydiaFileManager::ReportSource::lastSessionTitle() {
    auto session = lastSession();
    // No value covers three cases alike: the manager is gone, there is no session, or the session
    // has no title.
    return session ? session->title() : std::nullopt;
}

std::optional<std::string> CydiaFileManager::ReportSource::lastSessionDescription() {
    auto session = lastSession();
    return session ? session->quickDescription() : std::nullopt;
}

} // namespace tessaly
