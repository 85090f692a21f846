/*
 * Reads JSON text into a Value tree and writes such a tree back as text, with nlohmann::json doing
 * the scanning and the printing. For reading, readJson checks the size, normalized repairs the
 * text, and the parser reports events to a Builder, which keeps the open containers on its own
 * stack until result() hands out the root or throws. For writing, toJson copies the tree into an
 * ordered JSON document that writeJson prints. Failures found by the code here surface as
 * FormatError.
 */
#include "fnd/values/Json.h"

#include "fnd/values/CodecSupport.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <vector>

namespace fnd {

namespace {

constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";       // U+2028
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";  // U+2029

// Valid UTF-8 with the two Unicode separators outside strings turned into blanks.
std::string normalized(std::string_view text) {
    std::string out;
    codec::sanitizeUtf8(text, out);
    // Tracks just enough syntax to know whether a separator stands between tokens. In a string it
    // is content and must survive, and a quote inside a comment must not open a string.
    enum class State { Plain, String, Escape, LineComment, BlockComment } state = State::Plain;
    for (size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        switch (state) {
        case State::Plain:
            if (c == '"') state = State::String;
            else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') state = State::LineComment;
            else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') state = State::BlockComment, ++i;
            else if (std::string_view(out).substr(i, 3) == kLineSeparator ||
                     std::string_view(out).substr(i, 3) == kParagraphSeparator)
                out.replace(i, 3, "   "), i += 2;
            break;
        case State::String:
            if (c == '\\') state = State::Escape;
            else if (c == '"') state = State::Plain;
            break;
        case State::Escape: state = State::String; break;
        case State::LineComment:
            if (c == '\n') state = State::Plain;
            break;
        case State::BlockComment:
            if (c == '*' && i + 1 < out.size() && out[i + 1] == '/') state = State::Plain, ++i;
            break;
        }
    }
    return out;
}

// Builds the tree from the parser's events; the parser itself does not recurse.
class Builder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Builder(const JsonReadOptions& options) : options_(options) {}

    bool null() override { return add(Value()); }
    bool boolean(bool value) override { return add(Value(value)); }
    bool number_integer(number_integer_t value) override { return add(Value(static_cast<int64_t>(value))); }
    // The parser reports 5 here and -5 to number_integer, as it treats integers without a minus
    // sign as unsigned.
    bool number_unsigned(number_unsigned_t value) override { return add(Value(static_cast<uint64_t>(value))); }
    bool number_float(number_float_t value, const string_t&) override { return add(Value(static_cast<double>(value))); }
    bool string(string_t& value) override { return add(Value(std::move(value))); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) override { return open(Value::dictionary()); }
    bool key(string_t& value) override {
        keys_.back() = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        return fail(error.what());
    }

    // Moves the root out, so it can be called once. The error is looked at first because a value
    // may be half built when parsing stops.
    Value result() {
        if (!error_.empty()) throw FormatError("JSON: " + error_);
        if (!root_) throw FormatError("JSON: no value");
        return std::move(*root_);
    }

private:
    // Keeps the first message; the false it returns tells the parser to stop.
    bool fail(const std::string& message) {
        if (error_.empty()) error_ = message;
        return false;
    }

    // Puts a finished value where it belongs: as the root when nothing is open, else into the
    // innermost container.
    bool add(Value value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Value& parent = open_.back();
        if (parent.isArray())
            parent.append(std::move(value));
        else
            parent.set(keys_.back(), std::move(value));
        return true;
    }

    bool open(Value container) {
        // With the default limit of 512, the 513th container inside one another fails.
        if (open_.size() >= options_.maxDepth)
            return fail("nesting deeper than " + std::to_string(options_.maxDepth));
        open_.push_back(std::move(container));
        keys_.emplace_back();
        return true;
    }

    // Pops the key slot together with the container, so that add sees the parent's pending key
    // again. For {"a":[1]} the array closes, its empty slot goes, and the array is set under "a".
    bool close() {
        Value done = std::move(open_.back());
        open_.pop_back();
        keys_.pop_back();
        return add(std::move(done));
    }

    const JsonReadOptions& options_;
    std::vector<Value> open_;
    // One slot per open container, in step with open_; the slots of arrays stay empty.
    std::vector<std::string> keys_;
    std::optional<Value> root_;
    std::string error_;
};

using OrderedJson = nlohmann::ordered_json;

OrderedJson toJson(const Value& value, size_t depth) {
    if (depth > 4096) throw FormatError("JSON: nesting too deep to write");
    switch (value.type()) {
    case ValueType::Null: return nullptr;
    case ValueType::Bool: return value.asBool();
    case ValueType::Integer: return value.asInteger();
    case ValueType::Real:
        if (!std::isfinite(value.asReal())) throw FormatError("JSON: a real that is not finite has no JSON form");
        return value.asReal();
    case ValueType::String: return value.asString();
    case ValueType::Array: {
        // Made explicitly as an array, so that an empty one prints as [] and not as null.
        OrderedJson items = OrderedJson::array();
        for (const Value& item : value.asArray()) items.push_back(toJson(item, depth + 1));
        return items;
    }
    case ValueType::Dictionary: {
        OrderedJson entries = OrderedJson::object();
        for (const auto& [key, item] : value.asDictionary()) entries[key] = toJson(item, depth + 1);
        return entries;
    }
    case ValueType::Data:
    case ValueType::Date:
    case ValueType::Uid: break;
    }
    throw FormatError(std::string("JSON: a ") + value.typeName() + " has no JSON form");
}

} // namespace

Value readJson(std::string_view text, const JsonReadOptions& options) {
    // Tested before normalized runs, as each invalid byte grows to three there.
    codec::checkInputSize("JSON", text.size(), options.maxBytes);
    std::string input = normalized(text);
    Builder builder(options);
    // The returned flag is not needed: whatever stops the parser is recorded in the builder, and
    // result() throws it.
    nlohmann::json::sax_parse(input, &builder, nlohmann::json::input_format_t::json, /*strict=*/false,
                              /*ignore_comments=*/true);
    return builder.result();
}

std::string writeJson(const Value& value, JsonStyle style) {
    // An indent of -1 prints everything on one line. Text outside ASCII is written as UTF-8, and
    // invalid bytes are replaced where the default handler would throw.
    return toJson(value, 0).dump(style == JsonStyle::Pretty ? 2 : -1, ' ', false,
                                 OrderedJson::error_handler_t::replace);
}

} // namespace fnd
