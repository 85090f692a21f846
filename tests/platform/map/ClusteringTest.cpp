// How the clustering groups points: which points share a group at each zoom level, where a group stands and how
// far it reaches, and which zoom level a region is.
#include "map/ClusterController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace map {
namespace {

using ::testing::ElementsAre;
using Groups = std::vector<std::vector<std::string>>;

// The order of this table matters, because the expected groups list their members in it: Paris,
// Versailles, Lyon, Berlin. Fiji and Samoa are about 8 degrees apart but on either side of the
// 180th meridian, so no expected group holds both.
std::vector<std::shared_ptr<ClusterAnnotation>> places() {
    const std::vector<std::pair<std::string, Coordinate>> table{
        {"Paris", {48.85, 2.35}},      {"Versailles", {48.80, 2.13}}, {"Lyon", {45.76, 4.84}},
        {"Berlin", {52.52, 13.40}},    {"NewYork", {40.71, -74.0}},   {"Boston", {42.36, -71.06}},
        {"Sydney", {-33.87, 151.21}},  {"Fiji", {-17.7, 179.9}},      {"Samoa", {-13.8, -172.1}},
    };
    std::vector<std::shared_ptr<ClusterAnnotation>> points;
    for (const auto& [name, at] : table) points.push_back(std::make_shared<ClusterAnnotation>(at, name));
    return points;
}

// Keeps the order of the groups and of their members, so a comparison with the result checks both
// orders too. A member without a title shows as "?" and still counts.
Groups namesOf(const std::vector<std::shared_ptr<ClusterAnnotation>>& groups) {
    Groups names;
    for (const auto& group : groups) {
        std::vector<std::string> members;
        for (const auto& member : group->annotations()) members.push_back(member->title().value_or("?"));
        names.push_back(members);
    }
    return names;
}

TEST(ClusteringTest, PointsShareAGroupOnlyWhileTheyFallInOneCellOfTheZoomLevel) {
    // Groups run from north to south and, within one row of cells, from west to east. Distance
    // alone does not decide: at level 2 a cell edge parts Boston from New York, while Paris and
    // Berlin, much farther apart, still share a cell.
    const std::map<int, Groups> expected{
        {0, {{"NewYork", "Boston"}, {"Paris", "Versailles", "Lyon", "Berlin"}, {"Samoa"}, {"Sydney", "Fiji"}}},
        {2, {{"Boston"}, {"Paris", "Versailles", "Lyon", "Berlin"}, {"NewYork"}, {"Samoa"}, {"Fiji"}, {"Sydney"}}},
        {4, {{"Berlin"}, {"Paris", "Versailles", "Lyon"}, {"Boston"}, {"NewYork"}, {"Samoa"}, {"Fiji"}, {"Sydney"}}},
        {8, {{"Berlin"}, {"Paris", "Versailles"}, {"Lyon"}, {"Boston"}, {"NewYork"}, {"Samoa"}, {"Fiji"}, {"Sydney"}}},
        {12, {{"Berlin"}, {"Paris"}, {"Versailles"}, {"Lyon"}, {"Boston"}, {"NewYork"}, {"Samoa"}, {"Fiji"},
              {"Sydney"}}},
    };
    const auto points = places();
    for (const auto& [level, groups] : expected) {
        const auto clustered = ClusterController::cluster(points, level);
        EXPECT_EQ(namesOf(clustered), groups) << "zoom level " << level;
        size_t members = 0;
        for (const auto& group : clustered) {
            members += group->annotations().size();
            // A group of one is a ClusterAnnotation as well, but it must not report itself as a
            // cluster.
            EXPECT_EQ(group->isCluster(), group->annotations().size() > 1);
        }
        EXPECT_EQ(members, points.size()) << "every point in exactly one group at zoom level " << level;
    }
}

TEST(ClusteringTest, AGroupStandsAtTheCentreOfItsMembersAndReachesTheFarthest) {
    // The indexes 3 and 2 used below rest on the group order at level 0: America, Europe, Samoa,
    // then Sydney with Fiji.
    const auto clustered = ClusterController::cluster(places(), 0);
    // Sydney and Fiji: the centre lies between them in the western Pacific, not across the world at longitude 0.
    const auto& pacific = clustered[3];
    EXPECT_GT(pacific->coordinate().longitude, 151.21);
    EXPECT_LT(pacific->coordinate().longitude, 179.9);
    EXPECT_GT(pacific->coordinate().latitude, -33.87);
    EXPECT_LT(pacific->coordinate().latitude, -17.7);
    const double toSydney = distanceInMetres(pacific->coordinate(), {-33.87, 151.21});
    const double toFiji = distanceInMetres(pacific->coordinate(), {-17.7, 179.9});
    EXPECT_DOUBLE_EQ(pacific->radius(), std::max(toSydney, toFiji));
    // A group of one stands on its point and reaches nowhere.
    const auto& samoa = clustered[2];
    EXPECT_EQ(samoa->coordinate(), (Coordinate{-13.8, -172.1}));
    EXPECT_EQ(samoa->radius(), 0);
    // Paris to Versailles is about 16 km.
    const auto near = ClusterController::cluster(places(), 8);
    // Index 1 at level 8 is Paris with Versailles. The centre of two members lies about midway, so
    // twice the radius is their distance, accepted here from 15.8 to 17.2 km.
    EXPECT_NEAR(2 * near[1]->radius(), 16500, 700);
}

TEST(ClusteringTest, PointsAtOnePlaceStayTogetherAtTheDeepestZoomAndInvalidPointsAreLeftOut) {
    auto points = places();
    points.push_back(std::make_shared<ClusterAnnotation>(Coordinate{48.85, 2.35}, "Paris again"));
    points.push_back(std::make_shared<ClusterAnnotation>(Coordinate{91, 0}, "nowhere"));
    points.push_back(nullptr);
    // Twelve entries go in. Latitude 91 lies beyond the pole and the null pointer holds no point,
    // which leaves ten points at nine places, hence nine groups even for a level past the maximum.
    const auto clustered = ClusterController::cluster(points, ClusterController::kMaximumZoomLevel + 5);
    ASSERT_EQ(clustered.size(), 9u);
    EXPECT_THAT(namesOf(clustered)[1], ElementsAre("Paris", "Paris again"));
    EXPECT_EQ(clustered[1]->radius(), 0);
}

TEST(ClusteringTest, TheZoomLevelDoublesWithTheScaleAndStaysWithinItsRange) {
    // The cases fit a world 256 points wide at level 0: 45 degrees on 256 points is a scale of 360
    // / 45 = 8, or level 3, and 100 degrees on 320 points is 3.6 * 1.25 = 4.5, rounded down to
    // level 2. A tiny span stops at level 20, and a span of zero gives level 0.
    const struct {
        double longitudeDelta;
        double width;
        int level;
    } cases[] = {
        {360, 320, 0}, {100, 320, 2}, {45, 256, 3}, {360.0 / 1024, 256, 10}, {1e-9, 320, 20}, {0, 320, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClusterController::zoomLevel({{0, 0}, {c.longitudeDelta, c.longitudeDelta}}, c.width), c.level)
            << c.longitudeDelta << " degrees on " << c.width << " points";
    }
}

} // namespace
} // namespace map
