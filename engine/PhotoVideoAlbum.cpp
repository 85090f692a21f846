/*
 * Holds an album's photos and videos in either of two forms: live library assets, which can be
 * measured and exported, or bare file names decoded from an archive. For live assets,
 * calculateSize measures both kinds once, prepareBackupInDirectory copies the files of one kind
 * into the album's folder, and encodeWithCoder stores names and sizes of the selected kinds. The
 * decoding constructor takes the sizes from the archive and the selection from the saved default
 * lists. fieldsMutex_ guards the lists, the poster and the assets group, while measureMutex_ lets
 * one thread measure at a time.
 */
#include "engine/PhotoVideoAlbum.h"

#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/AtomicFileWriter.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/NotificationCenter.h"
#include "model/CydiaFileManager.h"
#include "model/DefaultSelections.h"

#include <algorithm>
#include <cmath>


namespace tessaly {

namespace {

constexpr char kPhotosKey[] = "photos";
constexpr char kPhotoSizeKey[] = "photoSize";
constexpr char kVideosKey[] = "videos";
constexpr char kVideoSizeKey[] = "videoSize";
constexpr char kEditableKey[] = "fEditable";
constexpr char kPosterImageKey[] = "posterImage";
constexpr char kPosterSkippedFormat[] = "Skipping the poster image of <%@>: %@";

constexpr char kDescriptionFormat[] = "%@ {%d} (P[%d]:%lu->%.3fMb | V[%d]:%lu->%.3fMb)";
constexpr char kCannotCreateFolderFormat[] = "Can't create <%@>! Error: %@";
constexpr char kCannotCreateFileFormat[] = "Error while creating <%@>: %@";
constexpr char kCannotCopyFormat[] = "Couldn't copy <%@> into <%@>: %@";
constexpr char kTookFormat[] = "Took: %fs";
constexpr char kAlbumProgressFormat[] = "%@: %@";
constexpr char kNotPlainNameReason[] = "the name is no plain file name";
constexpr char kFileGoneReason[] = "the asset has no file";
constexpr char kNoBytesReason[] = "the read gave no bytes";
// Progress shown when the enumeration passes an index at or beyond the asset count.
constexpr double kLastFraction = 0.99;

// A list that is absent contains no name, so without saved defaults nothing is selected.
bool contains(const std::optional<std::vector<std::string>>& names, const std::string& name) {
    return names && std::find(names->begin(), names->end(), name) != names->end();
}

// A size read from an archive: what is not a finite, non-negative number counts as 0.
double storedSize(double size) {
    // A NaN or infinite size would otherwise carry over into the album's total, which is the sum
    // of both kinds.
    return std::isfinite(size) && size > 0 ? size : 0.0;
}

PhotoVideoAlbum::Entries entriesFrom(const std::optional<std::vector<std::string>>& names) {
    PhotoVideoAlbum::Entries entries;
    if (names) entries.assign(names->begin(), names->end());
    return entries;
}

fnd::ArchiveObject namesObject(const std::vector<std::string>& names) {
    fnd::Value array = fnd::Value::array();
    for (const std::string& name : names) array.append(name);
    return fnd::ArchiveObject(array, fnd::Mutability::Mutable);
}

} // namespace

const PhotoVideoAlbum::RestoreDefaults& PhotoVideoAlbum::restoreDefaults() {
    // Read once, at the first call, and kept for the life of the process: lists saved after that
    // do not change the selection of albums decoded later.
    static const RestoreDefaults defaults{
        CydiaFileManager::savedDefaultList(defaultSelectionKey(kPhotosDefaultsStem, false)),
        CydiaFileManager::savedDefaultList(defaultSelectionKey(kVideosDefaultsStem, false))};
    return defaults;
}

PhotoVideoAlbum::PhotoVideoAlbum(std::string name) : BackupSessionAlbum(std::move(name)) {
    setSize(0);
}

PhotoVideoAlbum::PhotoVideoAlbum(fnd::KeyedDecoder& coder) : BackupSessionAlbum(coder) {
    photos_ = entriesFrom(coder.decodeStringsForKey(kPhotosKey));
    videos_ = entriesFrom(coder.decodeStringsForKey(kVideosKey));
    setEditable(coder.decodeBoolForKey(kEditableKey));
    setPhotoSize(storedSize(coder.decodeDoubleForKey(kPhotoSizeKey)));
    setVideoSize(storedSize(coder.decodeDoubleForKey(kVideoSizeKey)));
    readPosterImage(coder);
    // Decoded entries are only names, which mebibytesOf counts as nothing. Without this mark
    // calculateSize would overwrite the stored sizes with 0 and clear the selections.
    setFAllAccounted(true);
    const RestoreDefaults& defaults = restoreDefaults();
    // The selection is matched by album name against the defaults for each kind, so an album can
    // come up with its photos selected and its videos not.
    setPhotoSelected(contains(defaults.photos, name()));
    setVideoSelected(contains(defaults.videos, name()));
    setSize(photoSize() + videoSize());
    FND_LOG(description());
}

void PhotoVideoAlbum::readPosterImage(fnd::KeyedDecoder& coder) {
    // An album stored without a poster is normal and is not logged.
    if (!coder.containsValueForKey(kPosterImageKey)) return;
    fnd::ArchiveObject poster;
    try {
        poster = coder.decodeObjectForKey(kPosterImageKey);
    } catch (const fnd::FormatError& error) {
        // An image of a class this program cannot read (the platform's own image record) is only decoration.
        FND_LOG(fnd::format(kPosterSkippedFormat, name(), std::string(error.what())));
        return;
    }
    // A poster names one of the bundle's images (a name that is no plain file name is not looked up), or is the
    // picture's bytes.
    if (poster.isString() && dev::isPlainPathComponent(poster.value().asString())) {
        setPosterImage(gui::Image::named(poster.value().asString()));
    } else if (poster.isValue() && poster.value().isData()) {
        setPosterImageData(poster.value().asData());
    } else if (!poster.isNil()) {
        // Any other kind of object, and a string that is no plain file name, is logged and leaves
        // the album without a poster; decoding goes on.
        FND_LOG(fnd::format(kPosterSkippedFormat, name(), poster.className()));
    }
}

std::shared_ptr<PhotoVideoAlbum> PhotoVideoAlbum::decode(fnd::KeyedDecoder& coder) {
    return std::make_shared<PhotoVideoAlbum>(coder);
}

void PhotoVideoAlbum::encodeWithCoder(fnd::KeyedEncoder& coder) const {
    SelectableItem::encodeWithCoder(coder);
    // A kind that is not selected leaves neither names nor size in the archive; on decoding,
    // entriesFrom turns the absent list into an empty one.
    if (isPhotoSelected()) {
        coder.encodeObject(namesObject(asssetsNameFrom(photos())), kPhotosKey);
        coder.encodeDouble(photoSize(), kPhotoSizeKey);
    }
    if (isVideoSelected()) {
        coder.encodeObject(namesObject(asssetsNameFrom(videos())), kVideosKey);
        coder.encodeDouble(videoSize(), kVideoSizeKey);
    }
    coder.encodeBool(isEditable(), kEditableKey);
    FND_LOG(description());
}

std::string PhotoVideoAlbum::description() const {
    return fnd::format(kDescriptionFormat, SelectableItem::description(), isAllAcccounted(), isPhotoSelected(),
                       photoCount(), photoSize(), isVideoSelected(), videoCount(), videoSize());
}

// Names are copied as they are, and assets give the file name of their default representation.
// Null assets and those without a representation or file name are dropped, so the result can be
// shorter than the list: "a.jpg", a null asset and an asset of "b.jpg" give two names.
std::vector<std::string> PhotoVideoAlbum::asssetsNameFrom(const Entries& assets) {
    std::vector<std::string> names;
    names.reserve(assets.size());
    for (const Entry& entry : assets) {
        if (const auto* name = std::get_if<std::string>(&entry)) {
            names.push_back(*name);
            continue;
        }
        const auto& asset = std::get<std::shared_ptr<photos::Asset>>(entry);
        if (!asset) continue;
        const auto representation = asset->defaultRepresentation();
        if (representation && !representation->filename().empty()) names.push_back(representation->filename());
    }
    return names;
}

double PhotoVideoAlbum::mebibytesOf(const Entries& entries) {
    double bytes = 0;
    for (const Entry& entry : entries) {
        // Entries that are names have no size to ask for and add nothing, so the sum means
        // something only for live assets.
        const auto* asset = std::get_if<std::shared_ptr<photos::Asset>>(&entry);
        if (!asset || !*asset) continue;
        if (const auto representation = (*asset)->defaultRepresentation())
            bytes += static_cast<double>(representation->size());
    }
    return bytes / kBytesPerMiB;
}

void PhotoVideoAlbum::calculateSize() {
    bool measured = false;
    {
        // A second caller waits here, then finds the album accounted and neither measures nor
        // posts again.
        std::lock_guard measuring(measureMutex_);
        if (!isAllAcccounted()) {
            setPhotoSize(mebibytesOf(photos()));
            // A selected kind that measures 0 is deselected, so encodeWithCoder writes no entry
            // for it. With photos at 0 and videos at 12.5, only the photo selection is cleared and
            // the album itself stays selected through its total of 12.5.
            if (isPhotoSelected() && !(photoSize() > 0)) setPhotoSelected(false);
            setVideoSize(mebibytesOf(videos()));
            if (isVideoSelected() && !(videoSize() > 0)) setVideoSelected(false);
            setSize(photoSize() + videoSize());
            setSelected(size() > 0);
            // Set after the sizes and selections, and it ends the measuring for good: a later
            // setPhotos or setVideos does not by itself bring a new measurement.
            setFAllAccounted(true);
            measured = true;
        }
    }
    // Posted outside the lock: an observer that asks the album again must not wait for itself.
    if (measured) fnd::NotificationCenter::shared().post(kAlbumAccountedNotification);
    FND_LOG(description());
}

bool PhotoVideoAlbum::prepareBackupInDirectory(const std::string& directory, bool photoOnly) {
    const std::string albumFolder = fnd::joinPath(directory, name());
    // Checked before anything is created, because a name with path parts in it could put the
    // folder outside `directory`.
    if (!dev::isPlainPathComponent(name())) {
        FND_LOG(fnd::format(kCannotCreateFolderFormat, albumFolder, kNotPlainNameReason));
        return false;
    }
    if (const fnd::FileResult<void> made = fnd::createFolders(albumFolder); !made) {
        FND_LOG(fnd::format(kCannotCreateFolderFormat, albumFolder, made.error().text));
        return false;
    }

    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const double start = fnd::Clock::shared().now();
    const auto group = assetsGroup();
    // The filter is set on the shared group itself, and before the count, so that the count and
    // the enumeration cover the same kind. It stays set afterwards; a photo pass and a video pass
    // over one group must therefore not overlap.
    if (group) group->setAssetsFilter(photoOnly ? photos::AssetsFilter::AllPhotos : photos::AssetsFilter::AllVideos);
    const size_t count = group ? group->numberOfAssets() : 0;
    const std::string keptMessage = supervisor.progressMessage();

    // Concurrent callbacks write this flag, hence the atomic. It only ever goes from true to
    // false, so their order does not matter. It starts as true, which makes an album with no group
    // or no matching assets a success.
    std::atomic<bool> everyFileWritten{true};
    if (count < 1) {
        supervisor.notifyProgress(std::nullopt, keptMessage);
    } else {
        supervisor.notifyProgress(std::nullopt, fnd::format(kAlbumProgressFormat, name(), keptMessage));
        // The callback refers to this method's local variables, so the enumeration must not return
        // before its last callback has ended.
        group->enumerateAssetsWithOptions(
            photos::EnumerationOptions::Concurrent,
            [&](const std::shared_ptr<photos::Asset>& asset, size_t index, bool& stop) {
                // With 200 assets, index 50 reports 0.25. Callbacks run concurrently, so indexes
                // can arrive out of order and the fraction can step back.
                const double fraction =
                    index < count ? static_cast<double>(static_cast<float>(index) / static_cast<float>(count))
                                  : kLastFraction;
                supervisor.notifyProgress(fraction, std::nullopt);
                // A cancelled backup stops between assets; the one being copied is finished first.
                if (asset && supervisor.isCanceled()) {
                    // A cancelled pass counts as incomplete, so the caller does not take a partly
                    // filled folder for a whole one.
                    everyFileWritten.store(false);
                    stop = true;
                    return;
                }
                // A callback without an asset only moves the progress. An asset that fails makes
                // the result false but does not stop the others from being copied.
                if (asset && !exportAsset(*asset, albumFolder)) everyFileWritten.store(false);
            });
    }
    FND_LOG(fnd::format(kTookFormat, fnd::Clock::shared().now() - start));
    return everyFileWritten.load();
}

// Runs on the enumeration's threads, several at a time, and keeps its state in local variables.
// Each failure is logged here, so the caller only needs the yes or no.
bool PhotoVideoAlbum::exportAsset(const photos::Asset& asset, const std::string& albumFolder) {
    const auto representation = asset.defaultRepresentation();
    if (!representation) {
        FND_LOG(fnd::format(kCannotCopyFormat, asset.url(), albumFolder, kFileGoneReason));
        return false;
    }
    const std::string& fileName = representation->filename();
    const std::string target = fnd::joinPath(albumFolder, fileName);
    // The file name comes from the library and is joined to the folder's path, so it must be a
    // single component before any file is begun.
    if (!dev::isPlainPathComponent(fileName)) {
        FND_LOG(fnd::format(kCannotCreateFileFormat, target, kNotPlainNameReason));
        return false;
    }

    // The copy goes to a file of its own and takes the target's name only when whole, so that a failed copy
    // leaves nothing half written and two assets of one name never write into the same file.
    fnd::FileResult<fnd::AtomicFileWriter> begun = fnd::AtomicFileWriter::begin(target);
    if (!begun) {
        FND_LOG(fnd::format(kCannotCreateFileFormat, target, begun.error().text));
        return false;
    }
    fnd::AtomicFileWriter writer = std::move(begun.value());
    const auto fail = [&](const std::string& reason) {
        FND_LOG(fnd::format(kCannotCopyFormat, fileName, albumFolder, reason));
        return false;  // the writer, dropped uncommitted, removes its file
    };

    const int64_t size = representation->size();
    int64_t copied = 0;
    while (true) {
        // Reads at most one chunk at a time, so a long video is never held in memory whole. If the
        // chunk were 4 bytes and the file 10, the reads would ask for 4, 4 and 2, and the next
        // length of 0 would end the loop. A size of 0 reads nothing and commits an empty file.
        const int64_t length = std::min<int64_t>(kExportChunkLength, size - copied);
        if (length <= 0) break;
        std::vector<uint8_t> buffer(static_cast<size_t>(length));
        photos::Error error;
        error.code = 0;
        const size_t got = representation->getBytes(buffer, copied, &error);
        // No bytes while some are still due must end the copy, or the loop would ask for the same
        // range forever. A read shorter than asked is fine: `copied` grows by what came, and the
        // next read starts there.
        if (got == 0) return fail(error.code != 0 ? error.description() : kNoBytesReason);
        const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), got);
        if (const fnd::FileResult<void> written = writer.write(bytes); !written) return fail(written.error().text);
        copied += static_cast<int64_t>(got);
    }
    if (const fnd::FileResult<void> committed = writer.commit(); !committed) {
        FND_LOG(fnd::format(kCannotCreateFileFormat, target, committed.error().text));
        return false;
    }
    return true;
}

// Returns a copy made under the lock, so a caller can walk the list while another thread replaces
// it. Changing the copy does not change the album.
PhotoVideoAlbum::Entries PhotoVideoAlbum::photos() const {
    std::lock_guard guard(fieldsMutex_);
    return photos_;
}

void PhotoVideoAlbum::setPhotos(Entries photos) {
    std::lock_guard guard(fieldsMutex_);
    photos_ = std::move(photos);
}

PhotoVideoAlbum::Entries PhotoVideoAlbum::videos() const {
    std::lock_guard guard(fieldsMutex_);
    return videos_;
}

void PhotoVideoAlbum::setVideos(Entries videos) {
    std::lock_guard guard(fieldsMutex_);
    videos_ = std::move(videos);
}

// Counts under the lock without copying the list. It counts entries, including any that
// asssetsNameFrom would drop, so it can exceed the number of names stored.
size_t PhotoVideoAlbum::photoCount() const {
    std::lock_guard guard(fieldsMutex_);
    return photos_.size();
}

size_t PhotoVideoAlbum::videoCount() const {
    std::lock_guard guard(fieldsMutex_);
    return videos_.size();
}

std::optional<std::string> PhotoVideoAlbum::posterImageData() const {
    std::lock_guard guard(fieldsMutex_);
    return posterImageData_;
}

// The bytes and the image are separate fields: setting one does not clear the other, and
// readPosterImage fills at most one of them.
void PhotoVideoAlbum::setPosterImageData(std::optional<std::string> bytes) {
    std::lock_guard guard(fieldsMutex_);
    posterImageData_ = std::move(bytes);
}

gui::Image PhotoVideoAlbum::posterImage() const {
    std::lock_guard guard(fieldsMutex_);
    return posterImage_;
}

void PhotoVideoAlbum::setPosterImage(gui::Image image) {
    std::lock_guard guard(fieldsMutex_);
    posterImage_ = std::move(image);
}

// The caller's own shared pointer keeps the group alive through a long export even if
// setAssetsGroup replaces it meanwhile. The lock covers the pointer, not the group's own state.
std::shared_ptr<photos::AssetsGroup> PhotoVideoAlbum::assetsGroup() const {
    std::lock_guard guard(fieldsMutex_);
    return assetsGroup_;
}

void PhotoVideoAlbum::setAssetsGroup(std::shared_ptr<photos::AssetsGroup> group) {
    std::lock_guard guard(fieldsMutex_);
    assetsGroup_ = std::move(group);
}

void registerPhotoVideoAlbumArchiveClass() {
    static std::once_flag once;
    // Repeated calls, also from several threads, register the class once. It is registered with
    // SelectableItem as its parent name, in step with encodeWithCoder, which begins with
    // SelectableItem's fields.
    std::call_once(once, [] {
        fnd::ArchiveRegistry::shared().registerClass<PhotoVideoAlbum>(
            PhotoVideoAlbum::kArchiveClassName, {SelectableItem::kArchiveClassName},
            [](const PhotoVideoAlbum& album, fnd::KeyedEncoder& coder) { album.encodeWithCoder(coder); },
            [](fnd::KeyedDecoder& coder) { return PhotoVideoAlbum::decode(coder); });
    });
}

} // namespace tessaly
