// tessaly-service-fake: one service fake as a server program of its own, for tests that drive the program as a
// person does, the program in a device of its own and pointed at the fake through its address settings.
//
//   tessaly-service-fake --service NAME --info-file FILE --lifetime SECONDS [--port N] [--upload-delay SECONDS]
//
// It makes a test CA, starts the fake on 127.0.0.1 and free ports (with --port, on N and the ports after it, one for
// each of the fake's servers: Dropbox and OneDrive have two, the others one), then writes FILE (atomically) as
//   {"ca": "<the CA's PEM file>", "settings": {"<setting key>": "<value>", ...}}
// with the CA's certificate beside FILE. It stops after SECONDS, or at once on SIGTERM, SIGINT or SIGHUP, and then
// removes FILE: an info file that exists names a fake that answers.
#include "fakes/ServedFake.h"
#include "fakes/TestCertificateAuthority.h"
#include "fakes/box/BoxServiceFake.h"
#include "fakes/dropbox/DropboxServiceFake.h"
#include "fakes/googledrive/GoogleDriveServiceFake.h"
#include "fakes/onedrive/OneDriveServiceFake.h"
#include "fakes/sugarsync/SugarSyncServiceFake.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

using tessaly::testing::ServedFake;
using tessaly::testing::TestCertificateAuthority;

// One row a service: starts its fake for the program as the build made it (its keys), answers the settings.
using Starter = std::function<ServedFake(const TestCertificateAuthority&)>;

const std::map<std::string, Starter>& services() {
    static const std::map<std::string, Starter> table = {
        {"dropbox",
         [](const TestCertificateAuthority& authority) {
             return tessaly::testing::serveDropboxFake(authority, TESSALY_DROPBOX_APP_KEY, TESSALY_DROPBOX_APP_SECRET);
         }},
        {"box",
         [](const TestCertificateAuthority& authority) {
             return tessaly::testing::serveBoxFake(authority, TESSALY_BOX_CLIENT_ID, TESSALY_BOX_CLIENT_SECRET);
         }},
        {"googledrive", tessaly::testing::serveGoogleDriveFake},
        {"onedrive", tessaly::testing::serveOneDriveFake},
        {"sugarsync", tessaly::testing::serveSugarSyncFake},
    };
    return table;
}

constexpr double kLongestLifetime = 24 * 3600;

struct Options {
    std::string service;
    std::filesystem::path infoFile;
    double lifetime = 0;
};

int usage(const std::string& problem) {
    std::cerr << "tessaly-service-fake: " << problem << "\n"
              << "usage: tessaly-service-fake --service NAME --info-file FILE --lifetime SECONDS [--port N] "
                 "[--upload-delay SECONDS]\n"
              << "services:";
    for (const auto& [name, starter] : services()) std::cerr << " " << name;
    std::cerr << "\n";
    return 2;
}

std::optional<double> seconds(const std::string& text) {
    try {
        size_t used = 0;
        const double value = std::stod(text, &used);
        if (used != text.size() || !std::isfinite(value) || value <= 0 || value > kLongestLifetime) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<int> portNumber(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int port = std::stoi(text);
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// Writes `text` to `path` through a temporary file beside it, so a reader sees the whole file or none.
void writeAtomically(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path temporary = path.string() + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, path);
}

std::string fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits for a stopping signal or the end of the lifetime.
void waitForTheEnd(const sigset_t& stopping, double lifetime) {
    timespec left{static_cast<time_t>(lifetime), static_cast<long>((lifetime - std::floor(lifetime)) * 1e9)};
    while (::sigtimedwait(&stopping, nullptr, &left) < 0 && errno == EINTR) {
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return usage(name + " needs a value");
        const std::string value = argv[++i];
        if (name == "--service") options.service = value;
        else if (name == "--info-file") options.infoFile = value;
        else if (name == "--lifetime") {
            const auto lifetime = seconds(value);
            if (!lifetime) return usage("the lifetime is a number of seconds above 0, a day at the most");
            options.lifetime = *lifetime;
        } else if (name == "--port") {
            const auto port = portNumber(value);
            if (!port) return usage("the port is a number from 1 to 65535");
            tessaly::testing::FakeHttpsServer::setFirstPort(*port);
        } else if (name == "--upload-delay") {
            // Each part or chunk over a MiB is held that long, so that a test can cancel while one goes up.
            const auto delay = seconds(value);
            if (!delay) return usage("the upload delay is a number of seconds above 0");
            tessaly::testing::FakeHttpsServer::setLargeBodyDelay(*delay);
        } else return usage("unknown option " + name);
    }
    const auto starter = services().find(options.service);
    if (starter == services().end()) return usage("no fake of the service \"" + options.service + "\"");
    if (options.infoFile.empty() || options.lifetime <= 0) return usage("--info-file and --lifetime are needed");

    // Blocked before the servers' threads start, so that they inherit the mask and the wait below takes them.
    sigset_t stopping;
    sigemptyset(&stopping);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopping, signal);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    try {
        const TestCertificateAuthority authority;
        ServedFake served = starter->second(authority);
        const std::filesystem::path folder = std::filesystem::absolute(options.infoFile).parent_path();
        const std::filesystem::path ca = folder / (options.service + "-fake-ca.pem");
        writeAtomically(ca, fileContents(authority.caFile()));
        const nlohmann::json info = {{"ca", ca.string()}, {"settings", served.settings}};
        writeAtomically(options.infoFile, info.dump(2) + "\n");
        std::cout << "tessaly-service-fake: " << options.service << " serves " << info["settings"].dump() << std::endl;

        waitForTheEnd(stopping, options.lifetime);

        std::error_code ignored;
        std::filesystem::remove(options.infoFile, ignored);
        served.fake.reset();
    } catch (const std::exception& error) {
        std::cerr << "tessaly-service-fake: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
