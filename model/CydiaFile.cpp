/*
 * Turns one TAB-separated line about a Debian package into a record and answers questions about
 * it: identity, order by name, dependencies, firmware fit and install result. The constructor
 * parses the line once and then folds id, version and name into one key buffer, so these stay
 * fixed and are compared without a lock. The selection flags are atomics, and the note and install
 * log sit behind a mutex, because they can change while the record is in use. Questions to dpkg go
 * through a PackageQueryShell, which leaves the answer in a temporary file.
 */
#include "model/CydiaFile.h"


#include "dev/ShellText.h"
#include "fnd/text/TextPieces.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tessaly {

namespace {

constexpr char kProgramPackage[] = "com.ondrevo.tessaly";
// Ids the program never offers: exact texts, then prefixes, tested in this order.
constexpr std::array<std::pair<std::string_view, bool>, 10> kExcludedIds = {{
    {kProgramPackage, true},
    {"gsc.", false},
    {"base", false},
    {"cy+", false},
    {"cydia", true},
    {"cydia-lproj", true},
    {"firmware", true},
    {"firmware-sbin", false},
    {"zip", false},
    {"unzip", false},
}};
constexpr char kRemovedStatus[] = "deinstall";
constexpr char kFirmwarePackage[] = "firmware";
// Six fields, one fewer than an inventory line. isRemovedPackage tells the two kinds of line apart
// by that count, so a seventh field added here would be read back as a status.
constexpr char kSessionLineFormat[] = "%@\t%@\t%@\t%@\t%@\t%@";
constexpr char kDescriptionFormat[] = "%@ (%@) - [v%@] - %@ - {B:%d|R%d} - [TL:%d] - {FW:%@}";
constexpr char kNoFirmware[] = "N/A";
constexpr char kInstalledLogFormat[] = "Setting up %@";
constexpr char kAlreadyInstalledLogFormat[] = "%@ is already the newest version.";
// Newer apt-get names the version before the full stop ("... is already the newest version (1.0).").
constexpr char kAlreadyInstalledWithVersionLogFormat[] = "%@ is already the newest version (";
constexpr char kRockSuffix[] = ".rock";

// %@: the package operand, then the output file.
constexpr char kDescriptionQueryFormat[] = "dpkg-query -W -f='${Description}' %@ > %@";
constexpr char kNameQueryFormat[] = "dpkg-query -W -f='${name}' %@ > \"%@\"";
constexpr char kPackageOperandFormat[] = "-- %@";
constexpr char kUnreadableOutputFormat[] = "Unable to load description from <%@>";
constexpr char kInvalidPackageNameFormat[] = "Refusing <%@>: not a package name";

constexpr size_t kInventoryFieldCount = 7;
// A name or a description; nothing dpkg answers about one package comes near it.
constexpr size_t kQueryOutputLimit = size_t{16} << 20;
// A line of exactly five fields still gives a package, but with name and id only; version,
// maintainer, section and dependencies are read from six fields up.
constexpr size_t kMinimumFieldCount = 5;

// Runs one query about an installed package and answers what it wrote; none when the output file cannot be read.
// The id reaches the shell only when dpkg would accept it as a package name, quoted, after "--".
std::optional<std::string> queryInstalledPackage(const char* commandFormat, const std::string& packageId,
                                                 bool quoteFileInDoubleQuotes, const PackageQueryShell& shell) {
    if (!dev::isValidPackageName(packageId)) {
        FND_LOG(fnd::format(kInvalidPackageNameFormat, packageId));
        return std::nullopt;
    }
    const std::string output = shell.temporaryFileName();
    if (output.empty()) {
        FND_LOG(fnd::format(kUnreadableOutputFormat, output));
        return std::nullopt;
    }
    const std::string operand = fnd::format(kPackageOperandFormat, dev::shellQuote(packageId));
    // The flag has to match the command format: kNameQueryFormat already puts the file between
    // double quotes, while kDescriptionQueryFormat leaves it bare.
    const std::string file = quoteFileInDoubleQuotes ? dev::shellQuoteDouble(output) : dev::shellQuote(output);
    // The file is read right after this call, so execute must not return before the command has
    // finished. The redirection creates the file even when dpkg-query finds no such package; that
    // case gives an empty text rather than none.
    shell.execute(fnd::format(commandFormat, operand, file));

    std::optional<std::string> text;
    if (fnd::FileResult<std::string> bytes = fnd::readFile(output, kQueryOutputLimit)) {
        text = std::move(bytes.value());
    } else {
        FND_LOG(fnd::format(kUnreadableOutputFormat, output));
    }
    // Reached after a failed read too, so that no temporary file stays behind.
    shell.deleteFile(output);
    return text;
}

// The numbers of a version's "."-separated components (the leading digits of each; none count as 0).
std::vector<uint64_t> versionComponents(std::string_view version) {
    std::vector<uint64_t> numbers;
    for (const std::string& piece : fnd::split(version, ".")) {
        uint64_t number = 0;
        for (char c : piece) {
            // Stops at the first character that is no digit: "9-1" counts as 9 and "b2" as 0.
            if (c < '0' || c > '9') break;
            number = number * 10 + static_cast<uint64_t>(c - '0');
        }
        numbers.push_back(number);
    }
    return numbers;
}

// Compares numbers, not text, so "7.10" is newer than "7.9". The shorter version is filled up with
// zeros, which makes "7" equal to "7.0.0".
int compareVersions(std::string_view a, std::string_view b) {
    const auto left = versionComponents(a);
    const auto right = versionComponents(b);
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const uint64_t x = i < left.size() ? left[i] : 0;
        const uint64_t y = i < right.size() ? right[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace

CydiaFile::CydiaFile(std::string_view line) {
    // Has to come first: for a line to be dropped it leaves the id empty, and then no keys are
    // built and the hash stays 0.
    parse(line);
    // Folded once here: folding through ICU is what makes comparing packages costly.
    if (!packageName_.empty()) {
        // Folding ASCII keeps the length: one allocation for all three keys.
        keys_.reserve(packageName_.size() + 1 + version_.size() + name_.size());
        appendIdentityKey(keys_, packageName_, version_);
        identityLength_ = keys_.size();
        identityHash_ = identityHashOf(identityKey());
        fnd::appendFoldedText(keys_, name_, fnd::CaseInsensitive);
        const std::string_view key = nameKey();
        // Packs the first byte into the highest position, so that comparing the numbers compares
        // the bytes in order. The key "ab" gives 0x6162000000000000 and 0. Bytes count as unsigned
        // here, as they do when string_view compares the rest of the keys.
        for (size_t i = 0; i < 2 * sizeof(uint64_t); ++i) {
            const uint64_t byte = i < key.size() ? static_cast<uint8_t>(key[i]) : 0;
            nameHead_[i / sizeof(uint64_t)] |= byte << (8 * (sizeof(uint64_t) - 1 - i % sizeof(uint64_t)));
        }
    }
}

CydiaFile::LineFields CydiaFile::fieldsOf(std::string_view line) {
    LineFields read;
    // Only six fields are kept by position, but `last` and `count` run on to the end of the line,
    // which is how a seventh field is reached. All of them are views into `line` and must not
    // outlive it.
    fnd::forEachPiece(line, '\t', [&read](std::string_view field) {
        if (read.count < read.first.size()) read.first[read.count] = field;
        read.last = field;
        ++read.count;
    });
    return read;
}

bool CydiaFile::isExcludedId(std::string_view packageId) {
    // The flag chooses between the whole id and a prefix: "cydia" drops that id alone and lets
    // "cydia-extra" through, while "gsc." drops every id that begins with it.
    return std::any_of(kExcludedIds.begin(), kExcludedIds.end(), [packageId](const auto& excluded) {
        return excluded.second ? packageId == excluded.first : packageId.starts_with(excluded.first);
    });
}

// Only the inventory's seventh field is a status; the sixth field of a session line is the dependency list.
bool CydiaFile::isRemovedPackage(const LineFields& fields) {
    return fields.count >= kInventoryFieldCount && fields.last.starts_with(kRemovedStatus);
}

void CydiaFile::appendIdentityKey(std::string& key, std::string_view packageId, std::string_view version) {
    fnd::appendFoldedText(key, packageId, fnd::CaseInsensitive);
    key += '\t';
    fnd::appendFoldedText(key, version, fnd::CaseInsensitive);
}

// Must apply the same rules as parse and the constructor (field count, trimming, exclusions, no
// version in a five-field line). If the two drift apart, a lookup by line misses the record made
// from that same line.
bool CydiaFile::identityKeyOfLine(std::string_view line, std::string& key) {
    key.clear();
    const LineFields fields = fieldsOf(line);
    if (fields.count < kMinimumFieldCount) return false;
    const std::string_view packageId = fnd::trimmedView(fields.first[1]);
    if (packageId.empty() || isExcludedId(packageId) || isRemovedPackage(fields)) return false;
    appendIdentityKey(key, packageId, fields.count > kMinimumFieldCount ? fnd::trimmedView(fields.first[2]) : "");
    return true;
}

void CydiaFile::parse(std::string_view line) {
    const LineFields fields = fieldsOf(line);
    if (fields.count < kMinimumFieldCount) return;

    name_ = fnd::trimmedView(fields.first[0]);
    packageName_ = fnd::trimmedView(fields.first[1]);
    // The id stands in for a missing name, so that sorting and the session line still have a text
    // to use.
    if (name_.empty()) name_ = packageName_;

    // An empty id is the mark of a dropped record: hasPackageName() turns false, and topLevel_
    // keeps its initial false.
    if (isExcludedId(packageName_) || isRemovedPackage(fields)) {
        name_.clear();
        packageName_.clear();
        return;
    }
    if (fields.count > kMinimumFieldCount) {
        version_ = fnd::trimmedView(fields.first[2]);
        maintainerName_ = fnd::trimmedView(fields.first[3]);
        std::string section(fields.first[4]);
        // Replaced before trimming, so an underscore at either end disappears as well: "_Tweaks"
        // becomes "Tweaks".
        std::replace(section.begin(), section.end(), '_', ' ');
        sectionName_ = fnd::trimmedView(section);
        parseDependencies(fields.first[5]);
    }
    topLevel_ = true;
}

// Splits at "," and then at "|", so alternatives count as dependencies of their own, and cuts
// version clauses off. "firmware (>= 7.0), alpha (>= 0.9) | beta" gives the firmware requirement
// "firmware (>= 7.0)" and the list alpha, beta.
void CydiaFile::parseDependencies(std::string_view field) {
    // Gathered and sorted as views (in a list each thread keeps for the next package), then copied once into a list
    // of the right size.
    thread_local std::vector<std::string_view> depends;
    depends.clear();
    fnd::forEachPiece(field, ',', [&](std::string_view item) {
        fnd::forEachPiece(fnd::trimmedView(item), '|', [&](std::string_view piece) {
            const std::string_view alternative = fnd::trimmedView(piece);
            if (alternative.starts_with(kFirmwarePackage)) {
                // Kept with its version clause, which firmwareSatisfies needs. When several
                // alternatives begin with "firmware", the last one stays.
                firmwareSpecs_ = std::string(alternative);
                return;
            }
            const std::string_view id = fnd::trimmedView(alternative.substr(0, alternative.find(' ')));
            if (!id.empty()) depends.emplace_back(id);
        });
    });
    // Leaves dependsList_ without a value rather than with an empty list; dependsOnPackage and
    // backupData test for that.
    if (depends.empty()) return;
    std::sort(depends.begin(), depends.end());
    dependsList_.emplace(depends.begin(), depends.end());
}

std::string CydiaFile::backupData() const {
    // The firmware requirement is not part of dependsList_, so a record read back from this line
    // has none.
    const std::string depends = dependsList_ ? fnd::joined(*dependsList_, ",") : std::string();
    return fnd::format(kSessionLineFormat, name_, packageName_, version_, maintainerName_, sectionName_, depends);
}

std::weak_ordering CydiaFile::compareByName(const CydiaFile& other) const {
    // The keys are the names folded as compareText folds them, so this is its order without folding again.
    if (hasPackageName() && other.hasPackageName()) {
        // Heads that differ order the keys as the keys do; equal heads leave it to the rest of the keys.
        if (nameHead_ != other.nameHead_)
            return nameHead_ < other.nameHead_ ? std::weak_ordering::less : std::weak_ordering::greater;
        return nameKey().compare(other.nameKey()) <=> 0;
    }
    // Reached when either record has no id and therefore no keys to compare.
    return fnd::compareText(name_, other.name_, fnd::CaseInsensitive);
}

void CydiaFile::sortByName(std::vector<std::shared_ptr<CydiaFile>>& packages) {
    // Each package is reached once, to gather its key head; the sort and the test whether the list is sorted
    // already work on the gathered entries.
    struct Entry {
        std::array<uint64_t, 2> head;
        // Points at objects the list still owns. The shared pointers are moved only after sorting,
        // when this pointer is no longer needed.
        const CydiaFile* package;
        size_t index;
    };
    std::vector<Entry> entries;
    entries.reserve(packages.size());
    for (size_t i = 0; i < packages.size(); ++i) {
        const CydiaFile& package = *packages[i];
        // A record without id has an empty key and a zero head, which would put it first whatever
        // its name. A single one therefore sends the whole list through compareByName.
        if (!package.hasPackageName()) {
            // Without keys (a record of no package): compare each time.
            const auto byName = [](const auto& a, const auto& b) { return a->compareByName(*b) < 0; };
            if (!std::is_sorted(packages.begin(), packages.end(), byName))
                std::stable_sort(packages.begin(), packages.end(), byName);
            return;
        }
        entries.push_back({package.nameHead_, &package, i});
    }
    const auto before = [](const Entry& a, const Entry& b) {
        if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
        return a.package->nameKey() < b.package->nameKey();
    };
    if (std::is_sorted(entries.begin(), entries.end(), before)) return;
    std::stable_sort(entries.begin(), entries.end(), before);
    std::vector<std::shared_ptr<CydiaFile>> sorted;
    sorted.reserve(packages.size());
    // `index` is the position before the sort and occurs once per package, so each pointer is
    // moved out exactly once before the old list is replaced.
    for (const Entry& entry : entries) sorted.push_back(std::move(packages[entry.index]));
    packages = std::move(sorted);
}

// Works on the last parenthesis. For "firmware (>= 7.0)" the clause becomes ">= 7.0", the operator
// ">=" and the version "7.0"; system version 7.1.2 compares as newer, so the answer is true.
bool CydiaFile::firmwareSatisfies(std::string_view firmwareSpecs, std::string_view systemVersion) {
    const size_t open = firmwareSpecs.rfind('(');
    if (open == std::string_view::npos) return true;
    const std::string clause = fnd::trimmed(fnd::joined(fnd::split(firmwareSpecs.substr(open + 1), ")"), ""));
    const size_t opEnd = std::min(clause.find_first_not_of("<>="), clause.size());
    const std::string op = clause.substr(0, opEnd);
    const std::vector<std::string> words = fnd::split(fnd::trimmed(clause.substr(opEnd)), " ");
    const std::string& version = words.back();
    if (version.empty()) return true;
    const int order = compareVersions(systemVersion, version);
    // ">" and "<" accept an equal version, as in Debian's old notation; the strict forms are ">>"
    // and "<<".
    if (op == ">=" || op == ">") return order >= 0;
    if (op == ">>") return order > 0;
    if (op == "<=" || op == "<") return order <= 0;
    if (op == "=") return order == 0;
    // "<<" ends up here.
    return order < 0;
}

bool CydiaFile::isFirmwareCompatible(std::string_view systemVersion) const {
    if (!firmwareSpecs_) return true;
    return firmwareSatisfies(*firmwareSpecs_, systemVersion);
}

bool CydiaFile::isSuccessfullyInstalled() const {
    // installLog() hands out a copy, so the search runs without holding the lock. Before any log
    // is stored the answer is false.
    return fnd::textContains(installLog(), fnd::format(kInstalledLogFormat, packageName_), fnd::CaseInsensitive);
}

bool CydiaFile::isAlreadyInstalled() const {
    for (const char* format : {kAlreadyInstalledLogFormat, kAlreadyInstalledWithVersionLogFormat}) {
        if (fnd::textContains(installLog(), fnd::format(format, packageName_), fnd::CaseInsensitive)) return true;
    }
    return false;
}

void CydiaFile::loadDescription(const PackageQueryShell& shell) {
    // The query runs before setNote takes the lock, so readers of the note do not wait for dpkg. A
    // failed query replaces an earlier note with none.
    setNote(queryInstalledPackage(kDescriptionQueryFormat, packageName_, false, shell));
}

std::optional<std::string> CydiaFile::getNameWithPackageName(const std::optional<std::string>& packageId,
                                                             const PackageQueryShell& shell) {
    if (!packageId) return std::nullopt;
    auto text = queryInstalledPackage(kNameQueryFormat, *packageId, true, shell);
    if (!text) return std::nullopt;
    // Blank output means no name, and this is also where an unknown package's empty answer becomes
    // none.
    std::string name = fnd::trimmed(*text);
    if (name.empty()) return std::nullopt;
    return name;
}

bool CydiaFile::isPackageNamed(std::string_view packageId) const {
    // The ".rock" variant of a package counts as the package itself: "com.example" matches
    // "com.example.rock". Unlike isEqual, case matters here.
    return packageName_ == packageId || packageName_ == std::string(packageId) + kRockSuffix;
}

bool CydiaFile::dependsOnPackage(std::string_view packageId) const {
    if (!dependsList_) return false;
    // Follows the naming rule of isPackageNamed; the suffixed id is built once, outside the
    // search.
    const std::string rock = std::string(packageId) + kRockSuffix;
    return std::any_of(dependsList_->begin(), dependsList_->end(),
                       [&](const std::string& id) { return id == packageId || id == rock; });
}

std::string CydiaFile::description() const {
    return fnd::format(kDescriptionFormat, packageName_, name_, version_, sectionName_, isBackupSelected(),
                       isRestoreSelected(), isTopLevel(), firmwareSpecs_.value_or(kNoFirmware));
}

std::optional<std::string> CydiaFile::note() const {
    // Returns a copy made under the lock, since a reference could be read while setNote replaces
    // the text.
    std::lock_guard lock(textMutex_);
    return note_;
}

void CydiaFile::setNote(std::optional<std::string> note) {
    std::lock_guard lock(textMutex_);
    note_ = std::move(note);
}

std::string CydiaFile::installLog() const {
    std::lock_guard lock(textMutex_);
    return installLog_;
}

void CydiaFile::setInstallLog(std::string log) {
    std::lock_guard lock(textMutex_);
    installLog_ = std::move(log);
}

} // namespace tessaly
