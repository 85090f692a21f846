// The XML property-list format: a <plist> element around one value.
#include "fnd/values/Base64.h"
#include "fnd/values/PropertyListCodecs.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fnd::plist_detail {

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kFooter = "</plist>\n";
// A uid in XML is a one-entry dictionary with this key.
constexpr std::string_view kUidKey = "CF$UID";
// This is 11323 days of 86400 seconds. It is added when a date is written and subtracted when one
// is read.
constexpr double kUnixEpochOffset = 978307200.0;  // seconds from 1970-01-01 to 2001-01-01
constexpr size_t kDataLineLength = 68;

// Being noreturn lets value-returning functions such as parseInteger and readValue end in a call
// to it.
[[noreturn]] void fail(const std::string& message) { throw FormatError("XML property list: " + message); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    // The year is counted from March, which puts the leap day at its very end; January and
    // February belong to the year before.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted first to get the floor: year
    // -1 falls in era -1, which keeps yoe within 0 to 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    // Months from March on repeat a pattern of 153 days in five months. For 2001-01-01 the shifted
    // month is 10, so doy is 1532 / 5 + 1 - 1 = 306.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the distance from 0000-03-01 to
    // 1970-01-01. For 2001-01-01 this gives 5 * 146097 + 306 - 719468 = 11323.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reverses daysFromCivil through the same March-based year. Day 11323 becomes 730791, which is era
// 5 and day 306 of it; that leads to mp 10, day 1, month 1 and year 2001.
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    // Taking out the leap days seen so far makes a plain division by 365 work. The last term keeps
    // the final day of an era, 146096, in year 399 instead of 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the previous year, so they get the one back here.
    year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
}

std::string formatDate(double secondsSince2001) {
    // The range check must come before the cast to int64_t, which is undefined for NaN, infinities
    // and values that do not fit.
    if (!std::isfinite(secondsSince2001) || std::fabs(secondsSince2001) > 1e14) fail("date out of range");
    // Fractions are dropped downward, also before 2001: -0.5 is written as 2000-12-31T23:59:59Z.
    int64_t unix = static_cast<int64_t>(std::floor(secondsSince2001 + kUnixEpochOffset));
    // Rounds toward the earlier day so that rest stays within 0 to 86399. For unix = -1, days is
    // -1 and rest is 86399, which is 23:59:59.
    int64_t days = unix >= 0 ? unix / 86400 : -((-unix + 86399) / 86400);
    int64_t rest = unix - days * 86400;
    int64_t year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    // The format has room for four year digits only, so other years are refused rather than
    // written in a form parseDate cannot read.
    if (year < 1 || year > 9999) fail("date out of range");
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                  month, day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return buffer;
}

// "YYYY-MM-DDTHH:MM:SSZ", with optional fractional seconds.
double parseDate(std::string_view text) {
    int year, month, day, hour, minute, second, consumed = 0;
    std::string copy(text);
    // %n stores how many characters were read but does not count as a conversion, so a full match
    // returns 6. The copy supplies the terminating null that sscanf needs.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6)
        fail("bad date \"" + copy.substr(0, 40) + "\"");
    double fraction = 0;
    size_t position = static_cast<size_t>(consumed);
    if (position < copy.size() && copy[position] == '.') {
        size_t end = position + 1;
        while (end < copy.size() && copy[end] >= '0' && copy[end] <= '9') ++end;
        // The substring starts at the point, so ".25" is converted to 0.25.
        fraction = std::strtod(copy.substr(position, end - position).c_str(), nullptr);
        position = end;
    }
    // The remainder must be exactly Z, so other zones and trailing text fail. A second of 60 is
    // let through for leap seconds and counts as the first second of the next minute.
    if (copy.substr(position) != "Z" || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 60)
        fail("bad date \"" + copy.substr(0, 40) + "\"");
    int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second) - kUnixEpochOffset + fraction;
}

Value parseInteger(const std::string& text) {
    if (text.empty()) fail("empty integer");
    const char* start = text.c_str();
    char* end = nullptr;
    // The strto functions set errno on overflow but do not clear it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    bool negative = text[0] == '-';
    // The prefix is looked for after an optional sign. Base 10 is passed otherwise, so "010" is
    // ten and not octal eight.
    bool hex = text.size() > 2 && (text.compare(negative || text[0] == '+' ? 1 : 0, 2, "0x") == 0);
    int base = hex ? 16 : 10;
    if (negative) {
        long long value = std::strtoll(start, &end, base);
        if (errno == 0 && *end == '\0') return Value(static_cast<int64_t>(value));
    } else {
        // Non-negative numbers are read as unsigned to cover the full 64 bits. Those above
        // INT64_MAX become a real in Value's constructor, and those above UINT64_MAX fail through
        // errno.
        unsigned long long value = std::strtoull(start, &end, base);
        if (errno == 0 && *end == '\0') return Value(static_cast<uint64_t>(value));
    }
    fail("bad integer \"" + text.substr(0, 40) + "\"");
}

double parseReal(const std::string& text) {
    if (text == "nan" || text == "NaN") return NAN;
    if (text == "+infinity" || text == "infinity" || text == "inf" || text == "+inf") return INFINITY;
    if (text == "-infinity" || text == "-inf") return -INFINITY;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Empty text needs its own test because strtod then leaves end at the terminating null, which
    // looks like a complete match.
    if (text.empty() || *end != '\0') fail("bad real \"" + text.substr(0, 40) + "\"");
    return value;
}

// Walks the parsed tree recursively and charges one budget for the whole document. Scalars and
// keys are charged in text, with their length; booleans, arrays and dictionaries charge
// themselves.
class Reader {
public:
    explicit Reader(const PlistLimits& limits) : budget_(limits) {}

    Value read(std::string_view bytes) {
        pugi::xml_document document;
        // Without parse_ws_pcdata a string made only of spaces would lose its contents. It also
        // leaves white space between elements as nodes, which firstElement and nextElement step
        // over.
        unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
        pugi::xml_parse_result result = document.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_utf8);
        if (!result) fail(std::string(result.description()) + " at byte " + std::to_string(result.offset));
        pugi::xml_node root = document.document_element();
        // A root that is not a plist element is read as the value itself.
        if (std::strcmp(root.name(), "plist") != 0) return readValue(root, 0);
        pugi::xml_node value = firstElement(root);
        if (!value) fail("empty <plist>");
        if (nextElement(value)) fail("more than one value in <plist>");
        return readValue(value, 0);
    }

private:
    static pugi::xml_node firstElement(pugi::xml_node node) {
        pugi::xml_node child = node.first_child();
        while (child && child.type() != pugi::node_element) child = child.next_sibling();
        return child;
    }
    static pugi::xml_node nextElement(pugi::xml_node node) {
        pugi::xml_node next = node.next_sibling();
        while (next && next.type() != pugi::node_element) next = next.next_sibling();
        return next;
    }

    // The text of an element made of character data only.
    std::string text(pugi::xml_node node) {
        std::string out;
        // Character data can arrive in several pieces, for instance around a CDATA section, so
        // they are joined.
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
                out += child.value();
            else if (child.type() == pugi::node_element)
                fail(std::string("unexpected <") + child.name() + "> inside <" + node.name() + ">");
        }
        budget_.countValue(out.size());
        return out;
    }

    Value readValue(pugi::xml_node node, size_t depth) {
        budget_.enter(depth);
        std::string_view name = node.name();
        if (name == "string") {
            // Strings keep their surrounding white space, while numbers and dates are trimmed
            // before parsing.
            std::string raw = text(node), clean;
            codec::sanitizeUtf8(raw, clean);
            return Value(std::move(clean));
        }
        if (name == "integer") return parseInteger(std::string(codec::trimWhitespace(text(node))));
        if (name == "real") return Value(parseReal(std::string(codec::trimWhitespace(text(node)))));
        if (name == "true" || name == "false") {
            if (firstElement(node)) fail("<" + std::string(name) + "> is not empty");
            budget_.countValue();
            return Value(name == "true");
        }
        if (name == "date") return Value::date(parseDate(std::string(codec::trimWhitespace(text(node)))));
        if (name == "data") {
            // The text is passed on with the line breaks and tabs that writeValue puts into it, so
            // the decoder has to accept white space.
            auto bytes = base64Decode(text(node));
            if (!bytes) fail("bad Base64 in <data>");
            return Value::data(std::move(*bytes));
        }
        if (name == "array") {
            budget_.countValue();
            Value result = Value::array();
            for (pugi::xml_node child = firstElement(node); child; child = nextElement(child))
                result.append(readValue(child, depth + 1));
            return result;
        }
        if (name == "dict") return readDictionary(node, depth);
        fail("unknown element <" + std::string(name.substr(0, 40)) + ">");
    }

    Value readDictionary(pugi::xml_node node, size_t depth) {
        budget_.countValue();
        Value result = Value::dictionary();
        // Each pass takes two elements: the body moves key on to the value, and the loop step then
        // moves to the next key. A repeated key keeps its first place and takes the last value.
        for (pugi::xml_node key = firstElement(node); key; key = nextElement(key)) {
            if (std::strcmp(key.name(), "key") != 0)
                fail(std::string("expected <key> in <dict>, found <") + key.name() + ">");
            pugi::xml_node value = nextElement(key);
            if (!value) fail("<key> without a value in <dict>");
            std::string raw = text(key), name;
            codec::sanitizeUtf8(raw, name);
            result.set(name, readValue(value, depth + 1));
            key = value;
        }
        const Value& uid = result[kUidKey];
        // Only a lone entry holding a non-negative integer becomes a uid; with a second key or
        // another kind of value it stays a dictionary.
        if (result.size() == 1 && uid.isInteger() && uid.asInteger() >= 0)
            return Value::uid(static_cast<uint64_t>(uid.asInteger()));
        return result;
    }

    ReadBudget budget_;
};

// Quotes need no escaping because the result is placed between tags and not inside an attribute.
void escapeInto(std::string& out, std::string_view text) {
    std::string clean;
    codec::sanitizeUtf8(text, clean);
    for (char c : clean) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default:
            // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
            // negative and look like control characters.
            if (static_cast<uint8_t>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                throw FormatError("XML property list: a string holds a control character that XML cannot carry");
            out += c;
        }
    }
}

// Appends the value on its own lines, indented by one tab per level. It may throw after part of
// the text is written, which does no harm in writeXml because out is lost with the exception.
void writeValue(std::string& out, const Value& value, size_t depth) {
    if (depth > 4096) throw FormatError("property list: nesting too deep to write");
    std::string indent(depth, '\t');
    out += indent;
    switch (value.type()) {
    case ValueType::Null: throw FormatError("property list: a null value cannot be stored");
    case ValueType::Bool: out += value.asBool() ? "<true/>\n" : "<false/>\n"; return;
    case ValueType::Integer: out += "<integer>" + std::to_string(value.asInteger()) + "</integer>\n"; return;
    case ValueType::Real: {
        double real = value.asReal();
        char buffer[64];
        // The spellings for NaN and the infinities are among those parseReal accepts. Seventeen
        // significant digits bring any finite double back exactly, so 0.1 is written as
        // 0.10000000000000001.
        if (std::isnan(real))
            std::snprintf(buffer, sizeof buffer, "nan");
        else if (std::isinf(real))
            std::snprintf(buffer, sizeof buffer, real > 0 ? "+infinity" : "-infinity");
        else
            std::snprintf(buffer, sizeof buffer, "%.17g", real);
        out += std::string("<real>") + buffer + "</real>\n";
        return;
    }
    case ValueType::String:
        out += "<string>";
        escapeInto(out, value.asString());
        out += "</string>\n";
        return;
    case ValueType::Date: out += "<date>" + formatDate(value.asDate()) + "</date>\n"; return;
    case ValueType::Data: {
        std::string encoded = base64Encode(value.asData());
        out += "<data>\n";
        // The last substr stops at the end of the text: 100 characters give lines of 68 and 32,
        // and empty data gives none.
        for (size_t i = 0; i < encoded.size(); i += kDataLineLength)
            out += indent + encoded.substr(i, kDataLineLength) + "\n";
        out += indent + "</data>\n";
        return;
    }
    case ValueType::Uid:
        // Only the first line was indented above, so the later ones add their own. readDictionary
        // turns this form back into a uid.
        out += "<dict>\n" + indent + "\t<key>" + std::string(kUidKey) + "</key>\n" + indent + "\t<integer>" +
               std::to_string(value.asUid().value) + "</integer>\n" + indent + "</dict>\n";
        return;
    case ValueType::Array:
        if (value.size() == 0) {
            out += "<array/>\n";
            return;
        }
        out += "<array>\n";
        for (const Value& item : value.asArray()) writeValue(out, item, depth + 1);
        out += indent + "</array>\n";
        return;
    case ValueType::Dictionary:
        if (value.size() == 0) {
            out += "<dict/>\n";
            return;
        }
        out += "<dict>\n";
        // Entries come out in insertion order, so the order of a dictionary survives writing and
        // reading.
        for (const auto& [key, item] : value.asDictionary()) {
            out += indent + "\t<key>";
            escapeInto(out, key);
            out += "</key>\n";
            writeValue(out, item, depth + 1);
        }
        out += indent + "</dict>\n";
        return;
    }
}

} // namespace

// A new Reader for each call starts with an unused budget.
Value readXml(std::string_view bytes, const PlistLimits& limits) { return Reader(limits).read(bytes); }

std::string writeXml(const Value& value) {
    std::string out(kHeader);
    writeValue(out, value, 0);
    out += kFooter;
    return out;
}

} // namespace fnd::plist_detail
