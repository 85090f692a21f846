#pragma once
// The localisation table: "KEY" = "text"; pairs in the platform's .strings format, looked up in the
// bundle's <language>.lproj/Localizable.strings. A key that the table lacks shows as the key itself.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

class StringsTable {
public:
    // Parses .strings text (UTF-8, or UTF-16 with a byte-order mark). Throws std::runtime_error with the
    // line number on malformed text.
    static StringsTable parse(std::string_view text);
    static std::optional<StringsTable> load(const std::string& path);

    std::optional<std::string> lookup(const std::string& key) const;
    size_t size() const { return entries_.size(); }

private:
    std::map<std::string, std::string> entries_;
};

// The languages tried in order; "en" is always tried last.
void setPreferredLanguages(std::vector<std::string> languages);

// The text for a key from the main bundle's table, or the key itself.
std::string localizedString(const std::string& key);

} // namespace fnd
