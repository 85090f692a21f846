// libFuzzer target: the Google Drive service's answers as the wrapper reads them: file lists and items, and the
// "Range" header of a resumable upload.
#include "FuzzInput.h"

#include "net/JsonAnswer.h"
#include "storage/googledrive/GDriveWrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tessaly::GDriveWrapper;
    const std::string_view bytes = fuzzing::text(data, size);
    // The first line is the "Range" header of an answer, the rest its body.
    const size_t cut = std::min(bytes.find('\n'), bytes.size());
    GDriveWrapper::lastByteHeld(std::string(bytes.substr(0, cut)));
    const auto body = net::jsonObject(bytes.substr(std::min(cut + 1, bytes.size())));
    if (!body) return 0;
    GDriveWrapper::itemOf(*body);
    for (const fnd::Value& entry : (*body)["files"].asArray()) GDriveWrapper::itemOf(entry);
    (*body)["nextPageToken"].isString();
    return 0;
}
