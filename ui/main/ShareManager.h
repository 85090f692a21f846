#pragma once
// ShareManager: the one holder of the sharing activities that the program's share sheets offer (posting,
// following, the usage map, mail, the session as a vCard, messages, copying and printing), and the writer of the
// package list as a PDF. The sheets' owners take the activities from here and give the sheet its user info:
// "text", "url", "image" (the path of an image file) and "subject". Main thread only.
#include "gui/ActivityViewController.h"
#include "gui/AttributedString.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pdf {
class PdfDocument;
}

namespace tessaly {

class ShareManager {
    struct Private {};

public:
    static constexpr const char* kTextKey = "text";
    static constexpr const char* kURLKey = "url";
    static constexpr const char* kImageKey = "image";
    static constexpr const char* kSubjectKey = "subject";
    // The setting of the follow-me page, and its value when the setting is absent.
    static constexpr const char* kFollowMeLinkKey = "FollowMeLink";
    static constexpr const char* kDefaultFollowMeLink = "https://twitter.com/ondrevo";
    static constexpr const char* kPrintFileName = "tessaly.pdf";
    static constexpr const char* kPrintActivityType = "share.Print";

    // The instance, made on first use.
    static std::shared_ptr<ShareManager> sharedShareManager();
    static std::shared_ptr<ShareManager> shared() { return sharedShareManager(); }
    explicit ShareManager(Private);

    std::shared_ptr<gui::Activity> facebookActivity() const { return facebook_; }
    std::shared_ptr<gui::Activity> twitterActivity() const { return twitter_; }
    std::shared_ptr<gui::Activity> twitterFollowActivity() const { return twitterFollow_; }
    std::shared_ptr<gui::Activity> usageMapActivity() const { return usageMap_; }
    std::shared_ptr<gui::Activity> mailActivity() const { return mail_; }
    std::shared_ptr<gui::Activity> mailVCFActivity() const { return mailVCF_; }
    std::shared_ptr<gui::Activity> messageActivity() const { return message_; }
    std::shared_ptr<gui::Activity> clipboardCopyActivity() const { return clipboardCopy_; }
    std::shared_ptr<gui::Activity> printActivity() const { return print_; }
    // All nine, in the sheet's order.
    std::vector<std::shared_ptr<gui::Activity>> activities() const;

    // "tessaly.pdf" in the program's temporary folder.
    static std::string printFilePath();
    // Writes the data manager's package list of the mode as a PDF at `path`, first removing what lies there; false
    // (and no file) when there is no list or nothing of it could be laid out.
    bool createPDF(const std::string& path);
    // The same for a given text: US Letter pages with the icon on top, the page number at the foot and the text
    // in between, as many pages as the text needs.
    static bool writePackageListPDF(const gui::AttributedString& text, const std::string& path);

    // The page-drawing steps of a PDF; renderPage answers the offset after the last character placed.
    static size_t renderPage(pdf::PdfDocument& document, int page, const gui::AttributedString& text, size_t offset);
    static void drawPageNumber(pdf::PdfDocument& document, int page);
    static void drawImage(pdf::PdfDocument& document, const std::string& imagePath, const gui::Rect& rect);

private:
    std::shared_ptr<gui::Activity> facebook_;
    std::shared_ptr<gui::Activity> twitter_;
    std::shared_ptr<gui::Activity> twitterFollow_;
    std::shared_ptr<gui::Activity> usageMap_;
    std::shared_ptr<gui::Activity> mail_;
    std::shared_ptr<gui::Activity> mailVCF_;
    std::shared_ptr<gui::Activity> message_;
    std::shared_ptr<gui::Activity> clipboardCopy_;
    std::shared_ptr<gui::Activity> print_;
};

} // namespace tessaly
