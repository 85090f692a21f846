/*
 * Pins down how the in-memory value tree behaves: dictionaries keep insertion order, equality goes
 * by kind, and copies do not affect each other. Reading is lenient, so a missing key, a bad index
 * or the wrong kind gives null or zero, while changing text as if it were a container throws. The
 * property list and JSON tests compare whole trees with this equality, so loosening it would
 * weaken their checks too.
 */
#include "fnd/values/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace fnd {
namespace {

TEST(Value, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
    Value settings = Value::dictionary();
    settings.set("b", 1).set("a", 2).set("c", 3);
    // A replacement keeps the place of the old entry, so a stays second.
    settings.set("a", "two");
    EXPECT_EQ(settings.asDictionary().keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(settings["a"].asString(), "two");
    EXPECT_TRUE(settings.remove("b"));
    EXPECT_FALSE(settings.remove("b"));
    // Lookup still works after a removal shifted the entries.
    EXPECT_EQ(settings["c"].asInteger(), 3);
    EXPECT_EQ(settings.asDictionary().keys(), (std::vector<std::string>{"a", "c"}));
}

// Small dictionaries are searched in order and larger ones through an index: lookups, replacements and removals
// must agree on both sides of the size where the index starts.
TEST(Value, DictionaryLookupsHoldAcrossItsIndexedSize) {
    Dictionary entries;
    std::vector<std::string> order;
    for (int i = 0; i < 20; ++i) {
        // Keys run from key19 down to key0, so insertion order differs from sorted order.
        const std::string key = "key" + std::to_string(19 - i);
        entries.set(key, i);
        order.push_back(key);
        // All keys so far are looked up after every insertion, so a fault shows at the exact size
        // where it begins.
        for (int k = 0; k <= i; ++k) ASSERT_EQ(entries[order[k]].asInteger(), k) << "after " << i + 1 << " entries";
        ASSERT_FALSE(entries.contains("absent"));
    }
    entries.set("key10", "replaced");
    EXPECT_EQ(entries.size(), 20u);
    EXPECT_EQ(entries.keys(), order);
    while (entries.size() > 1) {
        // Removing the first entry moves all the others, so positions kept in an index go stale
        // unless they are updated.
        ASSERT_TRUE(entries.remove(order.front()));
        order.erase(order.begin());
        for (size_t k = 0; k < order.size(); ++k) ASSERT_TRUE(entries.contains(order[k])) << order[k];
        ASSERT_FALSE(entries.contains("key19"));
    }
    EXPECT_EQ(entries.keys(), order);
    EXPECT_EQ(entries["key0"].asInteger(), 19);
}

TEST(Value, MissingKeysAndIndexesReadAsNull) {
    Value list = Value::array({1, "x"});
    Value text("plain");
    EXPECT_TRUE(list[5].isNull());
    EXPECT_TRUE(list[-1].isNull());
    EXPECT_TRUE(text["key"].isNull());
    EXPECT_FALSE(text.contains("key"));
    EXPECT_TRUE(Value::dictionary()["absent"]["deeper"].isNull());
    EXPECT_EQ(list[1].asString(), "x");
}

TEST(Value, NumbersConvertAmongThemselvesOnly) {
    struct Case {
        Value value;
        bool asBool;
        int64_t asInteger;
        double asReal;
    };
    // Fractions are cut towards zero, so -2.9 gives -2 and not -3. A real too large for an integer
    // stops at INT64_MAX, and NaN is true yet 0 as an integer.
    const Case cases[] = {
        {Value(true), true, 1, 1.0},
        {Value(0), false, 0, 0.0},
        {Value(-7), true, -7, -7.0},
        {Value(2.9), true, 2, 2.9},
        {Value(-2.9), true, -2, -2.9},
        {Value(1e300), true, INT64_MAX, 1e300},
        {Value(NAN), true, 0, NAN},
        {Value("12"), false, 0, 0.0},  // text is not a number here
        {Value::data("\x01"), false, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.debugDescription());
        EXPECT_EQ(c.value.asBool(), c.asBool);
        EXPECT_EQ(c.value.asInteger(), c.asInteger);
        if (std::isnan(c.asReal))
            EXPECT_TRUE(std::isnan(c.value.asReal()));
        else
            EXPECT_EQ(c.value.asReal(), c.asReal);
    }
}

TEST(Value, UnsignedBeyondInt64BecomesReal) {
    EXPECT_TRUE(Value(uint64_t{UINT64_MAX}).isReal());
    EXPECT_EQ(Value(uint64_t{INT64_MAX}).asInteger(), INT64_MAX);
}

TEST(Value, KindsStayDistinctInEquality) {
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value(true));
    EXPECT_NE(Value("a"), Value::data("a"));
    EXPECT_NE(Value::date(5), Value(5.0));
    EXPECT_NE(Value::uid(3), Value(3));
    // Dictionaries are equal whatever the order of their keys.
    EXPECT_EQ(Value::dictionary({{"a", 1}, {"b", 2}}), Value::dictionary({{"b", 2}, {"a", 1}}));
    EXPECT_NE(Value::array({1, 2}), Value::array({2, 1}));
}

TEST(Value, CopiesAreIndependent) {
    Value original = Value::dictionary({{"list", Value::array({1})}});
    Value copy = original;
    // The change is made to a list inside the copy, so it would show in the original if nested
    // values were still shared.
    copy.mutableDictionary().find("list")->append(2);
    EXPECT_EQ(original["list"].size(), 1u);
    EXPECT_EQ(copy["list"].size(), 2u);
}

TEST(Value, MutatingTheWrongKindThrows) {
    Value text("x");
    EXPECT_THROW(text.append(1), std::logic_error);
    EXPECT_THROW(text.set("k", 1), std::logic_error);
    Value empty;
    // Null has no container kind yet, so the first append makes it an array instead of throwing.
    empty.append(1);
    EXPECT_TRUE(empty.isArray());
}

} // namespace
} // namespace fnd
