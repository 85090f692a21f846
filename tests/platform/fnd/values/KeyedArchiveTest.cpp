/*
 * Checks the keyed archiver and unarchiver against the NSKeyedArchiver property list layout. Small
 * record types are registered with the shared registry before the first test, and a sample session
 * built from them is archived, read back and compared, or opened as a raw property list to look at
 * its object table. Python's plistlib stands in as an independent reader and writer of the same
 * layout. Other tests build object tables by hand and expect a FormatError for broken input, for
 * limits that are passed and for graphs that cannot be written or expanded. References between
 * objects are indexes into the table, so the hand-made cases depend on the order in which objects
 * are listed.
 */
#include "fnd/values/KeyedArchive.h"

#include "fnd/values/PropertyList.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace fnd {
namespace {

// Small record classes shaped like the program's: a selectable item, an album deriving from it, and a session
// holding texts, numbers, flags, a date, plain dictionaries and arrays of records.
struct SampleItem : Archivable {
    std::string name;
    double size = 0;
};

struct SampleAlbum : SampleItem {
    // No value and an empty list are different states here: the encoder leaves the key out when
    // there is no value, and a nil reference reads back as no value.
    std::optional<std::vector<std::string>> photos;
    double photoSize = 0;
    bool editable = false;
};

struct SampleSession : Archivable {
    std::optional<std::string> title;
    std::optional<std::string> encryptionKey;
    // Handed to the coder as a date, so it ends up unchanged as the `NS.time` of an NSDate record
    // and not as an inline number like the other doubles.
    double sessionDate = 0;
    int64_t nbPackages = 0;
    bool fChat = false;
    double chatDataSize = 0;
    std::string rawData;
    Value cydiaSections;
    Value preferencesData;
    std::vector<std::shared_ptr<SampleAlbum>> albums;
    std::vector<std::shared_ptr<SampleItem>> items;
};

// Has no fields, because its registered decoder throws before it makes anything. It serves to show
// what the unarchiver does with an exception from a record's own code.
struct Failing : Archivable {};

// The record classes the unarchiver may create. Platform classes such as NSArray or NSDate need no
// entry, as the tests that pass an empty set show. "Failing" is registered but absent, and the
// "registered but not allowed" case depends on that.
const std::set<std::string, std::less<>> kAllowed = {"SampleSession", "SampleAlbum", "SampleItem"};

// Writes the base part of a record. The album's encoder calls it with the same coder, so base and
// derived fields land side by side in one dictionary and their keys must differ, as "size" and
// "photoSize" do.
void encodeItem(const SampleItem& item, KeyedEncoder& coder) {
    coder.encodeString(item.name, "name");
    coder.encodeDouble(item.size, "size");
}

// Fills an item that already exists, so that the album's decoder can pass its own object for the
// base fields. A nil name becomes an empty string and cannot be told from one afterwards.
void decodeItem(SampleItem& item, KeyedDecoder& coder) {
    item.name = coder.decodeStringForKey("name").value_or("");
    item.size = coder.decodeDoubleForKey("size");
}

class KeyedArchive : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The registry is shared by the whole process,
    // so these registrations stay in place for the tests that follow.
    static void SetUpTestSuite() {
        auto& registry = ArchiveRegistry::shared();
        // The list after the name holds the superclasses. When it is empty the written chain is
        // still the class itself and NSObject, as the layout test checks for SampleSession.
        registry.registerClass<SampleItem>(
            "SampleItem", {}, encodeItem, [](KeyedDecoder& coder) {
                auto item = std::make_shared<SampleItem>();
                decodeItem(*item, coder);
                return item;
            });
        // With superclasses given, the list has to run up to NSObject itself; the class's own name
        // is put in front, which gives SampleAlbum, SampleItem, NSObject. The unarchiver can then
        // hand out an album where an item is asked for.
        registry.registerClass<SampleAlbum>(
            "SampleAlbum", {"SampleItem", "NSObject"},
            [](const SampleAlbum& album, KeyedEncoder& coder) {
                encodeItem(album, coder);
                if (album.photos) coder.encodeStrings(*album.photos, "photos");
                coder.encodeDouble(album.photoSize, "photoSize");
                // The key is "fEditable" although the field is `editable`. Keys are what an
                // archive is read by, so a change here must be made in the decoder as well, or the
                // flag would no longer be found.
                coder.encodeBool(album.editable, "fEditable");
            },
            [](KeyedDecoder& coder) {
                auto album = std::make_shared<SampleAlbum>();
                decodeItem(*album, coder);
                album->photos = coder.decodeStringsForKey("photos");
                album->photoSize = coder.decodeDoubleForKey("photoSize");
                album->editable = coder.decodeBoolForKey("fEditable");
                return album;
            });
        registry.registerClass<SampleSession>(
            "SampleSession", {},
            [](const SampleSession& session, KeyedEncoder& coder) {
                coder.encodeString(session.title, "title");
                // A string without a value is still written, as a reference to entry 0, the
                // "$null" object. The key is therefore present in the record even when the field
                // is empty.
                coder.encodeString(session.encryptionKey, "encryptionKey");
                coder.encodeDate(session.sessionDate, "sessionDate");
                coder.encodeInt(session.nbPackages, "nbPackages");
                // Marking the text mutable changes its form in the table: it becomes an
                // NSMutableString record with the characters under "NS.string", where a plain
                // string such as the title is stored bare. decodeStringForKey() reads both forms,
                // since the archive from Python holds this field as a bare string.
                coder.encodeObject(ArchiveObject(Value(session.rawData), Mutability::Mutable), "rawData");
                coder.encodeObject(session.cydiaSections, "cydiaSections");
                // Mutable, so it is written as NSMutableDictionary, while the sections above go in
                // as a plain value without that mark.
                coder.encodeObject(ArchiveObject(session.preferencesData, Mutability::Mutable), "preferencesData");
                coder.encodeBool(session.fChat, "fChat");
                coder.encodeDouble(session.chatDataSize, "chatDataSize");
                // Albums and items go through the same coder, which is how an album present in
                // both lists is recognised and written once. The keys differ from the field names
                // and must match those in the decoder.
                coder.encodeObjects(session.albums, "photoVideoAlbums");
                coder.encodeObjects(session.items, "archivableFolders");
            },
            [](KeyedDecoder& coder) {
                auto session = std::make_shared<SampleSession>();
                session->title = coder.decodeStringForKey("title");
                session->encryptionKey = coder.decodeStringForKey("encryptionKey");
                session->sessionDate = coder.decodeDateForKey("sessionDate").value_or(0);
                session->nbPackages = coder.decodeInt32ForKey("nbPackages");
                session->rawData = coder.decodeStringForKey("rawData").value_or("");
                session->cydiaSections = coder.decodeValueForKey("cydiaSections");
                session->preferencesData = coder.decodeValueForKey("preferencesData");
                session->fChat = coder.decodeBoolForKey("fChat");
                session->chatDataSize = coder.decodeDoubleForKey("chatDataSize");
                // A nil list becomes an empty vector, so the session does not keep the difference
                // between the two.
                session->albums = coder.decodeObjectsForKey<SampleAlbum>("photoVideoAlbums").value_or(std::vector<std::shared_ptr<SampleAlbum>>{});
                session->items = coder.decodeObjectsForKey<SampleItem>("archivableFolders").value_or(std::vector<std::shared_ptr<SampleItem>>{});
                return session;
            });
        // The decoder's return type has to be spelled out: its body only throws, and the deduced
        // type would be void.
        registry.registerClass<Failing>(
            "Failing", {}, [](const Failing&, KeyedEncoder&) {},
            [](KeyedDecoder&) -> std::shared_ptr<Failing> { throw std::runtime_error("record refused"); });
    }

    // Builds the record most tests share. `encryptionKey` is left without a value so that nil is
    // exercised, and the fractions (.5, .25) are exact in binary, so the tests can compare doubles
    // for equality.
    static std::shared_ptr<SampleSession> sampleSession() {
        auto session = std::make_shared<SampleSession>();
        session->title = "Before the update";
        session->sessionDate = 473385600.5;
        session->nbPackages = 42;
        session->fChat = true;
        session->chatDataSize = 3.5;
        session->rawData = "Cydia\tcydia\t1.1\tinstall ok installed\tPackaging\tCydia\n";
        session->cydiaSections = Value::dictionary({{"Tweaks", Value::dictionary({{"Visible", true}})}});
        // The second entry holds a null inside a dictionary, which is stored differently from a
        // nil field. The layout test looks for it at index 1, so the order of these two keys
        // matters.
        session->preferencesData = Value::dictionary(
            {{"/var/mobile/Library/Preferences/com.velmor.Cydia.plist", Value::data("bplist00")},
             {"/var/mobile/Library/Preferences/other.plist", Value()}});
        auto album = std::make_shared<SampleAlbum>();
        album->name = "Camera Roll";
        album->size = 12.25;
        album->photos = std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"};
        album->photoSize = 12.25;
        album->editable = true;
        auto item = std::make_shared<SampleItem>();
        item->name = "Activator";
        session->albums = {album};
        session->items = {item, album};  // the album again: stored once, shared when read back
        return session;
    }

    // Reads the bytes as a bare property list without the unarchiver, so the layout checks do not
    // depend on the code that decodes records.
    static Value archiveLayout(const std::string& bytes) { return readPropertyList(bytes); }

    // An archive made by hand from its object table, for inputs our archiver would never write.
    static std::string handMade(Array objects, uint64_t root = 1) {
        Value archive = Value::dictionary({{"$version", 100000}, {"$archiver", "NSKeyedArchiver"},
                                           {"$top", Value::dictionary({{"root", Value::uid(root)}})}});
        // Placing "$null" at index 0 moves each given object up by one: the first is uid 1, the
        // default root, and the second is uid 2. Callers number their references that way, so in
        // `handMade({record, item})` the record names its class with uid 2.
        objects.insert(objects.begin(), Value("$null"));
        archive.set("$objects", Value(std::move(objects)));
        return writePropertyList(archive, PlistFormat::Binary);
    }

    // The chain is written exactly as given, so it must begin with the class's own name and go on
    // to NSObject.
    static Value classRecord(const std::string& name, std::vector<std::string> chain) {
        Value classes = Value::array();
        for (auto& entry : chain) classes.append(entry);
        return Value::dictionary({{"$classname", name}, {"$classes", classes}});
    }
};

TEST_F(KeyedArchive, RecordsRoundTripWithSharedObjectsStoredOnce) {
    auto session = sampleSession();
    std::string bytes = KeyedArchiver::archivedDataWithRootObject(session);
    ArchiveObject root = KeyedUnarchiver::unarchiveObjectWithData(bytes, kAllowed);
    auto back = root.as<SampleSession>();
    ASSERT_TRUE(back);
    EXPECT_EQ(root.className(), "SampleSession");
    EXPECT_EQ(back->title, session->title);
    EXPECT_EQ(back->encryptionKey, std::nullopt);
    EXPECT_EQ(back->sessionDate, session->sessionDate);
    EXPECT_EQ(back->nbPackages, 42);
    EXPECT_TRUE(back->fChat);
    EXPECT_EQ(back->chatDataSize, 3.5);
    EXPECT_EQ(back->rawData, session->rawData);
    EXPECT_EQ(back->cydiaSections, session->cydiaSections);
    EXPECT_EQ(back->preferencesData, session->preferencesData);
    ASSERT_EQ(back->albums.size(), 1u);
    EXPECT_EQ(back->albums[0]->photos, session->albums[0]->photos);
    EXPECT_TRUE(back->albums[0]->editable);
    ASSERT_EQ(back->items.size(), 2u);
    EXPECT_EQ(back->items[0]->name, "Activator");
    EXPECT_EQ(back->items[1], back->albums[0]);  // one object, reached twice

    // Copied, not bound by reference, because the archive it is taken from is a temporary that
    // ends with this statement.
    Value objects = archiveLayout(bytes)["$objects"];
    size_t albumRecords = 0;
    // Counts records by the text their "name" refers to, not by the reference. Two copies of the
    // album would thus be counted as two even if they shared one "Camera Roll" string. The item is
    // passed over because its name is "Activator".
    for (const Value& object : objects.asArray())
        if (object["name"].isUid() && objects[object["name"].asUid().value].asString() == "Camera Roll") ++albumRecords;
    EXPECT_EQ(albumRecords, 1u);
}

TEST_F(KeyedArchive, WritesThePlatformLayout) {
    std::string bytes = KeyedArchiver::archivedDataWithRootObject(sampleSession());
    Value archive = archiveLayout(bytes);
    EXPECT_EQ(archive["$archiver"].asString(), "NSKeyedArchiver");
    EXPECT_EQ(archive["$version"], Value(100000));
    const Value& objects = archive["$objects"];
    EXPECT_EQ(objects[0].asString(), "$null");
    const Value& session = objects[archive["$top"]["root"].asUid().value];
    // Follows one reference into the table. It returns a reference into `archive`, which must
    // therefore outlive what is bound to it.
    auto deref = [&](const Value& uid) -> const Value& { return objects[uid.asUid().value]; };
    EXPECT_EQ(deref(session["$class"]), classRecord("SampleSession", {"SampleSession", "NSObject"}));
    EXPECT_EQ(session["encryptionKey"], Value::uid(0));  // nil
    EXPECT_EQ(session["nbPackages"], Value(42));          // scalars inline
    EXPECT_EQ(session["fChat"], Value(true));
    EXPECT_EQ(deref(session["title"]).asString(), "Before the update");
    // Two steps are needed: the session's field refers to the date record, and that record's
    // "$class" refers in turn to the class record, where the name is.
    EXPECT_EQ(deref(deref(session["sessionDate"])["$class"])["$classname"].asString(), "NSDate");
    EXPECT_EQ(deref(session["sessionDate"])["NS.time"], Value(473385600.5));
    const Value& raw = deref(session["rawData"]);
    EXPECT_EQ(deref(raw["$class"]), classRecord("NSMutableString", {"NSMutableString", "NSString", "NSObject"}));
    EXPECT_TRUE(raw["NS.string"].isString());
    const Value& prefs = deref(session["preferencesData"]);
    EXPECT_EQ(deref(prefs["$class"])["$classname"].asString(), "NSMutableDictionary");
    ASSERT_EQ(prefs["NS.keys"].size(), 2u);
    // A null inside a collection is an object of class NSNull, whereas a nil field of a record is
    // uid 0, as with `encryptionKey` above.
    EXPECT_EQ(deref(deref(prefs["NS.objects"][1])["$class"])["$classname"].asString(), "NSNull");
    const Value& albums = deref(session["photoVideoAlbums"]);
    EXPECT_EQ(deref(albums["$class"])["$classes"], Value::array({"NSMutableArray", "NSArray", "NSObject"}));
    EXPECT_EQ(deref(deref(albums["NS.objects"][0])["$class"]),
              classRecord("SampleAlbum", {"SampleAlbum", "SampleItem", "NSObject"}));
}

// The script gets the archive's path as its argument and follows the references itself. A failed
// assert in it ends Python with a non-zero status, so the status is checked before the output. The
// final True in the expected text means that the album's reference is the same uid in both lists.
TEST_F(KeyedArchive, PythonPlistlibFindsTheLayout) {
    if (!testing::havePython()) GTEST_SKIP() << "python3 is not installed";
    testing::TempFolder folder;
    testing::writeFile(folder.file("session.archive"), KeyedArchiver::archivedDataWithRootObject(sampleSession()));
    auto result = testing::runPython(folder, R"(
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    a = plistlib.load(f)
o = a['$objects']
def obj(u): return o[u.data]
def cls(x): return obj(x['$class'])['$classname']
root = obj(a['$top']['root'])
assert a['$archiver'] == 'NSKeyedArchiver' and a['$version'] == 100000 and o[0] == '$null'
assert isinstance(root['title'], plistlib.UID) and root['encryptionKey'].data == 0
albums = obj(root['photoVideoAlbums'])
items = obj(root['archivableFolders'])
album = obj(albums['NS.objects'][0])
print(cls(root), obj(root['title']), root['nbPackages'], obj(root['sessionDate'])['NS.time'],
      cls(albums), obj(album['$class'])['$classes'], [obj(u) for u in obj(album['photos'])['NS.objects']],
      albums['NS.objects'][0] == items['NS.objects'][1])
)", {folder.file("session.archive")});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output,
              "SampleSession Before the update 42 473385600.5 NSMutableArray ['SampleAlbum', 'SampleItem', 'NSObject'] "
              "['IMG_0001.JPG', 'IMG_0002.JPG'] True\n");
}

// Entry 3, "shared text", serves as title, raw data, album name and dictionary key, and entry 9 is
// the array for both albums and items. The session has no "preferencesData" key at all, so reading
// also has to cope with a missing key.
TEST_F(KeyedArchive, ReadsAnArchiveWrittenByPython) {
    if (!testing::havePython()) GTEST_SKIP() << "python3 is not installed";
    testing::TempFolder folder;
    // The platform's layout written independently: shared strings and records, $null, nested collections.
    auto result = testing::runPython(folder, R"(
import plistlib, sys
U = plistlib.UID
objects = [
    '$null',
    {'$class': U(2), 'title': U(3), 'encryptionKey': U(0), 'sessionDate': U(4), 'nbPackages': 7, 'fChat': False,
     'chatDataSize': 0.0, 'rawData': U(3), 'cydiaSections': U(6), 'photoVideoAlbums': U(9), 'archivableFolders': U(9)},
    {'$classname': 'SampleSession', '$classes': ['SampleSession', 'NSObject']},
    'shared text',
    {'$class': U(5), 'NS.time': 86400.0},
    {'$classname': 'NSDate', '$classes': ['NSDate', 'NSObject']},
    {'$class': U(7), 'NS.keys': [U(3)], 'NS.objects': [U(8)]},
    {'$classname': 'NSDictionary', '$classes': ['NSDictionary', 'NSObject']},
    -12,
    {'$class': U(10), 'NS.objects': [U(11), U(11)]},
    {'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']},
    {'$class': U(12), 'name': U(3), 'size': 1.5, 'photos': U(0)},
    {'$classname': 'SampleAlbum', '$classes': ['SampleAlbum', 'SampleItem', 'NSObject']},
]
archive = {'$version': 100000, '$archiver': 'NSKeyedArchiver', '$top': {'root': U(1)}, '$objects': objects}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(archive, f, fmt=plistlib.FMT_BINARY)
)", {folder.file("python.archive")});
    ASSERT_EQ(result.status, 0) << result.output;
    auto session = KeyedUnarchiver::unarchiveObjectWithData(testing::readFile(folder.file("python.archive")), kAllowed)
                       .as<SampleSession>();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->title, "shared text");
    EXPECT_EQ(session->rawData, "shared text");
    EXPECT_EQ(session->encryptionKey, std::nullopt);
    EXPECT_EQ(session->sessionDate, 86400.0);
    EXPECT_EQ(session->nbPackages, 7);
    EXPECT_EQ(session->cydiaSections, Value::dictionary({{"shared text", -12}}));
    ASSERT_EQ(session->albums.size(), 2u);
    // Compares pointers, not contents: the array names entry 11 twice, and both places must hold
    // the same album object.
    EXPECT_EQ(session->albums[0], session->albums[1]);
    EXPECT_EQ(session->albums[0]->size, 1.5);
    EXPECT_EQ(session->albums[0]->photos, std::nullopt);
    EXPECT_EQ(session->items[0], session->albums[0]);  // a subclass read where its superclass is asked for
}

TEST_F(KeyedArchive, PlainValuesRoundTripThroughThePlatformClasses) {
    // Picks values that are easily damaged on the way: text outside ASCII, the largest 64-bit
    // integer, a negative date and a null beside empty collections. The data's length is given
    // explicitly, since a string made from the bare literal would end at its leading NUL byte.
    Value plain = Value::dictionary({{"text", "caf\xC3\xA9"}, {"n", -1}, {"big", INT64_MAX}, {"real", 0.1},
                                     {"flag", true}, {"data", Value::data(std::string("\0\1", 2))},
                                     {"date", Value::date(-1.5)},
                                     {"list", Value::array({Value(), Value::array(), Value::dictionary()})}});
    ArchiveObject back = KeyedUnarchiver::unarchiveObjectWithData(KeyedArchiver::archivedDataWithRootObject(plain), {});
    EXPECT_EQ(back.className(), "NSDictionary");
    EXPECT_EQ(back["list"].elements()[0].kind(), ArchiveObject::Kind::Null);
    EXPECT_EQ(back.toValue(), plain);

    // Becomes an NSMutableSet without being marked mutable, and toValue() gives its members as an
    // array.
    ArchiveObject set = ArchiveObject::set({ArchiveObject("a"), ArchiveObject("b")});
    ArchiveObject setBack = KeyedUnarchiver::unarchiveObjectWithData(KeyedArchiver::archivedDataWithRootObject(set), {});
    EXPECT_TRUE(setBack.isSet());
    EXPECT_EQ(setBack.className(), "NSMutableSet");
    EXPECT_EQ(setBack.toValue(), Value::array({"a", "b"}));

    ArchiveObject mutableData(Value::data("xyz"), Mutability::Mutable);
    ArchiveObject dataBack =
        KeyedUnarchiver::unarchiveObjectWithData(KeyedArchiver::archivedDataWithRootObject(mutableData), {});
    EXPECT_EQ(dataBack.className(), "NSMutableData");
    EXPECT_EQ(dataBack.value(), Value::data("xyz"));
    // An empty object as the root stands for nil and comes back as nil, unlike the null inside the
    // list above, which comes back as an object of kind Null.
    EXPECT_TRUE(KeyedUnarchiver::unarchiveObjectWithData(KeyedArchiver::archivedDataWithRootObject({}), {}).isNil());

    // One collection reached twice is stored once and read back as one.
    ArchiveObject list(Value::array({1, 2}));
    std::string twice = KeyedArchiver::archivedDataWithRootObject(ArchiveObject::array({list, list}));
    EXPECT_EQ(readPropertyList(twice)["$objects"].size(), 7u);  // $null, outer, its class, list, its class, 1, 2
    ArchiveObject twiceBack = KeyedUnarchiver::unarchiveObjectWithData(twice, {});
    // Equal addresses show that both places share one list in memory, which equal contents alone
    // would not.
    EXPECT_EQ(&twiceBack.elements()[0].elements(), &twiceBack.elements()[1].elements());
}

TEST_F(KeyedArchive, HostileArchivesAreFormatErrors) {
    Value array = classRecord("NSArray", {"NSArray", "NSObject"});
    Value dictionary = classRecord("NSDictionary", {"NSDictionary", "NSObject"});
    Value item = classRecord("SampleItem", {"SampleItem", "NSObject"});
    // Builds a chain of arrays in the numbering of handMade(). The class record is uid 1, and the
    // array made at step i is uid i + 2 and holds uid i + 3. So uid 2 holds uid 3, and the last
    // array, uid 301 at i = 299, holds uid 302, which is "bottom". Each reference is valid, which
    // leaves the depth as the reason for refusal.
    Value nested = Value::array();
    nested.append(array);
    for (int i = 0; i < 300; ++i)
        nested.append(Value::dictionary({{"$class", Value::uid(1)}, {"NS.objects", Value::array({Value::uid(i + 3)})}}));
    nested.append("bottom");
    Array deepObjects(nested.asArray().begin(), nested.asArray().end());

    struct Case {
        const char* name;
        std::string bytes;
    };
    // In the hand-made cases the object under test is uid 1, its class record uid 2 where there is
    // one, and a further value uid 3. Adding an object in front would shift these numbers and make
    // a case fail for another reason than its name says.
    const Case cases[] = {
        {"not a property list", "history text"},
        {"plain property list", writePropertyList(Value::dictionary({{"a", 1}}), PlistFormat::Binary)},
        {"wrong version", [] {
             // Starts from an archive the archiver wrote and changes the version alone, so nothing
             // else can be the cause of the error.
             Value archive = readPropertyList(KeyedArchiver::archivedDataWithRootObject(ArchiveObject("x")));
             archive.set("$version", 99);
             return writePropertyList(archive, PlistFormat::Binary);
         }()},
        {"no $null first", [] {
             Value archive = readPropertyList(KeyedArchiver::archivedDataWithRootObject(ArchiveObject("x")));
             archive.set("$objects", Value::array({"x"}));
             // The table now has the single entry "x", so the root is moved to uid 0. It stays in
             // range, and the missing "$null" is what remains to be refused.
             archive.set("$top", Value::dictionary({{"root", Value::uid(0)}}));
             return writePropertyList(archive, PlistFormat::Binary);
         }()},
        {"root out of range", handMade({Value("x")}, 9)},
        {"array holding itself", handMade({Value::dictionary({{"$class", Value::uid(2)}, {"NS.objects", Value::array({Value::uid(1)})}}), array})},
        {"record holding itself", handMade({Value::dictionary({{"$class", Value::uid(2)}, {"name", Value::uid(1)}}), item})},
        {"nested deeper than the limit", handMade(deepObjects, 2)},
        {"reference out of range", handMade({Value::dictionary({{"$class", Value::uid(2)}, {"NS.objects", Value::array({Value::uid(99)})}}), array})},
        {"keys and objects differ", handMade({Value::dictionary({{"$class", Value::uid(2)}, {"NS.keys", Value::array({Value::uid(3)})}, {"NS.objects", Value::array()}}), dictionary, Value("k")})},
        {"non-string key", handMade({Value::dictionary({{"$class", Value::uid(2)}, {"NS.keys", Value::array({Value::uid(3)})}, {"NS.objects", Value::array({Value::uid(3)})}}), dictionary, Value(5)})},
        {"date without time", handMade({Value::dictionary({{"$class", Value::uid(2)}}), classRecord("NSDate", {"NSDate", "NSObject"})})},
        {"class is not a uid", handMade({Value::dictionary({{"$class", "NSArray"}})})},
        {"class record without a name", handMade({Value::dictionary({{"$class", Value::uid(2)}}), Value::dictionary()})},
        {"unknown class", handMade({Value::dictionary({{"$class", Value::uid(2)}}), classRecord("NSURL", {"NSURL", "NSObject"})})},
        {"registered but not allowed", handMade({Value::dictionary({{"$class", Value::uid(2)}}), classRecord("Failing", {"Failing", "NSObject"})})},
        {"field of the wrong kind", handMade({Value::dictionary({{"$class", Value::uid(2)}, {"name", Value::uid(3)}}), item, Value(5)})},
        {"number where an object is expected", handMade({Value::dictionary({{"$class", Value::uid(2)}, {"size", Value::uid(3)}}), item, Value("big")})},
        {"plain array as an object", handMade({Value::array({1})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(KeyedUnarchiver::unarchiveObjectWithData(c.bytes, kAllowed), FormatError);
    }

    std::string valid = KeyedArchiver::archivedDataWithRootObject(sampleSession());
    // Cuts the archive at lengths 0, 11, 22 and so on. The full length is never reached, so each
    // piece is a true prefix, the first of them empty, and has to be refused.
    for (size_t length = 0; length < valid.size(); length += 11)
        EXPECT_THROW(KeyedUnarchiver::unarchiveObjectWithData(valid.substr(0, length), kAllowed), FormatError) << length;

    // The same bytes are accepted under the default limits in the round trip test, so each refusal
    // here comes from the one limit that is lowered.
    ArchiveLimits small;
    small.maxBytes = 64;
    EXPECT_THROW(KeyedUnarchiver::unarchiveObjectWithData(valid, kAllowed, small), FormatError);
    ArchiveLimits few;
    few.maxObjects = 5;
    EXPECT_THROW(KeyedUnarchiver::unarchiveObjectWithData(valid, kAllowed, few), FormatError);
    // A record whose decoder fails for its own reasons gives a FormatError too.
    std::string failing = handMade({Value::dictionary({{"$class", Value::uid(2)}}), classRecord("Failing", {"Failing", "NSObject"})});
    // "Failing" is allowed this time, unlike in the table above, so its decoder does run. The
    // std::runtime_error it throws must reach the caller as a FormatError.
    EXPECT_THROW(KeyedUnarchiver::unarchiveObjectWithData(failing, {"Failing"}), FormatError);
}

TEST_F(KeyedArchive, SharedObjectsCannotExpandWithoutBound) {
    // Each array holds the next one twice: 40 objects, 2^40 values as a plain tree.
    Array objects{classRecord("NSArray", {"NSArray", "NSObject"})};
    // The array at step i is uid i + 2 and names uid i + 3 twice: uid 2 holds uid 3 two times, and
    // so on to uid 41, which holds uid 42, the leaf. Each level doubles the paths to the leaf
    // while the table grows by one entry.
    for (int i = 0; i < 40; ++i)
        objects.push_back(Value::dictionary({{"$class", Value::uid(1)}, {"NS.objects", Value::array({Value::uid(i + 3), Value::uid(i + 3)})}}));
    objects.push_back(Value("leaf"));
    ArchiveObject root = KeyedUnarchiver::unarchiveObjectWithData(handMade(objects, 2), {});
    EXPECT_EQ(root.elements().size(), 2u);  // the graph itself is small
    // A plain value has no sharing, so the conversion would have to copy the leaf once for each of
    // the 2^40 paths. It must give up with an error instead of using up memory.
    EXPECT_THROW(root.toValue(), FormatError);
}

TEST_F(KeyedArchive, WritingRejectsCyclesAndUnregisteredClasses) {
    struct Unregistered : Archivable {};
    EXPECT_THROW(KeyedArchiver::archivedDataWithRootObject(std::make_shared<Unregistered>()), FormatError);

    struct Loop : Archivable {
        std::shared_ptr<Loop> next;
    };
    // The decoder makes an empty object and is not reached here, as the test only writes.
    ArchiveRegistry::shared().registerClass<Loop>(
        "SampleLoop", {}, [](const Loop& loop, KeyedEncoder& coder) { coder.encodeObject(loop.next, "next"); },
        [](KeyedDecoder&) { return std::make_shared<Loop>(); });
    auto loop = std::make_shared<Loop>();
    loop->next = std::make_shared<Loop>();
    // Two objects in a row with a nil at the end are written without trouble. This shows that the
    // class is registered properly, so the error further down comes from the cycle.
    EXPECT_NO_THROW(KeyedArchiver::archivedDataWithRootObject(loop));
    loop->next->next = loop;
    EXPECT_THROW(KeyedArchiver::archivedDataWithRootObject(loop), FormatError);
    loop->next->next.reset();  // break the cycle so the test does not leak it
    // The registry outlives this test, so the local class is taken out again and leaves nothing
    // behind for other tests.
    ArchiveRegistry::shared().remove("SampleLoop");
}

} // namespace
} // namespace fnd
