#pragma once
// PackageIdentityIndex: the position of each package of a package table by its identity key, in one flat array
// probed in order (no node per package): a load looks up tens of thousands of lines, and a lookup costs one or two
// cache lines instead of a walk through scattered nodes. The hashes are the caller's.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tessaly {

class PackageIdentityIndex {
public:
    void clear();
    // Room for `count` keys in all without growing.
    void reserve(size_t count);
    size_t size() const { return size_; }

    // The position stored for `key` (whose hash is `hash`); `keyAt(position)` answers the key of a stored position.
    template <class KeyAt>
    std::optional<uint32_t> find(std::string_view key, size_t hash, const KeyAt& keyAt) const {
        if (slots_.empty()) return std::nullopt;
        for (size_t at = hash & mask(); slots_[at].position != kEmpty; at = (at + 1) & mask()) {
            const Slot& slot = slots_[at];
            if (slot.hash == hash && keyAt(slot.position) == key) return slot.position;
        }
        return std::nullopt;
    }
    // Stores `position` for a key of hash `hash` that the index does not hold yet.
    void insert(size_t hash, uint32_t position);

private:
    struct Slot {
        size_t hash = 0;
        uint32_t position = kEmpty;
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;
    size_t mask() const { return slots_.size() - 1; }
    void place(const Slot& slot);

    std::vector<Slot> slots_;
    size_t size_ = 0;
};

} // namespace tessaly
