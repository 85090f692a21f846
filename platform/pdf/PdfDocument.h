#pragma once
// PdfDocument: a PDF of pages drawn in points from the top-left corner: images from PNG files, single lines of
// text, and styled text laid out in a rectangle page by page. The text is set in the DejaVu fonts whatever the
// machine's font settings. The file appears only when the document is closed, by a rename over the path, so a
// reader never sees half a document. One thread at a time.
#include "fnd/Result.h"
#include "gui/AttributedString.h"
#include "gui/Font.h"
#include "gui/Geometry.h"

#include <cstddef>
#include <memory>
#include <string>

namespace pdf {

struct PageSize {
    double width = 0;
    double height = 0;
};

// US Letter, 8.5 by 11 inches.
inline constexpr PageSize kUSLetter{612, 792};
// Where the fonts come from.
inline constexpr char kDejaVuFontFolder[] = "/usr/share/fonts/truetype/dejavu";

class PdfDocument {
    struct Private {};

public:
    // A document to be written to `path` when closed; an error text when no font of the DejaVu folder can be used.
    static fnd::Result<std::unique_ptr<PdfDocument>> create(std::string path, PageSize pageSize = kUSLetter);
    PdfDocument(Private, std::string path, PageSize pageSize);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Starts the next page (ending the one before).
    void beginPage();
    int pageCount() const { return pages_; }

    // The PNG file scaled into the rectangle; false when it cannot be read.
    bool drawImage(const std::string& pngPath, const gui::Rect& rect);
    // One line of text, centred in the rectangle both ways.
    void drawCenteredText(const std::string& text, const gui::Font& font, const gui::Rect& rect);
    // Lays out `text` from the byte `offset` on, wrapping at the rectangle's width, and draws the lines that fit
    // its height. Answers the offset after the last character placed (the text's size when all of it is placed;
    // `offset` itself when not even one line fits).
    size_t drawText(const gui::AttributedString& text, size_t offset, const gui::Rect& rect);

    // Ends the last page and writes the file; the error when it could not be written.
    fnd::Result<void> close();

private:
    struct State;
    std::string path_;
    PageSize pageSize_;
    int pages_ = 0;
    bool closed_ = false;
    std::unique_ptr<State> state_;
};

} // namespace pdf
