/*
 * Makes a short-lived certificate authority and a server certificate signed by it, and writes them
 * as PEM files into a temporary folder that is removed with the object. The constructor does all
 * the work in a fixed order: the CA first, then the server's certificate, then the files. Names
 * and extensions are set before a certificate is signed, because the signature covers them. The
 * CA's key is not written out and ends with the constructor.
 */
#include "fakes/TestCertificateAuthority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace tessaly::testing {

namespace {

constexpr long kValiditySeconds = 24L * 3600L;

// Frees the key also when a failed check() throws halfway.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

// The context gives OpenSSL both certificates, from which values such as "hash" and "keyid" are
// worked out. X509_add_ext stores a copy, so the extension is freed here.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Leaves the issuer, the extensions and the signature to the caller. Versions count from zero, so
// 2 means X.509 v3, which extensions need. Validity starts 60 seconds back, so a clock slightly
// behind still accepts it.
Certificate newCertificate(EVP_PKEY* key, const char* commonName, long serial) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "certificate");
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    return certificate;
}

// Writes the certificate if there is one, otherwise the key, unencrypted. The file is closed
// before the check, so a throw leaves no open handle.
void writePem(const std::string& path, X509* certificate, EVP_PKEY* key) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "file");
    const bool ok = certificate ? PEM_write_X509(file, certificate) == 1
                                : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(file);
    check(ok, "PEM");
}

} // namespace

TestCertificateAuthority::TestCertificateAuthority() {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string, which then holds the
    // real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-ca-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "folder");
    folder_ = pattern;
    caFile_ = folder_ + "/ca.pem";
    serverCertificateFile_ = folder_ + "/server.pem";
    serverKeyFile_ = folder_ + "/server-key.pem";

    Key caKey = newKey();
    Certificate ca = newCertificate(caKey.get(), "Tessaly Test CA", 1);
    // Issuer and subject are the same: the CA signs itself.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must come before the server's "keyid", which is copied from this identifier.
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

    Key serverKey = newKey();
    Certificate server = newCertificate(serverKey.get(), "localhost", 2);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    // Clients compare the host they connect to with these names, so the bare address needs its IP
    // entry.
    addExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "server signature");

    writePem(caFile_, ca.get(), nullptr);
    writePem(serverCertificateFile_, server.get(), nullptr);
    writePem(serverKeyFile_, nullptr, serverKey.get());
}

TestCertificateAuthority::~TestCertificateAuthority() {
    // With an error code, remove_all reports a failed deletion there instead of throwing out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

} // namespace tessaly::testing
