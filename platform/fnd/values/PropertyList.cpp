/*
 * Picks the codec for a property list and moves its bytes between memory and disk. Reading goes
 * from a size check through detectPlistFormat to the binary or XML codec, and the file reader
 * joins that path once it holds the whole file. Writing encodes first and touches the disk
 * afterwards. ReadBudget keeps running totals and throws once a limit is passed.
 */
#include "fnd/values/PropertyList.h"

#include "fnd/values/PropertyListCodecs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace fnd {

namespace plist_detail {

void ReadBudget::enter(size_t depth) const {
    // Depth counts from 0, so a maxDepth of 512 admits depths 0 to 511.
    if (depth >= limits_.maxDepth)
        throw FormatError("property list: nesting deeper than " + std::to_string(limits_.maxDepth));
}

void ReadBudget::countValue(size_t payloadBytes) {
    if (++values_ > limits_.maxObjects)
        throw FormatError("property list: more than " + std::to_string(limits_.maxObjects) + " values");
    // Shared references can repeat one large string many times; the total is bounded as well.
    payloadBytes_ += payloadBytes;
    if (payloadBytes_ > limits_.maxBytes * 4)
        throw FormatError("property list: contents expand beyond " + std::to_string(limits_.maxBytes * 4) + " bytes");
}

} // namespace plist_detail

std::optional<PlistFormat> detectPlistFormat(std::string_view bytes) {
    if (bytes.starts_with("bplist00")) return PlistFormat::Binary;
    // Leading whitespace, with or without a UTF-8 byte order mark before it, may precede the XML.
    // Any '<' is enough here; whether the text really is a property list is left to readXml.
    size_t start = bytes.find_first_not_of(" \t\r\n");
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") start = bytes.find_first_not_of(" \t\r\n", 3);
    if (start != std::string_view::npos && bytes[start] == '<') return PlistFormat::Xml;
    return std::nullopt;
}

Value readPropertyList(std::string_view bytes, const PlistLimits& limits) {
    codec::checkInputSize("property list", bytes.size(), limits.maxBytes);
    auto format = detectPlistFormat(bytes);
    if (!format) throw FormatError(bytes.empty() ? "property list: empty input" : "not a property list");
    return *format == PlistFormat::Binary ? plist_detail::readBinary(bytes, limits)
                                          : plist_detail::readXml(bytes, limits);
}

Value readPropertyListFile(const std::string& path, const PlistLimits& limits) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // Saved before close, which may overwrite errno.
            int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), path);
        }
        if (count == 0) break;
        bytes.append(buffer, static_cast<size_t>(count));
        // Checked after each chunk, so at most one buffer beyond the limit is held in memory.
        if (bytes.size() > limits.maxBytes) {
            ::close(fd);
            throw FormatError(path + ": larger than the limit of " + std::to_string(limits.maxBytes) + " bytes");
        }
    }
    ::close(fd);
    try {
        return readPropertyList(bytes, limits);
    } catch (const FormatError& error) {
        throw FormatError(path + ": " + error.what());
    }
}

std::string writePropertyList(const Value& value, PlistFormat format) {
    return format == PlistFormat::Binary ? plist_detail::writeBinary(value) : plist_detail::writeXml(value);
}

void writePropertyListFile(const std::string& path, const Value& value, PlistFormat format) {
    // Encoding comes before the temporary file exists, so a FormatError leaves nothing on disk to
    // clean up.
    std::string bytes = writePropertyList(value, format);
    std::string temp = path + ".tmp-XXXXXX";
    // mkostemp replaces the X's in temp itself, so later uses name the real file. It sits beside
    // the target because rename cannot cross file systems.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), temp);
    // A replaced file keeps its permissions; a new one is private to its owner (mkstemp's 0600).
    struct stat existing{};
    if (::stat(path.c_str(), &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);
    size_t written = 0;
    int error = 0;
    // A write may take only part of the bytes; the loop resumes at the first unwritten one and
    // repeats after EINTR.
    while (written < bytes.size() && !error) {
        ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno != EINTR) error = errno;
        if (count > 0) written += static_cast<size_t>(count);
    }
    // Flushed before the rename, so that the target's name is not given to contents still
    // unwritten. The first error is the one kept and reported.
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temp.c_str());
        throw std::system_error(error, std::generic_category(), path);
    }
}

} // namespace fnd
