#pragma once
// A certificate authority made at test time, with a server certificate for 127.0.0.1 and "localhost" that it signs.
// Nothing of it outlives the test run: the files lie in a private temporary folder removed with the object.
#include <string>

namespace tessaly::testing {

class TestCertificateAuthority {
public:
    // Makes a new CA (and its server certificate); throws std::runtime_error when OpenSSL fails.
    TestCertificateAuthority();
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // PEM files: the CA's certificate (what a client trusts), the server's certificate and its private key.
    const std::string& caFile() const { return caFile_; }
    const std::string& serverCertificateFile() const { return serverCertificateFile_; }
    const std::string& serverKeyFile() const { return serverKeyFile_; }

private:
    std::string folder_;
    std::string caFile_;
    std::string serverCertificateFile_;
    std::string serverKeyFile_;
};

} // namespace tessaly::testing
