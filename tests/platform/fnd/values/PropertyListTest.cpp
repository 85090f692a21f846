/*
 * Checks property lists in the binary and XML formats by writing trees of values, reading them
 * back and comparing the two. One sample tree of many kinds feeds the round trip, truncation and
 * size limit tests. libplist and Python's plistlib read our bytes and write bytes for us, so a
 * mistake shared by our own writer and reader still shows. Malformed binary input is built by
 * hand. Bad content has to surface as FormatError, trouble with the file itself as
 * std::system_error.
 */
#include "fnd/values/PropertyList.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace fnd {
namespace {

// Every kind, including the edges each format encodes specially.
Value everyKind() {
    Value root = Value::dictionary();
    root.set("true", true).set("false", false);
    // The largest numbers that fit one, two and four unsigned bytes: a reader that extended the
    // sign of these widths would return -1 for each of them.
    root.set("zero", 0).set("minusOne", -1).set("byte", 255).set("short", 65535).set("int", 4294967295LL);
    root.set("int64Max", INT64_MAX).set("int64Min", INT64_MIN);
    // 0.1 has no exact binary form, so the XML text needs enough digits to lead back to the same
    // double; -2.5e-310 is subnormal and must not be flushed to zero.
    root.set("real", 0.1).set("negativeReal", -2.5e-310).set("bigReal", 1e300);
    root.set("ascii", "plain text").set("empty", "");
    root.set("unicode", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x92");  // é, €, and a character beyond U+FFFF
    root.set("markup", "a<b>&\"c\"");
    root.set("data", Value::data(std::string("\x00\x01\xFF binary", 10)));
    root.set("emptyData", Value::data(""));
    root.set("date", Value::date(473385600.0));  // whole seconds: XML keeps no fractions
    root.set("oldDate", Value::date(-86400.0 * 365));
    root.set("uid", Value::uid(7)).set("bigUid", Value::uid(70000));
    Value many = Value::array();
    // Every third item is its own number and the others carry their index in the text, so no two
    // items are equal and a writer that stores equal scalars once still has 300 objects to refer
    // to.
    for (int i = 0; i < 300; ++i) many.append(i % 3 == 0 ? Value(i) : Value("item " + std::to_string(i)));
    root.set("many", many);  // more than 255 objects: two-byte references
    root.set("emptyArray", Value::array()).set("emptyDictionary", Value::dictionary());
    root.set("nested", Value::dictionary({{"list", Value::array({Value::array({1}), Value::dictionary({{"k", "v"}})})}}));
    return root;
}

TEST(PropertyList, EveryKindRoundTripsThroughBothFormats) {
    const Value original = everyKind();
    for (PlistFormat format : {PlistFormat::Binary, PlistFormat::Xml}) {
        SCOPED_TRACE(format == PlistFormat::Binary ? "binary" : "xml");
        std::string bytes = writePropertyList(original, format);
        Value back = readPropertyList(bytes);
        EXPECT_EQ(back, original) << back.debugDescription();
        // Equality of dictionaries ignores the order of keys, so the order at the top level is
        // compared on its own.
        EXPECT_EQ(back.asDictionary().keys(), original.asDictionary().keys());
    }
}

TEST(PropertyList, BinaryKeepsFractionalDatesAndSpecialReals) {
    Value values = Value::array({Value::date(-0.25), Value::date(1e9 + 0.123456789), Value(INFINITY), Value(-0.0)});
    Value back = readPropertyList(writePropertyList(values, PlistFormat::Binary));
    EXPECT_EQ(back, values);
    // -0.0 compares equal to 0.0 as a double, so only the sign bit shows that the sign was kept.
    EXPECT_TRUE(std::signbit(back[3].asReal()));
    Value nan = readPropertyList(writePropertyList(Value(NAN), PlistFormat::Xml));
    EXPECT_TRUE(std::isnan(nan.asReal()));
}

// Neither format has an element for null; the writer has to refuse it inside a container too,
// since dropping it would shift later items.
TEST(PropertyList, NullCannotBeStored) {
    Value withNull = Value::array({Value()});
    EXPECT_THROW(writePropertyList(withNull, PlistFormat::Binary), FormatError);
    EXPECT_THROW(writePropertyList(withNull, PlistFormat::Xml), FormatError);
}

// Each byte that belongs to no valid sequence becomes one U+FFFD of its own: the cut E2 82 gives
// two and the encoded surrogate ED A0 80 gives three.
TEST(PropertyList, InvalidUtf8IsWrittenAsReplacementCharacter) {
    // Short texts, and bad bytes after and between runs of eight ASCII bytes (which the check skips at once).
    const std::pair<std::string, std::string> cases[] = {
        {"ok\xFF\xC3", "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"eight ok\xFF", "eight ok\xEF\xBF\xBD"},
        {"sixteen bytes ok\xC3\xA9 then cut \xE2\x82", "sixteen bytes ok\xC3\xA9 then cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80 in a long text", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD in a long text"},
    };
    for (const auto& [written, read] : cases) {
        for (PlistFormat format : {PlistFormat::Binary, PlistFormat::Xml})
            EXPECT_EQ(readPropertyList(writePropertyList(Value(written), format)).asString(), read) << written;
    }
}

// The binary reader takes runs of ASCII four units at a time: a character beyond ASCII at any place of a text, and
// texts of every length around those runs, read back as written.
TEST(PropertyList, TextsBeyondAsciiReadBackAtEveryPosition) {
    // Characters of two, three and four UTF-8 bytes; the last takes two UTF-16 units, so it can
    // straddle the border between two groups of four.
    const char* const others[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x94\x92"};
    Value texts = Value::array();
    for (const char* other : others) {
        for (size_t length = 1; length <= 11; ++length) {
            for (size_t at = 0; at < length; ++at) {
                std::string text(length, 'a');
                text.replace(at, 1, other);
                texts.append(text);
            }
        }
    }
    EXPECT_EQ(readPropertyList(writePropertyList(texts, PlistFormat::Binary)), texts);
}

// libplist is an independent reader and writer of both formats.
struct PlistDeleter {
    // plist_free releases a node together with everything below it, so a PlistNode may hold only
    // the root of a tree, not an item that already belongs to a dictionary or array.
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistDeleter>;

TEST(PropertyList, LibplistReadsWhatWeWrite) {
    Value root = Value::dictionary({{"minusOne", -1}, {"uid", Value::uid(9)}, {"text", "caf\xC3\xA9"},
                                    {"date", Value::date(86400.5)}, {"big", INT64_MAX}});
    std::string binary = writePropertyList(root, PlistFormat::Binary);
    plist_t parsed = nullptr;
    plist_from_bin(binary.data(), static_cast<uint32_t>(binary.size()), &parsed);
    ASSERT_NE(parsed, nullptr);
    PlistNode node(parsed);
    uint64_t raw = 0;
    plist_get_uint_val(plist_dict_get_item(parsed, "minusOne"), &raw);
    EXPECT_EQ(static_cast<int64_t>(raw), -1);
    plist_get_uid_val(plist_dict_get_item(parsed, "uid"), &raw);
    EXPECT_EQ(raw, 9u);
    int32_t seconds = 0, micros = 0;
    plist_get_date_val(plist_dict_get_item(parsed, "date"), &seconds, &micros);
    EXPECT_EQ(seconds, 86400);
    EXPECT_EQ(micros, 500000);
    char* text = nullptr;
    plist_get_string_val(plist_dict_get_item(parsed, "text"), &text);
    EXPECT_STREQ(text, "caf\xC3\xA9");
    free(text);

    // libplist's XML of the same tree reads back into the same values.
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(parsed, &xml, &length);
    Value fromXml = readPropertyList(std::string_view(xml, length));
    free(xml);
    EXPECT_EQ(fromXml["minusOne"].asInteger(), -1);
    // XML has no element for a uid; libplist writes a dictionary with the key CF$UID, which the
    // reader has to turn back into a uid.
    EXPECT_EQ(fromXml["uid"], Value::uid(9));
    EXPECT_EQ(fromXml["big"].asInteger(), INT64_MAX);
    EXPECT_EQ(fromXml["text"].asString(), "caf\xC3\xA9");
}

TEST(PropertyList, WeReadWhatLibplistWrites) {
    PlistNode root(plist_new_dict());
    plist_dict_set_item(root.get(), "negative", plist_new_uint(static_cast<uint64_t>(-42)));
    plist_dict_set_item(root.get(), "real", plist_new_real(1.0 / 3));
    plist_dict_set_item(root.get(), "uid", plist_new_uid(300));
    plist_dict_set_item(root.get(), "date", plist_new_date(-5, 250000));
    plist_t list = plist_new_array();
    // Twenty items are too many for the four count bits of a binary marker, so the count follows
    // as a separate integer. Odd places hold true.
    for (int i = 0; i < 20; ++i) plist_array_append_item(list, plist_new_bool(i % 2));
    plist_dict_set_item(root.get(), "list", list);
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &binary, &length);
    Value back = readPropertyList(std::string_view(binary, length));
    free(binary);
    EXPECT_EQ(back["negative"].asInteger(), -42);
    EXPECT_EQ(back["real"].asReal(), 1.0 / 3);
    EXPECT_EQ(back["uid"], Value::uid(300));
    EXPECT_DOUBLE_EQ(back["date"].asDate(), -4.75);
    ASSERT_EQ(back["list"].size(), 20u);
    EXPECT_TRUE(back["list"][1].asBool());
}

TEST(PropertyList, PythonPlistlibReadsWhatWeWrite) {
    if (!testing::havePython()) GTEST_SKIP() << "python3 is not installed";
    testing::TempFolder folder;
    Value root = Value::dictionary({{"minusOne", -1}, {"min", INT64_MIN}, {"uid", Value::uid(5)},
                                    {"text", "\xE2\x82\xAC"}, {"date", Value::date(0)}, {"data", Value::data("ab")}});
    testing::writeFile(folder.file("ours.plist"), writePropertyList(root, PlistFormat::Binary));
    // set changes root itself, so the binary file has to be written first. That one carries a uid
    // and this one the plain number 5, because plistlib knows uids only in binary lists; the
    // script takes either.
    testing::writeFile(folder.file("ours.xml"), writePropertyList(root.set("uid", 5), PlistFormat::Xml));
    // The text is compared inside Python and only True or False is printed, which keeps the result
    // independent of the encoding of its output.
    auto result = testing::runPython(folder, R"(
import plistlib, sys
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        p = plistlib.load(f)
    uid = p['uid'].data if isinstance(p['uid'], plistlib.UID) else p['uid']
    print(p['minusOne'], p['min'], uid, p['text'] == '\u20ac', p['date'].isoformat(), p['data'])
)", {folder.file("ours.plist"), folder.file("ours.xml")});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output,
              "-1 -9223372036854775808 5 True 2001-01-01T00:00:00 b'ab'\n"
              "-1 -9223372036854775808 5 True 2001-01-01T00:00:00 b'ab'\n");
}

TEST(PropertyList, WeReadWhatPythonPlistlibWrites) {
    if (!testing::havePython()) GTEST_SKIP() << "python3 is not installed";
    testing::TempFolder folder;
    // The uid is deleted before the second dump because plistlib refuses to write one as XML; that
    // is why it is checked for py.plist alone, after the loop.
    auto result = testing::runPython(folder, R"(
import plistlib, sys, datetime
value = {'n': -1, 'big': 2**63 - 1, 'uid': plistlib.UID(12), 'text': 'caf\u00e9 \U0001F512', 'list': list(range(40)),
         'date': datetime.datetime(2001, 1, 2, 0, 0, 1), 'data': b'\x00\x01', 'f': 0.5}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(value, f, fmt=plistlib.FMT_BINARY)
del value['uid']
with open(sys.argv[2], 'wb') as f:
    plistlib.dump(value, f, fmt=plistlib.FMT_XML)
)", {folder.file("py.plist"), folder.file("py.xml")});
    ASSERT_EQ(result.status, 0) << result.output;
    for (const char* name : {"py.plist", "py.xml"}) {
        SCOPED_TRACE(name);
        Value back = readPropertyListFile(folder.file(name));
        EXPECT_EQ(back["n"].asInteger(), -1);
        EXPECT_EQ(back["big"].asInteger(), INT64_MAX);
        EXPECT_EQ(back["text"].asString(), "caf\xC3\xA9 \xF0\x9F\x94\x92");
        EXPECT_EQ(back["list"].size(), 40u);
        EXPECT_EQ(back["date"].asDate(), 86401.0);
        EXPECT_EQ(back["data"].asData(), std::string("\x00\x01", 2));
        EXPECT_EQ(back["f"].asReal(), 0.5);
    }
    EXPECT_EQ(readPropertyListFile(folder.file("py.plist"))["uid"], Value::uid(12));
}

// A minimal binary property list: header, objects, offset table and trailer, built by hand.
std::string binaryPlist(const std::string& objects, const std::vector<uint8_t>& offsets, uint64_t count, uint64_t top,
                        uint8_t refSize = 1) {
    // The header takes eight bytes, so the first object has offset 8. count and top are passed in
    // apart from the offsets so that a test can state numbers that do not fit them.
    std::string out = "bplist00" + objects;
    uint64_t tableOffset = out.size();
    for (uint8_t offset : offsets) out += static_cast<char>(offset);
    // The trailer is 32 bytes long: six zeros, the two sizes, then three numbers of eight bytes
    // with the highest byte first. A count of 2 becomes seven zeros and a 2.
    out.append(6, '\0');
    out += static_cast<char>(1);
    out += static_cast<char>(refSize);
    for (uint64_t field : {count, top, tableOffset})
        for (int i = 7; i >= 0; --i) out += static_cast<char>(field >> (8 * i) & 0xFF);
    return out;
}

TEST(PropertyList, HostileBinaryInputIsAFormatError) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Bytes that include a zero are given with their length, or the string would end early. In the
    // first array case the only object refers to object 0, itself, so following references blindly
    // would never finish.
    const Case cases[] = {
        {"empty", ""},
        {"header only", "bplist00"},
        {"array containing itself", binaryPlist(std::string("\xA1\x00", 2), {8}, 1, 0)},
        {"two arrays containing each other", binaryPlist(std::string("\xA1\x01\xA1\x00", 4), {8, 10}, 2, 0)},
        {"reference past the table", binaryPlist(std::string("\xA1\x05", 2), {8}, 1, 0)},
        {"offset into the trailer", binaryPlist("\x09", {200}, 1, 0)},
        {"top object out of range", binaryPlist("\x09", {8}, 1, 3)},
        {"object count beyond the table", binaryPlist("\x09", {8}, 1000000, 0)},
        {"string longer than the file", binaryPlist("\x5F\x10\xFF", {8}, 1, 0)},
        {"non-string key", binaryPlist(std::string("\xD1\x01\x01\x10\x05", 5), {8, 11}, 2, 0)},
        {"unknown marker", binaryPlist("\x70", {8}, 1, 0)},
        {"bad reference size", binaryPlist("\x09", {8}, 1, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(readPropertyList(c.bytes), FormatError);
    }
}

TEST(PropertyList, EveryTruncationOfAValidFileIsAFormatError) {
    std::string bytes = writePropertyList(everyKind(), PlistFormat::Binary);
    // The trailer sits at the end, so a cut file has other bytes in its place, and offsets or
    // counts taken from them must be checked before use.
    for (size_t length = 0; length < bytes.size(); length += 7)
        EXPECT_THROW(readPropertyList(std::string_view(bytes).substr(0, length)), FormatError) << length;
    std::string xml = writePropertyList(everyKind(), PlistFormat::Xml);
    for (size_t length = 1; length < xml.size(); length += 97)
        EXPECT_THROW(readPropertyList(std::string_view(xml).substr(0, length)), FormatError) << length;
}

TEST(PropertyList, LimitsBoundDepthSizeAndSharedExpansion) {
    Value deep = Value::array();
    // This makes 601 arrays inside each other. Writing happens within the expectation too, so a
    // FormatError from either side satisfies it.
    for (int i = 0; i < 600; ++i) deep = Value::array({deep});
    EXPECT_THROW(readPropertyList(writePropertyList(deep, PlistFormat::Binary)), FormatError);

    std::string xml = "<plist>";
    // These arrays are never closed. A reader that recursed for each level without a bound would
    // run out of stack long before it noticed the missing end tags.
    for (int i = 0; i < 100000; ++i) xml += "<array>";
    EXPECT_THROW(readPropertyList(xml), FormatError);

    PlistLimits small;
    small.maxBytes = 100;
    EXPECT_THROW(readPropertyList(writePropertyList(everyKind(), PlistFormat::Binary), small), FormatError);

    // 40 levels of an array holding the level below twice: tiny on disk, 2^40 values when expanded.
    std::string objects;
    std::vector<uint8_t> offsets;
    for (int level = 0; level < 40; ++level) {
        // Each level takes three bytes, so the offsets run 8, 11, 14 up to 125 and still fit one
        // byte.
        offsets.push_back(static_cast<uint8_t>(8 + objects.size()));
        objects += "\xA2";
        // Both references name the next level, so level 0 holds object 1 twice and level 39 holds
        // object 40, the number, twice.
        objects += static_cast<char>(level + 1);
        objects += static_cast<char>(level + 1);
    }
    offsets.push_back(static_cast<uint8_t>(8 + objects.size()));
    objects += "\x10\x01";
    // No reference leads back to an earlier level, so a check for cycles does not stop this; the
    // reader has to bound the values it expands.
    EXPECT_THROW(readPropertyList(binaryPlist(objects, offsets, offsets.size(), 0)), FormatError);
}

TEST(PropertyList, MalformedXmlIsAFormatError) {
    const char* cases[] = {
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>no key</string></dict></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><integer>99999999999999999999</integer></plist>",
        "<plist><real>one</real></plist>",
        "<plist><date>2001-13-01T00:00:00Z</date></plist>",
        "<plist><data>!!!</data></plist>",
        "<plist><unknown/></plist>",
        "<plist><true/><false/></plist>",
        "<plist><array></plist>",
        "not xml at all <",
    };
    for (const char* xml : cases) EXPECT_THROW(readPropertyList(xml), FormatError) << xml;
}

TEST(PropertyList, XmlReadsEntitiesButNoOutsideFiles) {
    Value text = readPropertyList(
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]>"
        "<plist><string>&lt;a&gt; &amp; &#233; &secret;</string></plist>");
    EXPECT_EQ(text.asString().find("root:"), std::string::npos);
    // Nine bytes, as é takes two. The comparison stops before the place of the outside entity, so
    // it leaves open what is read there.
    EXPECT_EQ(text.asString().substr(0, 9), "<a> & \xC3\xA9 ");
}

TEST(PropertyList, FilesAreReplacedAtomicallyKeepingTheirMode) {
    testing::TempFolder folder;
    std::string path = folder.file("settings.plist");
    writePropertyListFile(path, Value::dictionary({{"a", 1}}), PlistFormat::Binary);
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A mode other than the one for new files shows whether the second write keeps it.
    chmod(path.c_str(), 0644);
    writePropertyListFile(path, Value::dictionary({{"a", 2}}), PlistFormat::Xml);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(readPropertyListFile(path)["a"].asInteger(), 2);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file("")), {}), 1);  // no temporary left

    EXPECT_THROW(writePropertyListFile(folder.file("missing/x.plist"), Value(1), PlistFormat::Binary),
                 std::system_error);
    EXPECT_THROW(readPropertyListFile(folder.file("absent.plist")), std::system_error);
    testing::writeFile(folder.file("bad.plist"), "bplist00garbage");
    // EXPECT_THROW would not show the message, and the message has to name the file that could not
    // be read.
    try {
        readPropertyListFile(folder.file("bad.plist"));
        FAIL() << "no error";
    } catch (const FormatError& error) {
        EXPECT_NE(std::string(error.what()).find("bad.plist"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace fnd
