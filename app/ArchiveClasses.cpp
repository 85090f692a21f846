#include "app/ArchiveClasses.h"

#include "engine/PhotoVideoAlbum.h"
#include "model/BackupSession.h"

namespace tessaly {

void registerProgramArchiveClasses() {
    registerArchivableClasses();
    registerPhotoVideoAlbumArchiveClass();
}

} // namespace tessaly
