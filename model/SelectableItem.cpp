/*
 * Stores, orders and describes what all selectable items share. The archive carries name and size
 * but not the selected flag, so a decoded item starts unselected until its kind or a caller
 * decides otherwise.
 */
#include "model/SelectableItem.h"

#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"

namespace tessaly {

namespace {

constexpr char kNameKey[] = "name";
constexpr char kSizeKey[] = "size";
constexpr char kDescriptionMiBFormat[] = "%@ -> %@ [%d] {%.3fMb}";
constexpr char kDescriptionBytesFormat[] = "%@ -> %@ [%d] {%.0fb}";

} // namespace

SelectableItem::SelectableItem(std::string name) : name_(std::move(name)) {}

SelectableItem::SelectableItem(fnd::KeyedDecoder& coder)
    : name_(coder.decodeStringForKey(kNameKey).value_or("")), size_(coder.decodeDoubleForKey(kSizeKey)),
      selected_(false) {}

std::shared_ptr<SelectableItem> SelectableItem::decode(fnd::KeyedDecoder& coder) {
    return std::make_shared<SelectableItem>(coder);
}

void SelectableItem::encodeWithCoder(fnd::KeyedEncoder& coder) const {
    coder.encodeString(name_, kNameKey);
    coder.encodeDouble(size(), kSizeKey);
}

std::weak_ordering SelectableItem::compare(const SelectableItem& other) const {
    // Names that differ only in case rank as equivalent here, while isEqual still tells them
    // apart.
    return fnd::compareText(displayName().value_or(""), other.displayName().value_or(""), fnd::CaseInsensitive);
}

std::string SelectableItem::description() const {
    const float bytes = static_cast<float>(size() * kBytesPerMiB);
    // A size of 0.5 is 524288 bytes and prints as 0.500Mb; 0.0005 prints as 524b. The unmeasured
    // marker is negative and so takes the bytes form.
    if (bytes > 1024.0f) return fnd::format(kDescriptionMiBFormat, className(), name_, isSelected(), size());
    return fnd::format(kDescriptionBytesFormat, className(), name_, isSelected(), static_cast<double>(bytes));
}

} // namespace tessaly
