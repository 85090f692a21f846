// libFuzzer target: a server's folder listings, MLSD and Unix-style LIST; every name that comes out must be one
// plain path component.
#include "FuzzInput.h"

#include "storage/ftp/protocol/FtpListing.h"

namespace {

void check(const std::vector<ftp::ListEntry>& entries) {
    for (const ftp::ListEntry& entry : entries) {
        if (!ftp::isPlainListedName(entry.name)) fuzzing::broken("a listed name that is no plain component");
        if (entry.size < -1) fuzzing::broken("a negative listed size");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view listing = fuzzing::text(data, size);
    check(ftp::parseMlsdListing(listing));
    check(ftp::parseUnixListing(listing));
    return 0;
}
