// PdfDocument on a Cairo PDF surface written into memory; Pango lays the text out with a font map of its own that
// knows only the DejaVu fonts, so neither the machine's font settings nor a device without them changes a page.
#include "pdf/PdfDocument.h"

#include "fnd/files/File.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cstring>

namespace pdf {

namespace {

constexpr char kSansFamily[] = "DejaVu Sans";
constexpr size_t kMaximumImageBytes = size_t{8} << 20;

// The font map of the DejaVu folder, made once for the process; none when the folder holds no usable font.
PangoFontMap* dejaVuFontMap() {
    // The static is initialised once even when threads race for it. A failure is kept too: after a
    // null, later calls answer null without looking at the folder again. The map belongs to the
    // process, and callers must not release it.
    static PangoFontMap* const map = []() -> PangoFontMap* {
        FcConfig* config = FcConfigCreate();
        if (!config) return nullptr;
        // A freshly created configuration has loaded no settings or system fonts, so the fonts of
        // this folder are the only ones it holds.
        const bool added = FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(kDejaVuFontFolder));
        FcFontSet* fonts = added ? FcConfigGetFonts(config, FcSetApplication) : nullptr;
        if (!fonts || fonts->nfont == 0) {
            FcConfigDestroy(config);
            return nullptr;
        }
        PangoFontMap* fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (!fontMap) {
            FcConfigDestroy(config);
            return nullptr;
        }
        // At 72 dots an inch a point of type equals one unit of the page, which is measured in
        // points.
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fontMap), 72);
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap), config);
        // The font map took its own reference to the configuration, so this gives up only the
        // local one.
        FcConfigDestroy(config);
        return fontMap;
    }();
    return map;
}

// The caller owns the description and frees it with pango_font_description_free().
PangoFontDescription* describe(const gui::Font& font) {
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description,
                                      font.name == gui::Font::systemFontName ? kSansFamily : font.name.c_str());
    // An absolute size is in page units times PANGO_SCALE (1024) and is not converted by the
    // resolution: size 12 is passed as 12288.
    pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
    switch (font.weight) {
    case gui::FontWeight::Regular: pango_font_description_set_weight(description, PANGO_WEIGHT_NORMAL); break;
    case gui::FontWeight::Semibold: pango_font_description_set_weight(description, PANGO_WEIGHT_SEMIBOLD); break;
    case gui::FontWeight::Bold: pango_font_description_set_weight(description, PANGO_WEIGHT_BOLD); break;
    }
    return description;
}

guint16 channel(double value) { return static_cast<guint16>(std::clamp(value, 0.0, 1.0) * 65535); }

// Cairo delivers the PDF in pieces, in order. The closure is the string inside State, which lives
// on the heap and so keeps its address as long as the surface writes to it.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

struct PngReader {
    const std::string& bytes;
    size_t at = 0;
};

cairo_status_t readFromString(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    // A truncated PNG ends as a read error, which Cairo turns into the status of the surface.
    if (reader->bytes.size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes.data() + reader->at, length);
    reader->at += length;
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

struct PdfDocument::State {
    std::string bytes;
    cairo_surface_t* surface = nullptr;
    cairo_t* cairo = nullptr;
    PangoContext* context = nullptr;

    // This body runs before `bytes` is destroyed, which matters for a document never closed:
    // destroying its surface may still write through appendToString(). After close() the drawing
    // context is null and is skipped.
    ~State() {
        if (context) g_object_unref(context);
        if (cairo) cairo_destroy(cairo);
        if (surface) cairo_surface_destroy(surface);
    }

    PangoLayout* newLayout() const { return pango_layout_new(context); }
};

fnd::Result<std::unique_ptr<PdfDocument>> PdfDocument::create(std::string path, PageSize pageSize) {
    PangoFontMap* fonts = dejaVuFontMap();
    if (!fonts) return fnd::failure(std::string("no usable font in ") + kDejaVuFontFolder);
    auto document = std::make_unique<PdfDocument>(Private{}, std::move(path), pageSize);
    State& state = *document->state_;
    // The page size is in points. Nothing reaches the disk here; the output gathers in `bytes`
    // until close().
    state.surface = cairo_pdf_surface_create_for_stream(appendToString, &state.bytes, pageSize.width, pageSize.height);
    // On this early return the document's destructor releases the surface through State.
    if (cairo_surface_status(state.surface) != CAIRO_STATUS_SUCCESS)
        return fnd::failure(std::string(cairo_status_to_string(cairo_surface_status(state.surface))));
    state.cairo = cairo_create(state.surface);
    state.context = pango_font_map_create_context(fonts);
    return document;
}

PdfDocument::PdfDocument(Private, std::string path, PageSize pageSize)
    : path_(std::move(path)), pageSize_(pageSize), state_(std::make_unique<State>()) {}

PdfDocument::~PdfDocument() = default;

void PdfDocument::beginPage() {
    if (closed_) return;
    // Ends the page before, so the first call has nothing to end. Three calls show two pages, and
    // the third is left for cairo_surface_finish() in close().
    if (pages_ > 0) cairo_show_page(state_->cairo);
    ++pages_;
}

bool PdfDocument::drawImage(const std::string& pngPath, const gui::Rect& rect) {
    if (closed_ || pages_ == 0) return false;
    auto bytes = fnd::readFile(pngPath, kMaximumImageBytes);
    if (!bytes) return false;
    // The reader only refers to the bytes, so `bytes` must outlive the decoding.
    PngReader reader{bytes.value()};
    cairo_surface_t* image = cairo_image_surface_create_from_png_stream(readFromString, &reader);
    const bool readable = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS;
    // An unreadable image counts as 0 by 0, which skips the drawing and also keeps the divisions
    // below from dividing by zero, while the surface is still released at the end.
    const int width = readable ? cairo_image_surface_get_width(image) : 0;
    const int height = readable ? cairo_image_surface_get_height(image) : 0;
    if (width > 0 && height > 0) {
        cairo_t* cr = state_->cairo;
        cairo_save(cr);
        cairo_translate(cr, rect.x, rect.y);
        // After this one unit is one image pixel. Each axis is scaled on its own, so proportions
        // are not kept: a 200 by 100 image in a 100 by 100 rectangle is scaled by 0.5 across and 1
        // down. The save and restore keep this from later drawing.
        cairo_scale(cr, rect.width / width, rect.height / height);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(image);
    return width > 0 && height > 0;
}

void PdfDocument::drawCenteredText(const std::string& text, const gui::Font& font, const gui::Rect& rect) {
    if (closed_ || pages_ == 0) return;
    PangoLayout* layout = state_->newLayout();
    PangoFontDescription* description = describe(font);
    pango_layout_set_font_description(layout, description);
    // The layout has made its own copy of the description.
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double width = static_cast<double>(logical.width) / PANGO_SCALE;
    const double height = static_cast<double>(logical.height) / PANGO_SCALE;
    cairo_t* cr = state_->cairo;
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Half of the spare room goes on each side: at x 100 in a width of 200, a text 80 wide starts
    // at 160. Text larger than the rectangle gives a negative remainder and sticks out evenly. No
    // layout width is set, so Pango does not wrap.
    cairo_move_to(cr, rect.x + (rect.width - width) / 2, rect.y + (rect.height - height) / 2);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Meant to be called page after page, each time with the offset answered last, until it equals the
// size of the text. An unchanged offset means no progress, because the document is closed, has no
// page or the rectangle is too low for a line, so a loop must stop on it. The offset counts UTF-8
// bytes and must not fall inside a character.
size_t PdfDocument::drawText(const gui::AttributedString& text, size_t offset, const gui::Rect& rect) {
    const std::string all = text.string();
    if (offset >= all.size()) return all.size();
    if (closed_ || pages_ == 0) return offset;
    // Only the rest is laid out, so Pango's byte indices count from `offset` and not from the
    // start of the text.
    const std::string rest = all.substr(offset);

    PangoLayout* layout = state_->newLayout();
    pango_layout_set_text(layout, rest.data(), static_cast<int>(rest.size()));
    pango_layout_set_width(layout, static_cast<int>(rect.width * PANGO_SCALE));
    // Breaks between words, and inside a word only when it is too wide for a line of its own.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // The font of runs that bring none.
    PangoFontDescription* base = describe(gui::Font::systemFont(12));
    pango_layout_set_font_description(layout, base);
    pango_font_description_free(base);

    PangoAttrList* attributes = pango_attr_list_new();
    size_t start = 0;
    // Runs carry no positions, so `start` adds up their lengths, also for runs skipped because
    // they lie wholly before the offset.
    for (const gui::TextRun& run : text.runs()) {
        const size_t end = start + run.text.size();
        if (end > offset && (run.font || run.color || run.underline != gui::UnderlineStyle::None)) {
            // Moves the run into the indices of `rest`, cutting off what is placed already: with
            // offset 10, a run over bytes 6 to 15 gets 0 to 5.
            const auto from = static_cast<guint>(std::max(start, offset) - offset);
            const auto to = static_cast<guint>(end - offset);
            if (run.font) {
                PangoFontDescription* description = describe(*run.font);
                PangoAttribute* attribute = pango_attr_font_desc_new(description);
                pango_font_description_free(description);
                attribute->start_index = from;
                attribute->end_index = to;
                // The list takes ownership of the attribute, so it is not freed here.
                pango_attr_list_insert(attributes, attribute);
            }
            if (run.underline == gui::UnderlineStyle::Single) {
                PangoAttribute* attribute = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
                attribute->start_index = from;
                attribute->end_index = to;
                pango_attr_list_insert(attributes, attribute);
            }
            if (run.color) {
                PangoAttribute* attribute =
                    pango_attr_foreground_new(channel(run.color->red), channel(run.color->green), channel(run.color->blue));
                attribute->start_index = from;
                attribute->end_index = to;
                pango_attr_list_insert(attributes, attribute);
            }
        }
        start = end;
    }
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);

    cairo_t* cr = state_->cairo;
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Stands when the loop runs through without meeting a line that does not fit.
    size_t placed = rest.size();
    PangoLayoutIter* lines = pango_layout_get_iter(layout);
    do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(lines);
        // The empty line after a closing line break holds nothing to place.
        if (line->length == 0 && static_cast<size_t>(line->start_index) >= rest.size()) break;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(lines, nullptr, &logical);
        const double bottom = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
        // The small allowance keeps rounding from pushing out a line that fits exactly.
        if (bottom > rect.height + 0.001) {
            // The first line that does not fit starts the next page: with offset 500 and a line
            // starting at byte 120, the answer is 620. When it is the very first line, this is 0
            // and the offset comes back unchanged.
            placed = static_cast<size_t>(line->start_index);
            break;
        }
        const double baseline = static_cast<double>(pango_layout_iter_get_baseline(lines)) / PANGO_SCALE;
        // Pango draws a single line from its baseline, not from its top; logical.x adds the line's
        // own shift within the layout.
        cairo_move_to(cr, rect.x + static_cast<double>(logical.x) / PANGO_SCALE, rect.y + baseline);
        pango_cairo_show_layout_line(cr, line);
    } while (pango_layout_iter_next_line(lines));
    pango_layout_iter_free(lines);
    g_object_unref(layout);
    return offset + placed;
}

fnd::Result<void> PdfDocument::close() {
    if (closed_) return fnd::failure("the document is closed already");
    // Set before anything can fail, so a failed close cannot be repeated, and drawing calls do
    // nothing from here on.
    closed_ = true;
    // A document closed without any beginPage() counts as one page.
    if (pages_ == 0) ++pages_;
    cairo_destroy(state_->cairo);
    state_->cairo = nullptr;
    // Finishing writes the end of the PDF through appendToString(), so `bytes` is complete only
    // after it. The status read next also covers errors from earlier drawing.
    cairo_surface_finish(state_->surface);
    const cairo_status_t status = cairo_surface_status(state_->surface);
    if (status != CAIRO_STATUS_SUCCESS) return fnd::failure(std::string(cairo_status_to_string(status)));
    auto written = fnd::writeFileAtomically(path_, state_->bytes);
    if (!written) return fnd::failure(written.error().text);
    return {};
}

} // namespace pdf
