#pragma once
// Which certificate authorities HTTPS peers are checked against: the system's, or the one CA file that the setting
// "TrustedCertificateAuthorityFile" names (tests trust a CA they make at test time). Peers and host names are
// always verified; nothing here turns that off.
#include <optional>
#include <string>

namespace net {

inline constexpr char kTrustedCertificateAuthorityFileKey[] = "TrustedCertificateAuthorityFile";

class TlsTrust {
public:
    // The CA file in force: the one set here, else the setting's, else none (the system's authorities).
    static std::optional<std::string> certificateAuthorityFile();
    // Overrides the setting for this process; none goes back to it.
    static void setCertificateAuthorityFile(std::optional<std::string> path);
};

} // namespace net
