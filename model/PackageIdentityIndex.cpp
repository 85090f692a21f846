#include "model/PackageIdentityIndex.h"

#include <bit>

namespace tessaly {

namespace {

// At most seven slots of ten are full, so that a probe meets an empty slot soon.
size_t slotsFor(size_t count) { return std::bit_ceil(std::max<size_t>(16, count + count / 7 * 3 + 1)); }

} // namespace

void PackageIdentityIndex::clear() {
    slots_.clear();
    size_ = 0;
}

void PackageIdentityIndex::reserve(size_t count) {
    const size_t wanted = slotsFor(count);
    if (wanted <= slots_.size()) return;
    std::vector<Slot> old(wanted);
    old.swap(slots_);
    for (const Slot& slot : old) {
        if (slot.position != kEmpty) place(slot);
    }
}

void PackageIdentityIndex::insert(size_t hash, uint32_t position) {
    reserve(size_ + 1);
    place(Slot{hash, position});
    ++size_;
}

void PackageIdentityIndex::place(const Slot& slot) {
    size_t at = slot.hash & mask();
    while (slots_[at].position != kEmpty) at = (at + 1) & mask();
    slots_[at] = slot;
}

} // namespace tessaly
