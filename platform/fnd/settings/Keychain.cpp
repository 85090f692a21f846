/*
 * Keeps named values in one encrypted file, with its random key in a second file beside it. Each
 * public call takes the object's mutex, then builds a Store, which opens the key and locks it,
 * shared for reading and exclusive for changing. The items are decrypted and parsed as a whole; a
 * change is made in memory, then everything is encrypted again and renamed into place. The lock
 * sits on the key file because the items file is replaced by a new one at each save, and a lock on
 * the old one would no longer keep anyone out.
 */
#include "fnd/settings/Keychain.h"

#include "fnd/settings/Storable.h"
#include "fnd/values/PropertyList.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fnd {

namespace {

// The items file: "TKC1", a 12-byte nonce, the AES-256-GCM ciphertext of a binary property list (a dictionary of
// the items by name) and the 16-byte tag; the four magic bytes are authenticated too.
constexpr char magic[] = "TKC1";
// Given separately because the array also holds a terminating zero, which is not part of the file.
constexpr size_t magicSize = 4;
constexpr size_t keySize = 32;
constexpr size_t nonceSize = 12;
constexpr size_t tagSize = 16;
// 16 MiB, or 16,777,216 bytes: the most load() accepts, as it holds the whole file in memory.
constexpr size_t maxItemsFileSize = 16u << 20;

// Bytes that held key material or plain text are wiped before their memory is given back.
struct Secret {
    std::string bytes;
    Secret() = default;
    explicit Secret(std::string b) : bytes(std::move(b)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    // OPENSSL_cleanse is used since a compiler may drop a plain memset on memory that is about to
    // be freed.
    ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Owns one file descriptor and closes it once, hence no copying; -1 stands for none.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

[[noreturn]] void failSystem(const std::string& what, int error) {
    throw KeychainError("keychain: " + what + ": " + std::system_category().message(error));
}

// Reads to the end of the file and throws once more than `limit` bytes have come: with a limit of
// 32, a file of 32 bytes passes and one of 33 does not. A read interrupted by a signal is tried
// again.
std::string readAll(int fd, const std::string& path, size_t limit) {
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) failSystem("reading " + path, errno);
        if (count == 0) break;
        bytes.append(buffer, static_cast<size_t>(count));
        if (bytes.size() > limit) throw KeychainError("keychain: " + path + " is larger than a keychain can be");
    }
    // The buffer may have carried the key itself.
    OPENSSL_cleanse(buffer, sizeof buffer);
    return bytes;
}

// One write may take only part of the bytes: if 4,096 of 10,000 are taken, the loop goes on with
// the remaining 5,904.
void writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) failSystem("writing " + path, errno);
        bytes.remove_prefix(static_cast<size_t>(count));
    }
}

// Writes a new file beside `path` (mode 0600), then renames it over `path` or, with `exclusive`, links it there
// only when `path` does not exist yet (false then).
bool placeFile(const std::string& path, std::string_view bytes, bool exclusive) {
    // mkostemp writes the name it chose into this string, so later uses mean the real file. Being
    // in the same folder keeps the rename or link within one file system.
    std::string temp = path + ".tmp-XXXXXX";
    Descriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) failSystem("creating " + temp, errno);
    try {
        writeAll(fd.get(), bytes, temp);
        // Flushed before it gets its name, so that a crash can't leave `path` naming content that
        // never reached the disk.
        if (::fsync(fd.get()) != 0) failSystem("writing " + temp, errno);
        if (exclusive) {
            // link() refuses an existing name where rename() would replace it, so of two processes
            // making a key at once only one succeeds.
            if (::link(temp.c_str(), path.c_str()) != 0) {
                if (errno != EEXIST) failSystem("creating " + path, errno);
                ::unlink(temp.c_str());
                return false;
            }
            ::unlink(temp.c_str());
        } else if (std::rename(temp.c_str(), path.c_str()) != 0) {
            failSystem("replacing " + path, errno);
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    return true;
}

// The context may be null when memory runs out; runGcm() tests for that first, and freeing null
// does nothing.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// AES-256-GCM over `input` into `output` (of the same size), with the magic bytes as authenticated data. Encrypting
// fills `tag`; decrypting checks it and fails on any change to the magic, the nonce, the ciphertext or the tag.
bool runGcm(bool encrypt, const Secret& key, std::string_view nonce, std::string_view input, unsigned char* output,
            unsigned char* tag) {
    CipherContext c;
    int length = 0, extra = 0;
    const int mode = encrypt ? 1 : 0;
    // The order matters: the cipher is chosen and the nonce length set before key and nonce go in,
    // and the magic is fed with no output buffer, which marks it as authenticated only, before the
    // data. When decrypting, the expected tag must be set before the final call, which checks it;
    // when encrypting, the tag exists only after that call. The first step to fail ends the chain
    // with false.
    return c.ctx && EVP_CipherInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, mode) == 1 &&
           EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceSize), nullptr) == 1 &&
           EVP_CipherInit_ex(c.ctx, nullptr, nullptr, bytesOf(key.bytes), bytesOf(nonce), mode) == 1 &&
           EVP_CipherUpdate(c.ctx, nullptr, &length, bytesOf(std::string_view(magic, magicSize)), static_cast<int>(magicSize)) == 1 &&
           EVP_CipherUpdate(c.ctx, output, &length, bytesOf(input), static_cast<int>(input.size())) == 1 &&
           (encrypt || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize), tag) == 1) &&
           EVP_CipherFinal_ex(c.ctx, output + length, &extra) == 1 &&
           (!encrypt || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagSize), tag) == 1);
}

// Draws a fresh nonce for each call, because GCM loses its protection when a nonce is repeated
// under the same key. The output is sized beforehand so that ciphertext and tag are written in
// place: 100 bytes of plain text give 4 + 12 + 100 + 16 = 132.
std::string seal(const Secret& key, const Secret& plain) {
    std::string nonce(nonceSize, '\0');
    if (RAND_bytes(bytesOf(nonce), static_cast<int>(nonceSize)) != 1) throw KeychainError("keychain: no random nonce");
    std::string out = std::string(magic, magicSize) + nonce;
    out.resize(magicSize + nonceSize + plain.bytes.size() + tagSize);
    if (!runGcm(true, key, nonce, plain.bytes, bytesOf(out) + magicSize + nonceSize, bytesOf(out) + out.size() - tagSize))
        throw KeychainError("keychain: encryption failed");
    return out;
}

// Undoes seal(): of 132 bytes, the nonce starts at 4, the 100 bytes of ciphertext at 16 and the
// tag at 116. `plain` is filled before the tag is checked, so its content counts only when this
// returns without throwing.
void unseal(const Secret& key, std::string_view sealed, const std::string& path, Secret& plain) {
    // 32 bytes is the smallest possible file, one sealing an empty text.
    if (sealed.size() < magicSize + nonceSize + tagSize) throw KeychainError("keychain: " + path + " is truncated");
    if (sealed.substr(0, magicSize) != std::string_view(magic, magicSize))
        throw KeychainError("keychain: " + path + " is not a keychain file");
    std::string_view nonce = sealed.substr(magicSize, nonceSize);
    std::string_view body = sealed.substr(magicSize + nonceSize, sealed.size() - magicSize - nonceSize - tagSize);
    std::string tag(sealed.substr(sealed.size() - tagSize));
    plain.bytes.assign(body.size(), '\0');
    if (!runGcm(false, key, nonce, body, bytesOf(plain.bytes), bytesOf(tag)))
        throw KeychainError("keychain: " + path + " fails its integrity check (damaged, tampered or another key)");
}

} // namespace

// One locked use of the keychain's files: the folder, the key (whose file also carries the lock between
// processes) and the items.
class Keychain::Store {
public:
    Store(const std::string& folder, bool forWriting)
        : folder_(folder), keyPath_(folder + "/" + keyFileName), itemsPath_(folder + "/" + itemsFileName) {
        if (forWriting) prepareFolder();
        openKey(forWriting);
        // The lock belongs to the open key file and ends when key_ closes it, so it lasts as long
        // as the Store. A reader that finds no key has nothing to lock.
        if (key_ && ::flock(key_->get(), forWriting ? LOCK_EX : LOCK_SH) != 0) failSystem("locking " + keyPath_, errno);
    }

    // The items, or an empty dictionary when there are none yet.
    Value load() const {
        Descriptor fd(::open(itemsPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) {
            // Checked before the key, since neither file exists until something is first written;
            // items without a key are an error, not an empty keychain.
            if (errno == ENOENT) return Value::dictionary();
            failSystem("opening " + itemsPath_, errno);
        }
        if (!key_) throw KeychainError("keychain: the key " + keyPath_ + " is missing, so " + itemsPath_ + " cannot be read");
        std::string sealed = readAll(fd.get(), itemsPath_, maxItemsFileSize);
        Secret plain;
        unseal(keyBytes_, sealed, itemsPath_, plain);
        Value items;
        try {
            items = readPropertyList(plain.bytes);
        } catch (const FormatError&) {
            throw KeychainError("keychain: " + itemsPath_ + " holds no readable items");
        }
        if (!items.isDictionary()) throw KeychainError("keychain: " + itemsPath_ + " holds no readable items");
        return items;
    }

    // Needs a Store made for writing, which holds the key and the exclusive lock.
    void save(const Value& items) const {
        Secret plain(writePropertyList(items, PlistFormat::Binary));
        placeFile(itemsPath_, seal(keyBytes_, plain), false);
    }

private:
    void prepareFolder() const {
        std::error_code ec;
        std::filesystem::path path(folder_);
        // An error here is not looked at, because mkdir below then fails and reports it. Only the
        // last folder is made with mode 0700.
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
        if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) failSystem("creating " + folder_, errno);
        struct stat info{};
        // lstat doesn't follow a link, so a link to a folder is refused as well.
        if (::lstat(folder_.c_str(), &info) != 0) failSystem("examining " + folder_, errno);
        if (!S_ISDIR(info.st_mode)) throw KeychainError("keychain: " + folder_ + " is not a folder");
        if ((info.st_mode & 07777) != 0700 && ::chmod(folder_.c_str(), 0700) != 0) failSystem("protecting " + folder_, errno);
    }

    // Opens the key, making it first when `create` is set. The second round opens what the first
    // one placed or, if another process was quicker, that process's key; the fresh one is then
    // dropped, so both use the same key.
    void openKey(bool create) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            key_ = std::make_unique<Descriptor>(::open(keyPath_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (*key_) break;
            if (errno != ENOENT) failSystem("opening " + keyPath_, errno);
            key_.reset();
            // key_ stays null for a reader, and load() decides whether that matters.
            if (!create) return;
            Secret fresh(std::string(keySize, '\0'));
            if (RAND_bytes(bytesOf(fresh.bytes), static_cast<int>(keySize)) != 1) throw KeychainError("keychain: no random key");
            placeFile(keyPath_, fresh.bytes, true);
        }
        if (!key_) throw KeychainError("keychain: the key " + keyPath_ + " could not be made");
        struct stat info{};
        if (::fstat(key_->get(), &info) != 0) failSystem("examining " + keyPath_, errno);
        // Any right for group or others is taken away: 0644 & 077 is 044, so the mode becomes
        // 0600, while 0400 is left alone.
        if ((info.st_mode & 077) != 0 && ::fchmod(key_->get(), 0600) != 0) failSystem("protecting " + keyPath_, errno);
        // A longer file is refused while reading and a shorter one by the size check after it.
        keyBytes_.bytes = readAll(key_->get(), keyPath_, keySize);
        if (keyBytes_.bytes.size() != keySize) throw KeychainError("keychain: the key " + keyPath_ + " is damaged");
    }

    std::string folder_, keyPath_, itemsPath_;
    std::unique_ptr<Descriptor> key_;
    Secret keyBytes_;
};

Keychain& Keychain::shared() {
    // Never destroyed: a worker still at work when the process ends may read a stored secret then.
    static Keychain* const keychain = new Keychain(deviceFolder);
    return *keychain;
}

Keychain::Keychain(std::string folder) : folder_(std::move(folder)) {}

std::optional<Value> Keychain::read(std::string_view name) const {
    std::lock_guard lock(mutex_);
    Store store(folder_, false);
    Value items = store.load();
    if (const Value* item = items.asDictionary().find(name)) return *item;
    return std::nullopt;
}

std::vector<std::string> Keychain::names() const {
    std::lock_guard lock(mutex_);
    Store store(folder_, false);
    return store.load().asDictionary().keys();
}

// Loading, changing and saving happen under one exclusive lock, so changes by two processes can't
// overwrite each other. If the present items can't be decrypted, load() throws and they are not
// replaced.
void Keychain::write(std::string_view name, const Value& value) {
    if (name.empty()) throw std::invalid_argument("a keychain item needs a name");
    if (!settings_detail::storable(value))
        throw std::invalid_argument("keychain item \"" + std::string(name) + "\" holds a null, which cannot be stored");
    std::lock_guard lock(mutex_);
    Store store(folder_, true);
    Value items = store.load();
    items.set(name, value);
    store.save(items);
}

bool Keychain::remove(std::string_view name) {
    std::lock_guard lock(mutex_);
    {
        // Removing what is not there must not make a folder and a key.
        Store reader(folder_, false);
        if (!reader.load().contains(name)) return false;
    }
    // The reader must be gone by now: its shared lock is on a separately opened descriptor, and
    // this exclusive lock would wait for it for ever. Nothing is locked in between, so the items
    // are loaded again and the name may be missing by then.
    Store store(folder_, true);
    Value items = store.load();
    if (!items.remove(name)) return false;
    store.save(items);
    return true;
}

} // namespace fnd
