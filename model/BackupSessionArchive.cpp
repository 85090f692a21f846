#include "model/ArchivableFolder.h"
#include "model/BackupSession.h"
#include "model/BackupSessionAlbum.h"
#include "model/ItemArchiveClasses.h"
#include "model/SelectableItem.h"

#include <mutex>

namespace tessaly {

void registerArchivableClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSelectableItemArchiveClasses();
        auto& registry = fnd::ArchiveRegistry::shared();
        registry.registerClass<BackupSession>(
            BackupSession::kArchiveClassName, {},
            [](const BackupSession& session, fnd::KeyedEncoder& coder) { session.encodeWithCoder(coder); },
            [](fnd::KeyedDecoder& coder) { return BackupSession::decode(coder); });
        registry.registerClass<ArchivableFolder>(
            ArchivableFolder::kArchiveClassName, {SelectableItem::kArchiveClassName},
            [](const ArchivableFolder& folder, fnd::KeyedEncoder& coder) { folder.encodeWithCoder(coder); },
            [](fnd::KeyedDecoder& coder) { return ArchivableFolder::decode(coder); });
    });
}

const std::set<std::string, std::less<>>& archivableClassNames() {
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> all = selectableItemArchiveClassNames();
        all.insert(BackupSession::kArchiveClassName);
        all.insert(ArchivableFolder::kArchiveClassName);
        all.insert(BackupSessionAlbum::kArchiveClassName);
        return all;
    }();
    return names;
}

} // namespace tessaly
