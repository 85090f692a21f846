#pragma once
// RepositorySource: one APT repository of the package manager, as a selectable item. Made from an entry of
// "CydiaSources" in the package manager's settings file, or decoded from a session. Its identity is its link; its
// key in default lists and in the package manager's settings is `metadataKey` ("type:link:distribution").
#include "model/DefaultSelections.h"
#include "model/SelectableItem.h"

#include "fnd/values/Value.h"
#include "gui/Image.h"

#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace tessaly {

class RepositorySource : public SelectableItem {
public:
    static constexpr char kArchiveClassName[] = "RepositorySource";
    // The package manager's settings file and its keys.
    static constexpr char kPackageManagerSettingsPath[] = "/var/mobile/Library/Preferences/com.velmor.Cydia.plist";
    static constexpr char kSourcesKey[] = "CydiaSources";
    // The host that a link of the plain web scheme names, up to its path, a query or a blank, without the user and
    // the port, whether or not the link is a valid address; none for another scheme or an empty host.
    static std::optional<std::string> hostOfLink(std::string_view link);
    // "Sections": at the top, the package manager's section settings; in a source entry, its components.
    static constexpr char kSectionsKey[] = "Sections";
    static constexpr char kURIKey[] = "URI";
    static constexpr char kTypeKey[] = "Type";
    static constexpr char kDistributionKey[] = "Distribution";

    // One "CydiaSources" entry ("URI", "Type", "Sections", "Distribution"); size 0; the backup default list decides
    // the selection.
    explicit RepositorySource(const fnd::Value& entry);
    // Archived sources have no image; the restore default list decides the selection.
    explicit RepositorySource(fnd::KeyedDecoder& coder);
    // initWithName: of the repositories of old address-book records, where each was one line of text. A line of the
    // plain web scheme becomes a flat "deb" source whose link is the line as it stands (its " ./" included) and
    // whose name is the capitalised host of the line up to its first blank; any other line is a name alone.
    static std::shared_ptr<RepositorySource> fromOldSourceLine(const std::string& line);
    struct OldLine {};
    RepositorySource(OldLine, const std::string& line);

    // A source of its own with the same fields, size and selection: a session marks its sources for a restore,
    // which must not change the device's sources that a backup takes.
    std::shared_ptr<RepositorySource> copy() const;

    static std::shared_ptr<RepositorySource> decode(fnd::KeyedDecoder& coder);
    void encodeWithCoder(fnd::KeyedEncoder& coder) const override;
    const char* className() const override { return kArchiveClassName; }

    // "<type>:<link>:<distribution>", with " ./:./" shortened to "./".
    std::string metadataKey() const;
    // The APT line: type, link, distribution and every section.
    std::string debSourceAsString() const;

    // With the default list of the mode, selected when it holds the key (or, as lists of earlier versions do, the
    // name); without a list, selected for a backup and not for a restore.
    void selectStateForOperation(bool forBackup);

    // Same link, exact text.
    bool isEqual(const SelectableItem& other) const override;
    // By link, case kept.
    std::weak_ordering compare(const SelectableItem& other) const override;
    std::string description() const override;

    const std::string& link() const { return link_; }
    const std::string& distribution() const { return distribution_; }
    const std::string& type() const { return type_; }
    const std::vector<std::string>& sections() const { return sections_; }
    // The icon of a well-known repository; empty otherwise.
    const gui::Image& image() const { return image_; }

    // The default list to save for the selection of `sources`: the keys of the selected ones, or none when every
    // source is selected.
    static std::optional<std::vector<std::string>>
    defaultListOf(const std::vector<std::shared_ptr<RepositorySource>>& sources);

    // Every entry of the package manager's settings whose distribution is not "stable" (case ignored), in the
    // settings' order; none when the file cannot be read or holds no "CydiaSources".
    static std::optional<std::vector<std::shared_ptr<RepositorySource>>>
    userSourcesFromSettingsFile(const std::string& path = kPackageManagerSettingsPath);

    // Takes the saved default lists from `read`; until then every source is chosen for a backup, none for a restore.
    static void resetDefaultLists(const DefaultListReader& read);

private:
    // A link of the plain web scheme becomes the link without a trailing " ./", and its host, capitalised, the name
    // (no name when it names no host).
    void parseLink();
    void applyWellKnownRow();

    std::string link_;
    std::string distribution_;
    std::string type_;
    std::vector<std::string> sections_;
    gui::Image image_;
};

// The name a person knows a repository by, wherever it shows (the sources list, the restore log, the mail and the
// printed list). A repository named after the host of its plain web address shows that host with its first letter
// in capitals ("Apt.example.org"), also when the address holds a blank and so is no valid address; any other keeps
// its own name (a well-known repository's, or the whole address of another scheme); one without a name shows its
// link.
std::string repositoryName(const RepositorySource& source);

} // namespace tessaly
