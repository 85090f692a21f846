/*
 * Answers each read from the first of three dictionaries that has the key: the domain's own
 * values, the global domain, then the registered defaults. A change goes at once into the
 * in-memory values and into a list of pending changes. Synchronizing reads the file anew, lays the
 * pending changes over it, writes the result and adopts it as the current values. One mutex guards
 * the dictionaries and the pending list; find and synchronizeLocked expect it to be held already.
 * The typed readers convert a copy from objectForKey, so they work outside the lock.
 */
#include "fnd/settings/Settings.h"

#include "fnd/Log.h"
#include "fnd/settings/Storable.h"
#include "fnd/text/Format.h"
#include "fnd/text/LeadingNumber.h"
#include "fnd/text/TextPieces.h"
#include "fnd/text/TextCompare.h"
#include "fnd/values/PropertyList.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace fnd {

namespace {

const char* const plistExtension = ".plist";

// Missing and Corrupt both hand the caller an empty dictionary to go on with. Failed means the
// contents are unknown, so nothing may be written over the file on the strength of it.
enum class ReadResult { Read, Missing, Corrupt, Failed };

// Reads a domain's file into `out` (a dictionary). A missing file is an empty domain; a file that is not a
// property-list dictionary is corrupt; any other failure to read leaves `out` alone.
ReadResult readDomainFile(const std::string& path, Value& out, std::string& error) {
    try {
        Value value = readPropertyListFile(path);
        if (!value.isDictionary()) {
            error = path + ": holds " + std::string(value.typeName()) + ", not a dictionary";
            out = Value::dictionary();
            return ReadResult::Corrupt;
        }
        out = std::move(value);
        return ReadResult::Read;
    } catch (const FormatError& e) {
        error = e.what();
        out = Value::dictionary();
        return ReadResult::Corrupt;
    } catch (const std::system_error& e) {
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either.
        if (e.code().value() == ENOENT || e.code().value() == ENOTDIR) {
            out = Value::dictionary();
            return ReadResult::Missing;
        }
        error = e.what();
        return ReadResult::Failed;
    }
}

} // namespace

Settings& Settings::shared() {
    // Never destroyed: a worker still at work when the process ends may read or store a setting then. What is
    // pending is written when the process ends all the same, as the destructor of other settings does.
    static Settings* const settings = [] {
        auto* made = new Settings(programDomain, userPreferencesFolder());
        // The lambda captures nothing, as atexit requires, and so fetches the instance through
        // shared() again; the static is initialised by the time it runs.
        std::atexit([] { shared().synchronizePending(); });
        return made;
    }();
    return *settings;
}

// An empty HOME counts as unset, and the fallback is the record of the effective user. With
// neither, the result is "/Library/Preferences".
std::string Settings::userPreferencesFolder() {
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else if (const passwd* user = getpwuid(geteuid()); user && user->pw_dir) {
        home = user->pw_dir;
    }
    return home + "/Library/Preferences";
}

Settings::Settings(std::string domain, std::string preferencesFolder) : domain_(std::move(domain)) {
    // The explicit length of 3 keeps the NUL in the set, which would otherwise end the literal
    // early. A separator in the name would lead out of the folder, and a NUL would cut the path
    // short in system calls.
    if (domain_.empty() || domain_ == "." || domain_ == ".." || domain_.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        throw std::invalid_argument("not a settings domain name: \"" + domain_ + "\"");
    path_ = preferencesFolder + "/" + domain_ + plistExtension;
    globalPath_ = preferencesFolder + "/" + globalDomain + plistExtension;
    std::string error;
    // A missing file leaves the error text empty, so a first run logs nothing.
    if (readDomainFile(path_, values_, error) != ReadResult::Read && !error.empty())
        FND_LOG("settings of " + domain_ + " unreadable, starting empty: " + error);
    error.clear();
    readDomainFile(globalPath_, global_, error);
}

Settings::~Settings() { synchronizePending(); }

void Settings::synchronizePending() {
    std::lock_guard lock(mutex_);
    // Logging may already be gone when the process ends.
    if (!pending_.empty()) synchronizeLocked(false);
}

void Settings::registerDefaults(const Value& defaults) {
    if (!defaults.isDictionary()) throw std::invalid_argument("settings defaults must be a dictionary");
    std::lock_guard lock(mutex_);
    // Merges key by key: a later registration replaces the same keys and keeps the others. Nothing
    // enters pending_, so defaults are not written to the file.
    for (const auto& [key, value] : defaults.asDictionary()) registered_.set(key, value);
}

// The caller must hold the mutex and copy the value before releasing it, since the pointer leads
// into a dictionary that the next change may alter.
const Value* Settings::find(std::string_view key) const {
    for (const Value* domain : {&values_, &global_, &registered_})
        if (const Value* value = domain->asDictionary().find(key)) return value;
    return nullptr;
}

Value Settings::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Value* value = find(key);
    return value ? *value : Value();
}

std::optional<std::string> Settings::stringForKey(std::string_view key) const {
    Value value = objectForKey(key);
    switch (value.type()) {
    case ValueType::String: return value.asString();
    case ValueType::Bool:
    case ValueType::Integer:
    case ValueType::Real: return describe(value);
    default: return std::nullopt;
    }
}

int64_t Settings::integerForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (value.isString()) return leadingInteger(value.asString());
    return value.asInteger();
}

double Settings::doubleForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (value.isString()) return leadingReal(value.asString());
    return value.asReal();
}

Value Settings::numberForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (!value.isString()) return value;
    const std::optional<LeadingNumber> number = leadingNumber(value.asString());
    // Text without a leading number comes back as the text itself, not as null or 0.
    if (!number) return value;
    return number->integral ? Value(number->integer) : Value(number->real);
}

bool Settings::boolForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (!value.isString()) return value.asBool();
    // The trimmed text must equal the whole word: " Yes " is true, while "yes please" falls
    // through to the leading integer.
    const std::string_view text = trimmedView(value.asString());
    if (textEquals(text, "yes", CaseInsensitive) || textEquals(text, "true", CaseInsensitive)) return true;
    return leadingInteger(text) != 0;
}

std::optional<Array> Settings::arrayForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (!value.isArray()) return std::nullopt;
    return value.asArray();
}

std::optional<Dictionary> Settings::dictionaryForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (!value.isDictionary()) return std::nullopt;
    return value.asDictionary();
}

std::optional<std::string> Settings::dataForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (!value.isData()) return std::nullopt;
    return value.asData();
}

Value Settings::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    Value merged = Value::dictionary();
    // Runs opposite to the order in find, so that a later, stronger domain overwrites the same key
    // of a weaker one.
    for (const Value* domain : {&registered_, &global_, &values_})
        for (const auto& [key, value] : domain->asDictionary()) merged.set(key, value);
    return merged;
}

void Settings::setObject(Value value, std::string_view key) {
    // Must come before the lock: removeObject takes the same mutex, which is not recursive.
    if (value.isNull()) return removeObject(key);
    if (!settings_detail::storable(value))
        throw std::invalid_argument("settings value for \"" + std::string(key) + "\" holds a null, which a property list cannot store");
    std::lock_guard lock(mutex_);
    // The value is copied here and moved on the next line, so the two lines cannot change places.
    // pending_ keeps just the last change of a key.
    values_.set(key, value);
    pending_.insert_or_assign(std::string(key), std::move(value));
}

void Settings::removeObject(std::string_view key) {
    std::lock_guard lock(mutex_);
    values_.remove(key);
    // The empty entry records the removal. Without it the next synchronisation would bring the key
    // back from the file. Reads may still find the key in the global domain or the defaults.
    pending_.insert_or_assign(std::string(key), std::nullopt);
}

bool Settings::synchronize() {
    std::lock_guard lock(mutex_);
    return synchronizeLocked(true);
}

// Needs the mutex held. With logFailures false it makes no log call, and the result is the sole
// sign of failure.
bool Settings::synchronizeLocked(bool logFailures) {
    auto fail = [&](const std::string& what) {
        if (logFailures) FND_LOG("settings of " + domain_ + " not synchronised: " + what);
        return false;
    };
    Value onDisk;
    std::string error;
    ReadResult read = readDomainFile(path_, onDisk, error);
    // Leaves the values and the pending changes as they were, so a later call can try again.
    if (read == ReadResult::Failed) return fail(error);
    if (read == ReadResult::Corrupt && logFailures) FND_LOG("settings of " + domain_ + " unreadable, replaced: " + error);
    if (!pending_.empty()) {
        // Only changed keys are laid over the file. If the file now holds a=1, b=5 and the pending
        // changes are a=2 and c removed, the result is a=2, b=5.
        for (const auto& [key, value] : pending_) {
            if (value)
                onDisk.set(key, *value);
            else
                onDisk.remove(key);
        }
        try {
            std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
            writePropertyListFile(path_, onDisk, PlistFormat::Binary);
        } catch (const std::exception& e) {
            // Reads go on seeing both the outside changes and this process's own, while pending_
            // stays filled for the next attempt.
            values_ = std::move(onDisk);
            return fail(e.what());
        }
        pending_.clear();
    }
    values_ = std::move(onDisk);
    Value global;
    // A failed read keeps the previous global values and does not change the result.
    if (readDomainFile(globalPath_, global, error) != ReadResult::Failed) global_ = std::move(global);
    return true;
}

void Settings::removePersistentDomain() {
    std::lock_guard lock(mutex_);
    // A file that is already gone counts as removed. The held values and pending changes are
    // dropped even when the removal fails.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        FND_LOG("settings file of " + domain_ + " not removed: " + std::system_category().message(errno));
    values_ = Value::dictionary();
    pending_.clear();
}

} // namespace fnd
