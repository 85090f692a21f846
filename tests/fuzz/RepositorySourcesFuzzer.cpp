// libFuzzer target: the package manager's settings file (its "CydiaSources"), read as repository sources, and the
// repository lines of old address-book records.
#include "FuzzInput.h"

#include "fnd/text/TextPieces.h"
#include "model/RepositorySource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tessaly::RepositorySource;
    const std::string_view bytes = fuzzing::text(data, size);
    if (const auto sources = RepositorySource::userSourcesFromSettingsFile(fuzzing::fileHolding(bytes))) {
        for (const auto& source : *sources) {
            source->metadataKey();
            source->debSourceAsString();
            source->description();
        }
        RepositorySource::defaultListOf(*sources);
    }
    size_t lines = 0;
    for (const std::string& line : fnd::split(bytes, '\n')) {
        if (++lines > 64) break;
        const auto source = RepositorySource::fromOldSourceLine(line);
        if (!source) continue;
        source->metadataKey();
        source->debSourceAsString();
    }
    return 0;
}
