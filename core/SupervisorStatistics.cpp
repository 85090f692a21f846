// Supervisor: the usage statistics, one form POST to the maker's statistics endpoint.
#include "core/Supervisor.h"

#include "core/MakerEndpoints.h"
#include "core/PreferenceKeys.h"

#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "net/HttpClient.h"
#include "net/NetworkActivity.h"

namespace tessaly {

namespace {

constexpr char kStatisticsPath[] = "/secure/tessaly/deviceStats.php";
constexpr char kDataAndOperationFormat[] = "&%@&operation=%@";
constexpr char kOperationFormat[] = "&operation=%@";
constexpr char kFailedFormat[] = "Failed to submit request! Response: %@ | Error: %@";
constexpr char kFormContentType[] = "application/x-www-form-urlencoded";
// The answer is not used; a large one is not read.
constexpr uint64_t kMaximumAnswerBytes = 64 * 1024;

} // namespace

void Supervisor::sendData(const std::optional<std::string>& data, const std::optional<std::string>& operation) {
    if (!operation || deviceData().empty()) return;
    if (lowLevelKeyExists(kSendUsageStatistics) ? !lowLevelGetBooleanPreferencesDataForKey(kSendUsageStatistics)
                                                : !kDefaultSendUsageStatistics)
        return;
    const auto url = makerEndpointURL(kStatisticsServerKey, kDefaultStatisticsServer, kStatisticsPath);
    if (!url) return;

    net::HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.headers.emplace_back("Content-Type", kFormContentType);
    // The data and the operation are values of the form like every other: encoded, whatever they hold.
    request.body = deviceData() + (data ? fnd::format(kDataAndOperationFormat, urlEncoded(*data), urlEncoded(*operation))
                                        : fnd::format(kOperationFormat, urlEncoded(*operation)));
    request.redirects = net::RedirectRule::None;
    request.maximumBodyBytes = kMaximumAnswerBytes;

    net::HttpResponse response;
    {
        const net::NetworkActivity activity;
        response = net::HttpClient::perform(request);
    }
    if (!response.succeeded()) {
        const std::string answer = response.answered() ? fnd::format("HTTP %ld", response.status) : "none";
        FND_LOG(fnd::format(kFailedFormat, answer, response.error.empty() ? response.statusMessage : response.error));
    }
}

} // namespace tessaly
