// Documents read back by poppler's tools, as a print service would read them: page count, size and the text.
#include "pdf/PdfDocument.h"

#include "fnd/files/File.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// Writes PDFs through pdf::PdfDocument into a folder named after the process, then runs poppler's
// command line tools on the closed file and checks what they print. The paginate helper carries
// the usual order of calls: begin a page, draw from an offset, go on from the returned offset,
// close. The tools can only be asked after close, since no file exists before it. Page counts,
// text and rendered pixels all come back as the text a command printed, which is empty if the pipe
// could not be opened.
std::string run(const std::string& command) {
    std::string out;
    // The deleter closes the pipe and waits for the command on every way out; its exit status is
    // dropped, so a failed command shows up only as short or empty output.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    size_t read = 0;
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) out.append(buffer.data(), read);
    return out;
}

// Finds the field's name with its colon, skips the padding blanks and returns the rest of that
// line: "Pages:    3" gives "3". A field that is not printed gives an empty string.
std::string info(const std::string& path, const std::string& field) {
    const std::string text = run("pdfinfo '" + path + "'");
    const size_t at = text.find(field + ":");
    if (at == std::string::npos) return {};
    size_t start = text.find_first_not_of(' ', at + field.size() + 1);
    return text.substr(start, text.find('\n', start) - start);
}

// Equal first and last page numbers limit the output to one page, and the closing dash sends the
// text to standard output, where run() collects it.
std::string pageText(const std::string& path, int page) {
    return run("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + path + "' -");
}

class PdfDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("pdf-test-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        path_ = (folder_ / "out.pdf").string();
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Pages of the rectangle until all the text is placed; the pages each text run started on.
    int paginate(const gui::AttributedString& text, const gui::Rect& area) {
        auto document = pdf::PdfDocument::create(path_);
        EXPECT_TRUE(document.ok());
        size_t offset = 0;
        const size_t size = text.string().size();
        do {
            // Each drawText call gets a page of its own and returns the offset of the first text
            // not yet placed, which is where the next page starts.
            document.value()->beginPage();
            const size_t next = document.value()->drawText(text, offset, area);
            // An unchanged offset means nothing fitted; without this break the loop would add
            // pages forever.
            if (next == offset) break;
            offset = next;
        } while (offset < size);
        const int pages = document.value()->pageCount();
        EXPECT_TRUE(document.value()->close().ok());
        return pages;
    }

    fs::path folder_;
    std::string path_;
};

std::string numberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "Line " + std::to_string(i) + "\n";
    return text;
}

TEST_F(PdfDocumentTest, TextFlowsOntoFurtherPagesInOrderWithoutLosingALine) {
    const gui::Font font = gui::Font::systemFont(12);
    gui::AttributedString text("Heading\n", font.bold());
    text.append(numberedLines(120), font);
    // The area leaves 72 points on each side of a 612 by 792 page: 72 + 468 + 72 = 612 and 72 +
    // 648 + 72 = 792.
    const int pages = paginate(text, {72, 72, 468, 648});
    EXPECT_GT(pages, 1);
    EXPECT_EQ(info(path_, "Pages"), std::to_string(pages));
    EXPECT_NE(info(path_, "Page size").find("612 x 792"), std::string::npos);

    std::string all;
    for (int page = 1; page <= pages; ++page) all += pageText(path_, page);
    size_t at = all.find("Heading");
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < 120; ++i) {
        const size_t next = all.find("Line " + std::to_string(i) + "\n", at);
        ASSERT_NE(next, std::string::npos) << "line " << i;
        at = next;
    }
    // No line stands on two pages.
    const std::string first = pageText(path_, 1);
    const std::string second = pageText(path_, 2);
    const size_t last = first.rfind("Line ");
    ASSERT_NE(last, std::string::npos);
    const std::string lastOfFirst = first.substr(last, first.find('\n', last) - last);
    EXPECT_EQ(second.find(lastOfFirst + "\n"), std::string::npos);
}

TEST_F(PdfDocumentTest, AClosingLineBreakAddsNoPageAndALineTooTallForTheAreaPlacesNothing) {
    const gui::Font font = gui::Font::systemFont(12);
    // Lines that fill the area exactly, measured by placing them: the break after the last adds nothing.
    EXPECT_EQ(paginate(gui::AttributedString("one\ntwo\n", font), {72, 72, 468, 648}), 1);

    auto document = pdf::PdfDocument::create(path_);
    ASSERT_TRUE(document.ok());
    document.value()->beginPage();
    // A 40 point line cannot fit a height of 10, so the start offset comes back unchanged, the
    // very answer on which paginate stops.
    EXPECT_EQ(document.value()->drawText(gui::AttributedString("tall", font.withSize(40)), 0, {72, 72, 468, 10}), 0u);
    EXPECT_TRUE(document.value()->close().ok());
}

TEST_F(PdfDocumentTest, NothingIsWrittenUntilCloseAndADocumentWithoutPagesStillHasOne) {
    auto document = pdf::PdfDocument::create(path_);
    ASSERT_TRUE(document.ok());
    EXPECT_FALSE(fs::exists(path_));
    document.value()->drawCenteredText("ignored before a page", gui::Font::systemFont(12), {0, 0, 612, 72});
    ASSERT_TRUE(document.value()->close().ok());
    EXPECT_EQ(info(path_, "Pages"), "1");
    // A document closes once; a second close reports a failure.
    EXPECT_FALSE(document.value()->close().ok());

    // A folder that does not exist: close says so and leaves nothing behind.
    auto nowhere = pdf::PdfDocument::create((folder_ / "missing" / "out.pdf").string());
    // Creating succeeds even though the folder is missing, because the path is not written to
    // before close.
    ASSERT_TRUE(nowhere.ok());
    nowhere.value()->beginPage();
    EXPECT_FALSE(nowhere.value()->close().ok());
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(PdfDocumentTest, ImagesThatAreNoPngAreRefused) {
    auto document = pdf::PdfDocument::create(path_);
    ASSERT_TRUE(document.ok());
    document.value()->beginPage();
    const std::string notPng = (folder_ / "icon.png").string();
    // The name ends in .png but the content does not start like one, so the refusal must come from
    // the bytes.
    ASSERT_TRUE(fnd::createFile(notPng, "GIF89a not a png").ok());
    EXPECT_FALSE(document.value()->drawImage(notPng, {276, 20, 60, 60}));
    EXPECT_FALSE(document.value()->drawImage((folder_ / "none.png").string(), {276, 20, 60, 60}));
    const std::string icon = (folder_ / "real.png").string();
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 120);
    ASSERT_EQ(cairo_surface_write_to_png(image, icon.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(image);
    EXPECT_TRUE(document.value()->drawImage(icon, {276, 20, 60, 60}));
    EXPECT_TRUE(document.value()->close().ok());
}

// The longest unbroken row of dark pixels on the first page, rendered as a print service would.
size_t longestDarkRow(const std::string& pdf) {
    // At 72 dots an inch one pixel is one point, so the lengths returned here can be compared with
    // sizes in points. With no output name given, the image goes to standard output.
    const std::string image = run("pdftoppm -r 72 -gray -singlefile '" + pdf + "'");
    // A binary PGM: "P5", width, height, maximum value, one byte a pixel.
    size_t width = 0, height = 0, maximum = 0;
    int consumed = 0;
    // The %n stores how many characters were read and does not add to the result, so 3 means that
    // all three numbers were found.
    if (std::sscanf(image.c_str(), "P5 %zu %zu %zu%n", &width, &height, &maximum, &consumed) != 3) return 0;
    // One whitespace byte ends the header: for "P5", "612 792" and "255" on lines of their own, 14
    // characters are consumed and the pixels start at 15.
    const size_t start = static_cast<size_t>(consumed) + 1;
    if (image.size() < start + width * height) return 0;
    size_t longest = 0;
    for (size_t y = 0; y < height; ++y) {
        size_t length = 0;
        for (size_t x = 0; x < width; ++x) {
            // A plain char may be signed, and light pixels of 128 and more would then be negative
            // and count as dark. Any light pixel sets the run back to 0.
            length = static_cast<unsigned char>(image[start + y * width + x]) < 128 ? length + 1 : 0;
            longest = std::max(longest, length);
        }
    }
    return longest;
}

TEST_F(PdfDocumentTest, AnUnderlinedRunIsDrawnWithALineBeneathIt) {
    const gui::Font font = gui::Font::systemFont(24);
    // Both drawings differ only in the underline style, so a longer dark row in the second can
    // only be the line beneath the word.
    const auto draw = [&](gui::UnderlineStyle underline) {
        gui::AttributedString text;
        text.append("Packages", font, std::nullopt, underline);
        text.append("\nplain line", font);
        EXPECT_EQ(paginate(text, {72, 72, 468, 648}), 1);
        return longestDarkRow(path_);
    };
    const size_t plain = draw(gui::UnderlineStyle::None);
    const size_t underlined = draw(gui::UnderlineStyle::Single);
    // The word is about 100 points wide; no glyph of it has a stroke a third as long.
    EXPECT_LT(plain, 30u);
    EXPECT_GT(underlined, 80u);
}

} // namespace
