/*
 * Fills XML request templates and reads the service's XML answers into entries, counts and dates.
 * A request body starts at templatePath(), is loaded by readTemplate() and completed by fill(). An
 * answer goes through readDocument() once, and the value it gives feeds entries(), hasMore() and
 * listedCount(). The state kept between calls is the folder override, guarded by its own mutex,
 * and one date formatter shared by the service's expiry and the stored one.
 */
#include "storage/sugarsync/SugarSyncXml.h"

#include "fnd/Bundle.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/DateFormatter.h"
#include "fnd/text/TextPieces.h"
#include "fnd/values/XmlDictionary.h"
#include "net/UrlEncoding.h"

#include <cctype>
#include <mutex>

namespace tessaly {

namespace {

constexpr char kTemplateExtension[] = "xml";
constexpr char kTemplateFolder[] = "templates";
constexpr size_t kMaximumTemplateBytes = 64 * 1024;

struct TemplateFolder {
    std::mutex lock;
    std::optional<std::string> folder;
};

TemplateFolder& templateFolder() {
    static TemplateFolder state;
    return state;
}

// Needs at <= text.size(), since the unsigned subtraction would wrap otherwise; the loop in fill()
// keeps to that. An empty word never matches: fill() would accept it without moving forward and
// never end.
bool matchesAt(std::string_view text, size_t at, std::string_view word, bool caseIgnored) {
    if (word.empty() || text.size() - at < word.size()) return false;
    for (size_t index = 0; index < word.size(); ++index) {
        // std::tolower is undefined for negative values, which a plain char can hold for bytes
        // above 127.
        const auto a = static_cast<unsigned char>(text[at + index]);
        const auto b = static_cast<unsigned char>(word[index]);
        if (caseIgnored ? std::tolower(a) != std::tolower(b) : a != b) return false;
    }
    return true;
}

const fnd::DateFormatter& storedFormatter() {
    static const fnd::DateFormatter formatter = fnd::DateFormatter::withFormat(kSugarSyncExpiryPattern);
    return formatter;
}

} // namespace

std::string SugarSyncEntry::decodedName() const { return net::percentDecoded(displayName).value_or(displayName); }

std::optional<std::string> SugarSyncXml::templatePath(const std::string& name) {
    {
        // The lock covers the test and the use of the folder together, so that a concurrent
        // setTemplateFolderForTesting() cannot empty it between the two. It is released before the
        // bundle is searched.
        std::lock_guard guard(templateFolder().lock);
        if (templateFolder().folder) {
            const std::string path = fnd::joinPath(*templateFolder().folder, name + "." + kTemplateExtension);
            if (fnd::isRegularFile(path)) return path;
            // A folder that is set replaces the bundle completely: a template missing there is not
            // looked up in the bundle.
            return std::nullopt;
        }
    }
    return fnd::Bundle::main().pathForResource(name, kTemplateExtension, kTemplateFolder);
}

void SugarSyncXml::setTemplateFolderForTesting(std::optional<std::string> folder) {
    std::lock_guard guard(templateFolder().lock);
    templateFolder().folder = std::move(folder);
}

std::optional<std::string> SugarSyncXml::readTemplate(const std::string& name) {
    const auto path = templatePath(name);
    if (!path) return std::nullopt;
    // A file that cannot be read gives none, just as a missing one does, so callers cannot tell
    // the two apart.
    auto text = fnd::readFile(*path, kMaximumTemplateBytes);
    if (!text.ok()) return std::nullopt;
    return std::move(text).value();
}


std::string SugarSyncXml::fill(std::string_view text, const std::vector<SugarSyncPlaceholder>& placeholders) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const SugarSyncPlaceholder* found = nullptr;
        // The first match in the vector's order wins, not the longest. With the words "AB" and
        // "ABC" in that order, the text "ABC" gives the value of "AB" followed by "C"; the longer
        // word has to come first.
        for (const SugarSyncPlaceholder& placeholder : placeholders) {
            if (matchesAt(text, at, placeholder.word, placeholder.caseIgnored)) {
                found = &placeholder;
                break;
            }
        }
        if (!found) {
            out += text[at++];
            continue;
        }
        out += fnd::markupEscaped(found->value);
        // Moves past the word in the template, whatever the length of the value written for it.
        at += found->word.size();
    }
    return out;
}

fnd::Value SugarSyncXml::readDocument(std::string_view xml) {
    fnd::XmlDictionaryOptions options;
    options.listElements = {"collection", "file"};
    return fnd::readXmlDictionary(xml, options);
}

// Folders come first, then files, each group in the order of the answer. Every entry gets
// parentRef as it was passed in.
std::vector<SugarSyncEntry> SugarSyncXml::entries(const fnd::Value& document, const std::string& parentRef,
                                                  bool withFiles) {
    std::vector<SugarSyncEntry> found;
    const fnd::Value& contents = document["collectionContents"];
    // A missing or non-string field reads as empty text, so a collection without a type fails the
    // folder test below and is left out.
    const auto text = [](const fnd::Value& value) { return value.isString() ? value.asString() : std::string(); };
    const fnd::Value collections = fnd::listOf(contents["collection"]);
    for (const fnd::Value& collection : collections.asArray()) {
        if (text(collection["type"]) != kSugarSyncFolderType) continue;
        found.push_back({text(collection["displayName"]), text(collection["ref"]), std::string(kSugarSyncFolderType),
                         "", "", parentRef});
    }
    if (!withFiles) return found;
    const fnd::Value files = fnd::listOf(contents["file"]);
    for (const fnd::Value& file : files.asArray()) {
        if (text(file["presentOnServer"]) != "true") continue;
        // The type stays unset rather than empty, because isFile() tests for exactly that.
        found.push_back({text(file["displayName"]), text(file["ref"]), std::nullopt, "true", text(file["fileData"]),
                         parentRef});
    }
    return found;
}

// Only the text "true" counts; a missing flag or other spelling means that nothing follows.
bool SugarSyncXml::hasMore(const fnd::Value& document) {
    const fnd::Value& flag = document["collectionContents"]["hasMore"];
    return flag.isString() && flag.asString() == "true";
}

// Counts before the filters of entries(). With three collections, one of them not a folder, and
// two files, one of them not on the server, this gives 5 while entries() gives 3. Paging by the
// number of entries would therefore start the next page too early.
size_t SugarSyncXml::listedCount(const fnd::Value& document) {
    const fnd::Value& contents = document["collectionContents"];
    return fnd::listOf(contents["collection"]).asArray().size() + fnd::listOf(contents["file"]).asArray().size();
}

// "2010-11-18T19:10:08.404-08:00" becomes "2010-11-18 19:10:08.404-0800" before the formatter sees
// it. Only the layout is checked here; whether the digits form a date is left to the formatter.
std::optional<fnd::Date> SugarSyncXml::expiryFromService(std::string_view text) {
    // "yyyy-MM-ddTHH:mm:ss[.fraction](Z|±hh:mm|±hhmm)": the fraction is made three digits long and the offset
    // "±hhmm", so that one strict pattern reads every form.
    std::string value(text);
    // Twenty characters are the shortest form, 19 of date and time plus "Z". The check also makes
    // the fixed positions used below valid.
    if (value.size() < 20 || value[10] != 'T') return std::nullopt;
    value[10] = ' ';
    // Starts behind the seconds, as the hyphens within the date would otherwise be taken for the
    // offset's sign.
    size_t zone = value.find_first_of("Z+-", 19);
    if (zone == std::string::npos) return std::nullopt;
    std::string clock = value.substr(0, zone);
    std::string offset = value.substr(zone);
    if (offset == "Z") offset = "+0000";
    if (offset.size() == 6 && offset[3] == ':') offset.erase(3, 1);
    if (offset.size() != 5) return std::nullopt;
    const size_t dot = clock.find('.', 11);
    std::string fraction = dot == std::string::npos ? std::string() : clock.substr(dot + 1);
    if (dot != std::string::npos) clock.erase(dot);
    // Further digits are cut, not rounded: ".4049" gives "404". Shorter ones are filled up: ".5"
    // gives "500", and no fraction gives "000".
    if (fraction.size() > 3) fraction.resize(3);
    while (fraction.size() < 3) fraction += '0';
    return storedFormatter().dateFromString(clock + "." + fraction + offset);
}

// Shares its formatter with expiryFromStoredText(), so what is written here is in the pattern that
// is read there.
std::string SugarSyncXml::storedExpiryText(fnd::Date date) { return storedFormatter().stringFromDate(date); }

std::optional<fnd::Date> SugarSyncXml::expiryFromStoredText(std::string_view text) {
    return storedFormatter().dateFromString(text);
}

} // namespace tessaly
