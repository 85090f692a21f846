#pragma once
// CydiaFile: one Debian package of the package manager, read from a line of the package inventory (what dpkg-query
// writes, seven fields) or of a session's package text (six fields), with the user's backup and restore choice and
// the log of its last install attempt.
#include "model/PackageQueryShell.h"

#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

class CydiaFile {
public:
    // The inventory command; %@ is the output file. Each line holds name, id, version, maintainer, section,
    // dependencies and status, separated by TAB.
    static constexpr char kInventoryCommandFormat[] =
        "dpkg-query -W -f='${name}\t${Package}\t${Version}\t${Maintainer}\t${Section}\t${Depends}\t${status}\n' > %@";

    // Parses one line without its line end. A line that is too short, that names a package the program leaves
    // out, or a removed package gives a record without id, which callers drop.
    explicit CydiaFile(std::string_view line);

    // Whether the line gave a package (an id).
    bool hasPackageName() const { return !packageName_.empty(); }

    // The session line: name, id, version, maintainer, section and the dependency ids joined by ",", separated by
    // TAB (no line end).
    std::string backupData() const;

    // Same id and same version, case ignored.
    bool isEqual(const CydiaFile& other) const { return identityKey() == other.identityKey(); }
    // The id and the version, each case-folded, joined by a TAB (which neither holds): equal exactly for equal
    // packages, so that lists of thousands find a package through a hash table instead of comparing with each.
    // A view into the record, valid as long as it lives.
    std::string_view identityKey() const { return std::string_view(keys_).substr(0, identityLength_); }
    // identityHashOf(identityKey()), kept from the start.
    size_t identityHash() const { return identityHash_; }
    // The hash of identity keys that package tables use.
    static size_t identityHashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
    // Puts in `key` the identityKey() of the record `line` makes, without making it; false (and `key` empty) when
    // that record has no id.
    static bool identityKeyOfLine(std::string_view line, std::string& key);
    bool operator==(const CydiaFile& other) const { return isEqual(other); }
    // By display name, case ignored.
    std::weak_ordering compareByName(const CydiaFile& other) const;
    // Sorts by compareByName, equal names keeping their order (what std::stable_sort with it gives), on keys
    // gathered once instead of reaching into two packages at each comparison; leaves a sorted list as it is.
    static void sortByName(std::vector<std::shared_ptr<CydiaFile>>& packages);

    // Whether a device of `systemVersion` meets the firmware requirement (true without one).
    bool isFirmwareCompatible(std::string_view systemVersion) const;
    // Whether `systemVersion` meets `firmwareSpecs` ("firmware (>= 7.0)"): versions compare component by component,
    // missing components counting as 0. A requirement without a version clause is met by every version.
    static bool firmwareSatisfies(std::string_view firmwareSpecs, std::string_view systemVersion);

    // What the last install attempt's log says about this package.
    bool isSuccessfullyInstalled() const;
    bool isAlreadyInstalled() const;

    // Fills the note with the installed package's long description; none when it cannot be read.
    void loadDescription(const PackageQueryShell& shell);
    // The display name of an installed package; none for an id that is not installed, has no name, or is no
    // valid package name.
    static std::optional<std::string> getNameWithPackageName(const std::optional<std::string>& packageId,
                                                             const PackageQueryShell& shell);

    bool isPackageNamed(std::string_view packageId) const;
    bool dependsOnPackage(std::string_view packageId) const;

    std::string description() const;

    const std::string& name() const { return name_; }
    const std::string& packageName() const { return packageName_; }
    const std::string& version() const { return version_; }
    const std::string& maintainerName() const { return maintainerName_; }
    // With a blank wherever the control data has "_".
    const std::string& sectionName() const { return sectionName_; }
    const std::optional<std::string>& firmwareSpecs() const { return firmwareSpecs_; }
    // Sorted ids, or none when the package depends on nothing.
    const std::optional<std::vector<std::string>>& dependsList() const { return dependsList_; }

    bool isBackupSelected() const { return backupSelected_.load(std::memory_order_relaxed); }
    void setBackupSelected(bool selected) { backupSelected_.store(selected, std::memory_order_relaxed); }
    bool isRestoreSelected() const { return restoreSelected_.load(std::memory_order_relaxed); }
    void setRestoreSelected(bool selected) { restoreSelected_.store(selected, std::memory_order_relaxed); }
    bool isTopLevel() const { return topLevel_.load(std::memory_order_relaxed); }
    void setTopLevel(bool topLevel) { topLevel_.store(topLevel, std::memory_order_relaxed); }

    std::optional<std::string> note() const;
    void setNote(std::optional<std::string> note);
    std::string installLog() const;
    void setInstallLog(std::string log);

private:
    // The first six TAB-separated fields of a line, its last field and how many it has.
    struct LineFields {
        std::array<std::string_view, 6> first;
        std::string_view last;
        size_t count = 0;
    };
    static LineFields fieldsOf(std::string_view line);
    static bool isExcludedId(std::string_view packageId);
    static bool isRemovedPackage(const LineFields& fields);
    static void appendIdentityKey(std::string& key, std::string_view packageId, std::string_view version);
    // The name folded as compareByName compares it.
    std::string_view nameKey() const { return std::string_view(keys_).substr(identityLength_); }

    void parse(std::string_view line);
    void parseDependencies(std::string_view field);

    std::atomic<bool> backupSelected_{false};
    std::atomic<bool> restoreSelected_{false};
    std::atomic<bool> topLevel_{false};
    std::string name_;
    std::string packageName_;
    std::string version_;
    std::string maintainerName_;
    std::string sectionName_;
    std::optional<std::string> firmwareSpecs_;
    std::optional<std::vector<std::string>> dependsList_;
    // identityKey() and then nameKey(), in one buffer; both empty without an id.
    std::string keys_;
    size_t identityLength_ = 0;
    size_t identityHash_ = 0;
    // The first 16 bytes of nameKey() as two big-endian numbers (zeros past its end): they order two keys unless
    // they are equal, and they sit in the record itself.
    std::array<uint64_t, 2> nameHead_{};

    mutable std::mutex textMutex_;
    std::optional<std::string> note_;
    std::string installLog_;
};

} // namespace tessaly
