// Text metrics, dynamic type, labels that shrink to fit, and images from the bundle.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "GuiTestSupport.h"
#include "fnd/Bundle.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/Application.h"
#include "gui/Image.h"
#include "gui/Label.h"
#include "gui/TextMetrics.h"

using namespace gui;
using guitest::GuiTest;
namespace fs = std::filesystem;

using TextAndImageTest = GuiTest;

TEST_F(TextAndImageTest, HeightOfTextAtAWidth) {
    const auto& metrics = TextMetrics::shared();
    Font body = Font::preferredFont(TextStyle::Body); // 17 points: 8.5 a character, lines of 21
    struct Case {
        const char* text;
        double width;
        int maxLines;
        double height;
    } cases[] = {
        {"", 100, 0, 0},
        {"Backup", 0, 0, 21},
        {"Backup", 51, 0, 21},                              // exactly fits
        {"Backup now", 60, 0, 42},                          // the second word wraps
        {"82% Initializing backup files...\n82% Initializing backup files...\nTest", 263, 0, 105}, // 272 wide: wraps
        {"abcdefghijklmnopqrst", 85, 0, 42},                // a word wider than the line is broken
        {"one two three four", 40, 2, 42},                  // at most two lines
        {"line\n\nafter a blank line", 0, 0, 63},
    };
    for (const auto& c : cases)
        EXPECT_EQ(metrics.heightOfText(c.text, body, c.width, c.maxLines), c.height) << c.text << " at " << c.width;
    EXPECT_EQ(metrics.widthOfLine("Backup", body), 51);
    EXPECT_DOUBLE_EQ(metrics.widthOfLine("Backup", body.bold()), 6 * 17 * 0.55);
    EXPECT_EQ(metrics.heightOfText("...", TextStyle::Headline, 263), 21);
}

// Where lines break shows in the widest line: a break inside a word leaves a line wider than any whole word on it.
TEST_F(TextAndImageTest, LinesWrapAtBlanksAndBreakOnlyAWordWiderThanTheLine) {
    const auto& metrics = TextMetrics::shared();
    Font body = Font::preferredFont(TextStyle::Body); // 8.5 a character, lines of 21
    struct Case {
        const char* text;
        double width;
        Size size;
    } cases[] = {
        {"Alpha, Beta, Gamma", 80, {51, 63}},            // "Alpha, Be" would fit, but "Beta," goes down whole
        {"Alpha,Beta,Gamma", 100, {93.5, 42}},           // no blank: the one word is broken where the line is full
        {"Alpha     Beta", 60, {42.5, 42}},               // the blanks at a break take no room on either line
        {"a  b", 0, {34, 21}},                            // blanks between words on a line do
        {"ab abcdefghijklmnop", 85, {85, 63}},            // a long word starts its own line before it is broken
        {"abcdefghij", 85, {85, 21}},                     // a word exactly as wide as the line stays whole
        {"Alpha\u00A0Beta", 60, {59.5, 42}},             // a no-break space holds its words together
        {"one\ntwo three", 0, {76.5, 42}},               // a line break starts a line, with no width set
        {"one two\nthree four", 50, {42.5, 84}},         // and each paragraph wraps on its own
        {"one\n", 0, {25.5, 42}},                        // a text ending in a line break has an empty last line
        {"\n\n", 0, {0, 63}},
        {"  ", 100, {0, 21}},                             // blanks alone take a line but no width
    };
    for (const auto& c : cases) {
        const Size size = metrics.sizeOfText(c.text, body, c.width);
        EXPECT_EQ(size.width, c.size.width) << c.text << " at " << c.width;
        EXPECT_EQ(size.height, c.size.height) << c.text << " at " << c.width;
    }
}

TEST_F(TextAndImageTest, DynamicTypeSizesFollowTheUsersTextSize) {
    EXPECT_EQ(Font::preferredFont(TextStyle::Body).size, 17);
    EXPECT_EQ(Font::preferredFont(TextStyle::Subheadline).size, 15);
    EXPECT_EQ(Font::preferredFont(TextStyle::Footnote).size, 13);
    EXPECT_EQ(Font::preferredFont(TextStyle::Caption1).size, 12);
    EXPECT_EQ(Font::preferredFont(TextStyle::Caption2).size, 11);
    EXPECT_TRUE(Font::preferredFont(TextStyle::Headline).isBold());
    EXPECT_TRUE(Font::boldPreferredFont(TextStyle::Footnote).isBold());
    EXPECT_EQ(Font::named("Helvetica", 15).name, "Helvetica");

    int told = 0;
    auto token = fnd::NotificationCenter::shared().addObserver(Application::contentSizeCategoryDidChangeNotification,
                                                               [&](const fnd::Notification&) { ++told; });
    Application::shared().setPreferredContentSizeCategory(ContentSizeCategory::ExtraExtraExtraLarge);
    Application::shared().setPreferredContentSizeCategory(ContentSizeCategory::ExtraExtraExtraLarge);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(Font::preferredFont(TextStyle::Body).size, 23);
    fnd::NotificationCenter::shared().removeObserver(token);
}

TEST_F(TextAndImageTest, TextFromOutsideShowsAsOneLineCutToFit) {
    const TextMetrics& metrics = TextMetrics::shared();
    const Font font = Font::systemFont(20); // 10 points a character
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"Holiday", "Holiday"},
        {std::string("a\r\nb\0c\td  e ", 12), "a b c d e"},
        {std::string(3000, 'x'), std::string(9, 'x') + "\u2026"},
        // Cut after a whole character, never inside one.
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026"},
    };
    for (const Case& c : cases) {
        const std::string shown = metrics.oneLineFitting(c.text, font, 100);
        EXPECT_EQ(shown, c.shown);
        EXPECT_LE(metrics.widthOfLine(shown, font), 100);
    }
}

TEST_F(TextAndImageTest, LabelShrinksItsFontToFitItsWidth) {
    Label label(Rect(0, 0, 100, 20));
    label.setFont(Font::systemFont(20)); // 10 points a character
    label.setText("Twenty characters...");
    EXPECT_TRUE(label.isTruncated());
    label.setAdjustsFontSizeToFitWidth(true);
    EXPECT_NEAR(label.displayedFontSize(), 10, 0.01);
    EXPECT_FALSE(label.isTruncated());
    label.setMinimumScaleFactor(0.75);
    EXPECT_NEAR(label.displayedFontSize(), 15, 0.01);
    EXPECT_TRUE(label.isTruncated());
    // A text far too long stops at a size a person can read and is cut there, not drawn in specks.
    label.setMinimumScaleFactor(0);
    label.setText("Forty characters: far too long for this.");
    EXPECT_NEAR(label.displayedFontSize(), Label::kSmallestReadableFontSize, 0.01);
    EXPECT_TRUE(label.isTruncated());

    AttributedString date("LAST_BACKUP_LABEL ", Font::boldPreferredFont(TextStyle::Caption1));
    date.append("2015-06-01 @ 10:00:00", Font::preferredFont(TextStyle::Caption2));
    label.setAttributedText(date);
    EXPECT_EQ(label.text(), "LAST_BACKUP_LABEL 2015-06-01 @ 10:00:00");
    ASSERT_EQ(label.attributedText()->runs().size(), 2u);
    // The display draws an underlined run with its line: the description says which runs have one.
    AttributedString heading;
    heading.append("Packages", Font::preferredFont(TextStyle::Body), std::nullopt, UnderlineStyle::Single);
    heading.append("\n0. tar", Font::preferredFont(TextStyle::Caption2));
    label.setAttributedText(heading);
    const Json runs = label.describe()["properties"]["attributedText"];
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].value("underline", ""), "single");
    EXPECT_FALSE(runs[1].contains("underline"));
    label.setText("plain");
    EXPECT_FALSE(label.attributedText());
}

TEST_F(TextAndImageTest, ImagesByNameFromTheBundle) {
    fs::path bundle = fs::temp_directory_path() / ("gui-images-" + std::to_string(::getpid()));
    fs::create_directories(bundle / "images");
    auto png = [](const fs::path& path, uint32_t w, uint32_t h) {
        unsigned char header[24] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        for (int i = 0; i < 4; ++i) {
            header[16 + i] = static_cast<unsigned char>(w >> (24 - 8 * i));
            header[20 + i] = static_cast<unsigned char>(h >> (24 - 8 * i));
        }
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
    };
    png(bundle / "images" / "Dropbox@2x.png", 120, 120);
    png(bundle / "images" / "Lock.png", 150, 150);
    std::ofstream(bundle / "images" / "Broken.png") << "not an image";
    fnd::Bundle resources(bundle.string());

    Image dropbox = Image::named("Dropbox", resources);
    EXPECT_EQ(dropbox.size(), Size({60, 60})) << "a @2x file counts in points";
    EXPECT_EQ(dropbox.scale(), 2);
    EXPECT_EQ(dropbox.name(), "Dropbox");
    EXPECT_EQ(Image::named("Lock", resources).size(), Size({150, 150}));
    EXPECT_TRUE(Image::named("BackupIndicatorOn", resources).isEmpty());
    EXPECT_TRUE(Image::named("Broken", resources).isEmpty());
    EXPECT_TRUE(Image::named("../images/Lock", resources).isEmpty());
    EXPECT_TRUE(Image::fromFile((bundle / "missing.png").string()).isEmpty());

    // The display fetches a bundle image by its name, an image from a file by the key it was shown under.
    EXPECT_EQ(dropbox.displayName(), "Dropbox");
    png(bundle / "poster.png", 40, 30);
    Image poster = Image::fromFile((bundle / "poster.png").string());
    const std::string key = poster.displayName();
    EXPECT_NE(key, poster.name());
    EXPECT_EQ(poster.displayName(), key) << "one key per file";
    EXPECT_EQ(Image::named(key, resources).path(), poster.path());
    EXPECT_TRUE(Image::named("file-999999", resources).isEmpty()) << "no other file is reachable";
    fs::remove_all(bundle);
}
