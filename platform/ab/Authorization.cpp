/*
 * Decides from one property list whether the contacts may be used, and settles the question while
 * it is undetermined. Both entry points read the file with readAccessFile and map it with
 * statusOf, so they judge a setting alike. requestAccess works on a global queue, where askUser
 * reads, decides and writes the answer back under one lock; a later authorizationStatus then finds
 * what was recorded.
 */
#include "ab/Authorization.h"

#include "fnd/Log.h"
#include "fnd/files/SettingFile.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Queue.h"
#include "fnd/values/PropertyList.h"

#include <mutex>

namespace ab {

namespace {

constexpr size_t kMaxAccessFileBytes = 64 * 1024;

// The setting's dictionary; none when there is no file; a null value when it cannot be read (logged).
std::optional<fnd::Value> readAccessFile(const fnd::SettingFile& file, const std::string& accessFile) {
    try {
        fnd::PlistLimits limits;
        limits.maxBytes = kMaxAccessFileBytes;
        return file.read(limits);
    } catch (const std::exception& error) {
        FND_LOG(fnd::format("<%@> unreadable (%s); access is denied", accessFile, error.what()));
        return fnd::Value();
    }
}

AuthorizationStatus statusOf(const fnd::Value& setting, const std::string& accessFile) {
    const fnd::Value& access = setting[kAccessKey];
    // A dictionary without the key grants access. The null value that stands for an unreadable
    // file is no dictionary, so it falls through to denied.
    if (access.isNull() && setting.isDictionary()) return AuthorizationStatus::Authorized;
    const std::string& text = access.asString();
    if (text == kAccessAllowed) return AuthorizationStatus::Authorized;
    if (text == kAccessRestricted) return AuthorizationStatus::Restricted;
    if (text == kAccessUndetermined) return AuthorizationStatus::NotDetermined;
    if (text != kAccessDenied) FND_LOG(fnd::format("<%@>: unknown access %@; access is denied", accessFile, access));
    return AuthorizationStatus::Denied;
}

// Serialises the asking, so that two questions at once record one answer.
std::mutex& questionLock() {
    static std::mutex lock;
    return lock;
}

bool askUser(const std::string& accessFile) {
    std::lock_guard guard(questionLock());
    // The answer goes into the folder the question was read from.
    const fnd::SettingFile file(accessFile);
    const std::optional<fnd::Value> setting = readAccessFile(file, accessFile);
    if (!setting) return true;
    const AuthorizationStatus status = statusOf(*setting, accessFile);
    // A question that waited for the lock finds the earlier answer here and returns it without
    // writing again.
    if (status != AuthorizationStatus::NotDetermined) return status == AuthorizationStatus::Authorized;
    // Only the text "denied" refuses here, whereas in statusOf only "allowed" or a missing key
    // grants.
    const bool granted = (*setting)[kAnswerKey].asString() != kAccessDenied;
    // Starts from a copy of the whole setting, so that its other keys, the prepared answer
    // included, survive the rewrite.
    fnd::Value recorded = *setting;
    recorded.set(kAccessKey, granted ? kAccessAllowed : kAccessDenied);
    try {
        file.write(recorded, fnd::PlistFormat::Binary);
    } catch (const std::exception& error) {
        // A failed write is only logged; the caller still gets the answer.
        FND_LOG(fnd::format("Couldn't record the answer in <%@>: %s", accessFile, error.what()));
    }
    return granted;
}

} // namespace

AuthorizationStatus authorizationStatus(const std::string& accessFile) {
    const std::optional<fnd::Value> setting = readAccessFile(fnd::SettingFile(accessFile), accessFile);
    return setting ? statusOf(*setting, accessFile) : AuthorizationStatus::Authorized;
}

void requestAccess(std::function<void(bool granted)> completion, const std::string& accessFile) {
    fnd::globalQueue(fnd::QueuePriority::Default).async([completion = std::move(completion), accessFile] {
        const bool granted = askUser(accessFile);
        if (completion) completion(granted);
    });
}

} // namespace ab
