// The binary property-list format ("bplist00"): objects, an offset table and a 32-byte trailer.
#include "fnd/values/PropertyListCodecs.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

namespace fnd::plist_detail {

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr size_t kTrailerSize = 32;

// The high nibble names the kind; for most kinds the low nibble carries a size or a length and is
// or-ed in when writing. Null, the booleans and the date are matched as whole bytes.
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

// Being noreturn, it can end a switch case without a break or a return, which readObject() relies
// on.
[[noreturn]] void fail(const std::string& message) { throw FormatError("binary property list: " + message); }

// Holds at most eight bytes: with a larger width the first ones would be shifted out, so callers
// check the width beforehand. The bytes 01 2C give 300.
uint64_t readBigEndian(const uint8_t* bytes, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = value << 8 | bytes[i];
    return value;
}

bool isAscii(std::string_view text) {
    const char* at = text.data();
    const char* end = at + text.size();
    // Tests the top bit of eight bytes at once; memcpy makes the load legal at any alignment. The
    // loop below takes the last zero to seven bytes, and an empty text counts as ASCII.
    for (; end - at >= 8; at += 8) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        if (word & 0x8080808080808080ull) return false;
    }
    for (; at < end; ++at)
        if (static_cast<uint8_t>(*at) >= 0x80) return false;
    return true;
}

// Decodes from the trailer backwards: read() checks the trailer and fixes the bounds, then
// readObject() descends from the top object by index. Objects are not cached, so one referenced
// twice is decoded, and counted in the budget, twice. The bytes are only viewed and must outlive
// the reader.
class Reader {
public:
    Reader(std::string_view bytes, const PlistLimits& limits)
        : data_(reinterpret_cast<const uint8_t*>(bytes.data())), size_(bytes.size()), budget_(limits) {}

    Value read() {
        // Must come first: with fewer bytes the subtraction that finds the trailer would wrap.
        if (size_ < kMagic.size() + kTrailerSize) fail("too short");
        if (std::memcmp(data_, kMagic.data(), kMagic.size()) != 0) fail("missing bplist00 header");
        const uint8_t* trailer = data_ + size_ - kTrailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = readBigEndian(trailer + 8, 8);
        uint64_t top = readBigEndian(trailer + 16, 8);
        uint64_t tableOffset = readBigEndian(trailer + 24, 8);
        // Zero would divide by zero in the count checks further on, and more than eight bytes
        // would not fit readBigEndian().
        if (offsetSize_ < 1 || offsetSize_ > 8) fail("bad offset size");
        if (refSize_ < 1 || refSize_ > 8) fail("bad object reference size");
        tableEnd_ = size_ - kTrailerSize;
        if (tableOffset < kMagic.size() || tableOffset > tableEnd_) fail("offset table out of bounds");
        // Divides instead of multiplying, since a huge count times the offset size could wrap and
        // pass. Ten bytes of table with two-byte offsets allow five objects. This also bounds the
        // allocation of onPath_ by the input's size.
        if (objectCount_ == 0 || objectCount_ > (tableEnd_ - tableOffset) / offsetSize_)
            fail("object count does not fit the offset table");
        if (top >= objectCount_) fail("top object out of range");
        table_ = data_ + tableOffset;
        // Objects have to end where the offset table starts, so no object can take table or
        // trailer bytes as its content.
        objectsEnd_ = tableOffset;
        onPath_.assign(objectCount_, false);
        return readObject(top, 0);
    }

private:
    // Needs index below objectCount_, which read() checks for the top object and readRef() for the
    // others. The offset it answers leaves at least one byte, the marker, before objectsEnd_.
    size_t offsetOf(uint64_t index) const {
        uint64_t offset = readBigEndian(table_ + index * offsetSize_, offsetSize_);
        if (offset < kMagic.size() || offset >= objectsEnd_) fail("object offset out of bounds");
        return static_cast<size_t>(offset);
    }

    // Every read of object content passes through here and moves the caller's position. Position
    // never exceeds objectsEnd_, so comparing with what remains cannot wrap, whereas adding a huge
    // count to position could.
    const uint8_t* take(size_t& position, uint64_t count) const {
        if (count > objectsEnd_ - position) fail("object runs past the end of the object area");
        const uint8_t* start = data_ + position;
        position += static_cast<size_t>(count);
        return start;
    }

    // The length that follows a marker: its low nibble, or an integer object after it when the nibble is 0xF.
    uint64_t readLength(uint8_t marker, size_t& position) const {
        uint64_t length = marker & 0x0F;
        // An ASCII string of 20 characters starts 5F 10 14: nibble F, then an integer marker for
        // one byte, then 0x14. The value 15 itself therefore needs the long form.
        if (length != 0x0F) return length;
        uint8_t intMarker = *take(position, 1);
        if ((intMarker & 0xF0) != kInt || (intMarker & 0x0F) > 3) fail("bad length marker");
        size_t width = size_t{1} << (intMarker & 0x0F);
        length = readBigEndian(take(position, width), width);
        // Eight-byte integers are signed in this format, so a set top bit would mean a length
        // below zero.
        if (width == 8 && length > INT64_MAX) fail("negative length");
        return length;
    }

    Value readObject(uint64_t index, size_t depth) {
        // Comes before anything is read, as this is the one place each level of the recursion
        // passes through.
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
            // The nibble is the power of two of the size: 0x22 is a four-byte float, 0x23 an
            // eight-byte double.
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
            // The length is held against the object area before anything is copied, so a false
            // length cannot cause a large allocation.
            const uint8_t* bytes = take(position, length);
            budget_.countValue(length);
            return Value::data(std::string(reinterpret_cast<const char*>(bytes), length));
        }
        case kAsciiString: {
            uint64_t length = readLength(marker, position);
            const uint8_t* bytes = take(position, length);
            budget_.countValue(length);
            const std::string_view text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
            if (isAscii(text)) return Value(std::string(text));
            // Bytes beyond ASCII are taken as Latin-1 so that the result is always UTF-8.
            std::string latin1;
            // A Latin-1 character from 0x80 up takes two bytes in UTF-8 (E9 becomes C3 A9), so
            // twice the length is always enough.
            latin1.reserve(text.size() * 2);
            for (char c : text) codec::appendUtf8(static_cast<uint8_t>(c), latin1);
            return Value(std::move(latin1));
        }
        case kUtf16String: {
            uint64_t units = readLength(marker, position);
            // The length counts 16-bit units. Checking it by division first keeps both units * 2
            // and units * 3 below from wrapping.
            if (units > (objectsEnd_ - position) / 2) fail("string runs past the end of the object area");
            const uint8_t* bytes = take(position, units * 2);
            // Three bytes a unit is the most UTF-8 can need: a single unit gives up to three, a
            // surrogate pair four for its two units.
            budget_.countValue(units * 3);
            return Value(utf16ToUtf8(bytes, units));
        }
        case kUid: {
            // Unlike integers and reals, a uid stores its width less one: 0x80 has one byte, 0x83
            // four.
            size_t width = (marker & 0x0F) + 1u;
            if (width > 8) fail("bad uid size");
            budget_.countValue();
            return Value::uid(readBigEndian(take(position, width), width));
        }
        case kArray:
        // A set is read as an array in its stored order; the resulting value does not show that it
        // was a set.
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
            // The high half is all ones and the low half has its sign bit set, so the low half
            // alone is the same negative number: FF…FF and FF…FE give -2.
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
        // Marks only the containers between the top object and the current one, so an array
        // referenced by two siblings is accepted. When the constructor throws, its destructor does
        // not run and the outer mark stays in place.
        PathMark(std::vector<bool>& onPath, uint64_t index) : onPath_(onPath), index_(index) {
            if (onPath_[index_]) fail("cyclic object reference");
            onPath_[index_] = true;
        }
        // Clears the mark on every way out, an exception from a nested object included.
        ~PathMark() { onPath_[index_] = false; }
        std::vector<bool>& onPath_;
        uint64_t index_;
    };

    Value readArray(uint64_t index, uint8_t marker, size_t position, size_t depth) {
        PathMark mark(onPath_, index);
        uint64_t count = readLength(marker, position);
        // Each element takes one reference, so the room left bounds the count, and with it the
        // reserve below.
        if (count > (objectsEnd_ - position) / refSize_) fail("array runs past the end of the object area");
        budget_.countValue();
        Value result = Value::array();
        Array& items = result.mutableArray();
        items.reserve(static_cast<size_t>(count));
        // The position walks over this array's references only; each child starts from its own
        // entry in the offset table with a position of its own.
        for (uint64_t i = 0; i < count; ++i) items.push_back(readObject(readRef(position), depth + 1));
        return result;
    }

    Value readDictionary(uint64_t index, uint8_t marker, size_t position, size_t depth) {
        PathMark mark(onPath_, index);
        uint64_t count = readLength(marker, position);
        if (count > (objectsEnd_ - position) / refSize_ / 2) fail("dictionary runs past the end of the object area");
        budget_.countValue();
        // All key references come first, then all value references, so two positions advance side
        // by side. With three entries and two-byte references the values start six bytes after the
        // keys.
        size_t valuesPosition = position + static_cast<size_t>(count) * refSize_;
        Value result = Value::dictionary();
        Dictionary& entries = result.mutableDictionary();
        for (uint64_t i = 0; i < count; ++i) {
            Value key = readObject(readRef(position), depth + 1);
            // Checked before the value is decoded, so a wrong key ends the reading without
            // descending into its value.
            if (!key.isString()) fail(std::string("dictionary key is a ") + key.typeName() + ", not a string");
            entries.emplace(std::move(key).takeString(), readObject(readRef(valuesPosition), depth + 1));
        }
        return result;
    }

    // Whether the four units at `bytes` are all ASCII (the bulk of package texts), tested at once.
    static bool fourAscii(const uint8_t* bytes) {
        uint64_t word;
        std::memcpy(&word, bytes, 8);
        // The mask is laid out for a little-endian load: FF falls on each unit's high byte, which
        // must be zero, and 80 on the top bit of its low byte. 00 41 passes; 00 E9 and 01 41 do
        // not.
        return (word & 0x80FF80FF80FF80FFull) == 0;
    }

    // Calls `take` with each code point of big-endian UTF-16 from unit i on, and returns the unit after it; an
    // unpaired surrogate is U+FFFD.
    template <class Take> static uint64_t nextCodePoint(const uint8_t* bytes, uint64_t units, uint64_t i, Take&& take) {
        const uint32_t unit = static_cast<uint32_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        if (unit < 0xD800 || unit >= 0xE000) {
            take(unit);
            return i + 1;
        }
        // Zero stands in when no unit follows; it is no low surrogate, so a high surrogate at the
        // very end becomes U+FFFD.
        const uint32_t next = i + 1 < units ? static_cast<uint32_t>(bytes[2 * i + 2] << 8 | bytes[2 * i + 3]) : 0;
        if (unit < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            take(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            return i + 2;
        }
        take(0xFFFD);
        // Only the unpaired unit is consumed, so the next one is judged by itself: D83D 0041 gives
        // U+FFFD and then A.
        return i + 1;
    }

    // Measured first, so that the text is made at its exact length without being zero-filled; written through a
    // small buffer that stays in cache.
    static std::string utf16ToUtf8(const uint8_t* bytes, uint64_t units) {
        // This pass must follow the same steps and byte counts as the writing pass below; the
        // reserve is exact only as long as both agree.
        size_t length = 0;
        for (uint64_t i = 0; i < units;) {
            if (i + 4 <= units && fourAscii(bytes + 2 * i)) {
                length += 4;
                i += 4;
                continue;
            }
            i = nextCodePoint(bytes, units, i, [&length](uint32_t code) {
                length += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
            });
        }
        std::string text;
        text.reserve(length);
        char piece[kPieceBytes + 8];
        size_t used = 0;
        for (uint64_t i = 0; i < units;) {
            // Flushing before each step leaves at most 4095 bytes in use, and a step adds at most
            // four, so the eight spare bytes of the buffer cover the overrun.
            if (used >= kPieceBytes) {
                text.append(piece, used);
                used = 0;
            }
            if (i + 4 <= units && fourAscii(bytes + 2 * i)) {
                // The low byte is the second of each big-endian unit, hence the + 1.
                for (int k = 0; k < 4; ++k) piece[used++] = static_cast<char>(bytes[2 * i + 2 * k + 1]);
                i += 4;
                continue;
            }
            i = nextCodePoint(bytes, units, i, [&](uint32_t code) {
                if (code < 0x80) {
                    piece[used++] = static_cast<char>(code);
                } else if (code < 0x800) {
                    piece[used++] = static_cast<char>(0xC0 | code >> 6);
                    piece[used++] = static_cast<char>(0x80 | (code & 0x3F));
                } else if (code < 0x10000) {
                    piece[used++] = static_cast<char>(0xE0 | code >> 12);
                    piece[used++] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
                    piece[used++] = static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    piece[used++] = static_cast<char>(0xF0 | code >> 18);
                    piece[used++] = static_cast<char>(0x80 | (code >> 12 & 0x3F));
                    piece[used++] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
                    piece[used++] = static_cast<char>(0x80 | (code & 0x3F));
                }
            });
        }
        text.append(piece, used);
        return text;
    }

    static constexpr size_t kPieceBytes = 4096;
    const uint8_t* data_;
    size_t size_;
    ReadBudget budget_;
    size_t offsetSize_ = 0;
    size_t refSize_ = 0;
    uint64_t objectCount_ = 0;
    // The end of the offset table's room, where the trailer starts.
    size_t tableEnd_ = 0;
    // The offset table's start, and the limit offsetOf() and take() hold every object to.
    size_t objectsEnd_ = 0;
    const uint8_t* table_ = nullptr;
    std::vector<bool> onPath_;
};

// --- writing ---

size_t widthFor(uint64_t value) {
    // Answers only powers of two, because putInteger() stores the width as its logarithm and the
    // format has no other integer sizes.
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFFFF) return 4;
    return 8;
}

// Writes big-endian numbers and markers at a cursor into a buffer sized beforehand.
class Cursor {
public:
    // Keeps no bounds. Writer sizes the buffer from markerSize(), integerSize() and
    // scalarLength(), so each of them must give exactly the bytes its put function writes.
    explicit Cursor(char* at) : at_(at) {}
    char* at() const { return at_; }
    void byte(uint8_t value) { *at_++ = static_cast<char>(value); }
    void bigEndian(uint64_t value, size_t width) {
        for (size_t i = width; i-- > 0;) *at_++ = static_cast<char>(value >> (8 * i) & 0xFF);
    }
    void bytes(std::string_view data) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!data.empty()) std::memcpy(at_, data.data(), data.size());
        at_ += data.size();
    }

private:
    char* at_;
};

// Negative numbers always take eight bytes, as the shorter widths are read back as unsigned. With
// the marker, 200 takes two bytes, 40000 three and -1 nine.
size_t integerSize(int64_t value) { return 1 + (value < 0 ? 8 : widthFor(static_cast<uint64_t>(value))); }

void putInteger(Cursor& out, int64_t value) {
    size_t width = value < 0 ? 8 : widthFor(static_cast<uint64_t>(value));
    // The count of trailing zeros is the logarithm of the width: four bytes give 2, so the marker
    // is 0x12.
    out.byte(static_cast<uint8_t>(kInt | std::countr_zero(width)));
    out.bigEndian(static_cast<uint64_t>(value), width);
}

// Mirrors putMarker(): 14 fits in the nibble and takes one byte, while 15 takes three (marker,
// integer marker, value) and 300 takes four.
size_t markerSize(uint64_t length) { return length < 0x0F ? 1 : 1 + integerSize(static_cast<int64_t>(length)); }

void putMarker(Cursor& out, uint8_t marker, uint64_t length) {
    if (length < 0x0F) {
        out.byte(static_cast<uint8_t>(marker | length));
    } else {
        out.byte(marker | 0x0F);
        putInteger(out, static_cast<int64_t>(length));
    }
}

// Appends to a growing byte area without zero-filling the room first.
// The number of UTF-16 units of valid UTF-8: one per sequence, two for a sequence of four bytes.
uint64_t utf16Units(std::string_view text) {
    uint64_t units = 0;
    for (char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        // Every byte but a continuation byte starts a sequence, and a lead byte from F0 up counts
        // once more on the next line. C3 A9 F0 9F 98 80 gives 1 + 2 = 3 units.
        units += (byte & 0xC0) != 0x80;
        units += byte >= 0xF0;
    }
    return units;
}

// Writes valid UTF-8 as big-endian UTF-16.
void putUtf16(Cursor& out, std::string_view text) {
    auto put = [&out](uint32_t unit) {
        out.byte(static_cast<uint8_t>(unit >> 8));
        out.byte(static_cast<uint8_t>(unit & 0xFF));
    };
    for (size_t i = 0; i < text.size();) {
        uint32_t code = static_cast<uint8_t>(text[i]);
        if (code < 0x80) {
            put(code);
            ++i;
            continue;
        }
        i += codec::decodeUtf8(text, i, code);  // valid, so never 0
        if (code >= 0x10000) {
            // The reverse of the reader's pairing: 0x1F600 leaves 0xF600, whose upper bits 0x3D
            // give D83D and lower ten bits 0x200 give DE00.
            code -= 0x10000;
            put(0xD800 + (code >> 10));
            put(0xDC00 + (code & 0x3FF));
        } else {
            put(code);
        }
    }
}

// Collects the objects first (each distinct scalar once, containers with their references), then writes every
// object straight into an output of the exact size: no scalar is encoded or copied twice.
class Writer {
public:
    std::string write(const Value& root) {
        // The root is added first, so it gets index 0, whether it is a container or a scalar.
        uint64_t top = add(root, 0);
        // References are sized for the final object count, known only now.
        const size_t count = objects_.size();
        // Taken from the count rather than the last index, so 256 objects already use two-byte
        // references.
        const size_t refSize = widthFor(count);
        // Starts with the header's length because offsets count from the start of the output.
        size_t objectBytes = kMagic.size();
        for (const Object& object : objects_)
            objectBytes +=
                object.isContainer() ? markerSize(object.count) + object.refCount() * refSize : scalarLength(object);
        // The size of the whole object area is larger than any object's offset, and is itself the
        // table's offset, so this width fits them all.
        const size_t offsetSize = widthFor(objectBytes);
        std::string out(objectBytes + count * offsetSize + kTrailerSize, '\0');
        Cursor cursor(out.data());
        cursor.bytes(kMagic);
        // The second cursor fills the offset table behind the objects while the first writes them,
        // so one pass over the objects does both.
        Cursor offsets(out.data() + objectBytes);
        for (const Object& object : objects_) {
            // Has to be recorded before the object is written, while the cursor still stands on
            // its marker.
            offsets.bigEndian(static_cast<uint64_t>(cursor.at() - out.data()), offsetSize);
            if (!object.isContainer()) {
                putScalar(cursor, object);
                continue;
            }
            putMarker(cursor, object.marker, object.count);
            for (size_t i = 0; i < object.refCount(); ++i) cursor.bigEndian(refs_[object.firstRef + i], refSize);
        }
        Cursor trailer(offsets.at());
        // The length is given because the view would otherwise end at the first zero byte. These
        // six bytes bring the next two to positions 6 and 7, where the reader looks for the sizes.
        trailer.bytes(std::string_view("\0\0\0\0\0\0", 6));
        trailer.byte(static_cast<uint8_t>(offsetSize));
        trailer.byte(static_cast<uint8_t>(refSize));
        trailer.bigEndian(count, 8);
        trailer.bigEndian(top, 8);
        trailer.bigEndian(objectBytes, 8);
        return out;
    }

private:
    // A container (its marker and references), or a scalar: its kind and what tells it apart (the text of a
    // string, the bytes of data, the bits of a number). Texts and bytes are views into the value being written,
    // which outlives the writer. Kept small: an archive of thousands of records has hundreds of thousands.
    struct Object {
        uint8_t marker = 0;  // kArray or kDict for a container, else 0
        bool ascii = false;
        ValueType type = ValueType::Null;
        uint64_t count = 0;  // elements or entries of a container; UTF-16 units of a string
        // One slot serves both, as no object needs the two. Strings and data leave it zero, which
        // lets storeOnce() compare bits for every scalar.
        union {
            uint64_t bits = 0;  // a number, a uid, a boolean
            size_t firstRef;    // a container's first reference in refs_
        };
        std::string_view bytes;
        bool isContainer() const { return marker != 0; }
        // An entry of a dictionary has a reference for its key and one for its value.
        size_t refCount() const { return marker == kDict ? count * 2 : count; }
    };

    // The encoded bytes of a scalar.
    static size_t scalarLength(const Object& scalar) {
        // Must match putScalar() case by case; a difference would shift every later object and the
        // offset table.
        switch (scalar.type) {
        case ValueType::Bool: return 1;
        case ValueType::Integer: return integerSize(static_cast<int64_t>(scalar.bits));
        case ValueType::Real:
        case ValueType::Date: return 9;
        case ValueType::Data: return markerSize(scalar.bytes.size()) + scalar.bytes.size();
        case ValueType::String:
            return markerSize(scalar.count) + (scalar.ascii ? scalar.bytes.size() : scalar.count * 2);
        case ValueType::Uid: return 1 + widthFor(scalar.bits);
        default: return 0;
        }
    }

    // The index the next object gets; references are stored in 32 bits.
    uint32_t nextIndex() const {
        if (objects_.size() >= UINT32_MAX) throw FormatError("property list: too many objects to write");
        return static_cast<uint32_t>(objects_.size());
    }

    uint32_t add(const Value& value, size_t depth) {
        // Limits the recursion, and so the stack it uses, whatever value is passed in. The root is
        // at depth 0.
        if (depth > kMaxWriteDepth) throw FormatError("property list: nesting too deep to write");
        if (!value.isArray() && !value.isDictionary()) return addScalar(value);
        const uint32_t index = nextIndex();
        Object container;
        container.marker = value.isArray() ? kArray : kDict;
        container.count = value.size();
        // Stored before the children so that its index comes before theirs. The children may make
        // objects_ reallocate, so the entry is reached by index afterwards, not through a
        // reference.
        objects_.push_back(container);
        // Children add their own references first; this container's are gathered on a shared stack meanwhile.
        const size_t base = pending_.size();
        if (value.isArray()) {
            // Each nested add() cuts the stack back to where it found it, so this array's
            // references end up side by side from base on.
            for (const Value& item : value.asArray()) pending_.push_back(add(item, depth + 1));
        } else {
            // Keys and values are met in turn but stored apart, so all slots are made up front;
            // with two entries the keys take slots 0 and 1, the values 2 and 3. Nested containers
            // stack theirs above.
            pending_.resize(base + 2 * value.size());
            size_t entry = 0;
            for (const auto& [key, item] : value.asDictionary()) {
                // Keys first, then values, as the format lays them out.
                pending_[base + entry] = addString(key);
                // The right side of an assignment is evaluated before the left, so the slot is
                // looked up only after the nested add() has finished growing the vector.
                pending_[base + value.size() + entry] = add(item, depth + 1);
                ++entry;
            }
        }
        // Read only now, since the children have appended their own blocks. For [[x], y] the
        // indexes are 0, 1, 2 and 3, refs_ becomes 2, 1, 3, and the outer array's block starts at
        // 1.
        objects_[index].firstRef = refs_.size();
        refs_.insert(refs_.end(), pending_.begin() + static_cast<std::ptrdiff_t>(base), pending_.end());
        pending_.resize(base);
        return index;
    }

    uint32_t addScalar(const Value& value) {
        Object scalar;
        scalar.type = value.type();
        switch (value.type()) {
        // The writer refuses null at any depth, although the reader accepts its marker.
        case ValueType::Null: throw FormatError("property list: a null value cannot be stored");
        case ValueType::Bool:
            scalar.bits = value.asBool();
            break;
        case ValueType::Integer:
            scalar.bits = static_cast<uint64_t>(value.asInteger());
            break;
        case ValueType::Real:
            // Kept as bits, so that 0.0 and -0.0 stay two objects and equal NaN patterns become
            // one.
            scalar.bits = std::bit_cast<uint64_t>(value.asReal());
            break;
        case ValueType::Date:
            scalar.bits = std::bit_cast<uint64_t>(value.asDate());
            break;
        case ValueType::Data:
            scalar.bytes = value.asData();
            break;
        case ValueType::String: return addString(value.asString());
        case ValueType::Uid:
            scalar.bits = value.asUid().value;
            break;
        case ValueType::Array:
        case ValueType::Dictionary: break;
        }
        return storeOnce(scalar);
    }

    uint32_t addString(std::string_view text) {
        Object scalar;
        scalar.type = ValueType::String;
        scalar.ascii = isAscii(text);
        if (!scalar.ascii) {
            // Each byte that is no part of a well-formed sequence is stored as U+FFFD.
            if (!codec::isValidUtf8(text)) {
                std::string sanitized;
                codec::sanitizeUtf8(text, sanitized);
                // A deque does not move its elements when it grows at the end, so earlier views
                // into it hold. The copy contains U+FFFD, so the ascii flag set above is still
                // right.
                text = sanitizedTexts_.emplace_back(std::move(sanitized));
            }
        }
        scalar.bytes = text;
        scalar.count = scalar.ascii ? text.size() : utf16Units(text);
        return storeOnce(scalar);
    }

    // Equal scalars are stored once. Scalars of one kind are equal exactly when their encoded bytes are: strings
    // by their (well-formed) text, data by its bytes, numbers by their bits.
    uint32_t storeOnce(const Object& scalar) {
        // An empty text or data block may have a null pointer, so the type is asked too; other
        // scalars are identified by the eight bytes of their bits.
        const std::string_view identity =
            scalar.bytes.data() || scalar.type == ValueType::String || scalar.type == ValueType::Data
                ? scalar.bytes
                : std::string_view(reinterpret_cast<const char*>(&scalar.bits), sizeof scalar.bits);
        const size_t hash = std::hash<std::string_view>{}(identity) * 31 + static_cast<size_t>(scalar.type);
        auto [first, last] = scalarsByHash_.equal_range(hash);
        for (auto candidate = first; candidate != last; ++candidate) {
            const Object& known = objects_[candidate->second];
            // The hash only narrows the search. The type must match as well, since the integer 1,
            // true and the uid 1 have the same bits.
            if (known.type == scalar.type && known.bits == scalar.bits && known.bytes == scalar.bytes)
                return candidate->second;
        }
        const uint32_t index = nextIndex();
        objects_.push_back(scalar);
        scalarsByHash_.emplace(hash, index);
        return index;
    }

    static void putScalar(Cursor& out, const Object& scalar) {
        switch (scalar.type) {
        case ValueType::Bool: out.byte(scalar.bits ? kTrue : kFalse); break;
        case ValueType::Integer: putInteger(out, static_cast<int64_t>(scalar.bits)); break;
        case ValueType::Real:
        case ValueType::Date:
            // The 3 makes the marker 0x23, two to the third being eight bytes; the date's marker
            // already contains it.
            out.byte(scalar.type == ValueType::Real ? kReal | 3 : kDate);
            out.bigEndian(scalar.bits, 8);
            break;
        case ValueType::Data:
            putMarker(out, kData, scalar.bytes.size());
            out.bytes(scalar.bytes);
            break;
        case ValueType::String:
            // The length is in UTF-16 units for the wide form, not in bytes of the UTF-8 text held
            // here.
            putMarker(out, scalar.ascii ? kAsciiString : kUtf16String, scalar.count);
            if (scalar.ascii) {
                out.bytes(scalar.bytes);
            } else {
                putUtf16(out, scalar.bytes);
            }
            break;
        case ValueType::Uid: {
            const size_t width = widthFor(scalar.bits);
            // The width less one goes into the nibble, so the four widths give 0x80, 0x81, 0x83
            // and 0x87.
            out.byte(static_cast<uint8_t>(kUid | (width - 1)));
            out.bigEndian(scalar.bits, width);
            break;
        }
        default: break;
        }
    }

    static constexpr size_t kMaxWriteDepth = 4096;
    std::vector<Object> objects_;
    std::vector<uint32_t> refs_;     // the references of every container, each container's together
    std::vector<uint32_t> pending_;  // references of the containers being added
    std::deque<std::string> sanitizedTexts_;  // well-formed copies of texts that were not
    // From hash to index in objects_. Containers are not entered, so equal arrays or dictionaries
    // are each written out.
    std::unordered_multimap<size_t, uint32_t> scalarsByHash_;
};

} // namespace

Value readBinary(std::string_view bytes, const PlistLimits& limits) { return Reader(bytes, limits).read(); }

// A new Writer for each call, because write() adds to the lists it holds and never clears them.
std::string writeBinary(const Value& value) { return Writer().write(value); }

} // namespace fnd::plist_detail
