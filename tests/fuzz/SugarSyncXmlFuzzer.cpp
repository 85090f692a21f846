// libFuzzer target: the SugarSync service's XML answers (folder listings) and its expiry dates, as the service
// writes them and as the keychain keeps them.
#include "FuzzInput.h"

#include "fnd/values/FormatError.h"
#include "storage/sugarsync/SugarSyncXml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzzing::text(data, size);
    using tessaly::SugarSyncXml;
    try {
        const fnd::Value document = SugarSyncXml::readDocument(bytes);
        for (bool withFiles : {false, true}) {
            for (const tessaly::SugarSyncEntry& entry : SugarSyncXml::entries(document, "https://api.sugarsync.example/folder/1", withFiles)) {
                entry.decodedName();
                if (entry.isFolder() && entry.isFile()) fuzzing::broken("an entry both folder and file");
            }
        }
    } catch (const fnd::FormatError&) {
    }
    // Dates are short: the first line only.
    const std::string_view line = bytes.substr(0, std::min<size_t>(bytes.find('\n'), 256));
    if (auto date = SugarSyncXml::expiryFromService(line)) {
        const auto again = SugarSyncXml::expiryFromStoredText(SugarSyncXml::storedExpiryText(*date));
        if (!again) fuzzing::broken("a stored expiry that does not read back");
    }
    SugarSyncXml::expiryFromStoredText(line);
    return 0;
}
