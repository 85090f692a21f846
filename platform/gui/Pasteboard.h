#pragma once
// gui::Pasteboard: the general pasteboard, a list of items each with its type ("public.text", "public.url",
// "public.png") and bytes; what the program copies stays there for the display and tests to read. Main thread.
#include <string>
#include <vector>

namespace gui {

struct PasteboardItem {
    std::string type;
    std::string data;
    friend bool operator==(const PasteboardItem&, const PasteboardItem&) = default;
};

class Pasteboard {
public:
    static constexpr const char* textType = "public.text";
    static constexpr const char* urlType = "public.url";
    static constexpr const char* pngType = "public.png";

    static Pasteboard& general();

    const std::vector<PasteboardItem>& items() const { return items_; }
    // Replaces every item.
    void setItems(std::vector<PasteboardItem> items) { items_ = std::move(items); }

private:
    Pasteboard() = default;
    std::vector<PasteboardItem> items_;
};

} // namespace gui
