/*
 * Runs three registration functions in turn, for the general archivable classes, the photo and
 * video album, and the app usage annotation.
 */
#include "app/ArchiveClasses.h"

#include "engine/PhotoVideoAlbum.h"
#include "model/BackupSession.h"
#include "ui/main/AppUsageAnnotation.h"

namespace tessaly {

void registerProgramArchiveClasses() {
    registerArchivableClasses();
    registerPhotoVideoAlbumArchiveClass();
    registerAppUsageAnnotationClass();
}

} // namespace tessaly
