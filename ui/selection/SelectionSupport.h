#pragma once
// Small pieces every selection screen uses: localised texts, the size texts of rows and status lines, the bold
// status style, the selection rules of plain items and the options sheet.
#include "gui/ActionSheet.h"
#include "gui/AttributedString.h"
#include "gui/Image.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaly {
class SelectableItem;
}

namespace tessaly::selection {

std::string localized(const char* key);
// A size of a row, written as every screen writes sizes ("2.4 MB").
std::string megabytesText(double mebibytes);
// A status-line total, written as every screen writes sizes.
std::string statusSizeText(double mebibytes);
// "TOTAL_BYTES_SELECTED" and a total.
std::string scaledTotalNotice(double mebibytes);
// The text in the bold footnote style.
gui::AttributedString boldFootnote(const std::string& text);
// "BackupMode" or "RestoreMode".
std::string modeWord();
// The state image of a row for the mode.
gui::Image stateImage(bool selected);

// Whether the item is the package manager's own settings file, which no select operation changes.
bool isPackageManagerSettingsFile(const SelectableItem& item);
// Whether a select operation may select the item: it has a size, is a repository, or is a plain preference file.
bool isSelectableItem(const SelectableItem& item);
// The search filter of lists searched by name: the item's display name holds the text, case and diacritics ignored.
std::function<bool(const SelectableItem&)> displayNameContains(std::string text);
// MiB of an item as totals count it (an application's data, else its size; nothing while unmeasured).
double countedSize(SelectableItem& item);

// A select operation on a list: each item takes `wanted` (the package manager's settings file keeps its state); an
// application also stays unchosen when it is not installed (restore mode) or exceeds the storage's upload limit, and
// its data folders follow when asked. Answers the chosen applications' MiB and makes the largest one the data
// manager's.
double applySelection(const std::vector<std::shared_ptr<SelectableItem>>& items,
                      const std::function<bool(const SelectableItem&)>& wanted, bool foldersFollow);

// An options sheet without title: the dismiss button, then the entries' localised texts.
std::shared_ptr<gui::ActionSheet> makeOptionsSheet(const std::vector<const char*>& keys,
                                                   std::weak_ptr<gui::ActionSheetDelegate> delegate);
// Whether the button at `index` of the sheet carries the localised text of `key`.
bool isButton(gui::ActionSheet& sheet, int index, const char* key);

// The current storage's free space, read off the main thread (a service answers over the network) when a selection
// screen opens. Until that read has ended a storage's space shows as none, which is unknown, not full.
void readStorageSpaceForChoosing();
// The free-space gate while choosing: the device's room always, the storage's only once read for the storage that is
// current now; an alert says what does not fit.
bool weighChoice();

} // namespace tessaly::selection
