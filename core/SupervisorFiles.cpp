// Supervisor: the shell runner, file deletion and the program's temporary files.
#include "core/Supervisor.h"

#include "dev/ShellRunner.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tessaly {

namespace {

constexpr char kShellWrapper[] = "export PATH=/usr/bin:$PATH; (%@) > /dev/null 2>&1; echo Done";
constexpr char kRebootCommand[] = "reboot";
// A failed cd must not run rm in another folder.
constexpr char kRemoveNumberedPartsCommand[] = "cd \"%@\" && rm -f -- %@";
constexpr char kNumberedPartsPattern[] = "*-[0-9]*";
constexpr char kSecurePrefix[] = "secure";
constexpr char kTemporaryExtension[] = "txt";
constexpr char kTemporaryFileFormat[] = "%@%f";
constexpr char kTessalyPrefix[] = "tessaly";
constexpr std::array<const char*, 7> kTemporaryExtensions = {"txt", "zip", "tar", "tbz", "idx", "tessarc", "deb"};
constexpr std::array<const char*, 3> kTemporaryFolders = {"debs", "Photos", "Videos"};

std::string extensionOf(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

bool isTemporaryEntryName(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] >= '0' && name[0] <= '9') return true;
    const std::string extension = extensionOf(name);
    for (const char* candidate : kTemporaryExtensions) {
        if (extension == candidate) return true;
    }
    // "\-[0-9]*" matches any hyphen, with or without digits after it.
    if (name.find('-') != std::string::npos) return true;
    return name.rfind(kTessalyPrefix, 0) == 0;
}

} // namespace

void Supervisor::systemExecute(const std::string& command) {
    dev::runShellCommand(fnd::format(kShellWrapper, command));
}

void Supervisor::reboot() {
    systemExecute(kRebootCommand);
}

bool Supervisor::deleteFileAtPath(const std::string& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) return true;
    if (!fs::remove(path, ec) && ec) {
        FND_LOG(fnd::format("Error <%@> while removing file <%@>", ec.message(), path));
        return false;
    }
    return true;
}

std::string Supervisor::makeTemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string root = base && *base ? base : "/tmp";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::string path = root + "/com.ondrevo.tessaly." + std::to_string(geteuid());
    if (mkdir(path.c_str(), 0700) == 0) return path;
    struct stat info {};
    if (errno == EEXIST && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
        chmod(path.c_str(), 0700) == 0) {
        return path;
    }
    // Somebody else holds the name: take a fresh folder of our own instead.
    std::string pattern = path + ".XXXXXX";
    if (mkdtemp(pattern.data())) return pattern;
    FND_LOG(fnd::format("Can't create the temporary folder <%@>: %@", path, std::string(std::strerror(errno))));
    return path;
}

std::string Supervisor::getTemporaryFileName(bool secure) {
    const std::string stem = temporaryDirectory_ + "/" +
                             fnd::format(kTemporaryFileFormat, secure ? kSecurePrefix : "",
                                         fnd::Clock::shared().wallTime());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const uint64_t counter = temporaryNameCounter_.fetch_add(1);
        // The first try keeps the plain name; a collision adds a counter before the extension.
        std::string path = stem + (attempt == 0 ? "" : "." + std::to_string(counter)) + "." + kTemporaryExtension;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            close(fd);
            return path;
        }
        if (errno != EEXIST) {
            FND_LOG(fnd::format("Can't create <%@>: %@", path, std::string(std::strerror(errno))));
            return {};
        }
    }
    return {};
}

void Supervisor::removeTemporaryFiles() {
    std::error_code ec;
    fs::directory_iterator entries(temporaryDirectory_, ec);
    if (ec) {
        FND_LOG(ec.message());
        return;
    }
    std::vector<fs::path> doomed;
    for (const auto& entry : entries) {
        if (isTemporaryEntryName(entry.path().filename().string())) doomed.push_back(entry.path());
    }
    for (const auto& path : doomed) {
        std::error_code removeError;
        fs::remove_all(path, removeError);
        if (removeError) FND_LOG(fnd::format("Can't delete <%@>", path.string()));
    }
    systemExecute(fnd::format(kRemoveNumberedPartsCommand, dev::shellQuoteDouble(temporaryDirectory_),
                              kNumberedPartsPattern));
}

void Supervisor::removeTemporaryFolders() {
    for (const char* name : kTemporaryFolders) {
        const std::string path = temporaryDirectory_ + "/" + name;
        std::error_code ec;
        // A folder that was never made is the ordinary case, not a failure worth a log line.
        if (!fs::exists(fs::symlink_status(path, ec))) continue;
        fs::remove_all(path, ec);
        if (ec) FND_LOG(fnd::format("Can't delete <%@>", path));
    }
}

} // namespace tessaly
