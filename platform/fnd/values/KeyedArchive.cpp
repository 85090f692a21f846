/*
 * Turns a graph of ArchiveObject values into a binary property list and back, using a flat table
 * of records that refer to each other by uid. When writing, ArchiverState::add walks the graph,
 * gives objects their table slots and calls the registered encoder of a record class, whose
 * KeyedEncoder leads back into the same state. When reading, unarchiveObjectWithData checks the
 * envelope, and UnarchiverState::decode follows uids from the root, with KeyedDecoder as the way
 * back in for record classes. Both directions look record classes up in the shared
 * ArchiveRegistry, so they must be registered beforehand.
 */
#include "fnd/values/KeyedArchive.h"

#include "fnd/values/CodecSupport.h"
#include "fnd/values/PropertyList.h"

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_set>

namespace fnd {

namespace names = archive_names;

namespace {

// Static, because operator[] returns a reference and needs an object that outlives the call when a
// key is missing.
const ArchiveObject& nilObject() {
    static const ArchiveObject nil;
    return nil;
}

// Gives the class itself, then its superclasses, then the root class: three names for the mutable
// string. An unknown name gives an empty list, and isPlatformClass rests on that. A name added to
// this table is therefore also refused by ArchiveRegistry::add and sent to decodePlatform when
// read.
const std::vector<std::string>& chainOf(std::string_view className) {
    // The platform value classes and their superclasses, as the platform's archiver records them.
    static const std::map<std::string, std::vector<std::string>, std::less<>> chains = [] {
        std::map<std::string, std::vector<std::string>, std::less<>> table;
        auto add = [&](std::string_view name, std::vector<std::string_view> chain) {
            std::vector<std::string> full{std::string(name)};
            for (auto parent : chain) full.emplace_back(parent);
            full.emplace_back(names::kRootClass);
            table.emplace(std::string(name), std::move(full));
        };
        add(names::kString, {});
        add(names::kMutableString, {names::kString});
        add(names::kArray, {});
        add(names::kMutableArray, {names::kArray});
        add(names::kDictionary, {});
        add(names::kMutableDictionary, {names::kDictionary});
        add(names::kSet, {});
        add(names::kMutableSet, {names::kSet});
        add(names::kData, {});
        add(names::kMutableData, {names::kData});
        add(names::kDate, {});
        add(names::kNullClass, {});
        return table;
    }();
    static const std::vector<std::string> none;
    auto found = chains.find(className);
    return found == chains.end() ? none : found->second;
}

bool isPlatformClass(std::string_view className) { return !chainOf(className).empty(); }

} // namespace

// --- ArchiveObject ---

// Texts and data up to this size stay inside the object: below it a copy costs less than sharing.
constexpr size_t kInlineBytes = 64;

// Builds objects from a plain value tree. A null at the top returns with the members at their
// defaults, while a null inside a collection becomes the Null object, because the reader refuses
// nil there. The mutability applies to the outermost value; nested items are built with the
// default one.
ArchiveObject::ArchiveObject(const Value& value, Mutability mutability) {
    switch (value.type()) {
    case ValueType::Null: return;
    case ValueType::Uid: throw FormatError("keyed archive: a uid is not an object");
    case ValueType::Array: {
        Elements elements;
        elements.reserve(value.size());
        for (const Value& item : value.asArray()) elements.push_back(item.isNull() ? null() : ArchiveObject(item));
        *this = array(std::move(elements), mutability);
        return;
    }
    case ValueType::Dictionary: {
        Entries entries;
        entries.reserve(value.size());
        for (const auto& [key, item] : value.asDictionary())
            entries.emplace_back(key, item.isNull() ? null() : ArchiveObject(item));
        *this = dictionary(std::move(entries), mutability);
        return;
    }
    default: setScalar(value, mutability); return;
    }
}

// Only single values gain from the move. Collections are rebuilt item by item anyway, so they
// share the const overload, as do null and uid, which keeps the refusal of uids in one place.
ArchiveObject::ArchiveObject(Value&& value, Mutability mutability) {
    if (value.isArray() || value.isDictionary() || value.isNull() || value.isUid()) {
        *this = ArchiveObject(static_cast<const Value&>(value), mutability);
        return;
    }
    setScalar(std::move(value), mutability);
}

namespace {

// The one text of each class name: objects point at it instead of holding a copy.
const std::string* internedClassName(std::string_view name) {
    // Never destroyed, as the registry: a worker still decoding when the process ends may reach them then.
    static std::shared_mutex& mutex = *new std::shared_mutex;
    // A set does not move its elements when it grows and nothing is erased here, so the pointers
    // handed out stay good for the life of the process.
    static auto& names = *new std::set<std::string, std::less<>>;
    {
        // Names already known are found under the shared lock, so threads do not wait for each
        // other. The lock ends with its block: taking the exclusive lock while still holding the
        // shared one would deadlock.
        std::shared_lock lock(mutex);
        if (auto found = names.find(name); found != names.end()) return &*found;
    }
    std::unique_lock lock(mutex);
    // Another thread may have added the name between the two locks. The emplace then inserts
    // nothing and returns the existing entry, so both get the same address.
    return &*names.emplace(name).first;
}

// The platform's class names, looked up once.
struct PlatformClassNames {
    const std::string* string = internedClassName(names::kString);
    const std::string* mutableString = internedClassName(names::kMutableString);
    const std::string* data = internedClassName(names::kData);
    const std::string* mutableData = internedClassName(names::kMutableData);
    const std::string* date = internedClassName(names::kDate);
    const std::string* null = internedClassName(names::kNullClass);
    const std::string* array = internedClassName(names::kArray);
    const std::string* mutableArray = internedClassName(names::kMutableArray);
    const std::string* set = internedClassName(names::kSet);
    const std::string* mutableSet = internedClassName(names::kMutableSet);
    const std::string* dictionary = internedClassName(names::kDictionary);
    const std::string* mutableDictionary = internedClassName(names::kMutableDictionary);
};

// Filled on the first call; later objects of platform classes just copy a pointer and do not touch
// the lock of the name table.
const PlatformClassNames& platformClassNames() {
    static const PlatformClassNames classNames;
    return classNames;
}

} // namespace

// Numbers and booleans get no class name, since they stand in the table without a class record.
// Dates have one class, so mutability makes no difference to them.
void ArchiveObject::setScalar(Value value, Mutability mutability) {
    const bool isMutable = mutability == Mutability::Mutable;
    const PlatformClassNames& classes = platformClassNames();
    switch (value.type()) {
    case ValueType::String: className_ = isMutable ? classes.mutableString : classes.string; break;
    case ValueType::Data: className_ = isMutable ? classes.mutableData : classes.data; break;
    case ValueType::Date: className_ = classes.date; break;
    default: break;
    }
    kind_ = Kind::Value;
    // Both sizes are asked for whatever the type is, counting on the accessor that does not fit to
    // give an empty result. A text of 64 bytes stays inline and one of 65 is shared.
    if (value.asString().size() + value.asData().size() > kInlineBytes) {
        payload_ = std::make_shared<const Value>(std::move(value));
    } else {
        payload_ = std::move(value);
    }
}

// Null is an object with a class and a record of its own, unlike nil, which is the absence of an
// object and is written as uid 0.
ArchiveObject ArchiveObject::null() {
    ArchiveObject object;
    object.kind_ = Kind::Null;
    object.className_ = platformClassNames().null;
    return object;
}

ArchiveObject ArchiveObject::array(Elements elements, Mutability mutability) {
    ArchiveObject object;
    object.kind_ = Kind::Array;
    object.className_ =
        mutability == Mutability::Mutable ? platformClassNames().mutableArray : platformClassNames().array;
    // The contents are shared and const, so copying the object copies a pointer. ArchiverState
    // also uses the address of these contents to recognise copies of one collection.
    object.payload_ = std::make_shared<const Elements>(std::move(elements));
    return object;
}

// A set has the same payload as an array and differs in kind and class name only, so elements()
// serves both. Duplicates are not removed.
ArchiveObject ArchiveObject::set(Elements elements, Mutability mutability) {
    ArchiveObject object = array(std::move(elements), mutability);
    object.kind_ = Kind::Set;
    object.className_ = mutability == Mutability::Mutable ? platformClassNames().mutableSet : platformClassNames().set;
    return object;
}

ArchiveObject ArchiveObject::dictionary(Entries entries, Mutability mutability) {
    ArchiveObject object;
    object.kind_ = Kind::Dictionary;
    object.className_ =
        mutability == Mutability::Mutable ? platformClassNames().mutableDictionary : platformClassNames().dictionary;
    object.payload_ = std::make_shared<const Entries>(std::move(entries));
    return object;
}

// The instance must not be null, as it is dereferenced at once. A type that is not registered
// leaves the class name unset here without an error; addInstance throws when such an object is
// written.
void ArchiveObject::setInstance(std::shared_ptr<Archivable> instance) {
    kind_ = Kind::Instance;
    const Archivable& object = *instance;
    if (auto entry = ArchiveRegistry::shared().find(std::type_index(typeid(object))))
        className_ = internedClassName(entry->className);
    payload_ = std::move(instance);
}

const std::string& ArchiveObject::className() const {
    static const std::string none;
    return className_ ? *className_ : none;
}

// Inline and shared values look the same to the caller. Other kinds give a null Value, so callers
// may ask without testing the kind first.
const Value& ArchiveObject::value() const {
    static const Value null;
    if (kind_ != Kind::Value) return null;
    if (const auto* shared = std::get_if<std::shared_ptr<const Value>>(&payload_)) return **shared;
    const Value* inline_ = std::get_if<Value>(&payload_);
    return inline_ ? *inline_ : null;
}

// Gives an empty list for anything but an array or a set, so a loop over it does nothing.
const ArchiveObject::Elements& ArchiveObject::elements() const {
    static const Elements none;
    const auto* elements = std::get_if<std::shared_ptr<const Elements>>(&payload_);
    return elements && *elements ? **elements : none;
}

const ArchiveObject::Entries& ArchiveObject::entries() const {
    static const Entries none;
    const auto* entries = std::get_if<std::shared_ptr<const Entries>>(&payload_);
    return entries && *entries ? **entries : none;
}

const std::shared_ptr<Archivable>& ArchiveObject::instance() const {
    static const std::shared_ptr<Archivable> none;
    const auto* instance = std::get_if<std::shared_ptr<Archivable>>(&payload_);
    return instance ? *instance : none;
}

// Searches the entries in order, so the first of two equal keys wins and the cost grows with the
// size of the dictionary. A missing key gives nil.
const ArchiveObject& ArchiveObject::operator[](std::string_view key) const {
    for (const auto& [name, object] : entries())
        if (name == key) return object;
    return nilObject();
}

namespace {
// Writes a shared object out again at each place that refers to it, so a small archive can expand
// greatly. The budget is one counter for the whole walk and bounds the expanded size: an array
// holding the same array of ten numbers ten times costs 1 + 10 * 11 = 111. Sets come out as
// arrays, and both nil and Null as null.
Value toValueCounted(const ArchiveObject& object, size_t& budget) {
    if (budget == 0) throw FormatError("keyed archive: the object expands to too many values");
    --budget;
    switch (object.kind()) {
    case ArchiveObject::Kind::Nil:
    case ArchiveObject::Kind::Null: return Value();
    case ArchiveObject::Kind::Value: return object.value();
    case ArchiveObject::Kind::Array:
    case ArchiveObject::Kind::Set: {
        Value result = Value::array();
        for (const ArchiveObject& element : object.elements()) result.append(toValueCounted(element, budget));
        return result;
    }
    case ArchiveObject::Kind::Dictionary: {
        Value result = Value::dictionary();
        for (const auto& [key, element] : object.entries()) result.set(key, toValueCounted(element, budget));
        return result;
    }
    case ArchiveObject::Kind::Instance: break;
    }
    throw FormatError("keyed archive: a " + object.className() + " record where a plain value was expected");
}
} // namespace

Value ArchiveObject::toValue(size_t maxValues) const {
    size_t budget = maxValues;
    return toValueCounted(*this, budget);
}

// --- ArchiveRegistry ---

ArchiveRegistry& ArchiveRegistry::shared() {
    static ArchiveRegistry* const registry = new ArchiveRegistry;
    return *registry;
}

// Adds a record class or replaces the one of the same name. The stored chain starts with the class
// itself and ends with the root class, so one given parent makes three names. Platform names are
// refused because decoderOf tests for them first and would not reach the entry.
void ArchiveRegistry::add(Entry entry) {
    if (entry.className.empty()) throw std::invalid_argument("ArchiveRegistry: empty class name");
    if (isPlatformClass(entry.className))
        throw std::invalid_argument("ArchiveRegistry: " + entry.className + " is a platform class");
    std::vector<std::string> chain{entry.className};
    for (auto& parent : entry.classChain) chain.push_back(std::move(parent));
    if (chain.back() != names::kRootClass) chain.emplace_back(names::kRootClass);
    entry.classChain = std::move(chain);
    std::unique_lock lock(mutex_);
    // The name may come back with another type. The mapping of the old type has to go, or a lookup
    // by that type would return the entry of a different class.
    if (auto previous = byName_.find(entry.className); previous != byName_.end())
        nameByType_.erase(previous->second.type);
    nameByType_[entry.type] = entry.className;
    // The key is read before the entry is moved from: std::move is only a cast, and the move
    // happens in the assignment. The line above needs className too and so has to come first.
    byName_[entry.className] = std::move(entry);
}

// Returns a copy, which stays usable after the lock is released even if another thread removes or
// replaces the class.
std::optional<ArchiveRegistry::Entry> ArchiveRegistry::find(std::string_view className) const {
    std::shared_lock lock(mutex_);
    auto found = byName_.find(std::string(className));
    if (found == byName_.end()) return std::nullopt;
    return found->second;
}

std::optional<ArchiveRegistry::Entry> ArchiveRegistry::find(std::type_index type) const {
    std::shared_lock lock(mutex_);
    auto name = nameByType_.find(type);
    if (name == nameByType_.end()) return std::nullopt;
    // add and remove change both maps under one exclusive lock, so a name found in nameByType_ is
    // also a key of byName_ and at() does not throw.
    return byName_.at(name->second);
}

void ArchiveRegistry::remove(std::string_view className) {
    std::unique_lock lock(mutex_);
    auto found = byName_.find(std::string(className));
    if (found == byName_.end()) return;
    // Done before the entry is erased, because the type is read from it. An unknown name has
    // already returned without an error.
    nameByType_.erase(found->second.type);
    byName_.erase(found);
}

// --- writing ---

namespace archive_detail {

// Collects the object table of one archive. A position in objects_ is the uid others refer to, so
// entries are appended or filled in place and not removed or reordered. The maps beside it turn a
// repeated object into a repeated uid. finish moves the table out, so it comes last and once.
class ArchiverState {
public:
    // Slot 0 is taken by the null marker, which is why add can answer 0 for nil and real objects
    // start at 1.
    ArchiverState() { objects_.push_back(Value(names::kNull)); }

    std::string finish(uint64_t root) {
        Value archive = Value::dictionary();
        archive.set(names::kVersionKey, names::kVersion);
        archive.set(names::kArchiverKey, names::kArchiver);
        archive.set(names::kTopKey, Value::dictionary({{std::string(names::kRootKey), Value::uid(root)}}));
        archive.set(names::kObjectsKey, Value(std::move(objects_)));
        return writePropertyList(archive, PlistFormat::Binary);
    }

    // Returns the uid of an object, writing its record and all below it when it is met for the
    // first time. The depth bounds the recursion, also through the encoders of record classes,
    // since KeyedEncoder passes it on.
    uint64_t add(const ArchiveObject& object, size_t depth) {
        if (depth > kMaxDepth) throw FormatError("keyed archive: objects nested too deep to write");
        switch (object.kind()) {
        case ArchiveObject::Kind::Nil: return 0;
        case ArchiveObject::Kind::Null:
            if (!nullObject_) nullObject_ = store(withClass(Value::dictionary(), names::kNullClass));
            return *nullObject_;
        case ArchiveObject::Kind::Value: return addValue(object);
        case ArchiveObject::Kind::Array:
        case ArchiveObject::Kind::Set: {
            // Copies of one collection share their contents: that collection is stored once.
            auto [known, fresh] = collections_.emplace(&object.elements(), objects_.size());
            if (!fresh) return known->second;
            keepAlive_.push_back(object);
            // The slot is taken before the elements, and the record is written by index
            // afterwards, because objects_ may reallocate during the recursion. As the root, an
            // array of the strings "a" and "b" gets slot 1, the strings 2 and 3, and the class
            // record 4.
            uint64_t index = reserve();
            Value refs = Value::array();
            for (const ArchiveObject& element : object.elements())
                refs.append(Value::uid(add(element.isNil() ? ArchiveObject::null() : element, depth + 1)));
            Value fields = Value::dictionary();
            fields.set(names::kObjectsField, std::move(refs));
            objects_[index] = withClass(std::move(fields), object.className());
            return index;
        }
        case ArchiveObject::Kind::Dictionary: {
            auto [known, fresh] = collections_.emplace(&object.entries(), objects_.size());
            if (!fresh) return known->second;
            keepAlive_.push_back(object);
            uint64_t index = reserve();
            // Keys and values go into two arrays matched by position, so each pass of the loop
            // must append to both. decodePlatform refuses arrays of different lengths.
            Value keys = Value::array(), values = Value::array();
            for (const auto& [key, element] : object.entries()) {
                keys.append(Value::uid(add(ArchiveObject(key), depth + 1)));
                values.append(Value::uid(add(element.isNil() ? ArchiveObject::null() : element, depth + 1)));
            }
            Value fields = Value::dictionary();
            fields.set(names::kKeysField, std::move(keys));
            fields.set(names::kObjectsField, std::move(values));
            objects_[index] = withClass(std::move(fields), object.className());
            return index;
        }
        case ArchiveObject::Kind::Instance: return addInstance(object, depth);
        }
        return 0;
    }

private:
    static constexpr size_t kMaxDepth = 1024;

    uint64_t reserve() {
        objects_.emplace_back();
        return objects_.size() - 1;
    }

    uint64_t store(Value value) {
        objects_.push_back(std::move(value));
        return objects_.size() - 1;
    }

    Value withClass(Value fields, std::string_view className) {
        fields.set(names::kClassKey, Value::uid(classRecord(className)));
        return fields;
    }

    // Stores one record per class name and returns its uid for later objects of that class.
    // Registered classes bring their chain along, while platform classes pass none and take it
    // from chainOf.
    uint64_t classRecord(std::string_view className, const std::vector<std::string>* chain = nullptr) {
        auto found = classes_.find(className);
        if (found != classes_.end()) return found->second;
        const std::vector<std::string>& classes = chain ? *chain : chainOf(className);
        Value chainNames = Value::array();
        for (const std::string& name : classes) chainNames.append(name);
        Value record = Value::dictionary();
        record.set(names::kClassesKey, std::move(chainNames));
        record.set(names::kClassNameKey, className);
        uint64_t index = store(std::move(record));
        classes_.emplace(std::string(className), index);
        return index;
    }

    // A record of one field beside its class.
    uint64_t storeWrapped(std::string_view field, Value value, std::string_view className) {
        Value fields = Value::dictionary();
        fields.set(field, std::move(value));
        return store(withClass(std::move(fields), className));
    }

    // Dates and mutable texts or data are written as a new record at each occurrence, so two
    // mutable strings with equal text remain two objects when read back. Other values go into the
    // table bare and are shared.
    uint64_t addValue(const ArchiveObject& object) {
        const Value& value = object.value();
        if (value.isDate()) return storeWrapped(names::kTimeField, Value(value.asDate()), names::kDate);
        if (object.className() == names::kMutableString) return storeWrapped(names::kStringField, value, names::kMutableString);
        if (object.className() == names::kMutableData) return storeWrapped(names::kDataField, value, names::kMutableData);
        // Immutable strings, numbers and data are stored once however often they occur.
        const size_t hash = scalarHash(value);
        // Different scalars can have the same hash, so each candidate is compared in full with
        // what the table holds before its uid is reused.
        auto [first, last] = scalars_.equal_range(hash);
        for (auto candidate = first; candidate != last; ++candidate)
            if (sameScalar(objects_[candidate->second], value)) return candidate->second;
        const uint64_t index = store(value);
        scalars_.emplace(hash, index);
        return index;
    }

    // The bytes that tell scalars of one kind apart: a real by its bit pattern, so that 0.0 and -0.0 stay two.
    static std::string_view scalarBytes(const Value& value, uint64_t& scratch) {
        switch (value.type()) {
        case ValueType::Bool: scratch = value.asBool(); break;
        case ValueType::Integer: scratch = static_cast<uint64_t>(value.asInteger()); break;
        case ValueType::Real: scratch = std::bit_cast<uint64_t>(value.asReal()); break;
        case ValueType::String: return value.asString();
        case ValueType::Data: return value.asData();
        default: return {};
        }
        return std::string_view(reinterpret_cast<const char*>(&scratch), sizeof scratch);
    }

    static size_t scalarHash(const Value& value) {
        uint64_t scratch = 0;
        // The type is mixed in because true and the integer 1 have the same eight bytes.
        // sameScalar compares the type as well, so the two are not merged.
        return std::hash<std::string_view>{}(scalarBytes(value, scratch)) * 31 + static_cast<size_t>(value.type());
    }

    static bool sameScalar(const Value& a, const Value& b) {
        uint64_t scratchA = 0, scratchB = 0;
        return a.type() == b.type() && scalarBytes(a, scratchA) == scalarBytes(b, scratchB);
    }

    // Writes a record class through its registered encoder. Instances are recognised by address,
    // so two objects holding the same pointer give one record. While the encoder runs the instance
    // is marked kInProgress, and meeting it again then means that it contains itself.
    uint64_t addInstance(const ArchiveObject& object, size_t depth) {
        const Archivable* pointer = object.instance().get();
        if (auto found = instances_.find(pointer); found != instances_.end()) {
            if (found->second == kInProgress) throw FormatError("keyed archive: a record contains itself");
            return found->second;
        }
        auto entry = ArchiveRegistry::shared().find(std::type_index(typeid(*pointer)));
        if (!entry)
            throw FormatError(std::string("keyed archive: no archive class is registered for ") +
                              typeid(*pointer).name());
        instances_[pointer] = kInProgress;
        uint64_t index = reserve();
        // The encoder fills this local dictionary and not the table slot, since nested objects
        // append to objects_ and would invalidate a reference into it.
        Dictionary fields;
        KeyedEncoder coder(*this, fields, depth);
        entry->encode(*pointer, coder);
        Value record(std::move(fields));
        // Set after the encoder has run, so a field it wrote under the class key does not decide
        // the class.
        record.set(names::kClassKey, Value::uid(classRecord(entry->className, &entry->classChain)));
        objects_[index] = std::move(record);
        instances_[pointer] = index;
        return index;
    }

    friend class fnd::KeyedEncoder;
    // Cannot clash with a real uid, as no table reaches that many entries.
    static constexpr uint64_t kInProgress = std::numeric_limits<uint64_t>::max();
    Array objects_;
    std::map<std::string, uint64_t, std::less<>> classes_;
    // Stored immutable scalars by a hash of their kind and bytes.
    std::unordered_multimap<size_t, uint64_t> scalars_;
    std::unordered_map<const Archivable*, uint64_t> instances_;
    // Collections by the address of their shared contents, kept alive so that no address is reused meanwhile.
    std::unordered_map<const void*, uint64_t> collections_;
    std::vector<ArchiveObject> keepAlive_;
    std::optional<uint64_t> nullObject_;
};

} // namespace archive_detail

// The field holds just the uid while the object itself goes into the table. A nil object is
// written as uid 0, so the key is still present.
void KeyedEncoder::encodeObject(const ArchiveObject& object, std::string_view key) {
    fields_.set(key, Value::uid(state_.add(object, depth_ + 1)));
}

void KeyedEncoder::encodeString(std::string_view text, std::string_view key) {
    encodeObject(ArchiveObject(Value(text)), key);
}

// A missing text is written as nil and not left out: containsValueForKey answers true for it, and
// decodeStringForKey gives nullopt.
void KeyedEncoder::encodeString(const std::optional<std::string>& text, std::string_view key) {
    encodeObject(text ? ArchiveObject(Value(*text)) : ArchiveObject(), key);
}

// Numbers and booleans are put into the field itself and take no table slot. numberForKey and
// decodeObjectForKey accept this form as well as a reference.
void KeyedEncoder::encodeInt(int64_t value, std::string_view key) { fields_.set(key, Value(value)); }
void KeyedEncoder::encodeBool(bool value, std::string_view key) { fields_.set(key, Value(value)); }
void KeyedEncoder::encodeDouble(double value, std::string_view key) { fields_.set(key, Value(value)); }

// Dates have no inline form: they become a table record, which decodeDateForKey reaches by its
// uid.
void KeyedEncoder::encodeDate(double secondsSince2001, std::string_view key) {
    encodeObject(ArchiveObject(Value::date(secondsSince2001)), key);
}

void KeyedEncoder::encodeStrings(const std::vector<std::string>& strings, std::string_view key, Mutability mutability) {
    encodeObject(ArchiveObject::array({strings.begin(), strings.end()}, mutability), key);
}

// Each archive gets a state of its own, so uids do not carry over between calls. A nil root is
// written as uid 0 and reads back as nil.
std::string KeyedArchiver::archivedDataWithRootObject(const ArchiveObject& root) {
    archive_detail::ArchiverState state;
    uint64_t top = state.add(root, 0);
    return state.finish(top);
}

// --- reading ---

namespace archive_detail {

// Decodes the table of one archive, depth first from the uids it is asked for. It empties the
// table as it goes, so the table serves a single pass. The table, the allowed names and the limits
// are held by reference and must outlive the state.
class UnarchiverState {
public:
    // Each object is decoded once, so the strings and data of the table are moved into the objects, not copied. A
    // decoded object stays cached only while references to it are still to come, so that the cache does not hold a
    // second copy of every short text and number at the end; what is left of a record goes once it is decoded.
    UnarchiverState(Array& objects, const std::set<std::string, std::less<>>& allowed, const ArchiveLimits& limits)
        : objects_(objects), allowed_(allowed), limits_(limits), state_(objects.size()),
          referencesLeft_(objects.size(), 0), classRecords_(objects.size(), false) {
        // The counts must be complete before the first decode, which uses them to decide what
        // stays cached.
        for (const Value& record : objects_) countReferences(record);
    }

    // Static, so that the checks made before a state exists can use it. Being noreturn, it can end
    // a function that has to return a value.
    [[noreturn]] static void fail(const std::string& message) { throw FormatError("keyed archive: " + message); }

    // Uids pass through here before they reach decode or decoderOf, which index the table without
    // a further test. In a table of 5 objects uid 4 passes and uid 5 throws.
    uint64_t checkedUid(const Value& reference, std::string_view where) const {
        if (!reference.isUid()) fail(std::string(where) + " is a " + reference.typeName() + ", not a uid");
        uint64_t uid = reference.asUid().value;
        if (uid >= objects_.size())
            fail(std::string(where) + " refers to object " + std::to_string(uid) + " of " +
                 std::to_string(objects_.size()));
        return uid;
    }

    // `counted` says the reference is one that countReferences saw and that is followed exactly once (an element or
    // key of a platform collection). Other references (the root, fields read by a record class's decoder, which may
    // read a field twice) keep the object cached for good.
    ArchiveObject decode(uint64_t uid, size_t depth, bool counted = false) {
        // Answered before any bookkeeping, so the marker text in slot 0 is not decoded as a
        // string.
        if (uid == 0) return ArchiveObject();
        // A string used by two arrays starts with a count of 2. The first use leaves 1 and caches
        // it; the second leaves 0, takes the copy and drops the cache entry.
        if (counted && referencesLeft_[uid] > 0) --referencesLeft_[uid];
        if (!counted) pinned_.insert(uid);
        if (state_[uid] == State::Done) {
            auto cached = cache_.find(uid);
            // An entry leaves the cache when its last counted reference has been followed, so
            // finding none here means that the count and the references disagree.
            if (cached == cache_.end()) fail("object " + std::to_string(uid) + " is referred to more often than it is");
            // Copied before the erase below, which destroys the entry that the iterator points at.
            ArchiveObject object = cached->second;
            if (referencesLeft_[uid] == 0 && !pinned_.contains(uid)) cache_.erase(cached);
            return object;
        }
        // The object is still being decoded further up the call stack, so its references lead back
        // to it. Marking it InProgress before decodeFresh descends is what makes this visible.
        if (state_[uid] == State::InProgress) fail("object " + std::to_string(uid) + " contains itself");
        // Tested after the cache, so an object decoded earlier can be used at greater depth; the
        // limit is on the recursion.
        if (depth >= limits_.maxDepth) fail("objects nested deeper than " + std::to_string(limits_.maxDepth));
        state_[uid] = State::InProgress;
        // The record is passed by reference and emptied by moves. That holds through the recursion
        // because the table is not resized while reading.
        ArchiveObject object = decodeFresh(objects_[uid], depth);
        state_[uid] = State::Done;
        // The record is decoded once: what is left of it goes now, so that the table and the objects made from it
        // are not both held whole at the end. A class record stays, as its decoder is read from it.
        if (!classRecords_[uid]) objects_[uid] = Value();
        if (referencesLeft_[uid] > 0 || pinned_.contains(uid)) cache_.emplace(uid, object);
        return object;
    }

    const ArchiveLimits& limits() const { return limits_; }

private:
    enum class State : uint8_t { Fresh, InProgress, Done };

    // A uid outside the table is ignored here and reported by checkedUid once it is followed. The
    // count stops at its maximum, as wrapping round to 0 would drop the object from the cache
    // early.
    void countReference(const Value& reference) {
        if (!reference.isUid()) return;
        const uint64_t uid = reference.asUid().value;
        if (uid < referencesLeft_.size() && referencesLeft_[uid] < UINT32_MAX) ++referencesLeft_[uid];
    }

    // The references of one record: its fields and the elements of array fields; its class record is not an object.
    void countReferences(const Value& record) {
        if (!record.isDictionary()) return;
        for (const auto& [key, field] : record.asDictionary()) {
            if (key == names::kClassKey) {
                // A class field that is not a uid gets the table size as its value, which the
                // range test on the next line turns away.
                const uint64_t classUid = field.isUid() ? field.asUid().value : classRecords_.size();
                if (classUid < classRecords_.size()) classRecords_[classUid] = true;
                continue;
            }
            if (field.isArray()) {
                for (const Value& element : field.asArray()) countReference(element);
            } else {
                countReference(field);
            }
        }
    }

    // A bare scalar is moved out of the table whole. Anything else must be a dictionary with a
    // class; null, arrays and uids are refused as table entries.
    ArchiveObject decodeFresh(Value& record, size_t depth) {
        switch (record.type()) {
        case ValueType::String:
        case ValueType::Integer:
        case ValueType::Real:
        case ValueType::Bool:
        case ValueType::Data:
        case ValueType::Date: return ArchiveObject(std::move(record));
        case ValueType::Dictionary: break;
        default: fail(std::string("an object is a plain ") + record.typeName());
        }
        Dictionary& fields = record.mutableDictionary();
        const Value* classRef = fields.find(names::kClassKey);
        if (!classRef) fail("an object has no $class");
        // Decoding nested objects may add more decoders while this reference is in use. It stays
        // good because an unordered_map does not move its elements when it grows.
        const Decoder& decoder = decoderOf(checkedUid(*classRef, "$class"));
        if (decoder.entry) return decodeInstance(*decoder.entry, decoder.archivedName, fields, depth);
        return decodePlatform(decoder.platformName, decoder.archivedName, fields, depth);
    }

    // What decodes the objects of one class record: a platform class or a registered one.
    struct Decoder {
        // The class name written in the archive. It differs from platformName when the archive
        // names a subclass unknown here, and it is the name used in error messages.
        std::string archivedName;
        std::string platformName;
        // Set for a registered class only, with platformName then empty; decodeFresh chooses the
        // path by it.
        std::optional<ArchiveRegistry::Entry> entry;
    };

    // Resolved once per class record, however many objects name it.
    const Decoder& decoderOf(uint64_t classUid) {
        if (auto known = decoders_.find(classUid); known != decoders_.end()) return known->second;
        const Value& classRecord = objects_[classUid];
        const Value& className = classRecord[names::kClassNameKey];
        if (!className.isString()) fail("a class record has no $classname");
        // The first class of the chain that this side knows decodes the object, as the platform does.
        std::vector<std::string> chain{className.asString()};
        const Value& classes = classRecord[names::kClassesKey];
        for (const Value& name : classes.asArray())
            if (name.isString()) chain.push_back(name.asString());
        for (const std::string& name : chain) {
            // Platform classes need no entry in the allowed set. A record with an unknown class
            // name whose chain lists the array class is decoded as an array.
            if (isPlatformClass(name)) return decoders_[classUid] = Decoder{className.asString(), name, std::nullopt};
            if (auto entry = ArchiveRegistry::shared().find(name)) {
                // The name checked is the registered one found in the chain, which may be a parent
                // of the archived class. A class that is known but not allowed ends the search
                // with an error; its parents are not tried.
                if (!allowed_.contains(name)) fail("class " + name + " is not allowed here");
                return decoders_[classUid] = Decoder{className.asString(), {}, std::move(entry)};
            }
        }
        // The name comes from the input and may be very long, so the message takes its first 80
        // bytes at most.
        fail("unknown class " + className.asString().substr(0, 80));
    }

    ArchiveObject decodePlatform(std::string_view name, const std::string& archivedName, Dictionary& fields,
                                 size_t depth) {
        // Mutability is read from the archived name, not from the class found in the chain, so an
        // unknown subclass of a mutable class whose name lacks the prefix comes out immutable.
        const Mutability mutability =
            archivedName.starts_with("NSMutable") ? Mutability::Mutable : Mutability::Immutable;
        if (name == names::kString || name == names::kMutableString) {
            Value* text = fields.find(names::kStringField);
            if (!text || !text->isString()) fail(archivedName + " without a string in NS.string");
            // Moved out of the record, which is decoded only once.
            return ArchiveObject(std::move(*text), mutability);
        }
        if (name == names::kData || name == names::kMutableData) {
            Value* bytes = fields.find(names::kDataField);
            if (!bytes || !bytes->isData()) fail(archivedName + " without data in NS.data");
            return ArchiveObject(std::move(*bytes), mutability);
        }
        if (name == names::kDate) {
            const Value& time = fields[names::kTimeField];
            if (!time.isNumber()) fail(archivedName + " without a number in NS.time");
            return ArchiveObject(Value::date(time.asReal()));
        }
        if (name == names::kNullClass) return ArchiveObject::null();
        // Only collections are left from here on, and each of them has its elements in this field.
        ArchiveObject::Elements elements = references(fields, names::kObjectsField, archivedName, depth);
        if (name == names::kArray || name == names::kMutableArray) return ArchiveObject::array(std::move(elements), mutability);
        if (name == names::kSet || name == names::kMutableSet) return ArchiveObject::set(std::move(elements), mutability);
        // Whatever arrives here is treated as a dictionary, so a class newly added to chainOf
        // needs its own branch above.
        ArchiveObject::Elements keys = references(fields, names::kKeysField, archivedName, depth);
        if (keys.size() != elements.size()) fail(archivedName + " with " + std::to_string(keys.size()) + " keys and " +
                                                 std::to_string(elements.size()) + " objects");
        ArchiveObject::Entries entries;
        entries.reserve(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            if (!keys[i].isString()) fail(archivedName + " with a key that is not a string");
            // Entries keep the order of the archive, and a repeated key stays in the list twice.
            entries.emplace_back(keys[i].value().asString(), std::move(elements[i]));
        }
        return ArchiveObject::dictionary(std::move(entries), mutability);
    }

    // Follows each element once and as counted, which matches how countReferences counted it.
    // Following the same field twice would use up the count too early.
    ArchiveObject::Elements references(const Dictionary& fields, std::string_view field, const std::string& archivedName,
                                       size_t depth) {
        const Value& refs = fields[field];
        if (!refs.isArray()) fail(archivedName + " without an array in " + std::string(field));
        ArchiveObject::Elements elements;
        elements.reserve(refs.size());
        for (const Value& ref : refs.asArray()) {
            ArchiveObject element = decode(checkedUid(ref, field), depth + 1, true);
            // Nil comes from uid 0 or from a record whose decoder returned no instance.
            // Collections use the Null object for an empty place.
            if (element.isNil()) fail(archivedName + " holds nil");
            elements.push_back(std::move(element));
        }
        return elements;
    }

    ArchiveObject decodeInstance(const ArchiveRegistry::Entry& entry, const std::string& archivedName,
                                 const Dictionary& fields, size_t depth) {
        // The coder and the fields it refers to last only for this call, so a decode function must
        // read all it needs before it returns.
        KeyedDecoder coder(*this, fields, archivedName, depth);
        std::shared_ptr<Archivable> instance;
        try {
            instance = entry.decode(coder);
        } catch (const FormatError&) {
            throw;
        } catch (const std::exception& error) {
            fail(archivedName + ": " + error.what());
        }
        if (!instance) return ArchiveObject();
        return ArchiveObject(std::move(instance));
    }

    Array& objects_;
    const std::set<std::string, std::less<>>& allowed_;
    const ArchiveLimits& limits_;
    // This and the next two have one element per table entry and keep that size, so a checked uid
    // can index any of them.
    std::vector<State> state_;
    std::vector<uint32_t> referencesLeft_;
    std::vector<bool> classRecords_;  // records named by a $class
    std::unordered_set<uint64_t> pinned_;
    std::unordered_map<uint64_t, ArchiveObject> cache_;
    std::unordered_map<uint64_t, Decoder> decoders_;
};

} // namespace archive_detail

// The size is checked before parsing and the envelope before any object is decoded. The state
// works on the table inside archive, which therefore has to stay alive until decode returns.
ArchiveObject KeyedUnarchiver::unarchiveObjectWithData(std::string_view bytes,
                                                       const std::set<std::string, std::less<>>& allowedClasses,
                                                       const ArchiveLimits& limits) {
    using archive_detail::UnarchiverState;
    codec::checkInputSize("keyed archive", bytes.size(), limits.maxBytes);
    PlistLimits plistLimits;
    plistLimits.maxBytes = limits.maxBytes;
    plistLimits.maxDepth = 64;  // the archive's own nesting is shallow: objects refer to each other by uid
    // Leaves room for the fields and elements inside the records: a limit of 1000 table entries
    // allows 8000 objects in the property list.
    plistLimits.maxObjects = limits.maxObjects * 8;
    Value archive = readPropertyList(bytes, plistLimits);
    if (archive[names::kArchiverKey].asString() != names::kArchiver) UnarchiverState::fail("not a keyed archive");
    const Value& version = archive[names::kVersionKey];
    if (!version.isInteger() || version.asInteger() != names::kVersion)
        UnarchiverState::fail("unsupported $version " + version.debugDescription());
    Value* table = archive.mutableDictionary().find(names::kObjectsKey);
    if (!table || !table->isArray() || table->size() == 0) UnarchiverState::fail("no $objects");
    Value& objects = *table;
    if (objects.size() > limits.maxObjects)
        UnarchiverState::fail(std::to_string(objects.size()) + " objects, more than the limit of " +
                              std::to_string(limits.maxObjects));
    // decode takes uid 0 as nil without looking at the table, so an archive with a real object in
    // that place would lose it silently.
    if (objects[0].asString() != names::kNull) UnarchiverState::fail("$objects does not begin with $null");
    UnarchiverState state(objects.mutableArray(), allowedClasses, limits);
    const Value& root = archive[names::kTopKey][names::kRootKey];
    if (root.isNull()) UnarchiverState::fail("no root in $top");
    return state.decode(state.checkedUid(root, "$top.root"), 0);
}

// --- KeyedDecoder ---

bool KeyedDecoder::containsValueForKey(std::string_view key) const { return fields_.contains(key); }

// A missing key and a stored nil both give nil; containsValueForKey tells them apart. The
// reference is followed as uncounted, so a decoder may read the same key again and gets the cached
// object.
ArchiveObject KeyedDecoder::decodeObjectForKey(std::string_view key) {
    const Value* field = fields_.find(key);
    if (!field) return ArchiveObject();
    if (field->isUid()) return state_.decode(state_.checkedUid(*field, key), depth_ + 1);
    // Numbers and booleans written inline by encodeInt/encodeBool/encodeDouble.
    if (field->isNumber() || field->isBool()) return ArchiveObject(*field);
    archive_detail::UnarchiverState::fail(className_ + "." + std::string(key) + " is a plain " + field->typeName());
}

// Reports the class name where there is one, the value's type for numbers and booleans, which have
// no class name, and nil otherwise. It throws in every case, so callers go on as if the kind were
// right.
void KeyedDecoder::wrongKind(std::string_view key, const ArchiveObject& found, std::string_view expected) const {
    std::string what = found.isInstance() || !found.className().empty() ? found.className()
                       : found.isValue()                                  ? found.value().typeName()
                                                                          : "nil";
    archive_detail::UnarchiverState::fail(className_ + "." + std::string(key) + " holds " + what + ", not " +
                                          std::string(expected));
}

std::optional<std::string> KeyedDecoder::decodeStringForKey(std::string_view key) {
    ArchiveObject object = decodeObjectForKey(key);
    // Only nil becomes nullopt. A Null object is not nil and goes on to the type check.
    if (object.isNil()) return std::nullopt;
    if (!object.isString()) wrongKind(key, object, "a string");
    return object.value().asString();
}

// Serves the integer, boolean and double readers, which convert its result. A missing key or a nil
// reference reads as 0, so these readers cannot tell an absent field from a stored zero.
Value KeyedDecoder::numberForKey(std::string_view key) {
    const Value* field = fields_.find(key);
    if (!field) return Value(0);
    if (field->isNumber() || field->isBool()) return *field;
    // A number stored as an object (encodeObject of a number) reads as well.
    if (field->isUid()) {
        ArchiveObject object = decodeObjectForKey(key);
        if (object.isNil()) return Value(0);
        if (object.isValue() && (object.value().isNumber() || object.value().isBool())) return object.value();
        wrongKind(key, object, "a number");
    }
    archive_detail::UnarchiverState::fail(className_ + "." + std::string(key) + " is a " + field->typeName() +
                                          ", not a number");
}

int64_t KeyedDecoder::decodeIntForKey(std::string_view key) { return numberForKey(key).asInteger(); }

int32_t KeyedDecoder::decodeInt32ForKey(std::string_view key) {
    int64_t value = decodeIntForKey(key);
    // Out of range values throw and are not cut off: 2147483647 passes and 2147483648 does not.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        archive_detail::UnarchiverState::fail(className_ + "." + std::string(key) + " does not fit 32 bits");
    return static_cast<int32_t>(value);
}

bool KeyedDecoder::decodeBoolForKey(std::string_view key) { return numberForKey(key).asBool(); }

double KeyedDecoder::decodeDoubleForKey(std::string_view key) { return numberForKey(key).asReal(); }

std::optional<double> KeyedDecoder::decodeDateForKey(std::string_view key) {
    ArchiveObject object = decodeObjectForKey(key);
    if (object.isNil()) return std::nullopt;
    if (!object.isValue() || !object.value().isDate()) wrongKind(key, object, "a date");
    return object.value().asDate();
}

// The value limit applies to each call on its own and not to the archive as a whole. A missing key
// gives null.
Value KeyedDecoder::decodeValueForKey(std::string_view key) {
    return decodeObjectForKey(key).toValue(state_.limits().maxValues);
}

// Accepts an array or a set and keeps the stored order. A missing key or nil gives nullopt, an
// empty collection an empty list, and a single element that is not a string fails the whole call.
std::optional<std::vector<std::string>> KeyedDecoder::decodeStringsForKey(std::string_view key) {
    ArchiveObject object = decodeObjectForKey(key);
    if (object.isNil()) return std::nullopt;
    if (!object.isArray() && !object.isSet()) wrongKind(key, object, "an array of strings");
    std::vector<std::string> strings;
    strings.reserve(object.elements().size());
    for (const ArchiveObject& element : object.elements()) {
        if (!element.isString()) wrongKind(key, element, "a string");
        strings.push_back(element.value().asString());
    }
    return strings;
}

} // namespace fnd
