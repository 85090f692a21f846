/*
 * Finds user and group names and ids through the C library's account functions. The four lookups
 * share lookUp, which retries with a larger buffer; each takes what it needs from the record
 * before its own buffer goes. An unknown account and a failed lookup both give no value.
 */
#include "fnd/files/Accounts.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace fnd {

namespace {

// The reentrant lookups, so that two threads asking at once cannot overwrite each other's answer.
size_t bufferSize(int which) {
    // sysconf gives -1 when it has no figure; either number is only a first size that lookUp can
    // enlarge.
    const long size = ::sysconf(which);
    return size > 0 ? static_cast<size_t>(size) : 16384;
}

// The record's strings point into `buffer`, so the caller must keep it alive and unchanged while
// reading them.
template <typename Record, typename Key, typename Lookup>
std::optional<Record> lookUp(Key key, Lookup lookup, int sizeName, std::vector<char>& buffer) {
    buffer.resize(bufferSize(sizeName));
    Record record{};
    Record* found = nullptr;
    for (;;) {
        const int code = lookup(key, &record, buffer.data(), buffer.size(), &found);
        // Doubling from 16384 reaches the limit of 1048576 after six rounds; a further ERANGE ends
        // as no value.
        if (code == ERANGE && buffer.size() < (size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Code 0 with `found` null means there is no such entry.
        if (code != 0 || !found) return std::nullopt;
        return record;
    }
}

} // namespace

uint32_t effectiveUserId() { return ::geteuid(); }

std::optional<std::string> userNameOf(uint32_t userId) {
    std::vector<char> buffer;
    auto record = lookUp<passwd>(static_cast<uid_t>(userId), ::getpwuid_r, _SC_GETPW_R_SIZE_MAX, buffer);
    if (!record || !record->pw_name) return std::nullopt;
    return std::string(record->pw_name);
}

std::optional<std::string> groupNameOf(uint32_t groupId) {
    std::vector<char> buffer;
    auto record = lookUp<group>(static_cast<gid_t>(groupId), ::getgrgid_r, _SC_GETGR_R_SIZE_MAX, buffer);
    if (!record || !record->gr_name) return std::nullopt;
    return std::string(record->gr_name);
}

std::optional<uint32_t> userIdNamed(const std::string& name) {
    std::vector<char> buffer;
    auto record = lookUp<passwd>(name.c_str(), ::getpwnam_r, _SC_GETPW_R_SIZE_MAX, buffer);
    if (!record) return std::nullopt;
    return static_cast<uint32_t>(record->pw_uid);
}

std::optional<uint32_t> groupIdNamed(const std::string& name) {
    std::vector<char> buffer;
    auto record = lookUp<group>(name.c_str(), ::getgrnam_r, _SC_GETGR_R_SIZE_MAX, buffer);
    if (!record) return std::nullopt;
    return static_cast<uint32_t>(record->gr_gid);
}

} // namespace fnd
