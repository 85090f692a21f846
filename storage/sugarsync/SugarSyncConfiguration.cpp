/*
 * Takes a snapshot of the service's values from the settings and derives from it the origin check
 * and the sign-up address. Each current() reads the settings afresh, so a struct taken earlier
 * keeps the values it was made with. Both sides of the origin check go through net::originOf(), so
 * they are compared in the same form.
 */
#include "storage/sugarsync/SugarSyncConfiguration.h"

#include "fnd/settings/Settings.h"
#include "net/UrlEncoding.h"

namespace tessaly {

namespace {

constexpr char kBuildApiBase[] = "https://api.sugarsync.com";
constexpr char kBuildSignUpHost[] = "https://www.sugarsync.com";
constexpr char kBuildReferralCode[] = "tessaly";
constexpr char kHttpsScheme[] = "https://";

std::string setting(const char* key, const char* fallback) {
    return fnd::Settings::shared().stringForKey(key).value_or(fallback);
}

std::string withoutTrailingSlash(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

} // namespace

SugarSyncConfiguration SugarSyncConfiguration::current() {
    // The order follows the struct's fields: all are strings, so a swapped pair would still
    // compile.
    return {setting(kSugarSyncAccessKeyKey, kSugarSyncBuildAccessKey),
            setting(kSugarSyncPrivateAccessKeyKey, kSugarSyncBuildPrivateAccessKey),
            withoutTrailingSlash(setting(kSugarSyncApiBaseKey, kBuildApiBase)),
            withoutTrailingSlash(setting(kSugarSyncSignUpHostKey, kBuildSignUpHost)),
            setting(kSugarSyncReferralCodeKey, kBuildReferralCode)};
}

void SugarSyncConfiguration::registerDefaults() {
    fnd::Settings::shared().registerDefaults(fnd::Value::dictionary({
        {kSugarSyncAccessKeyKey, fnd::Value(kSugarSyncBuildAccessKey)},
        {kSugarSyncPrivateAccessKeyKey, fnd::Value(kSugarSyncBuildPrivateAccessKey)},
        {kSugarSyncApiBaseKey, fnd::Value(kBuildApiBase)},
        {kSugarSyncSignUpHostKey, fnd::Value(kBuildSignUpHost)},
        {kSugarSyncReferralCodeKey, fnd::Value(kBuildReferralCode)},
    }));
}

std::string SugarSyncConfiguration::apiOrigin() const { return net::originOf(apiBase).value_or(""); }

bool SugarSyncConfiguration::isServiceAddress(const std::string& url) const {
    if (url.rfind(kHttpsScheme, 0) != 0) return false;
    const auto origin = net::originOf(url);
    // apiOrigin() is "" for an API base without an origin; an empty origin must not match that.
    return origin && !origin->empty() && *origin == apiOrigin();
}

std::string SugarSyncConfiguration::signUpPage() const {
    return signUpHost + "/referral?" +
           net::formEncoded({{"rf", referralCode}, {"utm_source", "tessaly"}, {"utm_medium", "app"},
                             {"utm_campaign", "referral"}});
}

} // namespace tessaly
