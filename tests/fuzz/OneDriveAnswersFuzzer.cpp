// libFuzzer target: the OneDrive service's answers as the wrapper reads them: listings and items, and the wait a
// throttling answer asks for.
#include "FuzzInput.h"

#include "fnd/values/FormatError.h"
#include "storage/onedrive/SkyDriveWrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tessaly::SkyDriveWrapper;
    fnd::Value body;
    try {
        body = SkyDriveWrapper::parsed(std::string(fuzzing::text(data, size)));
    } catch (const fnd::FormatError&) {
        return 0;
    }
    SkyDriveWrapper::itemOf(body);
    for (const fnd::Value& entry : body["data"].asArray()) SkyDriveWrapper::itemOf(entry);
    const fnd::Value& message = body["error"]["message"];
    if (message.isString()) {
        const auto seconds = SkyDriveWrapper::throttleSeconds(message.asString());
        if (seconds && *seconds < 0) fuzzing::broken("a negative throttling wait");
    }
    body["expires_in"].asInteger();
    body["available"].asReal();
    return 0;
}
