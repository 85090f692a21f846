#pragma once
// A settings domain: the values a program keeps between runs in a binary property list of the running user
// ($HOME/Library/Preferences/<domain>.plist), over the user's global domain and the defaults it registers at
// start. Reads use the platform's conversions; every method is safe from any thread.
#include "fnd/values/Value.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

// The global domain's list of the user's languages, most preferred first.
inline constexpr const char* appleLanguagesKey = "AppleLanguages";

class Settings {
public:
    static constexpr const char* programDomain = "com.ondrevo.tessaly";
    static constexpr const char* globalDomain = ".GlobalPreferences";

    // The program's domain for the running user, read when first used.
    static Settings& shared();
    // $HOME/Library/Preferences (the home of the user record when HOME is unset).
    static std::string userPreferencesFolder();

    // The domain `domain` in `preferencesFolder`, read at once; throws std::invalid_argument for a domain name
    // that is not a plain file name.
    Settings(std::string domain, std::string preferencesFolder);
    // Writes changes not yet synchronised.
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    const std::string& path() const { return path_; }

    // Adds to the registration domain, the last place a read looks; its keys count as existing. Throws
    // std::invalid_argument unless `defaults` is a dictionary.
    void registerDefaults(const Value& defaults);

    // The value of this domain, else of the global domain, else the registered default; null when none has it.
    Value objectForKey(std::string_view key) const;
    bool keyExists(std::string_view key) const { return !objectForKey(key).isNull(); }

    // Text as it is, numbers as their text; none for other kinds.
    std::optional<std::string> stringForKey(std::string_view key) const;
    // Numbers (reals truncated), booleans as 0/1, text by its leading integer ("12 MiB" -> 12); 0 otherwise.
    int64_t integerForKey(std::string_view key) const;
    // Numbers, booleans as 0/1, text by its leading number; 0 otherwise.
    double doubleForKey(std::string_view key) const;
    // The stored number as it is; a text that starts with a number (an outside writer's "6") as that number, an
    // integer when the text is integral ("12 MiB" -> 12, "2.5" -> 2.5). Anything else as objectForKey answers it.
    Value numberForKey(std::string_view key) const;
    // Booleans; numbers other than 0; text "YES"/"true" in any case, or the text of a non-zero integer.
    bool boolForKey(std::string_view key) const;
    std::optional<Array> arrayForKey(std::string_view key) const;
    std::optional<Dictionary> dictionaryForKey(std::string_view key) const;
    std::optional<std::string> dataForKey(std::string_view key) const;
    // Every value a read can see, merged in the order of the search.
    Value dictionaryRepresentation() const;

    // Stores a value in this domain; a null value removes the key. Throws std::invalid_argument for a value that
    // a property list cannot hold (a null inside an array or dictionary).
    void setObject(Value value, std::string_view key);
    void removeObject(std::string_view key);

    // Writes this process's changes atomically over what the file holds now, so values written from outside
    // survive, and reads the file and the global domain again. False (logged) when the file could not be read
    // or written; the changes then stay pending.
    bool synchronize();

    // Deletes the domain's file and forgets every value held for it, so nothing is written back later.
    void removePersistentDomain();

private:
    // Writes what is pending, without logging (at the process's end).
    void synchronizePending();
    bool synchronizeLocked(bool logFailures);
    const Value* find(std::string_view key) const;

    mutable std::mutex mutex_;
    std::string domain_;
    std::string path_;
    std::string globalPath_;
    Value values_ = Value::dictionary();
    Value global_ = Value::dictionary();
    Value registered_ = Value::dictionary();
    // Keys set (a value) or removed (none) since the last synchronisation.
    std::map<std::string, std::optional<Value>, std::less<>> pending_;
};

} // namespace fnd
