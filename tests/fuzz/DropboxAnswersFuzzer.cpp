// libFuzzer target: the Dropbox service's JSON answers as the helper reads them: a folder's metadata listing, the
// account's figures, a created or deleted item.
#include "FuzzInput.h"

#include "dev/ShellText.h"
#include "fnd/files/Path.h"
#include "storage/dropbox/DropboxHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto body = tessaly::DropboxHelper::parseJSONFromResponseData(std::string(fuzzing::text(data, size)));
    if (!body) return 0;
    for (const fnd::Value& entry : (*body)["contents"].asArray()) {
        const std::string name = fnd::lastPathComponent(entry["path"].asString());
        if (dev::isPlainPathComponent(name) && name.find('/') != std::string::npos) {
            fuzzing::broken("a plain component with a \"/\"");
        }
        entry["is_dir"].asBool();
    }
    const tessaly::DropboxAccountInfo info = tessaly::DropboxAccountInfo::fromAnswer(*body);
    info.freeMiB();
    info.description();
    (*body)["is_deleted"].asBool();
    body->contains("path");
    return 0;
}
