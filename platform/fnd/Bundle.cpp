/*
 * Settles once which folder is the program's bundle and builds resource paths below it, looking on
 * disk at each request.
 */
#include "fnd/Bundle.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace fnd {

namespace {

std::string locateMainBundle() {
    // An empty variable counts as unset; a set one is taken without checking the folder.
    if (const char* env = std::getenv("TESSALY_BUNDLE_PATH"); env && *env) return env;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.parent_path().extension() == ".app") return exe.parent_path().string();
    if (fs::is_directory("/Applications/Tessaly.app", ec)) return "/Applications/Tessaly.app";
#ifdef TESSALY_BUILD_DIR
    return std::string(TESSALY_BUILD_DIR) + "/Tessaly.app";
#else
    return exe.parent_path().string();
#endif
}

} // namespace

const Bundle& Bundle::main() {
    // Built on the first call, so later changes of the environment have no effect.
    static const Bundle bundle(locateMainBundle());
    return bundle;
}

Bundle::Bundle(std::string path) : path_(std::move(path)) {}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& ext,
                                                   const std::string& subdirectory) const {
    fs::path p(path_);
    if (!subdirectory.empty()) p /= subdirectory;
    // "Localizable" with "strings" gives "Localizable.strings"; an empty ext adds no dot.
    p /= ext.empty() ? name : name + "." + ext;
    std::error_code ec;
    if (!fs::exists(p, ec)) return std::nullopt;
    return p.string();
}

} // namespace fnd
