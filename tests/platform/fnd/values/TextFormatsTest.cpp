// JSON, XML dictionaries and Base64.
#include "fnd/values/Base64.h"
#include "fnd/values/Json.h"
#include "fnd/values/XmlDictionary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fnd {
namespace {

TEST(Json, ReadsLenientlyAsTheServicesNeed) {
    struct Case {
        const char* name;
        std::string text;
        Value expected;
    };
    // Expected values are compared by kind as well: 1e2 has to read as the real 100.0, not the
    // integer 100, and 18446744073709551615, which is 2^64 - 1, turns real because it exceeds a
    // signed 64-bit integer. The escapes stand in a raw string, so the parser itself joins the two
    // surrogates into one character.
    const Case cases[] = {
        {"comments", "// head\n{\"a\": /* inline */ 1, \"b\": \"// not a comment\"}",
         Value::dictionary({{"a", 1}, {"b", "// not a comment"}})},
        {"text after the value", "{\"version\": \"2.0\", \"force\": false} trailing <html>",
         Value::dictionary({{"version", "2.0"}, {"force", false}})},
        {"unicode separators as white space", "[1,\xE2\x80\xA8 2\xE2\x80\xA9]", Value::array({1, 2})},
        {"separators inside strings stay", "\"a\xE2\x80\xA8z\"", Value("a\xE2\x80\xA8z")},
        {"invalid UTF-8 replaced", "\"bad \xFF byte\"", Value("bad \xEF\xBF\xBD byte")},
        {"numbers keep their kind", "[0, -5, 1.5, 1e2, 18446744073709551615]",
         Value::array({0, -5, 1.5, 100.0, 18446744073709551615.0})},
        {"escapes", R"("\u00e9\n\ud83d\udd12")", Value("\xC3\xA9\n\xF0\x9F\x94\x92")},
        {"null kept for the caller to remove", "{\"a\": null}", Value::dictionary({{"a", Value()}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value read = readJson(c.text);
        EXPECT_EQ(read, c.expected) << read.debugDescription();
    }
    // Dictionaries compare equal in whatever order, so a reader that sorted its keys would pass
    // the cases above.
    EXPECT_EQ(readJson("{\"z\": 1, \"a\": 2}").asDictionary().keys(), (std::vector<std::string>{"z", "a"}));
}

TEST(Json, BadInputIsAFormatError) {
    // The brackets are balanced, so depth is the only thing wrong with this text.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& text : {std::string(""), std::string("{\"a\": }"), std::string("[1, 2"),
                                    std::string("/* open comment"), std::string("nul"), deep})
        EXPECT_THROW(readJson(text), FormatError) << text.substr(0, 20);
    JsonReadOptions small;
    small.maxBytes = 4;
    EXPECT_THROW(readJson("[1, 2, 3]", small), FormatError);
}

TEST(Json, WritesInOrderAndRefusesWhatJsonCannotHold) {
    Value value = Value::dictionary({{"name", "Tessaly data"}, {"n", -3}, {"list", Value::array({true, Value(), 0.5})}});
    EXPECT_EQ(writeJson(value), R"({"name":"Tessaly data","n":-3,"list":[true,null,0.5]})");
    EXPECT_EQ(readJson(writeJson(value, JsonStyle::Pretty)), value);
    // JSON has no form for these. Each sits inside an array, so the writer has to check items as
    // it goes and not just the top value.
    for (const Value& bad : {Value::data("x"), Value::date(1), Value::uid(1), Value(INFINITY)})
        EXPECT_THROW(writeJson(Value::array({bad})), FormatError) << bad.debugDescription();
}

TEST(XmlDictionary, ReadsElementsTextAndAttributes) {
    // Attributes and child elements become entries of one dictionary. An element that occurs twice
    // under its parent becomes an array, one that occurs once stays a plain value, and an element
    // with nothing but text becomes that text without the blanks around it.
    Value read = readXmlDictionary(R"(<?xml version="1.0"?>
<collectionContents start="0" hasMore="false">
  <collection type="folder"><displayName> Tessaly </displayName><ref>https://x/1</ref></collection>
  <collection type="folder"><displayName>Other</displayName></collection>
  <file><displayName>a.tessarc</displayName><size>12</size></file>
  <empty/>
</collectionContents>)");
    const Value& root = read["collectionContents"];
    EXPECT_EQ(root["start"].asString(), "0");
    ASSERT_TRUE(root["collection"].isArray());
    EXPECT_EQ(root["collection"].size(), 2u);
    EXPECT_EQ(root["collection"][0]["displayName"].asString(), "Tessaly");
    EXPECT_EQ(root["collection"][0]["type"].asString(), "folder");
    EXPECT_TRUE(root["file"].isDictionary());  // once, and not asked for as a list
    // listOf lets a caller loop without asking how often an element occurred: a single value comes
    // back as a list of one and an absent one as an empty list.
    EXPECT_EQ(listOf(root["file"]).size(), 1u);
    EXPECT_EQ(listOf(root["absent"]).size(), 0u);
    EXPECT_EQ(root["empty"].asString(), "");

    Value mixed = readXmlDictionary("<a id=\"7\"> text </a>");
    EXPECT_EQ(mixed, Value::dictionary({{"a", Value::dictionary({{"id", "7"}, {"value", "text"}})}}));
}

TEST(XmlDictionary, ListElementsReadAsListsEvenWhenSingle) {
    XmlDictionaryOptions options;
    // Without this option the kind of the entry would change with the number of files; naming the
    // element fixes it as a list.
    options.listElements = {"file"};
    Value read = readXmlDictionary("<r><file><n>1</n></file></r>", options);
    ASSERT_TRUE(read["r"]["file"].isArray());
    EXPECT_EQ(read["r"]["file"][0]["n"].asString(), "1");
}

TEST(XmlDictionary, BadDocumentsAreFormatErrors) {
    XmlDictionaryOptions shallow;
    shallow.maxDepth = 3;
    EXPECT_THROW(readXmlDictionary("<a><b><c><d/></c></b></a>", shallow), FormatError);
    EXPECT_THROW(readXmlDictionary("<a><b></a>"), FormatError);
    EXPECT_THROW(readXmlDictionary(""), FormatError);
    // An outside entity is never loaded.
    Value read = readXmlDictionary("<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>");
    EXPECT_EQ(read["a"].asString().find("root:"), std::string::npos);
}

TEST(Base64, MatchesRfc4648) {
    // Inputs of each length modulo three give two, one or no padding signs. FB FF splits into the
    // six-bit groups 62, 63 and 60, which are +, / and 8, so both signs besides letters and digits
    // occur.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="},
    };
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(plain), encoded);
        EXPECT_EQ(base64Decode(encoded), plain);
        EXPECT_EQ(base64Decode(encoded, Base64Decoding::Strict), plain);
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    std::string encoded = base64Encode(all);
    // 256 bytes encode to 344 characters, long enough for a line break to appear if the encoder
    // wrapped its lines.
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(base64Decode(encoded, Base64Decoding::Strict), all);
}

// Long texts go through whole groups at once; a fault or line break after many groups is still found.
TEST(Base64, LongTextsDecodeAndFailAsShortOnesDo) {
    std::string bytes;
    // 30001 is one more than a multiple of three, so the last group is padded; as 7 is odd, the
    // products pass through all 256 byte values.
    for (int i = 0; i < 30001; ++i) bytes += static_cast<char>(i * 7 % 256);
    const std::string encoded = base64Encode(bytes);
    EXPECT_EQ(base64Decode(encoded, Base64Decoding::Strict), bytes);
    std::string wrapped = encoded;
    for (size_t at = 76; at < wrapped.size(); at += 78) wrapped.insert(at, "\r\n");
    EXPECT_EQ(base64Decode(wrapped), bytes);
    EXPECT_FALSE(base64Decode(wrapped, Base64Decoding::Strict));
    std::string bad = encoded;
    bad[bad.size() - 9] = '!';
    EXPECT_FALSE(base64Decode(bad));
}

TEST(Base64, LineBreaksOnlyWhereAllowed) {
    struct Case {
        const char* text;
        bool lenient;
        bool strict;
    };
    // In Zm9= the three characters give 18 bits for two bytes; 9 stands for 61, binary 111101, so
    // the two spare bits are 01. Only strict decoding refuses that. A lone Z brings six bits, too
    // few for a byte, and fails in both.
    const Case cases[] = {
        {"Zm9v\r\nYmFy", true, false},  // a stored history text with a line break does not decode
        {"Zm9v YmE=", true, false},
        {"Zm8", true, false},             // missing padding
        {"Zm9=", true, false},            // leftover bits not zero
        {"Zg==Zg==", false, false},       // data after padding
        {"Z===", false, false},
        {"Z", false, false},
        {"Zm9v!", false, false},
        {"Zm9-", false, false},           // the URL alphabet is not this one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64Decode(c.text).has_value(), c.lenient) << c.text;
        EXPECT_EQ(base64Decode(c.text, Base64Decoding::Strict).has_value(), c.strict) << c.text;
    }
}

} // namespace
} // namespace fnd
