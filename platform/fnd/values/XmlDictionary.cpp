/*
 * Turns a parsed XML document into nested values. readXmlDictionary checks the input size before
 * parsing, then gives the root to a Reader, whose element method calls itself for each child
 * element and leaves addChild to choose between a single value and an array. The Reader keeps only
 * a reference to the options, so they must outlive it. listOf lets callers treat single and
 * repeated entries alike.
 */
#include "fnd/values/XmlDictionary.h"

#include "fnd/values/CodecSupport.h"

#include <pugixml.hpp>

namespace fnd {

namespace {

class Reader {
public:
    explicit Reader(const XmlDictionaryOptions& options) : options_(options) {}

    // An element with the attribute x="1", the text hi and an empty child b gives {x: "1", b: "",
    // value: "hi"} under the default textKey.
    Value element(pugi::xml_node node, size_t depth) {
        // The root has depth 0, so a maxDepth of 256 admits 256 levels.
        if (depth >= options_.maxDepth)
            throw FormatError("XML: nesting deeper than " + std::to_string(options_.maxDepth));
        std::string text;
        Value children = Value::dictionary();
        bool structured = static_cast<bool>(node.first_attribute());
        for (pugi::xml_attribute attribute : node.attributes()) children.set(attribute.name(), attribute.value());
        for (pugi::xml_node child : node.children()) {
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                text += child.value();
            } else if (child.type() == pugi::node_element) {
                structured = true;
                addChild(children, child.name(), element(child, depth + 1));
            }
        }
        std::string_view trimmed = codec::trimWhitespace(text);
        if (!structured) return Value(trimmed);
        if (!trimmed.empty()) children.set(options_.textKey, Value(trimmed));
        return children;
    }

    // An element's value is a string or a dictionary, so an array under a name is a list of repeated elements.
    void addChild(Value& parent, std::string_view name, Value child) {
        // Attributes are stored before children, so a child that shares an attribute's name turns
        // the entry into an array with the attribute's text first.
        Value* present = parent.mutableDictionary().find(name);
        if (!present) {
            bool list = options_.listElements.count(name) > 0;
            parent.set(name, list ? Value::array({std::move(child)}) : std::move(child));
        } else if (present->isArray()) {
            present->append(std::move(child));
        } else {
            *present = Value::array({std::move(*present), std::move(child)});
        }
    }

private:
    const XmlDictionaryOptions& options_;
};

} // namespace

Value readXmlDictionary(std::string_view xml, const XmlDictionaryOptions& options) {
    codec::checkInputSize("XML", xml.size(), options.maxBytes);
    pugi::xml_document document;
    pugi::xml_parse_result result = document.load_buffer(xml.data(), xml.size(), pugi::parse_default);
    if (!result) throw FormatError(std::string("XML: ") + result.description() + " at byte " + std::to_string(result.offset));
    pugi::xml_node root = document.document_element();
    if (!root) throw FormatError("XML: no root element");
    Reader reader(options);
    return Value::dictionary({{root.name(), reader.element(root, 0)}});
}

Value listOf(const Value& value) {
    if (value.isArray()) return value;
    if (value.isNull()) return Value::array();
    return Value::array({value});
}

} // namespace fnd
