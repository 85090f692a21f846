/*
 * Formats printf-style text from typed arguments and describes property-list values as text.
 * Formatter walks the format once: it copies literal text, parses each conversion, picks its
 * argument, checks that the kinds agree and appends the result. Numbers go through snprintf with a
 * directive rebuilt to match the C++ type passed, while text and "%@" go through padding that
 * counts characters. A mismatch throws FormatMismatch, which the outer functions pass on, turn
 * into none, or log. Containers are described by describe and describeInto calling each other.
 */
#include "fnd/text/Format.h"

#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Date.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace fnd {

namespace {

// Widths and precisions beyond this come only from a broken format; they would ask for huge buffers.
constexpr int maxWidth = 4096;

// The length limits how a negative number is shown by an unsigned conversion and which conversions
// accept it. It does not choose the type handed to snprintf.
enum class Length { None, Char, Short, Long, LongDouble };

struct Conversion {
    std::string_view text;  // the whole "%..." for messages
    size_t position = 0;    // 1-based argument position, 0 when the format gives none
    std::string flags;
    // Width and precision are -1 when not given, because a precision of 0 has a meaning of its
    // own.
    int width = -1;
    int precision = -1;
    Length length = Length::None;
    char type = 0;
};

const char* kindName(const FormatArgument& argument) {
    switch (argument.kind()) {
    case FormatArgument::Kind::Signed:
    case FormatArgument::Kind::Unsigned: return "an integer";
    case FormatArgument::Kind::Real: return "a real";
    case FormatArgument::Kind::Text: return "text";
    case FormatArgument::Kind::Object: return argument.object().typeName();
    }
    return "?";
}

// Good for one run: the output is moved out at the end and the argument counter is not reset.
class Formatter {
public:
    Formatter(std::string_view format, std::span<const FormatArgument> arguments)
        : format_(format), arguments_(arguments) {}

    std::string run() {
        for (size_t i = 0; i < format_.size();) {
            size_t percent = format_.find('%', i);
            out_.append(format_.substr(i, percent == std::string_view::npos ? std::string_view::npos : percent - i));
            if (percent == std::string_view::npos) break;
            // parse sets i just past the conversion, which is what moves the loop forward.
            Conversion c = parse(percent, i);
            // "%%" is handled before an argument is chosen, so it uses none and may stand beside
            // positional or plain conversions.
            if (c.type == '%') {
                out_ += '%';
                continue;
            }
            render(c, argumentFor(c));
        }
        // Plain conversions must use up the arguments: "%d of %d" with three of them throws. A
        // positional format may leave some unused, as a translation might.
        if (!positional_ && next_ != arguments_.size())
            fail("uses " + std::to_string(next_) + " arguments but is given " + std::to_string(arguments_.size()));
        return std::move(out_);
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw FormatMismatch("format \"" + std::string(format_) + "\" " + what);
    }
    [[noreturn]] void fail(const Conversion& c, const std::string& what) const {
        fail("at \"" + std::string(c.text) + "\": " + what);
    }

    bool digit(size_t i) const { return i < format_.size() && format_[i] >= '0' && format_[i] <= '9'; }

    // Advances i past the digits. The limit is tested after each digit, so the value cannot
    // overflow however many digits follow. It applies to positions as well as to widths and
    // precisions.
    int number(size_t& i, const char* what, size_t start) const {
        long value = 0;
        while (digit(i)) {
            value = value * 10 + (format_[i++] - '0');
            if (value > maxWidth)
                fail("at \"" + std::string(format_.substr(start, i - start)) + "\": " + what + " is too large");
        }
        return static_cast<int>(value);
    }

    // Reads the conversion at `start` (its '%'); `end` is set past it.
    Conversion parse(size_t start, size_t& end) const {
        Conversion c;
        size_t i = start + 1;
        // Leading digits may be a position or a width, and only a following '$' tells which. They
        // are read through a copy of the index: "%2$s" commits position 2, while "%12d" discards
        // the attempt and reads 12 again as the width. A leading 0 is a flag, so it is left for
        // the loop below.
        if (digit(i) && format_[i] != '0') {
            size_t j = i;
            int position = number(j, "the position", start);
            if (j < format_.size() && format_[j] == '$') {
                c.position = static_cast<size_t>(position);
                i = j + 1;
            }
        }
        while (i < format_.size() && std::string_view("-+ #0").find(format_[i]) != std::string_view::npos)
            c.flags += format_[i++];
        if (i < format_.size() && format_[i] == '*') fail("at \"%*\": widths from arguments are not supported");
        if (digit(i)) c.width = number(i, "the width", start);
        if (i < format_.size() && format_[i] == '.') {
            ++i;
            // A point without digits means precision 0, as in C: "%.f" prints no decimals.
            c.precision = digit(i) ? number(i, "the precision", start) : 0;
        }
        // Looks at i by reference, so each call tests the character that is current at that
        // moment.
        auto next = [&](std::string_view letters) {
            return i < format_.size() && letters.find(format_[i]) != std::string_view::npos;
        };
        if (next("h")) {
            ++i;
            c.length = next("h") ? (++i, Length::Char) : Length::Short;
        } else if (next("l")) {
            ++i;
            // "l" and "ll" are treated alike, as 64 bits.
            if (next("l")) ++i;
            c.length = Length::Long;
        } else if (next("qztj")) {
            ++i;
            c.length = Length::Long;
        } else if (next("L")) {
            ++i;
            c.length = Length::LongDouble;
        }
        if (i >= format_.size()) {
            c.text = format_.substr(start);
            fail(c, "the format ends inside a conversion");
        }
        c.type = format_[i++];
        c.text = format_.substr(start, i - start);
        end = i;
        // Refuses forms such as "%5%", whose width would otherwise be ignored.
        if (c.type == '%' && c.text != "%%") fail(c, "a literal percent sign is written \"%%\"");
        return c;
    }

    // The first conversion that takes an argument settles the style for the whole format, and a
    // later one of the other style throws. Positions count from 1, so "%2$s" takes index 1.
    const FormatArgument& argumentFor(const Conversion& c) {
        size_t index;
        if (c.position > 0) {
            if (sequential_) fail(c, "positional and plain conversions are mixed");
            positional_ = true;
            index = c.position - 1;
        } else {
            if (positional_) fail(c, "positional and plain conversions are mixed");
            sequential_ = true;
            index = next_++;
        }
        if (index >= arguments_.size())
            fail(c, "needs argument " + std::to_string(index + 1) + " but is given " +
                        std::to_string(arguments_.size()));
        return arguments_[index];
    }

    // Rebuilds the directive without the position and with the caller's length, not the one in the
    // format: "%1$-8hd" becomes "%-8lld". The length passed must fit the C++ type given to print,
    // or snprintf would misread its argument.
    std::string printfDirective(const Conversion& c, const char* length, char type) const {
        std::string directive = "%" + c.flags;
        if (c.width >= 0) directive += std::to_string(c.width);
        if (c.precision >= 0) directive += "." + std::to_string(c.precision);
        return directive + length + type;
    }

    // The first snprintf only measures. The buffer has one byte more for the terminating NUL,
    // which resize then drops.
    template <class T> void print(const std::string& directive, T value) {
        int size = std::snprintf(nullptr, 0, directive.c_str(), value);
        if (size < 0) throw FormatMismatch("cannot print \"" + directive + "\"");
        std::string buffer(static_cast<size_t>(size) + 1, '\0');
        std::snprintf(buffer.data(), buffer.size(), directive.c_str(), value);
        buffer.resize(static_cast<size_t>(size));
        out_ += buffer;
    }

    // Pads (or, with a precision, cuts) text to the conversion's width, counting characters rather than bytes.
    void pad(const Conversion& c, std::string_view text, bool cut) {
        size_t length = 0, bytes = 0;
        for (; bytes < text.size(); ++bytes) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The cut
            // below therefore falls on the start of a character: "%-5.2s" with "déjà" keeps the
            // three bytes of "dé" and adds three spaces.
            if ((static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) continue;
            if (cut && c.precision >= 0 && length == static_cast<size_t>(c.precision)) break;
            ++length;
        }
        text = text.substr(0, bytes);
        // The comparison comes before the subtraction, so text longer than the width gets no fill
        // instead of a wrapped, huge count.
        std::string fill(c.width > 0 && length < static_cast<size_t>(c.width) ? c.width - length : 0, ' ');
        bool left = c.flags.find('-') != std::string::npos;
        out_ += left ? std::string(text) + fill : fill + std::string(text);
    }

    void render(const Conversion& c, const FormatArgument& a) {
        using Kind = FormatArgument::Kind;
        switch (c.type) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            if (c.length == Length::LongDouble) fail(c, "\"L\" is not a length of integers");
            bool isSigned = c.type == 'd' || c.type == 'i';
            bool fromUnsigned = a.kind() == Kind::Unsigned;
            int64_t signedValue = 0;
            uint64_t unsignedValue = 0;
            if (fromUnsigned)
                unsignedValue = a.unsignedValue();
            else if (a.kind() == Kind::Signed)
                signedValue = a.signedValue();
            else if (a.kind() == Kind::Object && (a.object().isInteger() || a.object().isBool()))
                signedValue = a.object().asInteger();
            else
                fail(c, std::string("needs an integer, the argument is ") + kindName(a));
            // Signed conversions print as 64 bits whatever the length, so 70000 under "%hd" stays
            // 70000. An unsigned value above INT64_MAX would turn negative here and goes on to the
            // unsigned print below.
            if (isSigned && !(fromUnsigned && unsignedValue > uint64_t(INT64_MAX))) {
                print(printfDirective(c, "ll", c.type), static_cast<long long>(fromUnsigned ? int64_t(unsignedValue) : signedValue));
                return;
            }
            if (!fromUnsigned) {
                unsignedValue = static_cast<uint64_t>(signedValue);
                // A negative number read as unsigned: its two's complement in the conversion's width, as C does.
                int bits = c.length == Length::Char ? 8 : c.length == Length::Short ? 16 : c.length == Length::None ? 32 : 64;
                // For -1, "%x" gives ffffffff and "%hhx" gives ff, while "%lx" keeps all 64 bits.
                // The test for fewer than 64 bits also avoids a shift by 64, which is undefined.
                if (signedValue < 0 && bits < 64) unsignedValue &= (uint64_t(1) << bits) - 1;
            }
            // A signed conversion that gets here holds a value above INT64_MAX, so it is printed
            // with 'u' to show its true size.
            print(printfDirective(c, "ll", isSigned ? 'u' : c.type), static_cast<unsigned long long>(unsignedValue));
            return;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            if (c.length == Length::Char || c.length == Length::Short) fail(c, "\"h\" is not a length of reals");
            double value = 0;
            if (a.kind() == Kind::Real)
                value = a.realValue();
            else if (a.kind() == Kind::Object && a.object().isNumber())
                value = a.object().asReal();
            else
                fail(c, std::string("needs a real, the argument is ") + kindName(a));
            // The value is a double, so no length is passed on. An "L" from the format would make
            // snprintf read a long double.
            print(printfDirective(c, "", c.type), value);
            return;
        }
        case 's':
            if (c.length != Length::None) fail(c, "wide strings are not supported");
            if (a.kind() == Kind::Text)
                pad(c, a.text(), true);
            else if (a.kind() == Kind::Object && a.object().isString())
                pad(c, a.object().asString(), true);
            else
                fail(c, std::string("needs text, the argument is ") + kindName(a));
            return;
        // Takes any kind of argument. The width pads the text, but a precision is ignored because
        // cutting is off.
        case '@':
            if (c.length != Length::None) fail(c, "\"%@\" takes no length");
            switch (a.kind()) {
            case Kind::Signed: pad(c, std::to_string(a.signedValue()), false); return;
            case Kind::Unsigned: pad(c, std::to_string(a.unsignedValue()), false); return;
            case Kind::Real: pad(c, shortestReal(a.realValue()), false); return;
            case Kind::Text: pad(c, a.text(), false); return;
            case Kind::Object: pad(c, describe(a.object()), false); return;
            }
            return;
        case 'n': fail(c, "\"%n\" is never allowed");
        default: fail(c, "unknown or unsupported conversion");
        }
    }

    std::string_view format_;
    std::span<const FormatArgument> arguments_;
    std::string out_;
    // Index of the next argument for a plain conversion, and so also the number used so far.
    // Positional conversions leave it alone.
    size_t next_ = 0;
    bool sequential_ = false;
    bool positional_ = false;
};

// Text in a container's description: bare when it is a plain word, quoted and escaped otherwise.
std::string quotedIfNeeded(const std::string& text) {
    // Starts false for empty text, so that it appears as "" instead of vanishing from the
    // container's description.
    bool bare = !text.empty();
    for (char ch : text) {
        // std::isalnum is undefined for negative values, which a plain char can hold for bytes
        // outside ASCII.
        unsigned char u = static_cast<unsigned char>(ch);
        if (!(std::isalnum(u) || std::string_view("_$+/:.-").find(ch) != std::string_view::npos)) bare = false;
    }
    if (bare) return text;
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        if (ch == '\n') {
            out += "\\n";
            continue;
        }
        out += ch;
    }
    return out + "\"";
}

// The caller has already placed the text before the opening bracket, so only the items and the
// closing bracket are indented, by four spaces a level. Strings are quoted here because describe
// returns them bare.
void describeInto(std::string& out, const Value& value, int depth) {
    std::string indent(static_cast<size_t>(depth + 1) * 4, ' ');
    std::string closing(static_cast<size_t>(depth) * 4, ' ');
    switch (value.type()) {
    case ValueType::Array: {
        out += "(\n";
        const Array& items = value.asArray();
        for (size_t i = 0; i < items.size(); ++i) {
            out += indent;
            if (items[i].isString())
                out += quotedIfNeeded(items[i].asString());
            else
                describeInto(out, items[i], depth + 1);
            // Commas separate array items, so the last has none; in a dictionary each entry ends
            // with a semicolon.
            out += i + 1 < items.size() ? ",\n" : "\n";
        }
        out += closing + ")";
        return;
    }
    case ValueType::Dictionary:
        out += "{\n";
        for (const auto& [key, item] : value.asDictionary()) {
            out += indent + quotedIfNeeded(key) + " = ";
            if (item.isString())
                out += quotedIfNeeded(item.asString());
            else
                describeInto(out, item, depth + 1);
            out += ";\n";
        }
        out += closing + "}";
        return;
    // Cannot loop back endlessly: describe returns here for arrays and dictionaries alone, and
    // both are handled above.
    default: out += describe(value);
    }
}

std::string describeDate(double secondsSince2001) {
    // Rounds down rather than towards zero, so half a second before 1970 shows as 23:59:59 of the
    // day before. A date of 60.9 shows as 2001-01-01 00:01:00 +0000.
    double unix = std::floor(unixTimeFromReferenceTime(secondsSince2001));
    std::tm parts{};
    std::time_t t = static_cast<std::time_t>(unix);
    if (!std::isfinite(unix) || !gmtime_r(&t, &parts)) return shortestReal(secondsSince2001);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return buffer;
}

std::string describeData(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "<";
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Groups four bytes at a time: the bytes 1 to 5 give "<01020304 05>", and empty data gives
        // "<>".
        if (i > 0 && i % 4 == 0) out += ' ';
        // Without the unsigned type, a byte of 0x80 or more could be negative and its shifted
        // value would index outside the table.
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out + ">";
}

} // namespace

std::string shortestReal(double number) {
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // whatever the locale: 0.1 gives "0.1" and 2.0 gives "2". It adds no terminating NUL, so the
    // end comes from result.ptr.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

std::string describe(const Value& value) {
    switch (value.type()) {
    case ValueType::Null: return "(null)";
    case ValueType::Bool: return value.asBool() ? "1" : "0";
    case ValueType::Integer: return std::to_string(value.asInteger());
    case ValueType::Real: return shortestReal(value.asReal());
    // Text on its own stays bare, even with spaces or quotes; quoting applies only inside
    // containers.
    case ValueType::String: return value.asString();
    case ValueType::Data: return describeData(value.asData());
    case ValueType::Date: return describeDate(value.asDate());
    case ValueType::Uid: return "{value = " + std::to_string(value.asUid().value) + "}";
    case ValueType::Array:
    case ValueType::Dictionary: {
        std::string out;
        describeInto(out, value, 0);
        return out;
    }
    }
    return {};
}

std::string formatArguments(std::string_view format, std::span<const FormatArgument> arguments) {
    return Formatter(format, arguments).run();
}

std::optional<std::string> tryFormatArguments(std::string_view format, std::span<const FormatArgument> arguments) {
    try {
        return formatArguments(format, arguments);
    } catch (const FormatMismatch&) {
        return std::nullopt;
    }
}

// A translation can reorder its arguments with positions, as in "%2$@ %1$@". One that does not fit
// is logged and returned unformatted, with its conversions still visible, so the caller gets text
// instead of an exception.
std::string localizedFormatArguments(const std::string& key, std::span<const FormatArgument> arguments) {
    std::string text = localizedString(key);
    try {
        return formatArguments(text, arguments);
    } catch (const FormatMismatch& error) {
        FND_LOG("the text of " + key + " does not fit its arguments: " + error.what());
        return text;
    }
}

} // namespace fnd
