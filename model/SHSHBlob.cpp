/*
 * Takes a blob's chip id and device type from its file name once, at construction, and archives
 * both beside the base's fields, so decoding reads them back without parsing the name again.
 */
#include "model/SHSHBlob.h"

#include "fnd/text/TextPieces.h"


namespace tessaly {

namespace {

constexpr char kChipIdKey[] = "chipId";
constexpr char kDeviceTypeKey[] = "deviceType";
constexpr char kBlobExtension[] = ".shsh";

} // namespace

SHSHBlob::SHSHBlob(std::string fileName) : SelectableItem(std::move(fileName)) {
    const auto dash = name().find('-');
    // "12-iPad4,1.shsh" gives "12" and "iPad4,1". Without a dash the whole name, extension
    // included, becomes the chip id.
    chipId_ = name().substr(0, dash);
    if (dash != std::string::npos) deviceType_ = fnd::joined(fnd::split(name().substr(dash + 1), kBlobExtension), "");
}

SHSHBlob::SHSHBlob(fnd::KeyedDecoder& coder)
    : SelectableItem(coder), chipId_(coder.decodeStringForKey(kChipIdKey).value_or("")),
      deviceType_(coder.decodeStringForKey(kDeviceTypeKey).value_or("")) {}

std::shared_ptr<SHSHBlob> SHSHBlob::decode(fnd::KeyedDecoder& coder) {
    return std::make_shared<SHSHBlob>(coder);
}

void SHSHBlob::encodeWithCoder(fnd::KeyedEncoder& coder) const {
    SelectableItem::encodeWithCoder(coder);
    coder.encodeString(chipId_, kChipIdKey);
    coder.encodeString(deviceType_, kDeviceTypeKey);
}

} // namespace tessaly
