// libFuzzer target: the keyed-archive reader on arbitrary bytes, with one registered record class.
#include "fnd/values/KeyedArchive.h"

#include <cstdint>

namespace {

struct Record : fnd::Archivable {
    std::optional<std::string> name;
    fnd::Value values;
    std::vector<std::shared_ptr<Record>> children;
};

// Registration happens as a side effect of initialising this constant, so the class is known
// before the first input arrives.
const bool registered = [] {
    fnd::ArchiveRegistry::shared().registerClass<Record>(
        "Record", {"Base"},
        [](const Record& record, fnd::KeyedEncoder& coder) {
            coder.encodeString(record.name, "name");
            coder.encodeObject(record.values, "values");
            coder.encodeObjects(record.children, "children");
        },
        [](fnd::KeyedDecoder& coder) {
            auto record = std::make_shared<Record>();
            record->name = coder.decodeStringForKey("name");
            // The results of these typed reads are dropped on purpose: Record has no such fields,
            // and the calls only run the decoder's conversions on whatever the input holds under
            // those keys.
            coder.decodeIntForKey("count");
            coder.decodeBoolForKey("flag");
            coder.decodeDoubleForKey("size");
            coder.decodeDateForKey("date");
            coder.decodeStringsForKey("strings");
            record->values = coder.decodeValueForKey("values");
            // An archive without usable children yields an empty list, so the encoder can walk it.
            record->children = coder.decodeObjectsForKey<Record>("children").value_or(std::vector<std::shared_ptr<Record>>{});
            return record;
        });
    return true;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fnd::ArchiveLimits limits;
    limits.maxValues = 1u << 16;
    try {
        fnd::ArchiveObject root = fnd::KeyedUnarchiver::unarchiveObjectWithData(bytes, {"Record"}, limits);
        // An instance root skips this conversion and goes straight to re-encoding. A FormatError
        // from either step ends the input quietly; another exception type would escape and stop
        // the fuzzer.
        if (!root.isInstance()) root.toValue(limits.maxValues);
        // What was read writes again.
        fnd::KeyedArchiver::archivedDataWithRootObject(root);
    } catch (const fnd::FormatError&) {
    }
    return 0;
}
