// The usage map's points as the endpoint sends them and as the cache keeps them: which lines make points, when the
// cache stands in for the endpoint, and that a damaged cache or a failed download never shows up as data.
#include "UsageMapTestSupport.h"

#include "fnd/values/KeyedArchive.h"
#include "fnd/values/PropertyList.h"

#include <gmock/gmock.h>

#include <functional>
#include <vector>

namespace tessaly {
namespace {

using usagemap_testing::kCacheFiles;
using usagemap_testing::pointLine;

struct Seen {
    std::string kind;
    float latitude;
    float longitude;
    friend bool operator==(const Seen&, const Seen&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Seen& seen) {
        return out << seen.kind << "@" << seen.latitude << "," << seen.longitude;
    }
};

std::vector<Seen> seen(const AppUsageAnnotations& points) {
    std::vector<Seen> out;
    for (const auto& point : points)
        out.push_back({point->title().value_or("?"), static_cast<float>(point->coordinate().latitude),
                       static_cast<float>(point->coordinate().longitude)});
    return out;
}

class UsageMapDataTest : public usagemap_testing::UsageMapTest {
protected:
    void SetUp() override {
        UsageMapTest::SetUp();
        answer(pointLine("BACKUP", 48.85, 2.35) + "\n" + pointLine("RESTORE", 40.71, -74.0) + "\n" +
               pointLine("SHARE_DATA", -33.87, 151.21) + "\n");
    }
    UsageMapPoints load() { return UsageMapData::loadAnnotations(folder_); }
};

TEST_F(UsageMapDataTest, EachWellFormedLineBecomesAPointOfItsKind) {
    const char* text =
        "p[0]={\"type\":\"BACKUP\",\"lat\":48.85,\"lng\":2.35};\n"
        "{\"type\":RESTORE,\"lat\":-33.5,\"lng\":151};\n"             // no "=": the whole line; a kind unquoted
        "a=b={\"type\":\"SHARE_DATA\",\"lat\": 10.5,\"lng\":-20};\n"  // after the last "="; a blank before a number
        "p[3]={\"type\":\"BACKUP\",\"lat\":no,\"lng\":20};\n"         // no number reads as 0
        "p[4]={\"type\":\"backup\",\"lat\":1,\"lng\":2};\n"           // a kind in lower case
        "p[5]={\"type\":\"BACKUP\",\"lat\":10};\n"                    // two fields
        "p[6]={\"a\":1};\n"                                           // too short to be a point
        "p[7]={\"type\":\"BACKUP\",\"lat\":95,\"lng\":2};\n"          // no place on earth
        "p[8]={\"type\":\"BACKUP\",\"lat\":1,\"lng\":-180.5};\n"
        "p[9]={\"type\":\"UPDATE\",\"lat\":1,\"lng\":2};\n"           // a kind the map does not show
        "\n"
        "p[10]={\"type\":\"RESTORE\",\"lat\":-90,\"lng\":180};";      // the last line without its break
    const UsageMapPoints points = UsageMapData::parseAnnotationData(text);
    EXPECT_THAT(seen(points.backups), ::testing::ElementsAre(Seen{"BACKUP", 48.85f, 2.35f}, Seen{"BACKUP", 0, 20}));
    EXPECT_THAT(seen(points.restores),
                ::testing::ElementsAre(Seen{"RESTORE", -33.5f, 151}, Seen{"RESTORE", -90, 180}));
    EXPECT_THAT(seen(points.shares), ::testing::ElementsAre(Seen{"SHARE_DATA", 10.5f, -20}));
    EXPECT_FALSE(points.backups[0]->subtitle());
}

TEST_F(UsageMapDataTest, ACacheYoungerThanFifteenMinutesStandsInForTheEndpoint) {
    const struct {
        double age;
        bool used;
    } cases[] = {{0, true}, {899.9, true}, {900, false}, {-899.5, true}, {-900.5, false}};
    for (const auto& c : cases) {
        removeCache();
        const size_t before = downloads();
        const UsageMapPoints first = load();
        ASSERT_EQ(downloads(), before + 1);
        for (const char* name : kCacheFiles) {
            auto info = fnd::fileInfo(cachePath(name));
            ASSERT_TRUE(info) << name;
            EXPECT_EQ(info.value().permissions, 0600u) << name;
        }
        ageCache(c.age);
        answer(pointLine("BACKUP", 1, 1));
        const UsageMapPoints second = load();
        EXPECT_EQ(downloads(), before + (c.used ? 1 : 2)) << "a cache " << c.age << " s old";
        if (c.used) {
            EXPECT_EQ(seen(second.backups), seen(first.backups));
            EXPECT_EQ(seen(second.restores), seen(first.restores));
            EXPECT_EQ(seen(second.shares), seen(first.shares));
        } else {
            EXPECT_THAT(seen(second.backups), ::testing::ElementsAre(Seen{"BACKUP", 1, 1}));
            EXPECT_TRUE(second.restores.empty());
        }
    }
}

// Rewrites the object of the archive that holds `key` without it.
std::string withoutKey(const std::string& archive, const std::string& key) {
    fnd::Value root = fnd::readPropertyList(archive);
    for (fnd::Value& object : root.mutableDictionary().find("$objects")->mutableArray())
        if (object.isDictionary()) object.remove(key);
    return fnd::writePropertyList(root, fnd::PlistFormat::Binary);
}

TEST_F(UsageMapDataTest, ACacheWithAFileMissingOrNotAListOfWholePointsIsFetchedAgain) {
    const auto point = std::make_shared<AppUsageAnnotation>(map::Coordinate{1, 2}, "BACKUP");
    const std::string onePoint = fnd::KeyedArchiver::archivedDataWithRootObject(
        fnd::ArchiveObject::arrayOf(std::vector<std::shared_ptr<AppUsageAnnotation>>{point}));
    const struct {
        const char* damage;
        const char* file;
        std::function<std::optional<std::string>()> content; // none removes the file
    } cases[] = {
        {"a file missing", UsageMapData::kRestoreCacheFile, [] { return std::nullopt; }},
        {"the dated file missing", UsageMapData::kBackupCacheFile, [] { return std::nullopt; }},
        {"not an archive", UsageMapData::kShareCacheFile, [] { return std::string("not an archive"); }},
        {"a point, not a list", UsageMapData::kShareCacheFile,
         [&] { return fnd::KeyedArchiver::archivedDataWithRootObject(point); }},
        {"a list of texts", UsageMapData::kShareCacheFile,
         [] { return fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value::array({"BACKUP"})); }},
        {"a point without its subtitle", UsageMapData::kRestoreCacheFile,
         [&] { return withoutKey(onePoint, "subtitle"); }},
        {"a point without its latitude", UsageMapData::kRestoreCacheFile,
         [&] { return withoutKey(onePoint, "latitude"); }},
    };
    for (const auto& c : cases) {
        removeCache();
        load();
        const size_t before = downloads();
        const auto content = c.content();
        ASSERT_TRUE(fnd::removeFile(cachePath(c.file)));
        if (content) {
            ASSERT_TRUE(fnd::createFile(cachePath(c.file), *content));
        }
        const UsageMapPoints points = load();
        EXPECT_EQ(downloads(), before + 1) << c.damage;
        EXPECT_EQ(points.restores.size(), 1u) << c.damage;
        // The cache is whole again.
        EXPECT_TRUE(UsageMapData::readCache(folder_)) << c.damage;
    }
    // An untouched cache still reads back, the subtitle of a point as none.
    const auto cached = UsageMapData::readCache(folder_);
    ASSERT_TRUE(cached);
    EXPECT_THAT(seen(cached->shares), ::testing::ElementsAre(Seen{"SHARE_DATA", -33.87f, 151.21f}));
    EXPECT_FALSE(cached->shares[0]->subtitle());
}

TEST_F(UsageMapDataTest, AFailedDownloadGivesNoPointsAndIsNotCached) {
    for (const int status : {500, 404}) {
        answer(pointLine("BACKUP", 1, 1), status);
        const UsageMapPoints points = load();
        EXPECT_EQ(points, UsageMapPoints{}) << status;
        for (const char* name : kCacheFiles) EXPECT_FALSE(fnd::fileExists(cachePath(name))) << name;
    }
    // Nothing stands in for the endpoint once it answers again.
    answer(pointLine("BACKUP", 1, 1));
    const size_t before = downloads();
    EXPECT_EQ(load().backups.size(), 1u);
    EXPECT_EQ(downloads(), before + 1);
    // A server that cannot be trusted is a failed download too.
    removeCache();
    net::TlsTrust::setCertificateAuthorityFile(std::string(TESSALY_SOURCE_DIR) + "/CMakeLists.txt");
    EXPECT_EQ(load(), UsageMapPoints{});
    EXPECT_FALSE(fnd::fileExists(cachePath(UsageMapData::kBackupCacheFile)));
}

} // namespace
} // namespace tessaly
