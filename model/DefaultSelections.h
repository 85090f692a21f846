#pragma once
// Saved default selections: a setting per list and mode whose key is the list's stem followed by "_Backup" or
// "_Restore". Storing none removes the key; a missing key means the reader's built-in default. The records keep
// the lists they follow; whoever reads the settings (the data manager) hands them in.
#include "contracts/StockAppDataReceiver.h"

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

inline constexpr char kBackupDefaultSuffix[] = "_Backup";
inline constexpr char kRestoreDefaultSuffix[] = "_Restore";

// Stems of the lists whose defaults the item records read.
inline constexpr char kDefaultAppsStem[] = "DefaultApps";
inline constexpr char kDefaultPreferencesFilesStem[] = "DefaultPreferencesFiles";
inline constexpr char kDefaultSpringboardFilesStem[] = "DefaultSpringboardFiles";
inline constexpr char kDefaultSourcesStem[] = "DefaultSources";

// Stems of the stock-app kinds' defaults, in the order of StockAppKind: a boolean per kind ("Calendar_Backup"),
// an array of album names for Photos and Videos ("Photos_Restore").
inline constexpr std::array<const char*, kStockAppKindCount> kStockAppDefaultStems = {
    "Calendar", "Chat", "Contacts", "Health", "Maps", "Notes", "Phone", "Photos", "Videos", "Safari"};
inline const char* stockAppDefaultStem(StockAppKind kind) { return kStockAppDefaultStems[StockAppChoices::index(kind)]; }

// "<stem>_Backup" or "<stem>_Restore".
std::string defaultSelectionKey(std::string_view stem, bool forBackup);

// The texts saved under a key, or none when the key is absent (entries that are not texts are left out).
using DefaultListReader = std::function<std::optional<std::vector<std::string>>(const std::string& key)>;

// The two saved lists (backup and restore) of one stem, as last handed in by reload(); none of either before.
// Safe from any thread.
class DefaultSelectionLists {
public:
    explicit DefaultSelectionLists(std::string stem) : stem_(std::move(stem)) {}

    void reload(const DefaultListReader& read);
    std::optional<std::vector<std::string>> list(bool forBackup);
    // With a saved list of the mode: whether it holds one of the names. Without one: `forBackup` (everything is
    // chosen for a backup, nothing for a restore).
    bool selects(bool forBackup, std::initializer_list<std::string_view> names);

private:
    const std::string stem_;
    std::mutex mutex_;
    std::optional<std::vector<std::string>> backup_;
    std::optional<std::vector<std::string>> restore_;
};

// A selection the user has not saved, kept by identity while the lists it was made on are rebuilt: for each list,
// whether each item it held was chosen. Put back on the rebuilt lists, it stands in for the defaults of the items
// it knows; an item it does not know (new since) keeps its default. Restore-mode choices belong to one session.
struct KeptSelection {
    bool forBackup = true;
    // Restore mode: the date of the session the choices were made on.
    std::optional<double> sessionDate;
    // List name → identity → chosen.
    std::map<std::string, std::map<std::string, bool>, std::less<>> lists;

    void keep(std::string_view list, std::string identity, bool chosen) {
        lists[std::string(list)][std::move(identity)] = chosen;
    }
    // The kept choice of an item, none when the list or the item was not kept.
    std::optional<bool> chosen(std::string_view list, std::string_view identity) const;
    // The identities kept as chosen in a list, or none when the list was not kept.
    std::optional<std::vector<std::string>> chosenOf(std::string_view list) const;
};

} // namespace tessaly
