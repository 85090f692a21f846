#include "FtpReply.h"

#include <algorithm>
#include <iterator>

namespace ftp {

namespace {

constexpr int kInsufficientStorage = 452;
constexpr int kStorageAllocationExceeded = 552;
constexpr int kFirstRefusal = 400;
constexpr int kFirstPermanentRefusal = 500;

// How servers that answer a full disk with another code say it: the system's error text, a quota module's words.
constexpr std::string_view kFullDiskWords[] = {"No space left on device", "quota exceeded", "Quota exceeded"};

} // namespace

int reportedReplyCode(std::string_view report) {
    const size_t mark = report.rfind(kServerReplyMark);
    if (mark == std::string_view::npos) return 0;
    const std::string_view reply = report.substr(mark + kServerReplyMark.size());
    if (reply.size() < 3 || !std::all_of(reply.begin(), reply.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

bool tellsStorageFull(std::string_view report) {
    const int code = reportedReplyCode(report);
    if (code == kInsufficientStorage || code == kStorageAllocationExceeded) return true;
    if (code < kFirstRefusal) return false;
    const std::string_view reply = report.substr(report.rfind(kServerReplyMark));
    return std::any_of(std::begin(kFullDiskWords), std::end(kFullDiskWords),
                       [&](std::string_view words) { return reply.find(words) != std::string_view::npos; });
}

bool mayPassLater(std::string_view report) {
    if (tellsStorageFull(report)) return false;
    return reportedReplyCode(report) < kFirstPermanentRefusal;
}

} // namespace ftp
