#pragma once
// SelectableItem: the base of everything the user ticks in a list (files, repositories, applications, folders,
// albums): a name, a size in MiB and a selected flag. Screens read the flag and the size while other threads
// measure, so both are atomics.
#include "fnd/values/KeyedArchive.h"

#include <atomic>
#include <compare>
#include <memory>
#include <optional>
#include <string>

namespace tessaly {

class SelectableItem : public fnd::Archivable {
public:
    static constexpr char kArchiveClassName[] = "SelectableItem";
    // The size of an item nobody has measured yet: the smallest 64-bit integer as a double.
    static constexpr double kUnmeasuredSize = -9223372036854775808.0;
    static constexpr double kBytesPerMiB = 1048576.0;

    // Selected, not measured yet.
    explicit SelectableItem(std::string name);
    // The base keys of an archived item; a decoded item is never selected.
    explicit SelectableItem(fnd::KeyedDecoder& coder);
    ~SelectableItem() override = default;

    static std::shared_ptr<SelectableItem> decode(fnd::KeyedDecoder& coder);
    virtual void encodeWithCoder(fnd::KeyedEncoder& coder) const;
    // The name the archive records for the item's class.
    virtual const char* className() const { return kArchiveClassName; }

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    double size() const { return size_.load(std::memory_order_relaxed); }
    void setSize(double size) { size_.store(size, std::memory_order_relaxed); }
    virtual bool isSelected() const { return selected_.load(std::memory_order_relaxed); }
    void setSelected(bool selected) { selected_.store(selected, std::memory_order_relaxed); }

    // What a list shows; the name unless a kind knows better. None when the kind has nothing to show.
    virtual std::optional<std::string> displayName() const { return name_; }

    // Orders by display name with case ignored (an item without one sorts as the empty text).
    virtual std::weak_ordering compare(const SelectableItem& other) const;
    // Same name, exact text.
    virtual bool isEqual(const SelectableItem& other) const { return name_ == other.name_; }

    virtual std::string description() const;

private:
    std::string name_;
    std::atomic<double> size_{kUnmeasuredSize};
    std::atomic<bool> selected_{true};
};

} // namespace tessaly
