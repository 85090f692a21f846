/*
 * Walks a tar archive header by header and decides whether its members may be unpacked. Bytes come
 * through an ArchiveSource, one file or several joined, and readArchiveMembers turns them into a
 * list, holding long names and pax values until the member they describe arrives. Absolute names
 * and ".." components are refused during that walk, and the later steps build on it: they split
 * and join member names without looking for ".." in them again. The prefix functions then pick
 * members from the finished list, and checkLinks compares it with the folders on the device. They
 * need the whole list, because a link stored late can matter to a member stored early.
 */
#include "engine/ArchiveMembers.h"

#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "fnd/files/FileStream.h"

#include <algorithm>
#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace tessaly {

namespace {

// Tar is laid out in blocks of this size: a header fills one block, and the data after it is
// padded to a whole number of them.
constexpr size_t kBlockSize = 512;
// Long names and extended headers are small; anything larger is not what tar writes.
constexpr uint64_t kMaximumMetaSize = 1 << 20;
// Set-user-ID (04000) and set-group-ID (02000) together, in octal like the mode field they are
// tested against.
constexpr uint32_t kSetIdBits = 06000;

// The placeholders of these texts are filled by position, so a changed order here needs the same
// change in the calls to fnd::format.
constexpr char kNotArchiveFormat[] = "<%@> is not a tar archive";
constexpr char kTruncatedFormat[] = "<%@> ends inside a member";
constexpr char kTooManyMembersFormat[] = "<%@> is refused: it holds more than %lu members";
constexpr char kRefusedMemberFormat[] = "<%@> holds a member that is refused (%@): %@";
constexpr char kOutsideLinkFormat[] = "The archive is refused: it links <%@> to <%@>, outside the restored folders";
constexpr char kPrivatePrefix[] = "/private";
// Both aliases keep their closing slash so that only whole components match: "/private/variant" is
// not taken for a path below "/private/var".
constexpr char kPrivateVarAlias[] = "/private/var/";
constexpr char kPrivateEtcAlias[] = "/private/etc/";
constexpr char kBelowLinkFormat[] = "The archive is refused: <%@> lies below its own link <%@>";
constexpr char kDeviceLinkFormat[] = "The archive is refused: <%@> would be written through the link <%@> on the device";

using Block = std::array<char, kBlockSize>;

// Text in a header ends at the first NUL, or at the end of the field when it fills it: a name of
// exactly 100 bytes has no NUL. The view points into `block`, so it must be copied before the next
// header is read into the same block.
std::string_view field(const Block& block, size_t offset, size_t length) {
    std::string_view text(block.data() + offset, length);
    return text.substr(0, text.find('\0'));
}

// An octal number, or the base-256 form GNU tar writes for large values.
std::optional<uint64_t> number(const Block& block, size_t offset, size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.data() + offset);
    // The top bit of the first byte marks the base-256 form; the other seven bits are the highest
    // part of the value.
    if (bytes[0] & 0x80) {
        uint64_t value = bytes[0] & 0x7f;
        for (size_t i = 1; i < length; ++i) {
            // Tested before the shift, so a value stays below 2^63. That leaves room for the
            // rounding up to whole blocks that readArchiveMembers does with sizes.
            if (value >> 55) return std::nullopt;
            value = (value << 8) | bytes[i];
        }
        return value;
    }
    // Leading blanks are skipped and the first NUL or blank after them ends the number, so
    // "0000644" followed by a NUL gives 0644 (420). A field without digits gives 0 and is no
    // failure; a character that is not octal is one.
    uint64_t value = 0;
    bool digits = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(bytes[i]);
        if (c == ' ' && !digits) continue;
        if (c == '\0' || c == ' ') break;
        if (c < '0' || c > '7' || value >> 60) return std::nullopt;
        value = value * 8 + static_cast<uint64_t>(c - '0');
        digits = true;
    }
    return value;
}

// An all-zero block ends the archive. It needs its own test because it fails the checksum: its sum
// is 8 * 32 = 256, while the stored number reads as 0.
bool isZeroBlock(const Block& block) {
    for (char c : block) {
        if (c != '\0') return false;
    }
    return true;
}

// The checksum is the sum of all 512 header bytes, with its own eight bytes (148 to 155) counted
// as blanks, since they were not yet known when the sum was made. Bytes are added as unsigned, so
// names with bytes above 127 add up the same where char is signed.
bool hasValidChecksum(const Block& block) {
    const auto stored = number(block, 148, 8);
    if (!stored) return false;
    uint64_t sum = 0;
    for (size_t i = 0; i < kBlockSize; ++i) {
        sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(block[i]);
    }
    return sum == *stored;
}

// The count is compared rather than the stream state, so a short read at the end of a file is a
// failure even though some bytes arrived.
bool read(std::istream& in, char* data, uint64_t size) {
    in.read(data, static_cast<std::streamsize>(size));
    return static_cast<uint64_t>(in.gcount()) == size;
}

// Whole components are compared, so "a/../b" is caught while "a/..b" and "a..b" are ordinary
// names.
bool hasParentComponent(std::string_view name) {
    for (const std::string& piece : fnd::split(name, '/')) {
        if (piece == "..") return true;
    }
    return false;
}

// Repeated prefixes go too: "././a" becomes "a". It runs before refusal(), so ".//a" becomes "/a"
// and is then refused as an absolute name.
std::string withoutDotPrefix(std::string name) {
    while (name.starts_with("./")) name.erase(0, 2);
    return name;
}

// The "path" and "linkpath" records of a pax header ("<length> <key>=<value>\n" each).
struct PaxRecords {
    std::optional<std::string> path;
    std::optional<std::string> link;
    std::optional<uint64_t> size;     // replaces the header's size field
    std::optional<uint64_t> realSize; // of a sparse file
};

// At most 19 digits are taken, because every such number fits into 64 bits; the sum needs no
// overflow test.
std::optional<uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// Record lengths count the whole record, including their own digits, the blank and the newline: in
// "12 path=a/b\n" the blank is at 2 and the remaining 9 bytes are "path=a/b\n". A malformed record
// ends the parsing without an error, and what was read before it stays. When a key comes twice,
// the later record counts.
void readPaxRecords(std::string_view data, PaxRecords& records) {
    while (!data.empty()) {
        const size_t blank = data.find(' ');
        if (blank == std::string_view::npos) return;
        size_t length = 0;
        for (char c : data.substr(0, blank)) {
            if (c < '0' || c > '9') return;
            length = length * 10 + static_cast<size_t>(c - '0');
            // Tested after every digit, so a long run of digits stops here before `length` can
            // overflow.
            if (length > data.size()) return;
        }
        // A length that does not reach past its own blank would make the subtraction below wrap,
        // and a length of 0 would never advance the loop.
        if (length <= blank + 1) return;
        std::string_view record = data.substr(blank + 1, length - blank - 1);
        if (record.ends_with('\n')) record.remove_suffix(1);
        const size_t equals = record.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view key = record.substr(0, equals);
            const std::string_view value = record.substr(equals + 1);
            if (key == "path") records.path = std::string(value);
            if (key == "linkpath") records.link = std::string(value);
            if (key == "size") records.size = decimal(value);
            if (key == "GNU.sparse.realsize" || key == "GNU.sparse.size") records.realSize = decimal(value);
        }
        data.remove_prefix(length);
    }
}

// Gives the reason a member is refused wherever it would be unpacked, or none. Symbolic link
// targets are not judged here: whether they stay inside depends on the prefixes and the folder,
// which checkLinks knows.
std::optional<std::string> refusal(const ArchiveMember& member) {
    if (member.name.starts_with('/')) return std::string("absolute name");
    if (hasParentComponent(member.name)) return std::string("\"..\" in its name");
    if (member.kind == ArchiveMember::Kind::HardLink &&
        (member.linkTarget.starts_with('/') || hasParentComponent(member.linkTarget))) {
        return std::string("hard link outside the archive");
    }
    return std::nullopt;
}

// Types '0', NUL (the old form), '7' and 'S' (GNU sparse) are all plain files to the restore. 'D'
// is a GNU folder entry that, unlike '5', is followed by data, which readArchiveMembers has to
// step over. Types not listed, among them devices and FIFOs, become Other.
ArchiveMember::Kind kindOf(char type) {
    switch (type) {
    case '5':
    case 'D':
        return ArchiveMember::Kind::Directory;
    case '2':
        return ArchiveMember::Kind::SymbolicLink;
    case '1':
        return ArchiveMember::Kind::HardLink;
    case '0':
    case '\0':
    case '7':
    case 'S':
        return ArchiveMember::Kind::File;
    default:
        return ArchiveMember::Kind::Other;
    }
}

// One file, kept open.
class FileSource final : public ArchiveSource {
public:
    // Opened at its end, so that the position is the length. When the file cannot be opened
    // `size_` stays empty, and readAt then fails without touching the stream.
    explicit FileSource(const std::string& path) : in_(path, std::ios::binary | std::ios::ate) {
        if (in_) size_ = static_cast<uint64_t>(in_.tellg());
    }
    std::optional<uint64_t> size() override { return size_; }
    bool readAt(uint64_t offset, char* data, size_t length) override {
        if (!size_ || offset + length > *size_) return false;
        // An earlier read that hit the end leaves the stream in a failed state, in which the seek
        // would do nothing.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        return read(in_, data, length);
    }

private:
    fnd::InputFileStream in_;
    std::optional<uint64_t> size_;
};

// Files one after another; one of them is open at a time.
class ConcatenatedSource final : public ArchiveSource {
public:
    // `starts_` holds the offset at which each file begins in the joined archive. Files of 1000
    // and 24 bytes give starts 0 and 1000 and a total of 1024.
    explicit ConcatenatedSource(std::vector<std::string> paths) : paths_(std::move(paths)) {
        uint64_t start = 0;
        for (const std::string& path : paths_) {
            const std::optional<uint64_t> bytes = fnd::fileSize(path);
            if (!bytes || !fnd::isRegularFile(path)) {
                // Emptying the starts is the mark of failure: size() sees fewer starts than paths
                // and answers none, and readAt then refuses too.
                starts_.clear();
                return;
            }
            starts_.push_back(start);
            start += *bytes;
        }
        total_ = start;
    }
    std::optional<uint64_t> size() override {
        if (starts_.size() != paths_.size() || paths_.empty()) return std::nullopt;
        return total_;
    }
    bool readAt(uint64_t offset, char* data, size_t length) override {
        if (!size() || offset + length > total_) return false;
        // A read may cross from one file into the next. With files of 1000 and 24 bytes, 512 bytes
        // at offset 512 are 488 from the first and 24 from the second.
        while (length > 0) {
            // The last file starting at or before `offset` is the one to read. An empty file
            // shares its start with the file after it, and this picks the later one, so `now` is
            // above 0 and the loop advances.
            const size_t index = static_cast<size_t>(
                std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin() - 1);
            const uint64_t end = index + 1 < starts_.size() ? starts_[index + 1] : total_;
            const size_t now = static_cast<size_t>(std::min<uint64_t>(length, end - offset));
            if (open_ != index) {
                current_ = std::make_unique<FileSource>(paths_[index]);
                open_ = index;
            }
            if (!current_->readAt(offset - starts_[index], data, now)) return false;
            offset += now;
            data += now;
            length -= now;
        }
        return true;
    }

private:
    std::vector<std::string> paths_;
    std::vector<uint64_t> starts_;
    uint64_t total_ = 0;
    std::unique_ptr<FileSource> current_;
    // Index of the file in `current_`; SIZE_MAX stands for none yet, so the first read opens one.
    size_t open_ = SIZE_MAX;
};

} // namespace

std::unique_ptr<ArchiveSource> concatenatedFiles(std::vector<std::string> paths) {
    return std::make_unique<ConcatenatedSource>(std::move(paths));
}

std::string archiveHead(const std::string& path, size_t bytes) {
    fnd::InputFileStream in(path);
    std::string head(bytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(bytes));
    // Cut to what was read: a short file gives a short head without padding, and a file that
    // cannot be opened gives an empty one.
    head.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return head;
}

// Looks at the first block only; fewer than 512 bytes are never a header. The bytes are copied
// because the block tests take a Block.
bool isTarHeader(std::string_view head) {
    if (head.size() < kBlockSize) return false;
    Block block{};
    std::copy_n(head.begin(), kBlockSize, block.begin());
    return isZeroBlock(block) || hasValidChecksum(block);
}

bool isTarArchive(const std::string& path) {
    fnd::InputFileStream in(path);
    Block block{};
    if (!in || !read(in, block.data(), kBlockSize)) return false;
    return isTarHeader(std::string_view(block.data(), block.size()));
}

// Hands over to the reader below with a source for this one file; `path` goes along only for the
// error texts.
fnd::Result<std::vector<ArchiveMember>, ArchiveError> readArchiveMembers(const std::string& path, size_t memberLimit) {
    FileSource file(path);
    return readArchiveMembers(file, path, memberLimit);
}

// Each turn of the loop takes one header. Headers that describe the next member (L, K, x, g) only
// fill the values kept outside the loop; any other type becomes a member, uses those values and
// clears them.
fnd::Result<std::vector<ArchiveMember>, ArchiveError> readArchiveMembers(ArchiveSource& source, const std::string& path,
                                                                         size_t memberLimit) {
    const std::optional<uint64_t> sourceSize = source.size();
    // A file that could not be opened has no size and is reported with this text as well.
    if (!sourceSize) return fnd::failure(fnd::format(kNotArchiveFormat, path));
    const uint64_t fileSize = *sourceSize;
    uint64_t offset = 0;
    std::vector<ArchiveMember> members;
    std::optional<std::string> longName;
    std::optional<std::string> longLink;
    std::optional<uint64_t> paxSize;
    uint64_t paxRealSize = 0; // none when 0
    Block block{};
    // `offset` never passes `fileSize`, as every step forward is first compared with the bytes
    // left; otherwise this subtraction would wrap to a huge number.
    while (fileSize - offset >= kBlockSize) {
        if (!source.readAt(offset, block.data(), kBlockSize)) return fnd::failure(fnd::format(kTruncatedFormat, path));
        offset += kBlockSize;
        // One zero block is enough to end the list; what follows it is not looked at.
        if (isZeroBlock(block)) return members;
        if (!hasValidChecksum(block)) return fnd::failure(fnd::format(kNotArchiveFormat, path));
        const char type = block[156];
        auto size = number(block, 124, 12);
        const auto mode = number(block, 100, 8);
        if (!size || !mode) return fnd::failure(fnd::format(kNotArchiveFormat, path));
        const bool extended = type == 'L' || type == 'K' || type == 'x' || type == 'g';
        // The pax size belongs to the member itself. An L or K header standing between the two
        // keeps the size from its own field.
        if (!extended && paxSize) size = paxSize;
        // Rounds up to whole blocks: 513 bytes become (513 + 511) / 512 = 2 blocks, so 1024 bytes.
        const uint64_t padded = (*size + kBlockSize - 1) / kBlockSize * kBlockSize;
        // Without its data tar would unpack a cut-off file.
        if (padded > fileSize - offset) return fnd::failure(fnd::format(kTruncatedFormat, path));

        if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
            // Limits the buffer allocated below, whose length comes from the archive.
            if (*size > kMaximumMetaSize) return fnd::failure(fnd::format(kNotArchiveFormat, path));
            std::string data(padded, '\0');
            if (!source.readAt(offset, data.data(), padded)) return fnd::failure(fnd::format(kTruncatedFormat, path));
            offset += padded;
            // Drops the padding, so that its NUL bytes are not parsed as pax records.
            data.resize(*size);
            // GNU tar ends the stored name with a NUL, which must not become part of it.
            if (type == 'L') longName = data.substr(0, data.find('\0'));
            if (type == 'K') longLink = data.substr(0, data.find('\0'));
            if (type == 'x' || type == 'g') {
                PaxRecords records;
                readPaxRecords(data, records);
                // A global header would rename or resize every later member; tar never writes one for our archives.
                if (type == 'g' && (records.path || records.link || records.size || records.realSize)) {
                    return fnd::failure(ArchiveError(fnd::format(kRefusedMemberFormat, path, "global header",
                                                                 records.path.value_or(records.link.value_or(""))),
                                                     true));
                }
                if (records.path) longName = records.path;
                if (records.link) longLink = records.link;
                if (records.size) paxSize = records.size;
                if (records.realSize) paxRealSize = *records.realSize;
            }
            // The kept values wait for the next member. These headers do not count towards
            // `memberLimit`.
            continue;
        }

        ArchiveMember member;
        std::string name(field(block, 0, 100));
        // Only the POSIX form keeps a name prefix there; GNU tar uses those bytes otherwise.
        if (field(block, 257, 6) == "ustar" && block[263] == '0' && block[264] == '0') {
            const std::string prefix(field(block, 345, 155));
            if (!prefix.empty()) name = prefix + "/" + name;
        }
        // A name from an L or x header replaces the one in the header block, which has room for
        // only 100 bytes and may hold a shortened form.
        member.name = withoutDotPrefix(longName.value_or(name));
        member.linkTarget = withoutDotPrefix(longLink.value_or(std::string(field(block, 157, 100))));
        member.kind = kindOf(type);
        if (member.kind == ArchiveMember::Kind::File || member.kind == ArchiveMember::Kind::Other) {
            // `size` is what the member unpacks to, while `padded` is what it occupies in the
            // archive. For a sparse file the first can be much larger, so the two must not be
            // exchanged when `offset` moves on.
            member.size = *size;
            // An old GNU sparse member keeps its full length beside the stored one.
            if (type == 'S') member.size = std::max(member.size, number(block, 483, 12).value_or(0));
            member.size = std::max(member.size, paxRealSize);
        }
        // These values describe a single member. Left in place, they would give the next one the
        // same name, target or size.
        longName.reset();
        longLink.reset();
        paxSize.reset();
        paxRealSize = 0;
        if (auto refused = refusal(member)) {
            return fnd::failure(ArchiveError(fnd::format(kRefusedMemberFormat, path, *refused, member.name), true));
        }
        // Keeps the permission, set-id and sticky bits and drops the rest of the field.
        member.mode = static_cast<uint32_t>(*mode & 07777);
        // A set-id file is written without its bits; a hard link would name the file's bits, so it stays out.
        member.neverWritten = type == '3' || type == '4' || type == '6' ||
                              (member.kind == ArchiveMember::Kind::HardLink && (*mode & kSetIdBits) != 0);
        // Links and directories carry no data, whatever their size field says.
        const bool hasData = member.kind == ArchiveMember::Kind::File || member.kind == ArchiveMember::Kind::Other ||
                             type == 'D';
        if (hasData && padded) offset += padded;
        // Tested before adding: with a limit of 3, three members pass and the fourth fails the
        // whole archive.
        if (members.size() >= memberLimit) {
            return fnd::failure(ArchiveError(
                fnd::format(kTooManyMembersFormat, path, static_cast<unsigned long>(memberLimit)), true, true));
        }
        members.push_back(std::move(member));
    }
    // Without the end blocks: tar accepts an archive that simply ends after a whole member.
    if (offset != fileSize) return fnd::failure(fnd::format(kTruncatedFormat, path));
    // No members and no zero block: an empty file fails here because its first block cannot be
    // read, whereas an archive of nothing but extended headers has a valid first header and gives
    // an empty list.
    if (members.empty()) {
        std::string first(kBlockSize, '\0');
        if (!source.readAt(0, first.data(), kBlockSize) || !isTarHeader(first)) {
            return fnd::failure(fnd::format(kNotArchiveFormat, path));
        }
    }
    return members;
}

namespace {

// Each member is tested against all prefixes at once, so it is listed once even when prefixes
// overlap. A name stored twice in the archive is listed twice.
std::vector<std::string> membersBelow(const std::vector<ArchiveMember>& members, const std::vector<std::string>& prefixes,
                                      bool (*wanted)(const ArchiveMember&)) {
    std::vector<std::string> names;
    for (const ArchiveMember& member : members) {
        if (!wanted(member)) continue;
        if (std::any_of(prefixes.begin(), prefixes.end(),
                        [&](const std::string& prefix) { return isMemberBelow(member.name, prefix); })) {
            names.push_back(member.name);
        }
    }
    return names;
}

} // namespace

std::vector<std::string> neverWrittenMembers(const std::vector<ArchiveMember>& members,
                                             const std::vector<std::string>& prefixes) {
    return membersBelow(members, prefixes, [](const ArchiveMember& member) { return member.neverWritten; });
}

std::vector<std::string> setIdFileMembers(const std::vector<ArchiveMember>& members,
                                          const std::vector<std::string>& prefixes) {
    return membersBelow(members, prefixes, [](const ArchiveMember& member) { return member.setIdFile(); });
}

// Folders are often stored as "a/b/", so closing slashes of `name` are ignored. Those of `prefix`
// are not: it must come without one. The character after the prefix has to be a slash, which keeps
// "ab" from counting as below "a".
bool isMemberBelow(const std::string& name, const std::string& prefix) {
    std::string_view trimmed = name;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    if (trimmed == prefix) return true;
    return trimmed.size() > prefix.size() && trimmed.starts_with(prefix) && trimmed[prefix.size()] == '/';
}

fnd::Result<std::vector<std::string>, ArchiveError> presentPrefixes(const std::vector<ArchiveMember>& members,
                                                                    const std::vector<std::string>& prefixes) {
    auto belowAny = [&](const std::string& name) {
        for (const std::string& prefix : prefixes) {
            if (isMemberBelow(name, prefix)) return true;
        }
        return false;
    };
    std::vector<std::string> present;
    for (const std::string& prefix : prefixes) {
        for (const ArchiveMember& member : members) {
            if (isMemberBelow(member.name, prefix)) {
                present.push_back(prefix);
                // One member is enough; going on would list the prefix once for each of its
                // members.
                break;
            }
        }
    }
    for (const ArchiveMember& member : members) {
        // Only links that will be restored matter, and the target may lie below a different prefix
        // than the link does.
        if (member.kind == ArchiveMember::Kind::HardLink && belowAny(member.name) && !belowAny(member.linkTarget)) {
            return fnd::failure(ArchiveError(fnd::format(kOutsideLinkFormat, member.name, member.linkTarget), true));
        }
    }
    return present;
}

namespace {

// The prefix of `prefixes` that `name` lies at or below; none when it lies below none.
const std::string* prefixOf(const std::string& name, const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes) {
        if (isMemberBelow(name, prefix)) return &prefix;
    }
    return nullptr;
}

std::vector<std::string> componentsOf(std::string_view path) {
    return fnd::split(path, '/', fnd::EmptyPieces::Skip);
}

// The components of a relative path after ".." and "." are applied; none when ".." climbs above its start.
std::optional<std::vector<std::string>> resolved(const std::vector<std::string>& pieces) {
    std::vector<std::string> out;
    for (const std::string& piece : pieces) {
        if (piece == ".") continue;
        if (piece == "..") {
            if (out.empty()) return std::nullopt;
            out.pop_back();
            continue;
        }
        out.push_back(piece);
    }
    return out;
}

std::string joinedComponents(const std::vector<std::string>& pieces, size_t count) {
    std::string path;
    for (size_t i = 0; i < count && i < pieces.size(); ++i) {
        if (!path.empty()) path += '/';
        path += pieces[i];
    }
    return path;
}

} // namespace

// Names are compared in two forms: as stored, against the prefixes and the archive's links, and
// with the first components dropped, against `places` and the device. Lookups go through `device`,
// whereas error texts and absolute link targets use `directory`.
fnd::Result<void, ArchiveError> checkLinks(const std::vector<ArchiveMember>& members,
                                           const std::vector<std::string>& prefixes, const std::string& directory,
                                           int stripComponents, const std::string& onDevice) {
    const std::string& device = onDevice.empty() ? directory : onDevice;
    const size_t strip = stripComponents > 0 ? static_cast<size_t>(stripComponents) : 0;
    // Collected before the main loop, and from the whole archive, so that a link is found wherever
    // it is stored and whether or not it lies below a prefix.
    std::vector<std::string> links;
    for (const ArchiveMember& member : members) {
        if (member.kind == ArchiveMember::Kind::SymbolicLink) links.push_back(member.name);
    }
    // Where the prefixes land on the device, as components below `directory`.
    std::vector<std::vector<std::string>> places;
    for (const std::string& prefix : prefixes) {
        const auto pieces = componentsOf(prefix);
        // With one component dropped, the prefix "data/app/x" lands at {"app", "x"}. A prefix no
        // longer than the stripping leaves an empty place.
        places.emplace_back(pieces.begin() + static_cast<std::ptrdiff_t>(std::min(strip, pieces.size())), pieces.end());
    }
    // Shared by all members: `cleared` holds each path already looked up, `missing` those of them
    // that were not found.
    std::unordered_set<std::string> cleared, missing;
    auto insidePlaces = [&](const std::vector<std::string>& pieces) {
        return std::any_of(places.begin(), places.end(), [&](const std::vector<std::string>& place) {
            // An empty place would match every path and let any link target pass, so it counts for
            // nothing.
            return !place.empty() && pieces.size() >= place.size() &&
                   std::equal(place.begin(), place.end(), pieces.begin());
        });
    };

    for (const ArchiveMember& member : members) {
        const std::string* prefix = prefixOf(member.name, prefixes);
        if (!prefix) continue;
        for (const std::string& link : links) {
            // The link itself lies "below" its own name and must not be refused for that.
            if (link != member.name && isMemberBelow(member.name, link)) {
                return fnd::failure(ArchiveError(fnd::format(kBelowLinkFormat, member.name, link), true));
            }
        }
        const std::vector<std::string> all = componentsOf(member.name);
        // tar passes over a member that the stripping leaves nothing of.
        if (all.size() <= strip) continue;
        const std::vector<std::string> pieces(all.begin() + static_cast<std::ptrdiff_t>(strip), all.end());

        if (member.kind == ArchiveMember::Kind::SymbolicLink) {
            std::optional<std::vector<std::string>> target;
            if (member.linkTarget.starts_with('/')) {
                // An absolute target counts only where it lies inside the folder the archive unpacks into; the
                // phone names its data folders also through /private.
                std::string_view linked = member.linkTarget;
                // Only "/private" is cut off, so "/private/var/x" becomes "/var/x" and can be
                // compared with `directory`.
                for (std::string_view alias : {kPrivateVarAlias, kPrivateEtcAlias}) {
                    if (linked.starts_with(alias)) linked.remove_prefix(std::string_view(kPrivatePrefix).size());
                }
                // ".." is applied before the comparison; otherwise a target such as "/var/x/../y"
                // would seem to lie inside "/var/x". The components of `directory` are then cut
                // off, which leaves a path in the same form as `places`.
                const auto absolute = resolved(componentsOf(linked));
                const auto base = componentsOf(directory);
                if (absolute && absolute->size() >= base.size() &&
                    std::equal(base.begin(), base.end(), absolute->begin())) {
                    target.emplace(absolute->begin() + static_cast<std::ptrdiff_t>(base.size()), absolute->end());
                }
            } else {
                // A relative target starts at the folder that holds the link. For the link {"app",
                // "x", "l"} and the target "../y" the joined path resolves to {"app", "y"}.
                // `pieces` has at least one component here, since shorter names were passed over
                // above.
                std::vector<std::string> joined(pieces.begin(), pieces.end() - 1);
                for (const std::string& piece : componentsOf(member.linkTarget)) joined.push_back(piece);
                target = resolved(joined);
            }
            // None means that the target climbs too high or lies outside `directory`.
            if (!target || !insidePlaces(*target)) {
                return fnd::failure(
                    ArchiveError(fnd::format(kOutsideLinkFormat, member.name, member.linkTarget), true));
            }
        }

        // Every folder on the way from the prefix's place down to the member, and a folder member itself.
        const size_t first = std::min(componentsOf(*prefix).size() - std::min(strip, componentsOf(*prefix).size()),
                                      pieces.size());
        const size_t last = member.kind == ArchiveMember::Kind::Directory ? pieces.size() : pieces.size() - 1;
        // Members share their folders: each is looked at once, and nothing lies below one that is not there.
        for (size_t count = std::max<size_t>(first, 1); count <= last; ++count) {
            const std::string relative = joinedComponents(pieces, count);
            // Has to come before the test of `cleared`: a missing path is in both sets, and
            // passing over it there would go on to look up the folders below it.
            if (missing.contains(relative)) break;
            if (!cleared.insert(relative).second) continue;
            const auto info = fnd::fileInfo(fnd::joinPath(device, relative));
            if (!info && info.error().failure == fnd::FileFailure::NotFound) {
                missing.insert(relative);
                break;
            }
            if (info && info.value().isSymlink()) {
                return fnd::failure(ArchiveError(
                    fnd::format(kDeviceLinkFormat, member.name, fnd::joinPath(directory, relative)), true));
            }
        }
    }
    return {};
}

// Adds each member once, even when it lies below several overlapping prefixes, since prefixOf
// stops at the first match. Links and folders add 0, as the reader sets no size for them.
uint64_t unpackedBytes(const std::vector<ArchiveMember>& members, const std::vector<std::string>& prefixes) {
    uint64_t total = 0;
    for (const ArchiveMember& member : members) {
        if (prefixOf(member.name, prefixes)) total += member.size;
    }
    return total;
}

} // namespace tessaly
