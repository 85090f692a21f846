/*
 * Ties the selectable-item classes to their archive names, so that the keyed archive can encode
 * and decode them. One function fills the shared registry through registerItemClass(), the other
 * gives the same names as a set. Both lists are kept by hand: a class added to one must be added
 * to the other.
 */
#include "model/ItemArchiveClasses.h"

#include "model/Application.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"
#include "model/SHSHBlob.h"
#include "model/SelectableItem.h"
#include "model/WebClip.h"

#include <mutex>

namespace tessaly {

namespace {

// Registers T under its archive name with the superclass chain given (nearest first).
template <class T> void registerItemClass(std::vector<std::string> superclasses) {
    fnd::ArchiveRegistry::shared().registerClass<T>(
        T::kArchiveClassName, std::move(superclasses),
        [](const T& item, fnd::KeyedEncoder& coder) { item.encodeWithCoder(coder); },
        [](fnd::KeyedDecoder& coder) { return T::decode(coder); });
}

} // namespace

void registerSelectableItemArchiveClasses() {
    static std::once_flag once;
    // Threads that arrive during the first call wait until the registration is complete.
    std::call_once(once, [] {
        const std::string item = SelectableItem::kArchiveClassName;
        registerItemClass<SelectableItem>({});
        registerItemClass<PreferenceFile>({item});
        // WebClip names its whole chain, PreferenceFile before SelectableItem, because the order
        // is nearest first.
        registerItemClass<WebClip>({PreferenceFile::kArchiveClassName, item});
        registerItemClass<SHSHBlob>({item});
        registerItemClass<RepositorySource>({item});
        registerItemClass<Application>({item});
    });
}

const std::set<std::string, std::less<>>& selectableItemArchiveClassNames() {
    static const std::set<std::string, std::less<>> names = {
        SelectableItem::kArchiveClassName, PreferenceFile::kArchiveClassName, WebClip::kArchiveClassName,
        SHSHBlob::kArchiveClassName,       RepositorySource::kArchiveClassName, Application::kArchiveClassName};
    return names;
}

} // namespace tessaly
