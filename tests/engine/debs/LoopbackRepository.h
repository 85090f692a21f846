#pragma once
// A signed APT repository of small test packages, built inside the device with dpkg-deb and dpkg-scanpackages,
// signed with a key made for the test and served on 127.0.0.1. APT keeps its signature checks: the key is trusted
// the way a user would trust a repository's key.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaly::testing {

class LoopbackRepository {
public:
    struct Package {
        std::string id;
        std::string version;
        std::string postinst = {}; // the package's set-up script, none when empty
        std::string file = {};     // the file's name without ".deb" in the repository; the id when empty
        std::string control = {};  // more lines of its control file ("Conflicts: other\\n"), none when empty
    };

    // Builds, signs and serves the packages; the test fails where a tool fails. An untrusted repository is signed
    // with a key of its own that the device does not hold.
    LoopbackRepository(std::string folder, const std::vector<Package>& packages, bool trusted = true)
        : folder_(std::move(folder)) {
        for (const Package& package : packages) {
            buildPackage(folder_, package.id, package.version, package.postinst, package.file, {}, package.control);
        }
        run("cd " + folder_ + " && dpkg-scanpackages -m . /dev/null > Packages 2>/dev/null");
        run("cd " + folder_ +
            " && { echo 'Origin: Tessaly Test'; echo 'Label: Tessaly Test'; echo \"Date: $(date -Ru)\"; "
            "echo 'SHA256:'; echo \" $(sha256sum Packages | cut -d' ' -f1) $(stat -c%s Packages) Packages\"; } > Release");
        // Each repository signs with a key of its own, made in a home of its own: the agent of another one's key
        // may still hold its home.
        run("export GNUPGHOME=" + folder_ + "-gnupg && rm -rf $GNUPGHOME && mkdir -m 700 $GNUPGHOME && "
            "gpg --batch --quiet --passphrase '' --quick-gen-key 'Tessaly Test <test@example.invalid>' rsa2048 sign "
            "never 2>/dev/null && cd " + folder_ + " && gpg --batch --quiet --yes --clearsign -o InRelease Release "
            "&& gpg --batch --quiet --yes -abs -o Release.gpg Release" +
            (trusted ? std::string(" && gpg --export > ") + kTrustedKey : std::string()));
        server_.set_mount_point("/", folder_);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }

    ~LoopbackRepository() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    LoopbackRepository(const LoopbackRepository&) = delete;
    LoopbackRepository& operator=(const LoopbackRepository&) = delete;

    std::string uri() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // The repository as the device's only source (a flat repository: distribution "./").
    void useAsOnlySource() const {
        run("rm -f /etc/apt/sources.list.d/*.list && echo 'deb " + uri() +
            " ./' > /etc/apt/sources.list.d/tessaly-test.list");
    }

    // A package of `id` and `version` (architecture "all") in `folder`, named <file>.deb (<id>.deb without a file
    // name); installing it creates /var/mobile/Library/tessaly-test/<id>. A `postinst` script is run by dpkg when it
    // sets the package up, a `preinst` script before it unpacks it (one that fails leaves the package as it was);
    // `control` adds lines to its control file.
    static void buildPackage(const std::string& folder, const std::string& id, const std::string& version,
                             const std::string& postinst = {}, const std::string& file = {},
                             const std::string& preinst = {}, const std::string& control = {}) {
        const std::string root = "/tmp/build-" + id;
        run("rm -rf " + root + " && mkdir -p " + root + "/DEBIAN " + root + "/var/mobile/Library/tessaly-test");
        run("printf '" + id + "' > " + root + "/var/mobile/Library/tessaly-test/" + id);
        run("printf 'Package: " + id + "\\nVersion: " + version +
            "\\nArchitecture: all\\nMaintainer: Test <test@example.invalid>\\nDescription: test package\\n" + control +
            "' > " +
            root + "/DEBIAN/control");
        for (const auto& [name, script] : {std::pair{"postinst", postinst}, std::pair{"preinst", preinst}}) {
            if (script.empty()) continue;
            const std::string path = root + "/DEBIAN/" + name;
            run("printf '#!/bin/sh\\n" + script + "\\n' > " + path + " && chmod 755 " + path);
        }
        run("mkdir -p " + folder + " && dpkg-deb -Zgzip --build " + root + " " + folder + "/" +
            (file.empty() ? id : file) + ".deb > /dev/null");
    }

    // dpkg's status of a package ("install ok installed"), empty when it does not know it.
    static std::string installedStatus(const std::string& id) {
        const std::string out = "/tmp/status-" + id;
        (void)std::system(("dpkg-query -W -f='${Status}' " + id + " > " + out + " 2>/dev/null").c_str());
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void run(const std::string& command) {
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

private:
    static constexpr char kTrustedKey[] = "/etc/apt/trusted.gpg.d/tessaly-test.gpg";

    std::string folder_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

} // namespace tessaly::testing
