/*
 * Follows one account through two property lists. The people picker's list names the account whose
 * group is on show, and the accounts' list is then searched for that identifier, its type and its
 * enabled kinds of data. The second file is read only when the first gives a usable identifier,
 * and whatever is missing on the way ends in false.
 */
#include "ab/ExchangeAccounts.h"

#include "fnd/Log.h"
#include "fnd/files/SettingFile.h"
#include "fnd/text/Format.h"

#include <optional>

namespace ab {

namespace {

constexpr char kDisplayedGroupKey[] = "displayedGroupRepresentation";
constexpr char kAccountIdentifierKey[] = "AccountIdentifier";
constexpr char kAccountsKey[] = "Accounts";
constexpr char kIdentifierKey[] = "Identifier";
constexpr char kTypeKey[] = "Type";
constexpr char kExchangeType[] = "Exchange";
constexpr char kEnabledDataclassesKey[] = "Enabled Dataclasses";
constexpr char kContactsDataclass[] = "com.apple.Dataclass.Contacts";
constexpr size_t kMaxFileBytes = 4u << 20;

std::optional<fnd::Value> readList(const std::string& path) {
    try {
        fnd::PlistLimits limits;
        limits.maxBytes = kMaxFileBytes;
        limits.maxDepth = 32;
        return fnd::SettingFile(path).read(limits);
    } catch (const std::exception& error) {
        FND_LOG(fnd::format("Ignoring <%@>: %s", path, error.what()));
        return std::nullopt;
    }
}

} // namespace

bool isActiveSyncEnabled(const AccountFiles& files) {
    const std::optional<fnd::Value> picker = readList(files.peoplePicker);
    if (!picker) return false;
    const fnd::Value& identifier = (*picker)[kDisplayedGroupKey][kAccountIdentifierKey];
    // Without this check a missing identifier would go on to be compared with those of the
    // accounts.
    if (!identifier.isString()) return false;
    const std::optional<fnd::Value> settings = readList(files.accountSettings);
    if (!settings) return false;
    for (const fnd::Value& account : (*settings)[kAccountsKey].asArray()) {
        if (!account[kIdentifierKey].isString() || account[kIdentifierKey].asString() != identifier.asString()) continue;
        // The first account with the identifier decides, so a mismatch returns instead of
        // continuing. With accounts A (another type) and B (Exchange) and A on show, the answer is
        // false whatever B has enabled.
        if (account[kTypeKey].asString() != kExchangeType) return false;
        for (const fnd::Value& dataclass : account[kEnabledDataclassesKey].asArray()) {
            if (dataclass.isString() && dataclass.asString() == kContactsDataclass) return true;
        }
        return false;
    }
    return false;
}

} // namespace ab
