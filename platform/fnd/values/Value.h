#pragma once
// fnd::Value: one property-list value (null, bool, integer, real, string, data, date, array, dictionary, uid).
#include <compare>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace fnd {

class Value;
class Dictionary;
using Array = std::vector<Value>;

enum class ValueType { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary, Uid };

// The name of a kind, for error messages ("integer", "dictionary", ...).
const char* valueTypeName(ValueType type);

// A reference to an object of a keyed archive's object table.
struct Uid {
    uint64_t value = 0;
    auto operator<=>(const Uid&) const = default;
};

namespace detail {
// Owns one heap copy; copying the box copies the contents (values behave like plain values).
template <class T> class Box {
public:
    Box() : ptr_(std::make_unique<T>()) {}
    explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    T& operator*() const { return *ptr_; }
    T* operator->() const { return ptr_.get(); }

private:
    std::unique_ptr<T> ptr_;
};
struct DataBytes {
    std::string bytes;
};
struct DateSeconds {
    double seconds = 0;
};
} // namespace detail

class Value {
public:
    using Type = ValueType;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value) : storage_(value) {}
    // Any integer; an unsigned value beyond the int64 range becomes a real.
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T value) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
            if (value > static_cast<T>(INT64_MAX)) {
                storage_ = static_cast<double>(value);
                return;
            }
        }
        storage_ = static_cast<int64_t>(value);
    }
    Value(double value) : storage_(value) {}
    Value(float value) : storage_(static_cast<double>(value)) {}
    Value(const char* text) : storage_(std::string(text ? text : "")) {}
    Value(std::string text) : storage_(std::move(text)) {}
    Value(std::string_view text) : storage_(std::string(text)) {}
    Value(Uid uid) : storage_(uid) {}
    Value(Array items);
    Value(Dictionary entries);

    static Value data(std::string bytes);
    static Value data(const std::vector<uint8_t>& bytes);
    static Value date(double secondsSince2001);
    static Value uid(uint64_t index) { return Value(Uid{index}); }
    static Value array();
    static Value array(std::initializer_list<Value> items);
    static Value dictionary();
    // A dictionary from key/value pairs in order; a repeated key keeps its first place and takes the last value.
    static Value dictionary(std::initializer_list<std::pair<std::string, Value>> entries);

    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    Type type() const { return static_cast<Type>(storage_.index()); }
    const char* typeName() const { return valueTypeName(type()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isInteger() || isReal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isUid() const { return type() == Type::Uid; }

    // Numbers convert among bool, integer and real (a real is truncated toward zero and saturated);
    // every other kind reads as false / 0.
    bool asBool() const;
    int64_t asInteger() const;
    double asReal() const;
    // The contents when the kind matches, otherwise an empty string, array or dictionary.
    const std::string& asString() const;
    // The string contents moved out of a value that is about to go (empty for another kind).
    std::string takeString() &&;
    const std::string& asData() const;
    double asDate() const;
    const Array& asArray() const;
    const Dictionary& asDictionary() const;
    Uid asUid() const;

    // Mutable access; a null value first becomes an empty array / dictionary. Throws std::logic_error on another kind.
    Array& mutableArray();
    Dictionary& mutableDictionary();

    // Dictionary lookup: a null value when absent or not a dictionary.
    const Value& operator[](std::string_view key) const;
    // Array element: a null value when out of range or not an array.
    const Value& operator[](size_t index) const;
    const Value& operator[](int index) const { return (*this)[static_cast<size_t>(index < 0 ? SIZE_MAX : index)]; }
    bool contains(std::string_view key) const;
    // Number of elements of an array or entries of a dictionary, 0 for every other kind.
    size_t size() const;

    // Sets a dictionary entry (a null value first becomes a dictionary; a present key keeps its place).
    Value& set(std::string_view key, Value value);
    // Removes a dictionary entry; true when it was there.
    bool remove(std::string_view key);
    // Appends to an array (a null value first becomes an array).
    Value& append(Value value);

    // Structural equality (dictionaries compare in order-independent fashion; reals compare by value).
    friend bool operator==(const Value& a, const Value& b);

    // A short readable rendering for logs and test failures (not a stored format).
    std::string debugDescription() const;

private:
    using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, detail::DataBytes,
                                 detail::DateSeconds, detail::Box<Array>, detail::Box<Dictionary>, Uid>;
    Storage storage_;
};

// Dictionary entries in insertion order with lookup by key.
class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const Value& operator[](std::string_view key) const;
    // Replaces the value of a present key in place, otherwise appends.
    void set(std::string_view key, Value value);
    // The same, taking the key's storage.
    void emplace(std::string key, Value value);
    bool remove(std::string_view key);
    void clear();

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<std::string> keys() const;

    friend bool operator==(const Dictionary& a, const Dictionary& b);

private:
    // Small dictionaries (most of a keyed archive's) are searched in order; only larger ones keep a hash index,
    // which then covers every key.
    static constexpr size_t kIndexedFrom = 9;
    static constexpr size_t kAbsent = SIZE_MAX;
    size_t positionOf(std::string_view key) const;
    void reindex();
    void indexAppended();
    std::vector<Entry> entries_;
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
};

} // namespace fnd
