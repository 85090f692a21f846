// libFuzzer target: a WebDAV server's PROPFIND answers (multistatus documents) for a folder.
#include "FuzzInput.h"

#include "storage/owncloud/OwnCloudOperations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(fuzzing::text(data, size));
    const auto entries = tessaly::parseMultiStatus(body, "https://cloud.example:8443/remote.php/webdav/Tessaly/");
    if (!entries) return 0;
    for (size_t i = 0; i < entries->size(); ++i) {
        const std::string& name = (*entries)[i].name;
        // The folder itself, without a name, only ever comes first.
        if (name.empty() && i > 0 && !(*entries)[0].name.empty()) fuzzing::broken("the folder itself listed late");
        const std::string_view stem = std::string_view(name).substr(0, name.ends_with('/') ? name.size() - 1 : name.size());
        if (stem.find('/') != std::string_view::npos) fuzzing::broken("a listed name with a \"/\" inside");
    }
    return 0;
}
