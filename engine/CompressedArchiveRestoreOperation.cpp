#include "engine/CompressedArchiveRestoreOperation.h"

#include "engine/ArchiveLayout.h"
#include "engine/ArchiveMembers.h"

#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "model/FileCipher.h"

#include <fstream>

namespace tessaly {

namespace {

// The inner double quotes belong to the commands; options stand before the member list.
constexpr char kDecompressFormat[] = "bzip2 -dc \"%@\" > \"%@\"";
constexpr char kUnpackFormat[] = "tar -xf \"%@\" --no-overwrite-dir -C \"%@\"%@ --null -T \"%@\"";
constexpr char kStripFormat[] = " --strip-components=%d";
constexpr char kUnpackToFileFormat[] = "tar -xOf \"%@\" --null -T \"%@\" > \"%@\"";
constexpr char kArchivePrefix[] = "tessaly-archive-";
constexpr char kMemberListPrefix[] = "tessaly-members-";

constexpr char kUnzippingFormat[] = "Unzipping <%@ [%.3fMb]> into <%@>...";
constexpr char kRestoredFilesFormat[] = "Restored %d file(s)!";
constexpr char kNothingToUnpackFormat[] = "<%@> holds none of the restored places";
constexpr char kCantDeleteFormat[] = "Can't delete <%@>";

// Error texts of the step.
constexpr char kEmptyFormat[] = "<%@> is empty!";
constexpr char kNotDecryptedFormat[] = "Couldn't decrypt <%@>: wrong password or damaged archive";
constexpr char kNotDecompressedFormat[] = "Couldn't decompress <%@>";
constexpr char kNoMemberListFormat[] = "Couldn't prepare the list of members to unpack from <%@>";
constexpr char kUnpackFailedFormat[] = "tar couldn't unpack <%@> (status %d)";

// Every bzip2 stream begins so; the encrypted form is Base64 text and never does.
constexpr char kBzip2Magic[] = "BZh";

bool isBzip2Stream(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(sizeof kBzip2Magic - 1, '\0');
    return in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == kBzip2Magic;
}

std::string temporaryDirectory() { return Supervisor::sharedSupervisor().temporaryDirectory(); }

} // namespace

bool hasOnlyPlainComponents(std::string_view path, bool absolute) {
    if (absolute) {
        if (!path.starts_with('/')) return false;
        path.remove_prefix(1);
    }
    while (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty()) return false;
    for (const std::string& piece : fnd::split(path, '/')) {
        if (!dev::isPlainPathComponent(piece)) return false;
    }
    return true;
}

void CompressedArchiveRestoreOperation::removeTemporaryFile(const std::string& path) {
    if (fnd::fileExists(path) && !fnd::removeFile(path)) FND_LOG(fnd::format(kCantDeleteFormat, path));
}

std::optional<std::string> CompressedArchiveRestoreOperation::openCompressedArchive(const std::string& fetchedPath) {
    const std::string name = fnd::lastPathComponent(fetchedPath);
    const uint64_t size = fnd::fileSize(fetchedPath).value_or(0);
    if (size == 0) {
        appendErrorMsg(fnd::format(kEmptyFormat, fetchedPath));
        removeTemporaryFile(fetchedPath);
        return std::nullopt;
    }
    // Whatever the session says: an archive of an encrypted backup is Base64 text, a plain one a bzip2 stream.
    if (!isBzip2Stream(fetchedPath)) {
        const bool decrypted = FileCipher::fromSettings().decryptFileAtPath(
            fetchedPath, [](const std::string& plainPath) { return isBzip2Stream(plainPath); });
        if (!decrypted) {
            appendErrorMsg(fnd::format(kNotDecryptedFormat, name));
            removeTemporaryFile(fetchedPath);
            return std::nullopt;
        }
    }
    auto tar = fnd::createUniqueFile(fnd::joinPath(temporaryDirectory(), kArchivePrefix),
                                     std::string(".") + archive_layout::kInnerArchiveExtension);
    if (!tar) {
        appendErrorMsg(fnd::format(kNotDecompressedFormat, name));
        removeTemporaryFile(fetchedPath);
        return std::nullopt;
    }
    const int status = executeWithStatus(fnd::format(kDecompressFormat, dev::shellQuoteDouble(fetchedPath),
                                                     dev::shellQuoteDouble(tar.value())));
    removeTemporaryFile(fetchedPath);
    if (status != 0) {
        appendErrorMsg(fnd::format(kNotDecompressedFormat, name));
        removeTemporaryFile(tar.value());
        return std::nullopt;
    }
    return tar.value();
}

std::optional<std::string> CompressedArchiveRestoreOperation::writeMemberList(const std::vector<std::string>& names,
                                                                              const std::string& archiveName) {
    std::string list;
    for (const std::string& name : names) list += name + '\0';
    auto file = fnd::createUniqueFile(fnd::joinPath(temporaryDirectory(), kMemberListPrefix));
    if (!file || !fnd::overwriteFile(file.value(), list)) {
        appendErrorMsg(fnd::format(kNoMemberListFormat, archiveName));
        if (file) removeTemporaryFile(file.value());
        return std::nullopt;
    }
    return file.value();
}

std::optional<std::vector<std::string>>
CompressedArchiveRestoreOperation::extractMembers(const std::string& tarPath, const std::string& directory,
                                                  const std::vector<std::string>& members, int stripComponents) {
    const std::string archiveName = fnd::lastPathComponent(tarPath);
    const uint64_t size = fnd::fileSize(tarPath).value_or(0);
    FND_LOG(fnd::format(kUnzippingFormat, tarPath,
                        static_cast<double>(size) / static_cast<double>(archive_layout::kBytesPerMegaByte),
                        directory));
    auto listed = readArchiveMembers(tarPath);
    if (!listed) {
        appendErrorMsg(listed.error());
        return std::nullopt;
    }
    auto present = presentPrefixes(listed.value(), members);
    if (!present) {
        appendErrorMsg(present.error());
        return std::nullopt;
    }
    if (present.value().empty()) {
        FND_LOG(fnd::format(kNothingToUnpackFormat, archiveName));
        return present.value();
    }
    const auto list = writeMemberList(present.value(), archiveName);
    if (!list) return std::nullopt;
    const std::string strip = stripComponents > 0 ? fnd::format(kStripFormat, stripComponents) : std::string();
    const int status = executeWithStatus(fnd::format(kUnpackFormat, dev::shellQuoteDouble(tarPath),
                                                     dev::shellQuoteDouble(directory), strip,
                                                     dev::shellQuoteDouble(*list)));
    removeTemporaryFile(*list);
    if (status != 0) {
        appendErrorMsg(fnd::format(kUnpackFailedFormat, archiveName, status));
        return std::nullopt;
    }
    FND_LOG(fnd::format(kRestoredFilesFormat, static_cast<int>(present.value().size())));
    return present.value();
}

bool CompressedArchiveRestoreOperation::extractMemberToFile(const std::string& tarPath, const std::string& member,
                                                            const std::string& destination) {
    const std::string archiveName = fnd::lastPathComponent(tarPath);
    const auto list = writeMemberList({member}, archiveName);
    if (!list) return false;
    const int status = executeWithStatus(fnd::format(kUnpackToFileFormat, dev::shellQuoteDouble(tarPath),
                                                     dev::shellQuoteDouble(*list),
                                                     dev::shellQuoteDouble(destination)));
    removeTemporaryFile(*list);
    if (status != 0) {
        appendErrorMsg(fnd::format(kUnpackFailedFormat, archiveName, status));
        return false;
    }
    return true;
}

} // namespace tessaly
