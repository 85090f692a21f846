/*
 * Connects the backup session classes to the keyed archiver. Registered encoders receive only an
 * object and a coder, so the settings of a running encode reach them through a thread-local
 * pointer that ScopedSessionEncodeContext sets and restores. The scope must therefore be open on
 * the thread that encodes.
 */
#include "model/ArchivableFolder.h"
#include "model/BackupSession.h"
#include "model/BackupSessionAlbum.h"
#include "model/ItemArchiveClasses.h"
#include "model/SelectableItem.h"
#include "model/SessionEncodeContext.h"

#include <mutex>

namespace tessaly {

namespace {
thread_local const SessionEncodeContext* currentEncodeContext = nullptr;
} // namespace

// previous_ is saved before the pointer changes, so scopes can nest: closing an inner one brings
// the outer context back.
ScopedSessionEncodeContext::ScopedSessionEncodeContext(const SessionEncodeContext& context)
    : context_(context), previous_(currentEncodeContext) {
    currentEncodeContext = &context_;
}

ScopedSessionEncodeContext::~ScopedSessionEncodeContext() { currentEncodeContext = previous_; }

const SessionEncodeContext& ScopedSessionEncodeContext::current() {
    // Encoding outside a scope uses a default-constructed context.
    static const SessionEncodeContext plain;
    return currentEncodeContext ? *currentEncodeContext : plain;
}

void registerArchivableClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        // SelectableItem's classes go first because ArchivableFolder names SelectableItem as its
        // base.
        registerSelectableItemArchiveClasses();
        auto& registry = fnd::ArchiveRegistry::shared();
        registry.registerClass<BackupSession>(
            BackupSession::kArchiveClassName, {},
            [](const BackupSession& session, fnd::KeyedEncoder& coder) {
                session.encodeWithCoder(coder, ScopedSessionEncodeContext::current());
            },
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
        // BackupSessionAlbum is abstract and has no decoder here; only its archive name joins the
        // set.
        all.insert(BackupSessionAlbum::kArchiveClassName);
        return all;
    }();
    return names;
}

} // namespace tessaly
