// The binary property-list format ("bplist00"): objects, an offset table and a 32-byte trailer.
#include "fnd/values/PropertyListCodecs.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace fnd::plist_detail {

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr size_t kTrailerSize = 32;

enum Marker : uint8_t {
    kNull = 0x00,
    kFalse = 0x08,
    kTrue = 0x09,
    kInt = 0x10,
    kReal = 0x20,
    kDate = 0x33,
    kData = 0x40,
    kAsciiString = 0x50,
    kUtf16String = 0x60,
    kUid = 0x80,
    kArray = 0xA0,
    kSet = 0xC0,
    kDict = 0xD0,
};

[[noreturn]] void fail(const std::string& message) { throw FormatError("binary property list: " + message); }

uint64_t readBigEndian(const uint8_t* bytes, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = value << 8 | bytes[i];
    return value;
}

class Reader {
public:
    Reader(std::string_view bytes, const PlistLimits& limits)
        : data_(reinterpret_cast<const uint8_t*>(bytes.data())), size_(bytes.size()), budget_(limits) {}

    Value read() {
        if (size_ < kMagic.size() + kTrailerSize) fail("too short");
        if (std::memcmp(data_, kMagic.data(), kMagic.size()) != 0) fail("missing bplist00 header");
        const uint8_t* trailer = data_ + size_ - kTrailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = readBigEndian(trailer + 8, 8);
        uint64_t top = readBigEndian(trailer + 16, 8);
        uint64_t tableOffset = readBigEndian(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8) fail("bad offset size");
        if (refSize_ < 1 || refSize_ > 8) fail("bad object reference size");
        tableEnd_ = size_ - kTrailerSize;
        if (tableOffset < kMagic.size() || tableOffset > tableEnd_) fail("offset table out of bounds");
        if (objectCount_ == 0 || objectCount_ > (tableEnd_ - tableOffset) / offsetSize_)
            fail("object count does not fit the offset table");
        if (top >= objectCount_) fail("top object out of range");
        table_ = data_ + tableOffset;
        objectsEnd_ = tableOffset;
        onPath_.assign(objectCount_, false);
        return readObject(top, 0);
    }

private:
    size_t offsetOf(uint64_t index) const {
        uint64_t offset = readBigEndian(table_ + index * offsetSize_, offsetSize_);
        if (offset < kMagic.size() || offset >= objectsEnd_) fail("object offset out of bounds");
        return static_cast<size_t>(offset);
    }

    const uint8_t* take(size_t& position, uint64_t count) const {
        if (count > objectsEnd_ - position) fail("object runs past the end of the object area");
        const uint8_t* start = data_ + position;
        position += static_cast<size_t>(count);
        return start;
    }

    // The length that follows a marker: its low nibble, or an integer object after it when the nibble is 0xF.
    uint64_t readLength(uint8_t marker, size_t& position) const {
        uint64_t length = marker & 0x0F;
        if (length != 0x0F) return length;
        uint8_t intMarker = *take(position, 1);
        if ((intMarker & 0xF0) != kInt || (intMarker & 0x0F) > 3) fail("bad length marker");
        size_t width = size_t{1} << (intMarker & 0x0F);
        length = readBigEndian(take(position, width), width);
        if (width == 8 && length > INT64_MAX) fail("negative length");
        return length;
    }

    Value readObject(uint64_t index, size_t depth) {
        budget_.enter(depth);
        size_t position = offsetOf(index);
        uint8_t marker = *take(position, 1);
        switch (marker & 0xF0) {
        case 0x00:
            budget_.countValue();
            if (marker == kNull) return Value();
            if (marker == kFalse) return Value(false);
            if (marker == kTrue) return Value(true);
            fail("unknown marker");
        case kInt: return readInteger(marker, position);
        case kReal: {
            budget_.countValue();
            size_t width = size_t{1} << (marker & 0x0F);
            if (width == 4) return Value(static_cast<double>(std::bit_cast<float>(
                                    static_cast<uint32_t>(readBigEndian(take(position, 4), 4)))));
            if (width == 8) return Value(std::bit_cast<double>(readBigEndian(take(position, 8), 8)));
            fail("bad real size");
        }
        case 0x30:
            if (marker != kDate) fail("bad date marker");
            budget_.countValue();
            return Value::date(std::bit_cast<double>(readBigEndian(take(position, 8), 8)));
        case kData: {
            uint64_t length = readLength(marker, position);
            const uint8_t* bytes = take(position, length);
            budget_.countValue(length);
            return Value::data(std::string(reinterpret_cast<const char*>(bytes), length));
        }
        case kAsciiString: {
            uint64_t length = readLength(marker, position);
            const uint8_t* bytes = take(position, length);
            budget_.countValue(length);
            std::string text;
            text.reserve(length);
            // Bytes beyond ASCII are taken as Latin-1 so that the result is always UTF-8.
            for (uint64_t i = 0; i < length; ++i) codec::appendUtf8(bytes[i], text);
            return Value(std::move(text));
        }
        case kUtf16String: {
            uint64_t units = readLength(marker, position);
            if (units > (objectsEnd_ - position) / 2) fail("string runs past the end of the object area");
            const uint8_t* bytes = take(position, units * 2);
            budget_.countValue(units * 3);
            return Value(utf16ToUtf8(bytes, units));
        }
        case kUid: {
            size_t width = (marker & 0x0F) + 1u;
            if (width > 8) fail("bad uid size");
            budget_.countValue();
            return Value::uid(readBigEndian(take(position, width), width));
        }
        case kArray:
        case kSet: return readArray(index, marker, position, depth);
        case kDict: return readDictionary(index, marker, position, depth);
        default: fail("unknown marker");
        }
    }

    Value readInteger(uint8_t marker, size_t& position) {
        budget_.countValue();
        size_t width = size_t{1} << (marker & 0x0F);
        if (width > 16) fail("bad integer size");
        const uint8_t* bytes = take(position, width);
        if (width == 16) {
            // 128-bit integers hold unsigned 64-bit values (or sign-extended negative ones).
            uint64_t high = readBigEndian(bytes, 8);
            uint64_t low = readBigEndian(bytes + 8, 8);
            if (high == 0) return Value(low);
            if (high == UINT64_MAX && low > INT64_MAX) return Value(static_cast<int64_t>(low));
            fail("integer beyond 64 bits");
        }
        uint64_t raw = readBigEndian(bytes, width);
        // 1, 2 and 4 bytes are unsigned, 8 bytes are signed.
        return Value(width == 8 ? static_cast<int64_t>(raw) : static_cast<int64_t>(raw));
    }

    uint64_t readRef(size_t& position) const {
        uint64_t ref = readBigEndian(take(position, refSize_), refSize_);
        if (ref >= objectCount_) fail("object reference out of range");
        return ref;
    }

    // Guards a container against containing itself.
    struct PathMark {
        PathMark(std::vector<bool>& onPath, uint64_t index) : onPath_(onPath), index_(index) {
            if (onPath_[index_]) fail("cyclic object reference");
            onPath_[index_] = true;
        }
        ~PathMark() { onPath_[index_] = false; }
        std::vector<bool>& onPath_;
        uint64_t index_;
    };

    Value readArray(uint64_t index, uint8_t marker, size_t position, size_t depth) {
        PathMark mark(onPath_, index);
        uint64_t count = readLength(marker, position);
        if (count > (objectsEnd_ - position) / refSize_) fail("array runs past the end of the object area");
        budget_.countValue();
        Value result = Value::array();
        Array& items = result.mutableArray();
        items.reserve(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i) items.push_back(readObject(readRef(position), depth + 1));
        return result;
    }

    Value readDictionary(uint64_t index, uint8_t marker, size_t position, size_t depth) {
        PathMark mark(onPath_, index);
        uint64_t count = readLength(marker, position);
        if (count > (objectsEnd_ - position) / refSize_ / 2) fail("dictionary runs past the end of the object area");
        budget_.countValue();
        size_t valuesPosition = position + static_cast<size_t>(count) * refSize_;
        Value result = Value::dictionary();
        Dictionary& entries = result.mutableDictionary();
        for (uint64_t i = 0; i < count; ++i) {
            Value key = readObject(readRef(position), depth + 1);
            if (!key.isString()) fail(std::string("dictionary key is a ") + key.typeName() + ", not a string");
            entries.set(key.asString(), readObject(readRef(valuesPosition), depth + 1));
        }
        return result;
    }

    static std::string utf16ToUtf8(const uint8_t* bytes, uint64_t units) {
        std::string text;
        text.reserve(static_cast<size_t>(units));
        for (uint64_t i = 0; i < units; ++i) {
            uint32_t unit = static_cast<uint32_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
                uint32_t next = static_cast<uint32_t>(bytes[2 * i + 2] << 8 | bytes[2 * i + 3]);
                if (next >= 0xDC00 && next < 0xE000) {
                    codec::appendUtf8(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), text);
                    ++i;
                    continue;
                }
            }
            codec::appendUtf8(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit, text);
        }
        return text;
    }

    const uint8_t* data_;
    size_t size_;
    ReadBudget budget_;
    size_t offsetSize_ = 0;
    size_t refSize_ = 0;
    uint64_t objectCount_ = 0;
    size_t tableEnd_ = 0;
    size_t objectsEnd_ = 0;
    const uint8_t* table_ = nullptr;
    std::vector<bool> onPath_;
};

// --- writing ---

void appendBigEndian(std::string& out, uint64_t value, size_t width) {
    for (size_t i = width; i-- > 0;) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

size_t widthFor(uint64_t value) {
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFFFF) return 4;
    return 8;
}

void appendInteger(std::string& out, int64_t value) {
    size_t width = value < 0 ? 8 : widthFor(static_cast<uint64_t>(value));
    out += static_cast<char>(kInt | std::countr_zero(width));
    appendBigEndian(out, static_cast<uint64_t>(value), width);
}

void appendMarker(std::string& out, uint8_t marker, uint64_t length) {
    if (length < 0x0F) {
        out += static_cast<char>(marker | length);
    } else {
        out += static_cast<char>(marker | 0x0F);
        appendInteger(out, static_cast<int64_t>(length));
    }
}

class Writer {
public:
    std::string write(const Value& root) {
        uint64_t top = add(root, 0);
        // References are sized for the final object count; the objects are encoded once that is known.
        refSize_ = widthFor(objects_.size());
        std::string out(kMagic);
        std::vector<uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Pending& object : objects_) {
            offsets.push_back(out.size());
            encode(object, out);
        }
        uint64_t tableOffset = out.size();
        size_t offsetSize = widthFor(tableOffset);
        for (uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);
        out.append(6, '\0');
        out += static_cast<char>(offsetSize);
        out += static_cast<char>(refSize_);
        appendBigEndian(out, objects_.size(), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

private:
    struct Pending {
        const Value* value;
        std::vector<uint64_t> refs;  // children of a container: keys then values for a dictionary
        std::string scalar;          // the encoded bytes of a scalar
    };

    uint64_t add(const Value& value, size_t depth) {
        if (depth > kMaxWriteDepth) throw FormatError("property list: nesting too deep to write");
        if (value.isArray() || value.isDictionary()) {
            uint64_t index = objects_.size();
            objects_.push_back({&value, {}, {}});
            std::vector<uint64_t> refs;
            if (value.isArray()) {
                for (const Value& item : value.asArray()) refs.push_back(add(item, depth + 1));
            } else {
                std::vector<uint64_t> values;
                for (const auto& [key, item] : value.asDictionary()) {
                    refs.push_back(addScalar(Value(key)));
                    values.push_back(add(item, depth + 1));
                }
                refs.insert(refs.end(), values.begin(), values.end());
            }
            objects_[index].refs = std::move(refs);
            return index;
        }
        return addScalar(value);
    }

    // Equal scalars are stored once.
    uint64_t addScalar(const Value& value) {
        std::string encoded = encodeScalar(value);
        auto [found, inserted] = scalars_.emplace(encoded, objects_.size());
        if (inserted) objects_.push_back({nullptr, {}, std::move(encoded)});
        return found->second;
    }

    static std::string encodeScalar(const Value& value) {
        std::string out;
        switch (value.type()) {
        case ValueType::Null: throw FormatError("property list: a null value cannot be stored");
        case ValueType::Bool: out += static_cast<char>(value.asBool() ? kTrue : kFalse); break;
        case ValueType::Integer: appendInteger(out, value.asInteger()); break;
        case ValueType::Real:
            out += static_cast<char>(kReal | 3);
            appendBigEndian(out, std::bit_cast<uint64_t>(value.asReal()), 8);
            break;
        case ValueType::Date:
            out += static_cast<char>(kDate);
            appendBigEndian(out, std::bit_cast<uint64_t>(value.asDate()), 8);
            break;
        case ValueType::Data:
            appendMarker(out, kData, value.asData().size());
            out += value.asData();
            break;
        case ValueType::String: appendString(out, value.asString()); break;
        case ValueType::Uid: {
            uint64_t uid = value.asUid().value;
            size_t width = widthFor(uid);
            out += static_cast<char>(kUid | (width - 1));
            appendBigEndian(out, uid, width);
            break;
        }
        case ValueType::Array:
        case ValueType::Dictionary: break;
        }
        return out;
    }

    static void appendString(std::string& out, const std::string& raw) {
        std::string text;
        codec::sanitizeUtf8(raw, text);
        bool ascii = true;
        for (char c : text) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
        if (ascii) {
            appendMarker(out, kAsciiString, text.size());
            out += text;
            return;
        }
        std::vector<uint16_t> units;
        for (size_t i = 0; i < text.size();) {
            uint32_t code = 0;
            i += codec::decodeUtf8(text, i, code);  // valid after sanitizing, so never 0
            if (code >= 0x10000) {
                code -= 0x10000;
                units.push_back(static_cast<uint16_t>(0xD800 + (code >> 10)));
                units.push_back(static_cast<uint16_t>(0xDC00 + (code & 0x3FF)));
            } else {
                units.push_back(static_cast<uint16_t>(code));
            }
        }
        appendMarker(out, kUtf16String, units.size());
        for (uint16_t unit : units) appendBigEndian(out, unit, 2);
    }

    void encode(const Pending& object, std::string& out) const {
        if (!object.value) {
            out += object.scalar;
            return;
        }
        uint64_t count = object.value->isArray() ? object.refs.size() : object.refs.size() / 2;
        appendMarker(out, object.value->isArray() ? kArray : kDict, count);
        for (uint64_t ref : object.refs) appendBigEndian(out, ref, refSize_);
    }

    static constexpr size_t kMaxWriteDepth = 4096;
    std::vector<Pending> objects_;
    std::map<std::string, uint64_t> scalars_;
    size_t refSize_ = 1;
};

} // namespace

Value readBinary(std::string_view bytes, const PlistLimits& limits) { return Reader(bytes, limits).read(); }

std::string writeBinary(const Value& value) { return Writer().write(value); }

} // namespace fnd::plist_detail
