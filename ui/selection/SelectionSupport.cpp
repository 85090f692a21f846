/*
 * Applies select operations to lists of items, builds and reads the options sheets, and decides
 * whether a storage's free space may count while the user chooses. The global fBackupMode picks
 * the images and the mode word, and in restore mode it also bars applications that are not
 * installed. applySelection() writes the outcome into the items and hands the largest chosen
 * application to the shared CydiaFileManager. The space check runs in two steps:
 * readStorageSpaceForChoosing() reads on a background queue and then records the storage on the
 * main queue, and weighChoice() compares that record with the current storage.
 */
#include "ui/selection/SelectionSupport.h"

#include "ui/selection/SelectionTexts.h"

#include "contracts/StockAppDataReceiver.h"
#include "contracts/StorageHelperProtocol.h"
#include "core/Mirrors.h"
#include "fnd/Localization.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/Queue.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "gui/Font.h"
#include "core/Supervisor.h"
#include "model/Application.h"
#include "model/CydiaFileManager.h"
#include "core/SizeText.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"
#include "model/SelectableItem.h"

#include <typeinfo>
#include <utility>

namespace tessaly::selection {

std::string localized(const char* key) { return fnd::localizedString(key); }


std::string megabytesText(double mebibytes) { return sizeTextFromMiB(mebibytes); }

std::string statusSizeText(double mebibytes) { return sizeTextFromMiB(mebibytes); }

std::string scaledTotalNotice(double mebibytes) {
    return fnd::format(kTotalNoticeFormat, localized(kTotalBytesSelected), sizeTextFromMiB(mebibytes));
}

gui::AttributedString boldFootnote(const std::string& text) {
    return gui::AttributedString(text, gui::Font::boldPreferredFont(gui::TextStyle::Footnote));
}

std::string modeWord() { return fBackupMode ? kBackupModeWord : kRestoreModeWord; }

gui::Image stateImage(bool selected) {
    if (fBackupMode) return gui::Image::named(selected ? kBackupIndicatorOn : kBackupIndicatorOff);
    return gui::Image::named(selected ? kRestoreIndicatorOn : kRestoreIndicatorOff);
}

// Either name is enough for a match. An item without a display name is judged by its name alone,
// since an empty optional never equals a text.
bool isPackageManagerSettingsFile(const SelectableItem& item) {
    return item.name() == kPackageManagerSettingsName || item.displayName() == kPackageManagerSettingsName;
}

// The cast also accepts classes derived from RepositorySource, while typeid demands exactly
// PreferenceFile, so an item of a class derived from it needs a size above zero.
bool isSelectableItem(const SelectableItem& item) {
    return item.size() > 0 || dynamic_cast<const RepositorySource*>(&item) != nullptr ||
           typeid(item) == typeid(PreferenceFile);
}

// The returned filter owns its copy of the text, so it may outlive the caller's string. Items
// without a display name are searched by name.
std::function<bool(const SelectableItem&)> displayNameContains(std::string text) {
    return [text = std::move(text)](const SelectableItem& item) {
        return fnd::textContains(item.displayName().value_or(item.name()), text,
                                 fnd::CaseInsensitive | fnd::DiacriticInsensitive);
    };
}

double countedSize(SelectableItem& item) {
    const double size = [&] {
        if (auto application = dynamic_cast<SizedApplication*>(&item)) return application->totalSize();
        return item.size();
    }();
    // An unmeasured item has a sentinel size far below zero, which must not cancel out the others.
    return size > 0 ? size : 0;
}

double applySelection(const std::vector<std::shared_ptr<SelectableItem>>& items,
                      const std::function<bool(const SelectableItem&)>& wanted, bool foldersFollow) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    double total = 0;
    // Cleared first and set again after the loop, so a pass that chooses no application leaves
    // none behind.
    manager->setLargestApplication(nullptr);
    std::shared_ptr<Application> largest;
    for (const auto& item : items) {
        if (!item || isPackageManagerSettingsFile(*item)) continue;
        // Asked before setSelected() below, so a predicate may still read the item's old state, as
        // an inversion must.
        bool selected = wanted(*item);
        auto application = std::dynamic_pointer_cast<Application>(item);
        if (application) {
            if (!fBackupMode && !application->isInstalled()) selected = false;
            // The limit is asked in MiB, hence the division, and only for applications still
            // selected at this point.
            if (selected && !supervisor.isFileWithinUploadLimit(application->totalBytes() / SelectableItem::kBytesPerMiB,
                                                                false, std::nullopt)) {
                selected = false;
            }
        }
        item->setSelected(selected);
        // Items that are not applications take their state but add nothing to the returned total.
        if (!application) continue;
        // The folder flags are written before totalSize() is read below, and an application that
        // was refused loses both folders too.
        if (foldersFollow) {
            application->setIncludeDocumentsData(selected);
            application->setIncludeLibraryData(selected);
        }
        if (!selected) continue;
        total += application->totalSize();
        // The strict comparison keeps the first of equals: with chosen sizes 10, 40 and 40 the
        // second application stays the largest and the total is 90.
        if (!largest || application->totalSize() > largest->totalSize()) largest = application;
    }
    manager->setLargestApplication(largest);
    return total;
}

std::shared_ptr<gui::ActionSheet> makeOptionsSheet(const std::vector<const char*>& keys,
                                                   std::weak_ptr<gui::ActionSheetDelegate> delegate) {
    std::vector<std::string> titles;
    for (const char* key : keys) titles.push_back(localized(key));
    auto sheet = gui::ActionSheet::create(std::nullopt, std::move(delegate), std::nullopt, localized(kDismissButton),
                                          std::move(titles));
    sheet->setActionSheetStyle(gui::ActionSheetStyle::Automatic);
    return sheet;
}

// Compares the button's text, not its position, so callers need not know where the dismiss button
// sits. An index outside the sheet answers false before a title is asked for.
bool isButton(gui::ActionSheet& sheet, int index, const char* key) {
    return index >= 0 && index < sheet.numberOfButtons() && sheet.buttonTitleAtIndex(index) == localized(key);
}

namespace {

// The storage whose free space a read has ended for; touched on the main thread only.
std::weak_ptr<StorageHelperProtocol>& storageWithSpaceRead() {
    // Held weakly, so the record does not keep a replaced storage alive; once that storage is
    // gone, lock() gives null.
    static std::weak_ptr<StorageHelperProtocol> storage;
    return storage;
}

} // namespace

void readStorageSpaceForChoosing() {
    auto& supervisor = Supervisor::sharedSupervisor();
    if (!supervisor.isCloudStorage()) return;
    auto engine = supervisor.currentStorageEngine();
    if (!engine) return;
    // The task holds its own reference to the engine, which therefore lives until the read ends
    // even if the current storage changes meanwhile.
    fnd::globalQueue(fnd::QueuePriority::Default).async([engine = std::move(engine)] {
        engine->refreshFreeSpace();
        // Some backends read in the background even off the main thread; off it, asking for the space waits for
        // that read, so the space is read when the choice is next weighed.
        (void)engine->freeSpace();
        fnd::MainQueue::async([weak = std::weak_ptr<StorageHelperProtocol>(engine)] { storageWithSpaceRead() = weak; });
    });
}

bool weighChoice() {
    auto& supervisor = Supervisor::sharedSupervisor();
    const auto engine = supervisor.currentStorageEngine();
    const auto read = storageWithSpaceRead().lock();
    // The test for an engine matters: with no storage and no finished read both pointers are null
    // and would compare equal. If the storage changed from A to B after A was read, the record
    // still names A and the answer is false until B's read ends.
    return supervisor.hasValidFreeSpace(engine && read == engine);
}

} // namespace tessaly::selection
