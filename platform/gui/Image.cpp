/*
 * Finds image files and reads just enough of their headers to learn the pixel size, which is
 * divided by the scale to give points. Both bundle names and display keys end in fromFile(), and a
 * failed lookup or unreadable header gives an empty Image. displayName() and named() share a
 * process-wide two-way table behind a mutex: a key resolves only after displayName() has handed it
 * out, and entries are not removed.
 */
#include "gui/Image.h"

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "fnd/Bundle.h"
#include "fnd/files/FileStream.h"

namespace fs = std::filesystem;

namespace gui {

namespace {

constexpr const char* kImagesFolder = "images";
constexpr const char* kFileImagePrefix = "file-";

// The images from files that the display was told about, by key and by path.
struct ShownFiles {
    std::mutex lock;
    std::map<std::string, std::string> pathByKey;
    std::map<std::string, std::string> keyByPath;
};

ShownFiles& shownFiles() {
    // Never deleted, so the table stays usable while other static objects are destroyed at exit.
    static ShownFiles* files = new ShownFiles;
    return *files;
}

uint32_t bigEndian(const unsigned char* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

// Pixel size from the file's header: PNG IHDR, GIF logical screen, or a JPEG start-of-frame marker.
std::optional<Size> pixelSize(const std::string& path) {
    fnd::InputFileStream in(path);
    if (!in) return std::nullopt;
    std::array<unsigned char, 26> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    auto got = static_cast<size_t>(in.gcount());
    static constexpr unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got >= 24 && std::equal(std::begin(png), std::end(png), head.begin()))
        return Size{double(bigEndian(&head[16], 4)), double(bigEndian(&head[20], 4))};
    // GIF stores its sizes low byte first, unlike PNG and JPEG: bytes 0x40, 0x01 mean 320.
    if (got >= 10 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F')
        return Size{double(head[6] | head[7] << 8), double(head[8] | head[9] << 8)};
    if (got >= 4 && head[0] == 0xFF && head[1] == 0xD8) {
        // A file shorter than the 26 bytes asked for leaves the stream failed, and later reads
        // would fail too without this. Reading resumes after the two-byte start marker.
        in.clear();
        in.seekg(2);
        // The count bounds the walk over segments, so a file with endless small ones still comes
        // to an end.
        for (int guard = 0; guard < 4096; ++guard) {
            unsigned char marker[4];
            if (!in.read(reinterpret_cast<char*>(marker), 4) || marker[0] != 0xFF) return std::nullopt;
            uint32_t length = bigEndian(&marker[2], 2);
            // C4, C8 and CC lie within the range but do not start a frame, so they are skipped
            // like other segments.
            bool startOfFrame = marker[1] >= 0xC0 && marker[1] <= 0xCF && marker[1] != 0xC4 && marker[1] != 0xC8 &&
                                marker[1] != 0xCC;
            if (startOfFrame) {
                unsigned char frame[5];
                if (!in.read(reinterpret_cast<char*>(frame), 5)) return std::nullopt;
                // The frame holds one byte of sample precision, then height, then width, hence the
                // swapped order here.
                return Size{double(bigEndian(&frame[3], 2)), double(bigEndian(&frame[1], 2))};
            }
            // The length includes its own two bytes, already read: 16 means 14 more to skip. Below
            // 2 the unsigned subtraction would wrap around.
            if (length < 2) return std::nullopt;
            in.seekg(length - 2, std::ios::cur);
        }
    }
    return std::nullopt;
}

} // namespace

Image Image::fromFile(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return {};
    auto pixels = pixelSize(path);
    if (!pixels) return {};
    Image image;
    image.path_ = path;
    fs::path p(path);
    image.name_ = p.filename().string();
    image.scale_ = p.stem().string().ends_with("@2x") ? 2 : 1;
    image.size_ = {pixels->width / image.scale_, pixels->height / image.scale_};
    return image;
}

std::string Image::displayName() const {
    if (fromBundle_ || path_.empty()) return name_;
    ShownFiles& files = shownFiles();
    std::lock_guard guard(files.lock);
    auto [at, added] = files.keyByPath.try_emplace(path_);
    if (added) {
        // The size already counts the entry just added, so the first key is "file-1". Later calls
        // for the same path return the same key.
        at->second = kFileImagePrefix + std::to_string(files.keyByPath.size());
        files.pathByKey[at->second] = path_;
    }
    return at->second;
}

Image Image::named(const std::string& name) { return named(name, fnd::Bundle::main()); }

Image Image::named(const std::string& name, const fnd::Bundle& bundle) {
    if (name.empty() || name.find('/') != std::string::npos || name == "..") return {};
    if (name.starts_with(kFileImagePrefix)) {
        ShownFiles& files = shownFiles();
        std::string path;
        {
            std::lock_guard guard(files.lock);
            if (auto found = files.pathByKey.find(name); found != files.pathByKey.end()) path = found->second;
        }
        // The file is read after the lock is released. An unknown key falls through to the bundle,
        // where a resource may bear such a name.
        if (!path.empty()) return fromFile(path);
    }
    std::vector<std::pair<std::string, std::string>> candidates; // (file name, extension)
    // Any dot suffix counts as an extension: "icon.v2" is looked up as it stands, with no "@2x" or
    // "png" tried.
    if (fs::path(name).has_extension()) {
        candidates.emplace_back(name, "");
    } else {
        candidates.emplace_back(name + "@2x", "png");
        candidates.emplace_back(name, "png");
    }
    // The folder is the outer loop, so a plain image in "images" wins over a "@2x" one at the top.
    for (const char* folder : {kImagesFolder, ""}) {
        for (const auto& [file, ext] : candidates) {
            if (auto path = bundle.pathForResource(file, ext, folder)) {
                Image image = fromFile(*path);
                if (image.isEmpty()) continue;
                image.name_ = name;
                image.fromBundle_ = true;
                return image;
            }
        }
    }
    return {};
}

} // namespace gui
