#include "FtpTestServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tessaly::testing {

namespace {

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kOpenssl[] = "/usr/bin/openssl";

pid_t spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

} // namespace

int runProgram(const std::vector<std::string>& arguments) {
    const pid_t pid = spawn(arguments);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string makeTestFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void FtpTestServer::makeTestCertificates(const std::string& folder) {
    const std::string ca = folder + "/ca.pem";
    const std::string caKey = folder + "/ca.key";
    if (fs::exists(ca)) return;
    const std::string key = folder + "/server.key";
    const std::string request = folder + "/server.csr";
    const std::string certificate = folder + "/server.crt";
    const std::string extensions = folder + "/server.ext";
    std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    const std::vector<std::vector<std::string>> steps = {
        {kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca, "-days", "2",
         "-subj", "/CN=Tessaly Test CA"},
        {kOpenssl, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1"},
        {kOpenssl, "x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out",
         certificate, "-days", "2", "-extfile", extensions},
        {kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder + "/untrusted.key", "-out",
         folder + "/untrusted.crt", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
    };
    for (const auto& step : steps) {
        if (runProgram(step) != 0) throw std::runtime_error("openssl failed");
    }
    const auto concatenate = [](const std::string& target, const std::vector<std::string>& parts) {
        std::ofstream out(target);
        for (const auto& part : parts) out << std::ifstream(part).rdbuf();
    };
    concatenate(folder + "/server.pem", {key, certificate});
    concatenate(folder + "/untrusted.pem", {folder + "/untrusted.key", folder + "/untrusted.crt"});
}

FtpTestServer::FtpTestServer(FtpTestServerOptions options) {
    folder_ = makeTestFolder("ftp-server");
    start(options);
}

FtpTestServer::FtpTestServer(FtpTestServerOptions options, const std::string& folder) : ownsFolder_(false) {
    folder_ = folder;
    start(options);
}

void FtpTestServer::start(const FtpTestServerOptions& options) {
    root_ = folder_ + "/root";
    fs::create_directories(root_);
    const std::string portFile = folder_ + "/port";
    fs::remove(portFile);
    std::vector<std::string> arguments = {kPython,     std::string(TESSALY_SOURCE_DIR) + "/tests/storage/ftp/ftp_test_server.py",
                                          "--root",    root_,
                                          "--user",    kUser,
                                          "--password", kPassword,
                                          "--port-file", portFile};
    if (options.tls || options.untrustedCertificate) {
        makeTestCertificates(folder_);
        caFile_ = folder_ + "/ca.pem";
        const std::string certificate = options.untrustedCertificate ? "/untrusted.pem" : "/server.pem";
        arguments.insert(arguments.end(), {"--certificate", folder_ + certificate});
    }
    if (options.noDelete) arguments.push_back("--no-delete");
    if (options.hostile) arguments.push_back("--hostile");
    if (options.bareCwdFailure) arguments.push_back("--bare-cwd-failure");
    pid_ = spawn(arguments);
    for (int attempt = 0; attempt < 200 && !fs::exists(portFile); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::ifstream(portFile) >> port_;
    if (port_ <= 0) throw std::runtime_error("the FTP test server did not start");
}

void FtpTestServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

FtpTestServer::~FtpTestServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (ownsFolder_) fs::remove_all(folder_, ec);
}

} // namespace tessaly::testing
