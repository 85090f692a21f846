/*
 * Reads a property-list file afresh on each call and turns an absent, unreadable or non-dictionary
 * file into an empty optional, so callers handle one kind of failure. textEntry then takes single
 * texts out of the dictionary.
 */
#include "dev/SimulationFile.h"

#include "fnd/Log.h"
#include "fnd/values/PropertyList.h"

#include <cerrno>
#include <sys/stat.h>

namespace dev {

namespace {

// The files are small; anything bigger is not one of them.
constexpr size_t kMaxFileBytes = 1u << 20;

} // namespace

std::optional<fnd::Value> readSimulationFile(const std::string& path) {
    struct stat info {};
    // Only a missing file is passed over silently. Another stat failure, such as a denied folder,
    // goes on to the reader so that its error is logged.
    if (stat(path.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
    try {
        fnd::PlistLimits limits;
        limits.maxBytes = kMaxFileBytes;
        limits.maxDepth = 16;
        fnd::Value value = fnd::readPropertyListFile(path, limits);
        if (!value.isDictionary()) {
            FND_LOG("Ignoring <" + path + ">: not a dictionary but " + value.typeName());
            return std::nullopt;
        }
        return value;
    } catch (const std::exception& error) {
        FND_LOG("Ignoring <" + path + ">: " + error.what());
        return std::nullopt;
    }
}

std::optional<std::string> textEntry(const fnd::Value& dictionary, const char* key) {
    const fnd::Value& value = dictionary[key];
    if (!value.isString() || value.asString().empty()) return std::nullopt;
    return value.asString();
}

} // namespace dev
