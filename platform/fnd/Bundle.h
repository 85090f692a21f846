#pragma once
// The program's bundle (Tessaly.app) and the resources in it.
#include <optional>
#include <string>

namespace fnd {

class Bundle {
public:
    // The bundle the program runs from: $TESSALY_BUNDLE_PATH, the folder of the executable when it
    // is a ".app", /Applications/Tessaly.app inside a device, or the build's Tessaly.app.
    static const Bundle& main();

    explicit Bundle(std::string path);
    const std::string& bundlePath() const { return path_; }

    // Full path of a resource ("name" plus "ext", optionally in a sub-folder), or none when absent.
    std::optional<std::string> pathForResource(const std::string& name, const std::string& ext,
                                               const std::string& subdirectory = {}) const;

private:
    std::string path_;
};

} // namespace fnd
