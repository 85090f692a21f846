/*
 * Turns a network library's error text into a localized sentence by searching it for known pieces,
 * with one general sentence when none is found.
 */
#include "core/NetworkErrorText.h"

#include "fnd/Localization.h"
#include "fnd/text/TextCompare.h"

#include <array>
#include <utility>

namespace tessaly {

namespace {

// Pieces of the library's texts (libcurl's, in whatever letter case) and the sentence each stands for; the first
// that matches wins.
constexpr std::array<std::pair<std::string_view, const char*>, 12> kPlainTexts = {{
    {"resolve host", "NETWORK_ERROR_UNKNOWN_HOST"},
    {"resolve proxy", "NETWORK_ERROR_UNKNOWN_HOST"},
    {"couldn't connect", "NETWORK_ERROR_NOT_REACHED"},
    {"failed to connect", "NETWORK_ERROR_NOT_REACHED"},
    {"connection refused", "NETWORK_ERROR_NOT_REACHED"},
    {"timeout", "NETWORK_ERROR_TIMED_OUT"},
    {"timed out", "NETWORK_ERROR_TIMED_OUT"},
    {"certificate", "NETWORK_ERROR_CERTIFICATE"},
    {"ssl", "NETWORK_ERROR_CERTIFICATE"},
    {"bad/illegal format", "NETWORK_ERROR_BAD_ADDRESS"},
    {"malformed", "NETWORK_ERROR_BAD_ADDRESS"},
    {"unsupported protocol", "NETWORK_ERROR_BAD_ADDRESS"},
}};
constexpr char kOtherKey[] = "NETWORK_ERROR_OTHER";

} // namespace

std::string plainNetworkErrorText(std::string_view libraryText) {
    // The order of the table decides when several pieces fit: "SSL connection timeout" holds both
    // "timeout" and "ssl", and gives the timed-out sentence because "timeout" stands earlier. A
    // new piece therefore has to go before the broader ones it should beat.
    for (const auto& [piece, key] : kPlainTexts) {
        if (fnd::textContains(libraryText, piece, fnd::CaseInsensitive)) return fnd::localizedString(key);
    }
    return fnd::localizedString(kOtherKey);
}

} // namespace tessaly
