#pragma once
// PackageQueryShell: what a package record needs to ask dpkg about an installed package: a fresh temporary file
// for the answer, the shell that runs the query and the removal of the file afterwards. The data manager makes one
// from the control centre; tests may record the commands instead.
#include <functional>
#include <string>

namespace tessaly {

struct PackageQueryShell {
    // The path of a new temporary file; empty when none could be made.
    std::function<std::string()> temporaryFileName;
    std::function<void(const std::string& command)> execute;
    std::function<void(const std::string& path)> deleteFile;
};

} // namespace tessaly
