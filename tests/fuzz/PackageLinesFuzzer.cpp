// libFuzzer target: lines of the package inventory (what dpkg-query writes, status last) and of a session's
// package text, read as packages. The identity a line gives must not depend on the way it is read, and a package
// must keep its identity through the session line the backup writes for it.
#include "FuzzInput.h"

#include "fnd/text/TextPieces.h"
#include "model/CydiaFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzzing::text(data, size);
    std::string key;
    for (const std::string& line : fnd::split(bytes, '\n')) {
        const tessaly::CydiaFile package(line);
        const bool named = tessaly::CydiaFile::identityKeyOfLine(line, key);
        if (named != package.hasPackageName() || (named && key != package.identityKey())) {
            fuzzing::broken("identityKeyOfLine and the record disagree");
        }
        if (!package.hasPackageName()) continue;
        const tessaly::CydiaFile stored(package.backupData());
        if (!stored.hasPackageName() || stored.identityKey() != package.identityKey()) {
            fuzzing::broken("a package lost its identity through its session line");
        }
        package.description();
        if (const auto& specs = package.firmwareSpecs()) tessaly::CydiaFile::firmwareSatisfies(*specs, "7.1.2");
        package.compareByName(stored);
    }
    // A firmware requirement against a version, as a package's dependencies and the device give them.
    const size_t cut = bytes.find('\t');
    if (cut != std::string_view::npos) {
        tessaly::CydiaFile::firmwareSatisfies(bytes.substr(0, std::min<size_t>(cut, 256)),
                                              bytes.substr(cut + 1, 64));
    }
    return 0;
}
