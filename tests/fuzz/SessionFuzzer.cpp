// libFuzzer target: a stored session (the keyed archive inside a history text) decoded as the program decodes
// it, with every archive class the program registers, then written again as a backup of it would be.
#include "FuzzInput.h"

#include "app/ArchiveClasses.h"
#include "fnd/values/Base64.h"
#include "fnd/values/FormatError.h"
#include "fnd/values/Zlib.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "model/DecodedSessionHistory.h"

namespace {

const bool registered = [] {
    tessaly::registerProgramArchiveClasses();
    return true;
}();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)registered;
    using tessaly::CydiaFileManager;
    // The outer layers of a history text are the foundation's (fuzzed on their own); inside is the archive.
    const std::string text = fnd::base64Encode(fnd::zlibDeflate(fuzzing::text(data, size), 1));
    tessaly::SessionDecodeContext context;
    context.cloudStorage = size % 2 == 0;
    context.devicePlatform = "iPhone7,2";
    const auto decoded = CydiaFileManager::decodeHistoryText(text, context);
    if (!decoded) return 0;
    for (const auto& session : decoded.value()->sessions()) {
        session->description();
        session->getPackagesNameList();
        try {
            const std::string again = CydiaFileManager::historyTextOf(fnd::ArchiveObject(session), {context.cloudStorage});
            if (!CydiaFileManager::decodeHistoryText(again, context)) fuzzing::broken("a written session does not read back");
        } catch (const fnd::FormatError&) {
        }
    }
    return 0;
}
