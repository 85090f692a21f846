/*
 * Builds the synthetic data that the benchmarks work on, and registers the record classes so that
 * the archiver can write and read it. packageLine is the common source: packageText joins its
 * lines, makeSession stores that text in a session next to generated applications, repositories
 * and preference files, and makePlainShape splits the same kind of line into nested plain values.
 * Content comes from generators seeded by the caller or by position, so adding or reordering a
 * draw changes what follows it. registerBenchRecords has to run before sessions are archived by
 * class name.
 */
#include "BenchFixtures.h"

#include <array>
#include <optional>
#include <random>

namespace tessaly::bench {

namespace {

// makeNote and makePlainShape share these two counts, so both hold 7 x 5000 = 35000 packages and
// can be compared.
constexpr size_t kNotePackages = 5000;
constexpr size_t kNoteSessions = 7;
constexpr size_t kPreferenceFiles = 12;
constexpr size_t kPreferenceBytes = 2000;
constexpr size_t kApplications = 25;
constexpr size_t kRepositories = 20;
// Sessions lie one kDay apart, so the seventh is dated 480000000 + 6 x 86400 = 480518400.
constexpr double kFirstDate = 480000000;
constexpr double kDay = 86400;

constexpr std::array<const char*, 8> kSections = {"Tweaks", "Themes", "Utilities", "System", "Keyboards",
                                                  "Networking", "Widgets", "Ringtones"};
constexpr std::array<const char*, 6> kWords = {"Status", "Glance", "Lumen", "Tint", "Dock", "Swipe"};
constexpr std::array<const char*, 4> kForeignNames = {"Thème Élégant", "Клавиатура", "日本語キーボード",
                                                      "Ünïcode 🔒 Lock"};


// The registry and benchRecordNames both use these constants, so the set of names cannot drift
// from what is registered.
constexpr char kSessionClass[] = "BackupSession";
constexpr char kRepositoryClass[] = "RepositorySource";
constexpr char kApplicationClass[] = "Application";
constexpr char kItemSuperclass[] = "SelectableItem";
// The position in this list ties an entry of a session's sizes to its key. Encoding and decoding
// both walk it, so a new order changes which size a position means.
constexpr std::array<const char*, 10> kKindSizeKeys = {"calendarSize", "chatSize",  "contactsSize", "healthSize",
                                                       "mapsSize",     "notesSize", "phoneSize",    "photosSize",
                                                       "videosSize",   "safariSize"};

// Both record classes are written with these keys, and decodeItem has to read the same ones.
void encodeItem(const BenchItem& item, fnd::KeyedEncoder& coder) {
    coder.encodeString(item.name, "name");
    coder.encodeString(item.identifier, "bundleIdentifier");
    coder.encodeString(item.path, "homePath");
    coder.encodeDouble(item.size, "size");
    coder.encodeBool(item.selected, "fSelected");
}

// The fields are the same for both classes; the template only makes the decoder return the
// concrete type being registered. A missing name becomes empty text, while identifier and path
// take the decoder's result as it is.
template <class T> std::shared_ptr<T> decodeItem(fnd::KeyedDecoder& coder) {
    auto item = std::make_shared<T>();
    item->name = coder.decodeStringForKey("name").value_or("");
    item->identifier = coder.decodeStringForKey("bundleIdentifier");
    item->path = coder.decodeStringForKey("homePath");
    item->size = coder.decodeDoubleForKey("size");
    item->selected = coder.decodeBoolForKey("fSelected");
    return item;
}

void encodeSession(const BenchSession& session, fnd::KeyedEncoder& coder) {
    coder.encodeString(session.version, "version");
    coder.encodeString(session.deviceName, "deviceName");
    coder.encodeString(session.title, "title");
    coder.encodeDate(session.date, "sessionDate");
    coder.encodeInt64(session.packageCount, "nbPackages");
    coder.encodeObjects(session.repositories, "repositorySources");
    // Absent raw text is still encoded, as an empty archive object, so the key is written either
    // way.
    coder.encodeObject(session.rawData ? fnd::ArchiveObject(fnd::Value(*session.rawData), fnd::Mutability::Mutable)
                                       : fnd::ArchiveObject(),
                       "rawData");
    coder.encodeObjects(session.applications, "applications");
    coder.encodeObject(fnd::ArchiveObject(session.sections), "cydiaSections");
    coder.encodeObject(fnd::ArchiveObject(session.preferences, fnd::Mutability::Mutable), "preferencesData");
    coder.encodeObject(fnd::ArchiveObject(session.springBoard, fnd::Mutability::Mutable), "springBoardData");
    coder.encodeObject(fnd::ArchiveObject(session.permissions, fnd::Mutability::Mutable), "permissionsData");
    // All ten keys are written even when the session has fewer sizes: with three, the other seven
    // are stored as 0.
    for (size_t i = 0; i < kKindSizeKeys.size(); ++i)
        coder.encodeDouble(i < session.sizes.size() ? session.sizes[i] : 0, kKindSizeKeys[i]);
}

std::shared_ptr<BenchSession> decodeSession(fnd::KeyedDecoder& coder) {
    auto session = std::make_shared<BenchSession>();
    session->version = coder.decodeStringForKey("version").value_or("");
    session->deviceName = coder.decodeStringForKey("deviceName").value_or("");
    session->title = coder.decodeStringForKey("title");
    session->date = coder.decodeDateForKey("sessionDate").value_or(0);
    session->packageCount = coder.decodeInt64ForKey("nbPackages");
    // A list that is missing from the archive becomes an empty one, so readers can loop over it
    // without a test.
    session->repositories = coder.decodeObjectsForKey<BenchItem>("repositorySources").value_or(std::vector<std::shared_ptr<BenchItem>>{});
    session->rawData = coder.decodeStringForKey("rawData");
    session->applications = coder.decodeObjectsForKey<BenchItem>("applications").value_or(std::vector<std::shared_ptr<BenchItem>>{});
    session->sections = coder.decodeValueForKey("cydiaSections");
    session->preferences = coder.decodeValueForKey("preferencesData");
    session->springBoard = coder.decodeValueForKey("springBoardData");
    session->permissions = coder.decodeValueForKey("permissionsData");
    // Appending in key order puts each size back at the index encodeSession took it from.
    for (const char* key : kKindSizeKeys) session->sizes.push_back(coder.decodeDoubleForKey(key));
    return session;
}

// Index 100 gives "com.bench3.pkg100", since 100 % 97 is 3. The full index at the end keeps ids
// distinct.
std::string packageId(size_t index) { return "com.bench" + std::to_string(index % 97) + ".pkg" + std::to_string(index); }

// Writes six fields separated by tabs: name, id, version, maintainer, section and dependencies.
// makePlainShape splits by this order, so the two must change together.
std::string packageLine(size_t index, std::mt19937& random) {
    // Indexes 7, 47, 87 and so on get a name and a maintainer with non-ASCII text, so multi-byte
    // characters are part of the load.
    const bool foreign = index % 40 == 7;
    std::string name = foreign ? kForeignNames[index % kForeignNames.size()]
                               : std::string(kWords[random() % kWords.size()]) + kWords[random() % kWords.size()];
    name += " " + std::to_string(index);
    std::string line = name + '\t' + packageId(index) + '\t' + std::to_string(1 + random() % 9) + '.' +
                       std::to_string(random() % 20) + '-' + std::to_string(random() % 5) + '\t' +
                       (foreign ? "Jörg Müller <jm@example.org>" : "Anna Developer <anna@example.com>") + '\t' +
                       kSections[random() % kSections.size()] + '\t';
    // There are 0 to 8 dependencies; with none, the line ends in the tab after the section.
    const size_t depends = random() % 9;
    for (size_t d = 0; d < depends; ++d) {
        if (d) line += ',';
        // Drawn from indexes 0 to index, so a dependency always names a package that has been
        // generated by this line. The + 1 keeps the divisor above zero for the first package.
        line += packageId(random() % (index + 1));
    }
    return line;
}

std::string preferenceBytes(size_t index, std::mt19937& random) {
    // Only the start is that of a binary property list; the rest is filler, so the result is meant
    // to be carried as data and not parsed.
    std::string bytes = "bplist00";
    // Whole rounds are added until the size is reached, so the result can run over. For index 1 a
    // round is 44 bytes, and 8 + 46 x 44 gives 2032.
    while (bytes.size() < kPreferenceBytes) {
        bytes += "\x5f\x10\x12SBIconVisibility" + std::to_string(index);
        for (int i = 0; i < 24; ++i) bytes += static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

} // namespace

std::string packageText(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    for (size_t i = 0; i < count; ++i) text += packageLine(i, random) + '\n';
    return text;
}

void registerBenchRecords() {
    auto& registry = fnd::ArchiveRegistry::shared();
    // Repositories and applications share encodeItem; only the decoder differs. A session contains
    // both, so they are registered along with it.
    registry.registerClass<BenchRepository>(kRepositoryClass, {kItemSuperclass}, encodeItem,
                                            decodeItem<BenchRepository>);
    registry.registerClass<BenchApplication>(kApplicationClass, {kItemSuperclass}, encodeItem,
                                             decodeItem<BenchApplication>);
    registry.registerClass<BenchSession>(kSessionClass, {}, encodeSession, decodeSession);
}

const std::set<std::string, std::less<>>& benchRecordNames() {
    // Built once and returned by reference. The transparent comparison lets callers look up a name
    // without building a std::string.
    static const std::set<std::string, std::less<>> names{kSessionClass, kRepositoryClass, kApplicationClass};
    return names;
}

std::shared_ptr<BenchSession> makeSession(double date, size_t packages, unsigned seed) {
    std::mt19937 random(seed);
    auto session = std::make_shared<BenchSession>();
    session->date = date;
    session->title = "Session " + std::to_string(seed) + " – avant la mise à jour";
    session->version = "1.0.0";
    session->deviceName = "Anna's iPhone";
    // packageText starts its own generator from the seed, so the text does not depend on the draws
    // made in this method.
    session->rawData = packageText(packages, seed);
    session->packageCount = static_cast<int64_t>(packages);
    session->sections = fnd::Value::dictionary();
    // The section counts are drawn at random, not counted from the package text.
    for (const char* section : kSections) session->sections.set(section, static_cast<int64_t>(random() % 900));
    for (size_t i = 0; i < kRepositories; ++i) {
        auto source = std::make_shared<BenchRepository>();
        source->name = "http://repo" + std::to_string(i) + ".example/";
        session->repositories.push_back(source);
    }
    for (size_t i = 0; i < kApplications; ++i) {
        auto application = std::make_shared<BenchApplication>();
        application->name = "App " + std::to_string(i);
        application->identifier = "com.vendor" + std::to_string(i) + ".app";
        // With i = 3 and seed 2 the folder is 100000 + 21 + 2 = 100023.
        application->path = "/var/mobile/Containers/Data/Application/" + std::to_string(100000 + i * 7 + seed);
        application->size = static_cast<double>(random() % 100000) / 10;
        session->applications.push_back(application);
    }
    session->preferences = fnd::Value::dictionary();
    session->permissions = fnd::Value::dictionary();
    for (size_t i = 0; i < kPreferenceFiles; ++i) {
        const std::string path = "/var/mobile/Library/Preferences/com.vendor" + std::to_string(i) + ".plist";
        session->preferences.set(path, fnd::Value::data(preferenceBytes(i + seed, random)));
        // Keyed by the same path as the file's bytes above, so the two dictionaries can be
        // matched. The mode is octal: 0644 is stored as 420.
        session->permissions.set(path, fnd::Value::dictionary({{"NSFilePosixPermissions", int64_t{0644}},
                                                               {"NSFileOwnerAccountName", "mobile"},
                                                               {"NSFileGroupOwnerAccountName", "mobile"}}));
    }
    session->springBoard = fnd::Value::dictionary(
        {{"/var/mobile/Library/SpringBoard/IconState.plist", fnd::Value::data(preferenceBytes(seed, random))}});
    session->sizes.assign(kKindSizeKeys.size(), 0.0);
    return session;
}

std::vector<std::shared_ptr<BenchSession>> makeNote() {
    std::vector<std::shared_ptr<BenchSession>> sessions;
    // Seeds run from 1 to 7, so each session has its own content while the counts stay equal.
    for (size_t i = 0; i < kNoteSessions; ++i)
        sessions.push_back(makeSession(kFirstDate + static_cast<double>(i) * kDay, kNotePackages, static_cast<unsigned>(i + 1)));
    return sessions;
}

fnd::Value makePlainShape() {
    fnd::Value sessions = fnd::Value::array();
    for (size_t s = 0; s < kNoteSessions; ++s) {
        // Seeded like makeNote's sessions, but the extra draw for each package's size moves the
        // generator on, so lines after the first do not follow makeNote's sequence.
        std::mt19937 random(static_cast<unsigned>(s + 1));
        fnd::Value packages = fnd::Value::dictionary();
        for (size_t i = 0; i < kNotePackages; ++i) {
            const std::string line = packageLine(i, random);
            fnd::Value package = fnd::Value::dictionary();
            size_t start = 0;
            static constexpr std::array<const char*, 6> kFields = {"name", "id", "version", "maintainer", "section",
                                                                   "depends"};
            for (const char* field : kFields) {
                // The last field has no tab after it, so find returns npos and min cuts it at the
                // line's end. For "DockTint 0" followed by a tab, end is 10 and the next field
                // starts at 11.
                const size_t end = std::min(line.find('\t', start), line.size());
                package.set(field, line.substr(start, end - start));
                start = end + 1;
            }
            package.set("size", static_cast<int64_t>(random() % 100000));
            package.set("selected", i % 3 == 0);
            // The ids are distinct, so no package replaces another and the dictionary holds all
            // 5000.
            packages.set(packageId(i), std::move(package));
        }
        sessions.append(fnd::Value::dictionary({{"date", fnd::Value::date(kFirstDate + static_cast<double>(s) * kDay)},
                                                {"packages", std::move(packages)}}));
    }
    return sessions;
}

std::string compressibleText(size_t bytes) {
    std::string text;
    text.reserve(bytes + 1024);
    // Each block of 5000 lines takes the next seed, so long texts do not simply repeat one block.
    unsigned seed = 1;
    while (text.size() < bytes) text += packageText(5000, seed++);
    // Cuts to the exact size asked for, which may fall in the middle of a line; a size of 0 gives
    // an empty text.
    text.resize(bytes);
    return text;
}

} // namespace tessaly::bench
