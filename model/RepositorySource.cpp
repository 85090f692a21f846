/*
 * Turns settings entries, archived sessions and old text lines into repository sources, and
 * sources back into archive fields, keys and APT lines. An entry or archive fills link, type and
 * distribution first, then parseLink settles link and name, and the selection comes last, since it
 * looks up a key built from those fields. One set of default lists serves the whole process, so
 * resetDefaultLists has to run before sources are made for the saved lists to count. An old line
 * skips the lists and stays selected.
 */
#include "model/RepositorySource.h"

#include "model/DefaultSelections.h"

#include "fnd/text/TextPieces.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/values/PropertyList.h"

#include <array>
#include <cctype>

namespace tessaly {

namespace {

constexpr char kLinkKey[] = "link";
constexpr char kDistributionArchiveKey[] = "distribution";
constexpr char kTypeArchiveKey[] = "type";
constexpr char kSectionsArchiveKey[] = "sections";

constexpr char kWebScheme[] = "http://";
constexpr char kFlatSuffix[] = " ./";
constexpr char kMetadataKeyFormat[] = "%@:%@:%@";
constexpr char kFlatKeyTail[] = " ./:./";
constexpr char kFlat[] = "./";
constexpr char kDebType[] = "deb";
constexpr char kSourceLineFormat[] = "%@ %@ %@ %@";
constexpr char kFlatSourceLineFormat[] = "%@ %@ %@";
constexpr char kDoubledFlat[] = "./ ./";
constexpr char kDescriptionFormat[] = "%@ -> %@ [%d] %@ - %@";
constexpr char kStableDistribution[] = "stable";
constexpr char kUnreadableSettingsFormat[] = "Couldn't read the sources of <%@>: %@";
constexpr size_t kSettingsReadLimit = size_t{16} << 20;

struct WellKnownRepository {
    const char* prefix;
    const char* name;
    const char* image;
};

// Repositories that show under their own name and icon.
constexpr std::array<WellKnownRepository, 9> kWellKnownRepositories = {{
    {"http://apt.velmor.example/", "Velmor", "repo-velmor"},
    {"http://packages.grovehaven.example/", "Grovehaven", "repo-grovehaven"},
    {"http://apt.lumora.example/", "Lumora", "repo-lumora"},
    {"http://repo.sablewood.example/", "Sablewood", "repo-sablewood"},
    {"http://repo.corvane.example/", "Corvane", "repo-corvane"},
    {"http://apt.pembrik.example/", "Pembrik", "repo-pembrik"},
    {"http://apt.marrowgate.example/", "Marrowgate", "repo-marrowgate"},
    {"http://cydia.orlanthe.example/", "Orlanthe", "repo-orlanthe"},
    {"http://apt.thessen.example/", "Thessen", "repo-thessen"},
}};

// Built once on first use, even when several threads arrive together; selectStateForOperation and
// resetDefaultLists work on this same object.
DefaultSelectionLists& sourceDefaults() {
    // Never destroyed: a worker still at work when the process ends may reach it then.
    static DefaultSelectionLists* const lists = new DefaultSelectionLists(kDefaultSourcesStem);
    return *lists;
}

// A value that is no string reads as empty text, so an entry whose URI is a number yields a source
// with an empty link.
std::string textOf(const fnd::Value& value) {
    return value.isString() ? value.asString() : std::string();
}

} // namespace

std::optional<std::string> RepositorySource::hostOfLink(std::string_view link) {
    if (!link.starts_with(kWebScheme)) return std::nullopt;
    std::string_view host = link.substr(std::char_traits<char>::length(kWebScheme));
    host = host.substr(0, host.find_first_of("/?# "));
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    // A bracketed IPv6 address holds colons of its own, so it is cut at its bracket and skips the
    // port rule: "[::1]:80" gives "::1". A bracket left open names no host.
    if (host.starts_with("[")) {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(1, close - 1);
    } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (host.empty()) return std::nullopt;
    return std::string(host);
}

RepositorySource::RepositorySource(const fnd::Value& entry) : SelectableItem(textOf(entry[kURIKey])) {
    // The base took the URI as the name. parseLink sets the link only for the plain web scheme, so
    // other addresses need this copy.
    link_ = name();
    type_ = textOf(entry[kTypeKey]);
    distribution_ = textOf(entry[kDistributionKey]);
    for (const fnd::Value& section : entry[kSectionsKey].asArray()) {
        if (section.isString()) sections_.push_back(section.asString());
    }
    setSize(0);
    parseLink();
    // Runs after parseLink: had the well-known name been set first, parseLink would find no
    // address in it and leave a trailing " ./" in the link.
    applyWellKnownRow();
    selectStateForOperation(true);
}

RepositorySource::RepositorySource(fnd::KeyedDecoder& coder) : SelectableItem(coder) {
    link_ = coder.decodeStringForKey(kLinkKey).value_or("");
    sections_ = coder.decodeStringsForKey(kSectionsArchiveKey).value_or(std::vector<std::string>{});
    distribution_ = coder.decodeStringForKey(kDistributionArchiveKey).value_or("");
    type_ = coder.decodeStringForKey(kTypeArchiveKey).value_or("");
    // Acts only when the archived name is itself a web address, which then replaces the archived
    // link; otherwise the archived name and link both stand.
    parseLink();
    selectStateForOperation(false);
}

RepositorySource::RepositorySource(OldLine, const std::string& line) : SelectableItem(line) {
    setSize(0);
    // The base already holds the line as the name, so any other line ends here with link, type and
    // distribution empty.
    if (!line.starts_with(kWebScheme)) return;
    // parseLink is not used, as it would cut the " ./" that metadataKey and debSourceAsString fold
    // into the distribution.
    link_ = line;
    type_ = kDebType;
    distribution_ = kFlat;
    const auto host = hostOfLink(std::string_view(line).substr(0, line.find(' ')));
    setName(host ? fnd::capitalized(*host) : std::string());
}

std::shared_ptr<RepositorySource> RepositorySource::fromOldSourceLine(const std::string& line) {
    return std::make_shared<RepositorySource>(OldLine{}, line);
}

std::shared_ptr<RepositorySource> RepositorySource::copy() const {
    // The atomics in the base rule out a plain copy, so a new object is built and overwritten.
    // This constructor may derive fields from a name that is an address, hence each one is set
    // again below; a field added to the class needs a line here too.
    auto made = std::make_shared<RepositorySource>(OldLine{}, name());
    made->link_ = link_;
    made->distribution_ = distribution_;
    made->type_ = type_;
    made->sections_ = sections_;
    made->image_ = image_;
    made->setName(name());
    made->setSize(size());
    made->setSelected(isSelected());
    return made;
}

std::shared_ptr<RepositorySource> RepositorySource::decode(fnd::KeyedDecoder& coder) {
    return std::make_shared<RepositorySource>(coder);
}

void RepositorySource::encodeWithCoder(fnd::KeyedEncoder& coder) const {
    // The base writes name and size. Neither the selected flag nor the image is stored; decoding
    // takes the flag from the restore list.
    SelectableItem::encodeWithCoder(coder);
    coder.encodeString(link_, kLinkKey);
    coder.encodeString(distribution_, kDistributionArchiveKey);
    coder.encodeString(type_, kTypeArchiveKey);
    fnd::Value sections = fnd::Value::array();
    for (const std::string& section : sections_) sections.append(section);
    coder.encodeObject(fnd::ArchiveObject(sections, fnd::Mutability::Mutable), kSectionsArchiveKey);
}

void RepositorySource::parseLink() {
    // Reads the name, not the link, and later swaps it for the host, so a second call finds no
    // address and changes nothing.
    if (!name().starts_with(kWebScheme)) return;
    link_ = name().ends_with(kFlatSuffix) ? fnd::joined(fnd::split(name(), kFlatSuffix), "") : name();
    // Named after its host also when the address holds a blank, which the platform's address parser refuses: a
    // repository stored without a name would be listed, mailed and printed as a bare number.
    auto host = hostOfLink(link_);
    setName(host ? fnd::capitalized(*host) : std::string());
}

void RepositorySource::applyWellKnownRow() {
    for (const WellKnownRepository& row : kWellKnownRepositories) {
        // The first match wins and case counts. Each prefix ends in a slash, so a longer host that
        // merely begins alike does not match.
        if (link_.starts_with(row.prefix)) {
            setName(row.name);
            image_ = gui::Image::named(row.image);
            return;
        }
    }
}

std::string RepositorySource::metadataKey() const {
    return fnd::joined(fnd::split(fnd::format(kMetadataKeyFormat, type_, link_, distribution_), kFlatKeyTail), kFlat);
}

std::string RepositorySource::debSourceAsString() const {
    // Every section: apt and the package manager read them all from the one line.
    if (!sections_.empty()) {
        return fnd::format(kSourceLineFormat, type_, link_, distribution_, fnd::joined(sections_, " "));
    }
    return fnd::joined(fnd::split(fnd::format(kFlatSourceLineFormat, type_, link_, distribution_), kDoubledFlat), kFlat);
}

void RepositorySource::selectStateForOperation(bool forBackup) {
    // The flag is settled at this call; lists reloaded later do not touch sources already made.
    const std::string key = metadataKey();
    // A source without a name can only be found by its key.
    setSelected(name().empty() ? sourceDefaults().selects(forBackup, {key})
                               : sourceDefaults().selects(forBackup, {key, name()}));
}

void RepositorySource::resetDefaultLists(const DefaultListReader& read) {
    sourceDefaults().reload(read);
}

bool RepositorySource::isEqual(const SelectableItem& other) const {
    const auto* source = dynamic_cast<const RepositorySource*>(&other);
    // Two sources with one link but different distributions are equal here, although their keys
    // differ.
    return source && source->link_ == link_;
}

std::weak_ordering RepositorySource::compare(const SelectableItem& other) const {
    const auto* source = dynamic_cast<const RepositorySource*>(&other);
    // An item of another kind has no link, so the base orders the two by display name.
    if (!source) return SelectableItem::compare(other);
    return link_ <=> source->link_;
}

std::string RepositorySource::description() const {
    return fnd::format(kDescriptionFormat, className(), name(), isSelected(), metadataKey(), debSourceAsString());
}

std::optional<std::vector<std::string>>
RepositorySource::defaultListOf(const std::vector<std::shared_ptr<RepositorySource>>& sources) {
    std::vector<std::string> keys;
    for (const auto& source : sources) {
        if (source->isSelected()) keys.push_back(source->metadataKey());
    }
    // Of three sources, two selected give two keys and three give none. No selected source gives
    // an empty list, which is not the same as none; empty input counts as all selected.
    if (keys.size() == sources.size()) return std::nullopt;
    return keys;
}

std::optional<std::vector<std::shared_ptr<RepositorySource>>>
RepositorySource::userSourcesFromSettingsFile(const std::string& path) {
    fnd::Value settings;
    const fnd::FileResult<std::string> bytes = fnd::readFile(path, kSettingsReadLimit);
    if (!bytes) {
        FND_LOG(fnd::format(kUnreadableSettingsFormat, path, bytes.error().text));
        return std::nullopt;
    }
    // A parse error arrives as an exception and ends like a failed read: logged, with no list.
    try {
        settings = fnd::readPropertyList(bytes.value());
    } catch (const std::exception& error) {
        FND_LOG(fnd::format(kUnreadableSettingsFormat, path, std::string(error.what())));
        return std::nullopt;
    }
    // Settings without the sources are as good as none: the caller logs it and keeps no repository.
    if (!settings[kSourcesKey].isDictionary()) return std::nullopt;
    // From here on the answer is a list, if only an empty one because each entry was skipped.
    std::vector<std::shared_ptr<RepositorySource>> sources;
    for (const auto& [identifier, entry] : settings[kSourcesKey].asDictionary()) {
        if (!entry.isDictionary()) continue;
        // The package manager's built-in sources have no distribution at all, or "stable"; an empty one is a
        // user's distribution like any other.
        if (!entry.contains(kDistributionKey)) continue;
        if (fnd::textEquals(textOf(entry[kDistributionKey]), kStableDistribution, fnd::CaseInsensitive)) continue;
        sources.push_back(std::make_shared<RepositorySource>(entry));
    }
    return sources;
}

std::string repositoryName(const RepositorySource& source) {
    const std::string& name = source.name();
    const std::string& link = source.link();
    // The source's own name is the host of its plain web address, in whatever case (or it has none): the host is
    // shown as the one word it is, its first letter in capitals and the rest in lower case.
    if (const auto host = RepositorySource::hostOfLink(link);
        host && (name.empty() || fnd::textEquals(name, *host, fnd::CaseInsensitive))) {
        // hostOfLink never returns an empty host, so there is a first letter to change. The
        // unsigned cast matters because toupper is undefined for a negative char.
        std::string shown = fnd::lowercased(*host);
        shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
        return shown;
    }
    return name.empty() ? link : name;
}

} // namespace tessaly
