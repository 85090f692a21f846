/*
 * Implements the variant-like Value and the ordered Dictionary it can hold. Typed getters do not
 * throw on a mismatch: they return zero, false or a shared empty object, while the mutable
 * accessors turn a null value into a container or throw. Dictionary keeps its entries in insertion
 * order and finds keys by scanning while small, by index_ once it reaches kIndexedFrom entries.
 * Changes to the set of keys must therefore keep index_ in step with entries_.
 */
#include "fnd/values/Value.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace fnd {

namespace {
// Getters that return references need an object that outlives the call, so a mismatch refers to
// one of these function-local statics. They are built on first use and shared by all callers.
const std::string& emptyString() {
    static const std::string empty;
    return empty;
}
const Array& emptyArray() {
    static const Array empty;
    return empty;
}
const Dictionary& emptyDictionary() {
    static const Dictionary empty;
    return empty;
}
const Value& nullValue() {
    static const Value null;
    return null;
}

// Casting a double outside the int64_t range is undefined behaviour, so the ends are clamped
// first: 1e19 gives the largest int64_t, -1e19 the smallest. Values in range lose their fraction
// towards zero, so -2.9 gives -2, and NaN gives 0.
int64_t saturatingInteger(double real) {
    if (std::isnan(real)) return 0;
    // The literal rounds to 2^63 as a double, one more than the largest int64_t, hence >= rather
    // than >.
    if (real >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (real <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(real);
}
} // namespace

const char* valueTypeName(ValueType type) {
    // There is no default case, so a compiler that checks enum switches can point out a new
    // ValueType not handled here.
    switch (type) {
    case ValueType::Null: return "null";
    case ValueType::Bool: return "boolean";
    case ValueType::Integer: return "integer";
    case ValueType::Real: return "real";
    case ValueType::String: return "string";
    case ValueType::Data: return "data";
    case ValueType::Date: return "date";
    case ValueType::Array: return "array";
    case ValueType::Dictionary: return "dictionary";
    case ValueType::Uid: return "uid";
    }
    return "unknown";
}

Value::Value(Array items) : storage_(detail::Box<Array>(std::move(items))) {}
Value::Value(Dictionary entries) : storage_(detail::Box<Dictionary>(std::move(entries))) {}
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// The DataBytes wrapper is what tells data from text, both being held as std::string: asString on
// the result gives an empty string, asData the bytes.
Value Value::data(std::string bytes) {
    Value value;
    value.storage_ = detail::DataBytes{std::move(bytes)};
    return value;
}

Value Value::data(const std::vector<uint8_t>& bytes) {
    return data(std::string(bytes.begin(), bytes.end()));
}

// Wrapped in DateSeconds so that it stays apart from a real number; asReal on a date gives 0.0,
// and only asDate reads the seconds.
Value Value::date(double secondsSince2001) {
    Value value;
    value.storage_ = detail::DateSeconds{secondsSince2001};
    return value;
}

Value Value::array() { return Value(Array{}); }
Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }
Value Value::dictionary() { return Value(Dictionary{}); }
// A repeated key keeps its first position and takes its last value, since Dictionary's constructor
// adds the entries through set.
Value Value::dictionary(std::initializer_list<std::pair<std::string, Value>> entries) {
    return Value(Dictionary(entries));
}

// Only booleans and numbers convert. The text "true" reads as false, and NaN as true because it
// compares unequal to 0.0.
bool Value::asBool() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(storage_);
    case Type::Integer: return std::get<int64_t>(storage_) != 0;
    case Type::Real: return std::get<double>(storage_) != 0.0;
    default: return false;
    }
}

int64_t Value::asInteger() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(storage_) ? 1 : 0;
    case Type::Integer: return std::get<int64_t>(storage_);
    case Type::Real: return saturatingInteger(std::get<double>(storage_));
    default: return 0;
    }
}

double Value::asReal() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(storage_) ? 1.0 : 0.0;
    // Integers beyond 2^53 in magnitude may be rounded: 9007199254740993 becomes 9007199254740992.
    case Type::Integer: return static_cast<double>(std::get<int64_t>(storage_));
    case Type::Real: return std::get<double>(storage_);
    default: return 0.0;
    }
}

const std::string& Value::asString() const {
    if (auto* text = std::get_if<std::string>(&storage_)) return *text;
    return emptyString();
}

// Callable only on an rvalue, as it moves the text out instead of copying it; the Value stays a
// string with unspecified contents.
std::string Value::takeString() && {
    if (auto* text = std::get_if<std::string>(&storage_)) return std::move(*text);
    return {};
}

const std::string& Value::asData() const {
    if (auto* data = std::get_if<detail::DataBytes>(&storage_)) return data->bytes;
    return emptyString();
}

double Value::asDate() const {
    if (auto* date = std::get_if<detail::DateSeconds>(&storage_)) return date->seconds;
    return 0.0;
}

const Array& Value::asArray() const {
    if (auto* items = std::get_if<detail::Box<Array>>(&storage_)) return **items;
    return emptyArray();
}

const Dictionary& Value::asDictionary() const {
    if (auto* entries = std::get_if<detail::Box<Dictionary>>(&storage_)) return **entries;
    return emptyDictionary();
}

Uid Value::asUid() const {
    if (auto* uid = std::get_if<Uid>(&storage_)) return *uid;
    return Uid{};
}

// A null value becomes an empty array here, which lets append start from a default-made Value. Any
// other kind throws std::logic_error rather than losing what it holds.
Array& Value::mutableArray() {
    if (isNull()) storage_ = detail::Box<Array>();
    if (auto* items = std::get_if<detail::Box<Array>>(&storage_)) return **items;
    throw std::logic_error(std::string("fnd::Value: not an array but a ") + typeName());
}

Dictionary& Value::mutableDictionary() {
    if (isNull()) storage_ = detail::Box<Dictionary>();
    if (auto* entries = std::get_if<detail::Box<Dictionary>>(&storage_)) return **entries;
    throw std::logic_error(std::string("fnd::Value: not a dictionary but a ") + typeName());
}

// A missing key and a non-dictionary both give the shared null, so lookups chain without checks:
// v["a"]["b"] is null when "a" is absent. Use contains to tell an absent key from a stored null.
const Value& Value::operator[](std::string_view key) const {
    if (auto* entries = std::get_if<detail::Box<Dictionary>>(&storage_)) return (**entries)[key];
    return nullValue();
}

const Value& Value::operator[](size_t index) const {
    if (auto* items = std::get_if<detail::Box<Array>>(&storage_))
        if (index < (*items)->size()) return (**items)[index];
    return nullValue();
}

bool Value::contains(std::string_view key) const {
    if (auto* entries = std::get_if<detail::Box<Dictionary>>(&storage_)) return (*entries)->contains(key);
    return false;
}

// Counts elements or entries only; strings and data report 0 whatever their length.
size_t Value::size() const {
    if (auto* items = std::get_if<detail::Box<Array>>(&storage_)) return (*items)->size();
    if (auto* entries = std::get_if<detail::Box<Dictionary>>(&storage_)) return (*entries)->size();
    return 0;
}

// Returns the value itself so calls can be chained. Throws through mutableDictionary when this is
// neither null nor a dictionary.
Value& Value::set(std::string_view key, Value value) {
    mutableDictionary().set(key, std::move(value));
    return *this;
}

// Unlike set, leaves a null value null and does not throw for other kinds.
bool Value::remove(std::string_view key) {
    if (auto* entries = std::get_if<detail::Box<Dictionary>>(&storage_)) return (*entries)->remove(key);
    return false;
}

Value& Value::append(Value value) {
    mutableArray().push_back(std::move(value));
    return *this;
}

bool operator==(const Value& a, const Value& b) {
    // No conversion between kinds: integer 1 and real 1.0 differ although asReal gives 1.0 for
    // both. Below, reals and dates follow double comparison, so NaN is unequal even to itself.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case ValueType::Null: return true;
    case ValueType::Bool: return a.asBool() == b.asBool();
    case ValueType::Integer: return a.asInteger() == b.asInteger();
    case ValueType::Real: return a.asReal() == b.asReal();
    case ValueType::String: return a.asString() == b.asString();
    case ValueType::Data: return a.asData() == b.asData();
    case ValueType::Date: return a.asDate() == b.asDate();
    case ValueType::Array: return a.asArray() == b.asArray();
    case ValueType::Dictionary: return a.asDictionary() == b.asDictionary();
    case ValueType::Uid: return a.asUid() == b.asUid();
    }
    return false;
}

namespace {
// Appends a readable form for people, not for parsing: quotes inside text are not escaped, and
// data shows only its size. The depth limit bounds the recursion, cutting off anything nested more
// than 64 levels down.
void describe(const Value& value, std::string& out, int depth) {
    if (depth > 64) {
        out += "...";
        return;
    }
    char buffer[64];
    switch (value.type()) {
    case ValueType::Null: out += "null"; break;
    case ValueType::Bool: out += value.asBool() ? "true" : "false"; break;
    case ValueType::Integer: out += std::to_string(value.asInteger()); break;
    case ValueType::Real:
        // 17 significant digits identify a double exactly, so 0.1 prints as 0.10000000000000001. A
        // whole number prints without a point: real 2.0 looks like integer 2.
        std::snprintf(buffer, sizeof buffer, "%.17g", value.asReal());
        out += buffer;
        break;
    case ValueType::String: out += '"' + value.asString() + '"'; break;
    case ValueType::Data: out += "<" + std::to_string(value.asData().size()) + " bytes>"; break;
    case ValueType::Date:
        std::snprintf(buffer, sizeof buffer, "date(%.17g)", value.asDate());
        out += buffer;
        break;
    case ValueType::Array: {
        out += '[';
        bool first = true;
        for (const Value& item : value.asArray()) {
            if (!first) out += ", ";
            first = false;
            describe(item, out, depth + 1);
        }
        out += ']';
        break;
    }
    case ValueType::Dictionary: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.asDictionary()) {
            if (!first) out += ", ";
            first = false;
            out += '"' + key + "\": ";
            describe(item, out, depth + 1);
        }
        out += '}';
        break;
    }
    case ValueType::Uid: out += "uid(" + std::to_string(value.asUid().value) + ")"; break;
    }
}
} // namespace

std::string Value::debugDescription() const {
    std::string out;
    describe(*this, out, 0);
    return out;
}

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) set(entry.first, entry.second);
}

// Relies on index_ holding the current position of every key once there are kIndexedFrom entries;
// below that size index_ is empty and not consulted.
size_t Dictionary::positionOf(std::string_view key) const {
    if (entries_.size() < kIndexedFrom) {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key) return i;
        return kAbsent;
    }
    auto found = index_.find(key);
    return found == index_.end() ? kAbsent : found->second;
}

const Value* Dictionary::find(std::string_view key) const {
    const size_t at = positionOf(key);
    return at == kAbsent ? nullptr : &entries_[at].second;
}

// The pointer leads into entries_, so adding or removing an entry can invalidate it.
Value* Dictionary::find(std::string_view key) {
    const size_t at = positionOf(key);
    return at == kAbsent ? nullptr : &entries_[at].second;
}

const Value& Dictionary::operator[](std::string_view key) const {
    const Value* value = find(key);
    return value ? *value : nullValue();
}

void Dictionary::set(std::string_view key, Value value) {
    // Replacing a value leaves its key and position alone, so index_ needs no update.
    if (Value* present = find(key)) {
        *present = std::move(value);
        return;
    }
    entries_.emplace_back(std::string(key), std::move(value));
    indexAppended();
}

// Like set, but takes over the key's string instead of copying it. It replaces an existing value,
// where std::map::emplace would keep the old one.
void Dictionary::emplace(std::string key, Value value) {
    if (Value* present = find(key)) {
        *present = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    indexAppended();
}

bool Dictionary::remove(std::string_view key) {
    const size_t at = positionOf(key);
    if (at == kAbsent) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    // Erasing shifts each later entry down by one, so their indexed positions are stale. The
    // rebuild makes a removal from a large dictionary linear in its size; it also empties index_
    // when the size falls below kIndexedFrom.
    reindex();
    return true;
}

void Dictionary::clear() {
    entries_.clear();
    index_.clear();
}

std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> keys;
    keys.reserve(entries_.size());
    for (const Entry& entry : entries_) keys.push_back(entry.first);
    return keys;
}

void Dictionary::reindex() {
    index_.clear();
    if (entries_.size() < kIndexedFrom) return;
    for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

// Must run right after one entry is appended. Reaching kIndexedFrom indexes all entries at once,
// since the earlier ones were never indexed; beyond it only the new last entry is added.
void Dictionary::indexAppended() {
    if (entries_.size() < kIndexedFrom) return;
    if (entries_.size() == kIndexedFrom) {
        reindex();
    } else {
        index_.emplace(entries_.back().first, entries_.size() - 1);
    }
}

// Order does not matter: {a: 1, b: 2} equals {b: 2, a: 1}. Keys are unique within a dictionary, so
// with equal sizes, finding each key of a in b is enough.
bool operator==(const Dictionary& a, const Dictionary& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
        const Value* other = b.find(key);
        if (!other || !(*other == value)) return false;
    }
    return true;
}

} // namespace fnd
