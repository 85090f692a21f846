#pragma once
// The SugarSync service as this build knows it: the application's two access keys, the API base, the sign-up host
// and the referral code. Each is a setting whose registered default is the build's value, so a build for real use
// (or a test) sets its own; none of them reaches a log.
#include <string>

namespace tessaly {

inline constexpr char kSugarSyncAccessKeyKey[] = "SugarSyncAccessKey";
inline constexpr char kSugarSyncPrivateAccessKeyKey[] = "SugarSyncPrivateAccessKey";
inline constexpr char kSugarSyncApiBaseKey[] = "SugarSyncApiBase";
inline constexpr char kSugarSyncSignUpHostKey[] = "SugarSyncSignUpHost";
inline constexpr char kSugarSyncReferralCodeKey[] = "SugarSyncReferralCode";

// The build's access keys: placeholders of the service's shapes (27 and 43 letters and digits).
inline constexpr char kSugarSyncBuildAccessKey[] = "TESSALYACCESSKEY00000000000";
inline constexpr char kSugarSyncBuildPrivateAccessKey[] = "TessalyPrivateAccessKey00000000000000000000";

struct SugarSyncConfiguration {
    std::string accessKey;
    std::string privateAccessKey;
    // "https://host[:port]" without a trailing "/".
    std::string apiBase;
    std::string signUpHost;
    std::string referralCode;

    // The values in force now.
    static SugarSyncConfiguration current();
    // Registers the build's values as the defaults of the five settings.
    static void registerDefaults();

    // "scheme://host:port" of the API base; the only origin the token is sent to.
    std::string apiOrigin() const;
    // Whether an address may carry the token: https on the API base's origin.
    bool isServiceAddress(const std::string& url) const;
    std::string signUpPage() const;
};

} // namespace tessaly
