// libFuzzer target: a kind's index file from a storage, whose lines name the parts to fetch: every name it lets
// through becomes a storage path and a shell operand, so it must be one of the kind's part names.
#include "FuzzInput.h"

#include "engine/ArchiveLayout.h"
#include "engine/IndexedDataRestoreOperation.h"
#include "fnd/text/TextPieces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(fuzzing::text(data, size));
    const std::vector<std::string> parts = fnd::split(text, '\n', fnd::EmptyPieces::Skip);
    for (const char* kind : {tessaly::archive_layout::kCalendar, tessaly::archive_layout::kPhotos}) {
        if (tessaly::indexPartsRefusal(parts, kind)) continue;
        if (parts.size() > tessaly::archive_layout::kMaximumParts) fuzzing::broken("more parts than a kind has");
        for (const std::string& part : parts) {
            if (!part.starts_with(std::string(kind) + "-")) fuzzing::broken("a part of another kind let through");
            if (part.find_first_of("/ \t\r\\'\"$;") != std::string::npos) fuzzing::broken("a part name unsafe as a path");
        }
    }
    return 0;
}
