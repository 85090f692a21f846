#pragma once
// XML documents as nested dictionaries: element names as keys, trimmed text as values, attributes under their names.
#include "fnd/values/FormatError.h"
#include "fnd/values/Value.h"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace fnd {

struct XmlDictionaryOptions {
    // Elements that always read as an array, even when they occur once.
    std::set<std::string, std::less<>> listElements;
    // The key of an element's text when the element also has attributes or children.
    std::string textKey = "value";
    size_t maxDepth = 256;
    size_t maxBytes = 64u << 20;
};

// Reads a document into {root element name: value}. An element without attributes and children is its trimmed
// text; otherwise a dictionary of its attributes, its children (repeated names as an array, in document order) and
// its non-empty text under textKey. No DTD is processed and no outside entity is loaded.
// Throws FormatError with the parser's description on a malformed document.
Value readXmlDictionary(std::string_view xml, const XmlDictionaryOptions& options = {});

// The value as a list wherever a list is expected: an array as it is, nothing as an empty array, one value as a
// list of one.
Value listOf(const Value& value);

} // namespace fnd
