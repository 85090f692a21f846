// What a web view tells of its page: the title and the links a person can follow, read from the page with limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "GuiTestSupport.h"
#include "gui/WebView.h"

using namespace gui;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace gui {
void PrintTo(const WebLink& link, std::ostream* out) { *out << "{" << link.text << ", " << link.url << "}"; }
} // namespace gui

namespace {

constexpr char kPage[] = "https://sign.example/oauth2/authorize?client=1&state=x";

TEST(WebPageOutlineTest, ReadsTheTitleAndEveryLinkAsAPersonSeesThem) {
    const auto outline = WebPageOutline::read(
        "<!DOCTYPE html><HTML><head><TITLE>\n  Grant &amp; go </TITLE></head><body>"
        "<A class=\"big\" HREF=\"/oauth2/allow?x=1&amp;y=2\"><b>Allow</b>\n access</A>"
        "<a href='deny'>Deny</a><a href=https://other.example/help>Help &#x2192;</a>"
        "<a href=\"?page=2\">More</a><a href=\"//cdn.example/x\"></a>"
        "<a href=\"db-key0://1/connect?oauth_token=t&amp;state=s\">Return</a></body></HTML>",
        kPage);
    EXPECT_EQ(outline.title, "Grant & go");
    EXPECT_THAT(outline.links,
                ElementsAre(WebLink{"Allow access", "https://sign.example/oauth2/allow?x=1&y=2"},
                            WebLink{"Deny", "https://sign.example/oauth2/deny"},
                            WebLink{"Help \u2192", "https://other.example/help"},
                            WebLink{"More", "https://sign.example/oauth2/authorize?page=2"},
                            WebLink{"https://cdn.example/x", "https://cdn.example/x"},
                            WebLink{"Return", "db-key0://1/connect?oauth_token=t&state=s"}));
}

TEST(WebPageOutlineTest, LeavesOutWhatCannotBeFollowed) {
    const auto outline = WebPageOutline::read(
        "<a name=\"top\">Top</a><a href=\"#top\">Up</a><a href=\"javascript:steal()\">Go</a>"
        "<a href=\" JavaScript:x\">Go</a><a href=\"data:text/html,hi\">Data</a><a href=\"/a\nb\">Broken</a>"
        "<abbr href=\"/x\">not a link</abbr><a href=\"/ok\">OK</a>",
        kPage);
    EXPECT_THAT(outline.links, ElementsAre(WebLink{"OK", "https://sign.example/ok"}));
    // A page with no address to resolve against (given as text) keeps only its absolute links.
    EXPECT_THAT(WebPageOutline::read("<a href=\"/relative\">R</a>", WebView::blankURL).links, IsEmpty());
}

TEST(WebPageOutlineTest, BoundsWhatItTakesFromAPage) {
    std::string many;
    for (int i = 0; i < 300; ++i) many += "<a href=\"/p" + std::to_string(i) + "\">" + std::string(500, 'x') + "</a>";
    const auto outline = WebPageOutline::read(many, kPage);
    ASSERT_EQ(outline.links.size(), WebPageOutline::kMaximumLinks);
    EXPECT_EQ(outline.links.front().text.size(), WebPageOutline::kMaximumTextBytes);
    // A text cut short ends on a whole character.
    const auto cut = WebPageOutline::read("<title>" + std::string(199, 'x') + "\u00e9\u00e9</title>", kPage);
    EXPECT_EQ(cut.title, std::string(199, 'x'));
    // Past the scanned part nothing is read; an address over the limit is left out; an unclosed tag ends the page.
    const std::string late = std::string(WebPageOutline::kScannedBytes, ' ') + "<a href=\"/late\">Late</a>";
    EXPECT_THAT(WebPageOutline::read(late, kPage).links, IsEmpty());
    EXPECT_THAT(WebPageOutline::read("<a href=\"/" + std::string(5000, 'p') + "\">Long</a>", kPage).links, IsEmpty());
    EXPECT_THAT(WebPageOutline::read("<title>T</title><a href=\"/x", kPage).links, IsEmpty());
}

class WebViewLinksTest : public guitest::GuiTest {};

TEST_F(WebViewLinksTest, TheViewKnowsOnlyTheLinksOfThePageOnShow) {
    auto web = std::make_shared<WebView>(Rect(0, 0, 320, 400));
    showViews({web});
    web->loadHTMLString("<title>First</title><a href=\"https://a.example/next\">Next</a>", "https://a.example/");
    EXPECT_FALSE(web->hasLink("https://a.example/next")) << "nothing is followable while the page loads";
    driver.runUntilIdle();
    EXPECT_TRUE(web->hasLink("https://a.example/next"));
    EXPECT_FALSE(web->hasLink("https://a.example/other"));
    const Json properties = web->describe()["properties"];
    EXPECT_EQ(properties["title"], "First");
    EXPECT_EQ(properties["links"], Json::parse(R"([{"text": "Next", "url": "https://a.example/next"}])"));

    // A new load forgets the old page's links at once.
    web->loadRequest("file:///no/such/page.html");
    EXPECT_FALSE(web->hasLink("https://a.example/next"));
    driver.runUntilIdle();
    EXPECT_FALSE(web->hasLink("https://a.example/next"));
    EXPECT_TRUE(web->outline().title.empty());
}

} // namespace
