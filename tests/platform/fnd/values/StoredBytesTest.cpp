// The bytes the writers store stay the ones earlier versions stored (other devices and earlier versions read them),
// and what they hold reads back: the pinned files come from an earlier version of the writers.
#include "StoredBytesFixture.h"
#include "TestSupport.h"

#include "fnd/values/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fnd {
namespace {

std::string storedFile(const std::string& name) {
    return testing::readFile(std::string(TESSALY_SOURCE_DIR) + "/tests/platform/fnd/values/stored/" + name);
}

TEST(StoredBytes, BinaryPropertyListBytesStayAsStored) {
    const Value value = testing::storedBytesValue();
    const std::string bytes = writePropertyList(value, PlistFormat::Binary);
    ASSERT_FALSE(storedFile("values.bplist").empty());
    EXPECT_EQ(bytes, storedFile("values.bplist"));
    Value back = readPropertyList(bytes);
    // Both malformed texts become the same well-formed one, stored once; zero and minus zero stay two reals.
    EXPECT_EQ(back["badA"].asString(), "x\xEF\xBF\xBDy");
    EXPECT_EQ(back["badB"].asString(), back["badC"].asString());
    EXPECT_TRUE(std::signbit(back["minusZero"].asReal()));
    EXPECT_EQ(back["long"], value["long"]);
    EXPECT_EQ(back["many"], value["many"]);
}

TEST(StoredBytes, KeyedArchiveBytesStayAsStored) {
    const std::string bytes = KeyedArchiver::archivedDataWithRootObject(testing::storedBytesArchive());
    ASSERT_FALSE(storedFile("plain.archive").empty());
    EXPECT_EQ(bytes, storedFile("plain.archive"));
    // A long text reached from several records reads back whole from each.
    ArchiveObject back = KeyedUnarchiver::unarchiveObjectWithData(bytes, {});
    const std::string text = testing::storedBytesValue()["long"].asString();
    for (const char* key : {"mutableText", "sameMutableText", "copyOfText", "immutableText"})
        EXPECT_EQ(back[key].value().asString(), text) << key;
    EXPECT_EQ(back["values"]["long"].value().asString(), text);
    EXPECT_EQ(back["values"]["longAgain"].value().asString(), text);
    EXPECT_EQ(back["mutableText"].className(), "NSMutableString");
    EXPECT_EQ(back["immutableText"].className(), "NSString");
}

} // namespace
} // namespace fnd
