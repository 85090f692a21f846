/*
 * Cuts a version string into epoch, upstream and revision, then either checks the characters of
 * each piece or orders two versions piece by piece, the first difference deciding. The check and
 * the comparison share one splitter, so they cut a string at the same places. The comparison does
 * no checking of its own.
 */
#include "engine/PackageVersion.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>

namespace tessaly {

namespace {

constexpr size_t kVersionLimit = 256;

// Views into the caller's text, valid only while it lives; a missing epoch or revision stays
// empty.
struct VersionParts {
    std::string_view epoch;
    std::string_view upstream;
    std::string_view revision;
};

// The first colon and the last hyphen cut: "1:2.0-rc1-3" gives "1", "2.0-rc1" and "3".
VersionParts partsOf(std::string_view version) {
    VersionParts parts;
    if (const size_t colon = version.find(':'); colon != std::string_view::npos) {
        parts.epoch = version.substr(0, colon);
        version.remove_prefix(colon + 1);
    }
    if (const size_t hyphen = version.rfind('-'); hyphen != std::string_view::npos) {
        parts.revision = version.substr(hyphen + 1);
        version = version.substr(0, hyphen);
    }
    parts.upstream = version;
    return parts;
}

// The cast matters: a negative char passed to std::isalnum is undefined behaviour.
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool allOf(std::string_view text, std::string_view extra) {
    for (const char c : text) {
        if (!isAlnum(c) && extra.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// dpkg's weight of a character in the non-digit runs: "~" before everything, even the end; letters before the rest.
int order(char c) {
    // A digit weighs as much as the end of the text, since both end a non-digit run.
    if (isDigit(c)) return 0;
    if (std::isalpha(static_cast<unsigned char>(c))) return c;
    if (c == '~') return -1;
    // The offset lifts punctuation above the letters: "+" gives 299, "z" 122.
    if (c) return c + 256;
    return 0;
}

// Takes non-digit and digit runs in turn. For "1.10" and "1.9" the last run notes '1' - '9' = -8,
// but the left number has a digit left over, so 1 is returned.
int compareParts(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() || j < b.size()) {
        int firstDifference = 0;
        while ((i < a.size() && !isDigit(a[i])) || (j < b.size() && !isDigit(b[j]))) {
            // "1.0~rc1" meets the end of "1.0" here: -1 against 0, so it is older.
            const int left = i < a.size() ? order(a[i]) : 0;
            const int right = j < b.size() ? order(b[j]) : 0;
            if (left != right) return left - right;
            ++i;
            ++j;
        }
        while (i < a.size() && a[i] == '0') ++i;
        while (j < b.size() && b[j] == '0') ++j;
        while (i < a.size() && isDigit(a[i]) && j < b.size() && isDigit(b[j])) {
            if (!firstDifference) firstDifference = a[i] - b[j];
            ++i;
            ++j;
        }
        if (i < a.size() && isDigit(a[i])) return 1;
        if (j < b.size() && isDigit(b[j])) return -1;
        if (firstDifference) return firstDifference;
    }
    return 0;
}

// Epochs as numbers: leading zeros and length count as dpkg counts them.
int compareEpochs(std::string_view a, std::string_view b) {
    while (!a.empty() && a.front() == '0') a.remove_prefix(1);
    while (!b.empty() && b.front() == '0') b.remove_prefix(1);
    // Comparing lengths first avoids a conversion that a long epoch could overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

bool isValidPackageVersion(std::string_view version) {
    if (version.empty() || version.size() > kVersionLimit) return false;
    const bool hasEpoch = version.find(':') != std::string_view::npos;
    // Tells "1.0" from "1.0-": both split into an empty revision, but only the second is refused.
    const bool hasRevision = version.substr(hasEpoch ? version.find(':') + 1 : 0).find('-') != std::string_view::npos;
    const VersionParts parts = partsOf(version);
    if (hasEpoch && (parts.epoch.empty() || !std::all_of(parts.epoch.begin(), parts.epoch.end(), isDigit))) return false;
    if (parts.upstream.empty() || !isDigit(parts.upstream.front()) || !allOf(parts.upstream, ".+~-:")) return false;
    if (hasRevision && parts.revision.empty()) return false;
    return allOf(parts.revision, ".+~");
}

int comparePackageVersions(std::string_view a, std::string_view b) {
    const VersionParts left = partsOf(a);
    const VersionParts right = partsOf(b);
    if (const int epochs = compareEpochs(left.epoch, right.epoch)) return epochs;
    if (const int upstreams = compareParts(left.upstream, right.upstream)) return upstreams;
    return compareParts(left.revision, right.revision);
}

} // namespace tessaly
