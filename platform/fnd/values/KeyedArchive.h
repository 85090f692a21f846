#pragma once
// The platform's keyed archive: an object graph as a binary property list of objects, class records and uids.
//
// A record class derives from fnd::Archivable and registers itself once, before the first archive is written or
// read, with its archive name, its superclasses and an encode and a decode function:
//
//     fnd::ArchiveRegistry::shared().registerClass<PhotoVideoAlbum>(
//         "PhotoVideoAlbum", {"SelectableItem", "NSObject"},
//         [](const PhotoVideoAlbum& album, fnd::KeyedEncoder& coder) {
//             coder.encodeString(album.name, "name");
//             coder.encodeDouble(album.size, "size");
//             if (album.photos) coder.encodeStrings(*album.photos, "photos");    // an NSMutableArray of strings
//             coder.encodeBool(album.editable, "fEditable");
//         },
//         [](fnd::KeyedDecoder& coder) {
//             auto album = std::make_shared<PhotoVideoAlbum>();
//             album->name = coder.decodeStringForKey("name").value_or("");
//             album->size = coder.decodeDoubleForKey("size");
//             album->photos = coder.decodeStringsForKey("photos");          // std::optional<std::vector<std::string>>
//             album->editable = coder.decodeBoolForKey("fEditable");
//             return album;
//         });
//
// Nested records go through encodeObject / encodeObjects and decodeObjectOfClass<T> / decodeObjectsForKey<T>;
// plain values (strings, numbers, data, dates, arrays and dictionaries of them) through encodeObject(fnd::Value)
// and decodeValueForKey. A whole archive is fnd::KeyedArchiver::archivedDataWithRootObject(root), and outside input
// is read back with fnd::KeyedUnarchiver::unarchiveObjectWithData(bytes, {"PhotoVideoAlbum", ...}), naming the
// record classes it may contain; the platform's own value classes are always allowed. A bad archive is a
// fnd::FormatError.
#include "fnd/values/FormatError.h"
#include "fnd/values/Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace fnd {

// Base of every class that is stored in keyed archives.
class Archivable {
public:
    virtual ~Archivable() = default;
};

// The archive's names, part of the stored format.
namespace archive_names {
inline constexpr std::string_view kArchiver = "NSKeyedArchiver";
inline constexpr int64_t kVersion = 100000;
inline constexpr std::string_view kArchiverKey = "$archiver";
inline constexpr std::string_view kVersionKey = "$version";
inline constexpr std::string_view kTopKey = "$top";
inline constexpr std::string_view kObjectsKey = "$objects";
inline constexpr std::string_view kRootKey = "root";
inline constexpr std::string_view kNull = "$null";
inline constexpr std::string_view kClassKey = "$class";
inline constexpr std::string_view kClassNameKey = "$classname";
inline constexpr std::string_view kClassesKey = "$classes";
inline constexpr std::string_view kObjectsField = "NS.objects";
inline constexpr std::string_view kKeysField = "NS.keys";
inline constexpr std::string_view kTimeField = "NS.time";
inline constexpr std::string_view kStringField = "NS.string";
inline constexpr std::string_view kDataField = "NS.data";
inline constexpr std::string_view kRootClass = "NSObject";
inline constexpr std::string_view kString = "NSString";
inline constexpr std::string_view kMutableString = "NSMutableString";
inline constexpr std::string_view kArray = "NSArray";
inline constexpr std::string_view kMutableArray = "NSMutableArray";
inline constexpr std::string_view kDictionary = "NSDictionary";
inline constexpr std::string_view kMutableDictionary = "NSMutableDictionary";
inline constexpr std::string_view kSet = "NSSet";
inline constexpr std::string_view kMutableSet = "NSMutableSet";
inline constexpr std::string_view kData = "NSData";
inline constexpr std::string_view kMutableData = "NSMutableData";
inline constexpr std::string_view kDate = "NSDate";
inline constexpr std::string_view kNullClass = "NSNull";
} // namespace archive_names

enum class Mutability { Immutable, Mutable };

// One object of an archive: nil, the null object, a plain value (string, number, boolean, data, date), an array,
// set or dictionary of objects, or an instance of a registered class. Copies share their contents.
class ArchiveObject {
public:
    enum class Kind { Nil, Null, Value, Array, Set, Dictionary, Instance };
    using Elements = std::vector<ArchiveObject>;
    using Entries = std::vector<std::pair<std::string, ArchiveObject>>;

    ArchiveObject() = default;
    // A plain value; arrays and dictionaries become archive arrays and dictionaries, nulls inside them the null
    // object, and a null value itself nil. Mutability chooses the class of the outermost string, data, array or
    // dictionary (NSMutableString, NSMutableData, NSMutableArray, NSMutableDictionary).
    ArchiveObject(const Value& value, Mutability mutability = Mutability::Immutable);
    // The same, taking the contents of a string or data value rather than copying them.
    ArchiveObject(Value&& value, Mutability mutability = Mutability::Immutable);
    ArchiveObject(const char* text) : ArchiveObject(Value(text)) {}
    ArchiveObject(std::string text) : ArchiveObject(Value(std::move(text))) {}
    template <class T>
        requires std::is_base_of_v<Archivable, T>
    ArchiveObject(std::shared_ptr<T> instance) {
        if (instance) setInstance(std::static_pointer_cast<Archivable>(std::move(instance)));
    }

    static ArchiveObject null();
    static ArchiveObject array(Elements elements, Mutability mutability = Mutability::Mutable);
    static ArchiveObject set(Elements elements, Mutability mutability = Mutability::Mutable);
    static ArchiveObject dictionary(Entries entries, Mutability mutability = Mutability::Mutable);
    template <class T>
    static ArchiveObject arrayOf(const std::vector<std::shared_ptr<T>>& instances,
                                 Mutability mutability = Mutability::Mutable) {
        Elements elements;
        elements.reserve(instances.size());
        for (const auto& instance : instances) elements.emplace_back(instance);
        return array(std::move(elements), mutability);
    }

    Kind kind() const { return kind_; }
    bool isNil() const { return kind_ == Kind::Nil; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool isValue() const { return kind_ == Kind::Value; }
    bool isArray() const { return kind_ == Kind::Array; }
    bool isSet() const { return kind_ == Kind::Set; }
    bool isDictionary() const { return kind_ == Kind::Dictionary; }
    bool isInstance() const { return kind_ == Kind::Instance; }
    bool isString() const { return isValue() && value().isString(); }

    // The archive class of the object ("NSMutableArray", "PhotoVideoAlbum", ...); empty for nil and plain numbers.
    const std::string& className() const;
    // The plain value (a scalar) of a Value object, otherwise a null value.
    const Value& value() const;
    // Elements of an array or set, entries of a dictionary (empty for other kinds).
    const Elements& elements() const;
    const Entries& entries() const;
    // A dictionary entry by key (nil when absent or not a dictionary).
    const ArchiveObject& operator[](std::string_view key) const;
    const std::shared_ptr<Archivable>& instance() const;
    // The instance as T (or a subclass of T), or an empty pointer.
    template <class T> std::shared_ptr<T> as() const { return std::dynamic_pointer_cast<T>(instance()); }

    // The object as a plain value: nil and the null object become null, arrays and sets arrays, dictionaries
    // dictionaries. Throws FormatError when it holds an instance or would expand beyond maxValues values
    // (an archive may share one object many times).
    Value toValue(size_t maxValues = size_t{1} << 22) const;

private:
    void setInstance(std::shared_ptr<Archivable> instance);
    void setScalar(Value value, Mutability mutability);
    Kind kind_ = Kind::Nil;
    // One text per class name for the whole program (archives hold thousands of objects of a few classes); none
    // for the empty name.
    const std::string* className_ = nullptr;
    // What the kind holds, one of: a short value inline; a long text or data shared by copies, so that the
    // decoder's cache and the objects it hands out hold one copy of it; elements; entries; an instance.
    std::variant<std::monostate, Value, std::shared_ptr<const Value>, std::shared_ptr<const Elements>,
                 std::shared_ptr<const Entries>, std::shared_ptr<Archivable>>
        payload_;
};

class KeyedEncoder;
class KeyedDecoder;

// The classes that archives may hold beyond the platform's value classes, by archive name.
class ArchiveRegistry {
public:
    struct Entry {
        std::string className;
        std::vector<std::string> classChain;  // the class, then its superclasses up to the root class
        std::type_index type = typeid(void);
        std::function<void(const Archivable&, KeyedEncoder&)> encode;
        std::function<std::shared_ptr<Archivable>(KeyedDecoder&)> decode;
    };

    static ArchiveRegistry& shared();

    // Registers (or replaces) a class. superclasses lists the archive names above it, nearest first; the root
    // class "NSObject" is added when missing. Safe from any thread.
    template <class T>
        requires std::is_base_of_v<Archivable, T>
    void registerClass(std::string className, std::vector<std::string> superclasses,
                       std::function<void(const T&, KeyedEncoder&)> encode,
                       std::function<std::shared_ptr<T>(KeyedDecoder&)> decode) {
        Entry entry;
        entry.className = std::move(className);
        entry.classChain = std::move(superclasses);
        entry.type = typeid(T);
        entry.encode = [encode = std::move(encode)](const Archivable& object, KeyedEncoder& coder) {
            encode(static_cast<const T&>(object), coder);
        };
        entry.decode = [decode = std::move(decode)](KeyedDecoder& coder) -> std::shared_ptr<Archivable> {
            return decode(coder);
        };
        add(std::move(entry));
    }

    std::optional<Entry> find(std::string_view className) const;
    std::optional<Entry> find(std::type_index type) const;
    void remove(std::string_view className);

private:
    void add(Entry entry);
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, Entry> byName_;
    std::unordered_map<std::type_index, std::string> nameByType_;
};

struct ArchiveLimits {
    size_t maxBytes = 64u << 20;     // size of the archive
    size_t maxObjects = 1u << 18;    // entries of the object table
    size_t maxDepth = 256;           // nesting of objects inside objects
    size_t maxValues = 1u << 22;     // values made by decodeValueForKey and toValue
};

namespace archive_detail {
class ArchiverState;
class UnarchiverState;
} // namespace archive_detail

// Writes the fields of one object (given to a registered class's encode function).
class KeyedEncoder {
public:
    void encodeObject(const ArchiveObject& object, std::string_view key);
    void encodeString(std::string_view text, std::string_view key);
    void encodeString(const std::string& text, std::string_view key) { encodeString(std::string_view(text), key); }
    void encodeString(const char* text, std::string_view key) { encodeString(std::string_view(text), key); }
    // nullopt is stored as nil, as an absent text is.
    void encodeString(const std::optional<std::string>& text, std::string_view key);
    void encodeInt(int64_t value, std::string_view key);
    void encodeInt32(int32_t value, std::string_view key) { encodeInt(value, key); }
    void encodeInt64(int64_t value, std::string_view key) { encodeInt(value, key); }
    void encodeBool(bool value, std::string_view key);
    void encodeDouble(double value, std::string_view key);
    // A date object (NSDate) of the given seconds since 2001-01-01 UTC.
    void encodeDate(double secondsSince2001, std::string_view key);
    void encodeStrings(const std::vector<std::string>& strings, std::string_view key,
                       Mutability mutability = Mutability::Mutable);
    template <class T>
    void encodeObjects(const std::vector<std::shared_ptr<T>>& instances, std::string_view key,
                       Mutability mutability = Mutability::Mutable) {
        encodeObject(ArchiveObject::arrayOf(instances, mutability), key);
    }

private:
    friend class archive_detail::ArchiverState;
    KeyedEncoder(archive_detail::ArchiverState& state, Dictionary& fields, size_t depth)
        : state_(state), fields_(fields), depth_(depth) {}
    archive_detail::ArchiverState& state_;
    Dictionary& fields_;
    size_t depth_;
};

// Reads the fields of one object (given to a registered class's decode function). Absent keys read as nil,
// nullopt, false or 0; a field of the wrong kind is a FormatError.
class KeyedDecoder {
public:
    const std::string& className() const { return className_; }
    bool containsValueForKey(std::string_view key) const;
    ArchiveObject decodeObjectForKey(std::string_view key);
    std::optional<std::string> decodeStringForKey(std::string_view key);
    int64_t decodeIntForKey(std::string_view key);
    int32_t decodeInt32ForKey(std::string_view key);
    int64_t decodeInt64ForKey(std::string_view key) { return decodeIntForKey(key); }
    bool decodeBoolForKey(std::string_view key);
    double decodeDoubleForKey(std::string_view key);
    std::optional<double> decodeDateForKey(std::string_view key);
    // A plain value (see ArchiveObject::toValue); null when absent.
    Value decodeValueForKey(std::string_view key);
    std::optional<std::vector<std::string>> decodeStringsForKey(std::string_view key);

    // An instance of T (or of a registered subclass); an empty pointer when absent or nil.
    template <class T> std::shared_ptr<T> decodeObjectOfClass(std::string_view key) {
        ArchiveObject object = decodeObjectForKey(key);
        if (object.isNil() || object.isNull()) return nullptr;
        auto instance = object.as<T>();
        if (!instance) wrongKind(key, object, "an archived record of the expected class");
        return instance;
    }
    // An array (or set) of instances of T; nullopt when absent or nil.
    template <class T> std::optional<std::vector<std::shared_ptr<T>>> decodeObjectsForKey(std::string_view key) {
        ArchiveObject object = decodeObjectForKey(key);
        if (object.isNil()) return std::nullopt;
        if (!object.isArray() && !object.isSet()) wrongKind(key, object, "an array");
        std::vector<std::shared_ptr<T>> instances;
        instances.reserve(object.elements().size());
        for (const ArchiveObject& element : object.elements()) {
            auto instance = element.as<T>();
            if (!instance) wrongKind(key, element, "an archived record of the expected class");
            instances.push_back(std::move(instance));
        }
        return instances;
    }

private:
    friend class archive_detail::UnarchiverState;
    KeyedDecoder(archive_detail::UnarchiverState& state, const Dictionary& fields, std::string className,
                 size_t depth)
        : state_(state), fields_(fields), className_(std::move(className)), depth_(depth) {}
    [[noreturn]] void wrongKind(std::string_view key, const ArchiveObject& found, std::string_view expected) const;
    Value numberForKey(std::string_view key);
    archive_detail::UnarchiverState& state_;
    const Dictionary& fields_;
    std::string className_;
    size_t depth_;
};

class KeyedArchiver {
public:
    // The archive of an object graph (a binary property list). An instance of an unregistered class, or a graph
    // in which an instance contains itself, is a FormatError.
    static std::string archivedDataWithRootObject(const ArchiveObject& root);
};

class KeyedUnarchiver {
public:
    // Reads an archive written by this archiver or the platform's. Instances may only be of the registered classes
    // named in allowedClasses; the platform's value classes are always allowed.
    static ArchiveObject unarchiveObjectWithData(std::string_view bytes, const std::set<std::string, std::less<>>& allowedClasses,
                                                 const ArchiveLimits& limits = {});
};

} // namespace fnd
