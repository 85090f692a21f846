// What a web backend remembers of a service: a made item bridges the service's listing delay for one listing, never
// a flush; the item cache forgets what the program changed.
#include "storage/web/MadeItems.h"
#include "storage/web/RemoteItemIndex.h"

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaly::testing {

namespace {

const RemoteItem kEarlier{"id-1", "2026-01-01.tessarc", false};
const RemoteItem kMade{"id-2", "2026-02-01.tessarc", false};

std::vector<std::string> names(const std::vector<RemoteItem>& items) {
    std::vector<std::string> result;
    for (const RemoteItem& item : items) result.push_back(item.name);
    return result;
}

} // namespace

// A session this phone stored, then deleted by another phone: the service never lists it. It is merged into the
// listing right after it was stored (the service may be slow to show it), and into no later one, a flush or not.
TEST(MadeItemsTest, AMadeItemBridgesOneListingAndNeverOutlivesAFlush) {
    struct Case {
        const char* name;
        bool flushed;
    };
    for (const Case& item : {Case{"the next listing", false}, Case{"after a flush", true}}) {
        SCOPED_TRACE(item.name);
        MadeItems made(true);
        made.add(std::nullopt, kMade);
        if (item.flushed) {
            made.clear();
            EXPECT_THAT(names(made.merged(std::nullopt, {kEarlier})), ::testing::ElementsAre(kEarlier.name));
            continue;
        }
        EXPECT_THAT(names(made.merged(std::nullopt, {kEarlier})), ::testing::ElementsAre(kEarlier.name, kMade.name));
        // Deleted elsewhere meanwhile: the service's listing is what the folder holds.
        EXPECT_THAT(names(made.merged(std::nullopt, {kEarlier})), ::testing::ElementsAre(kEarlier.name));
    }
}

TEST(MadeItemsTest, WhatIsMergedIsThatFoldersOwnAndADeletionForgetsWhatLiesBelow) {
    MadeItems made(true);
    made.add(std::string("2026-02-01"), {"id-3", "DEBS", true});
    made.add(std::string("2026-02-01/DEBS"), {"id-4", "x.deb", false});
    made.add(std::nullopt, kMade);
    // Listed by the service already: not twice.
    EXPECT_THAT(names(made.merged(std::nullopt, {kMade})), ::testing::ElementsAre(kMade.name));
    made.forget("2026-02-01/debs");
    EXPECT_THAT(names(made.merged(std::string("2026-02-01/DEBS"), {})), ::testing::IsEmpty());
    EXPECT_THAT(names(made.merged(std::string("2026-02-01"), {})), ::testing::IsEmpty());
}

TEST(RemoteItemIndexTest, ARenameOrADeletionForgetsBothNamesAndWhatLiesBelow) {
    RemoteItemIndex index(false);
    index.put("2026-02-01", {"id-3", "2026-02-01", true});
    index.put("2026-02-01/DEBS", {"id-5", "DEBS", true});
    index.put("2026-03-01", {"id-6", "2026-03-01", true});
    index.put("2026-02-010", {"id-7", "2026-02-010", true});
    index.forgetMoved("2026-02-01", "2026-03-01");
    EXPECT_FALSE(index.find("2026-02-01"));
    EXPECT_FALSE(index.find("2026-02-01/DEBS"));
    EXPECT_FALSE(index.find("2026-03-01"));
    // A name that only begins the same stays.
    EXPECT_TRUE(index.find("2026-02-010"));
}

} // namespace tessaly::testing
