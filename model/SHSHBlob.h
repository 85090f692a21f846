#pragma once
// SHSHBlob: one saved SHSH blob file, named "<chip id>-<device type>.shsh"; both parts are read from the name.
#include "model/SelectableItem.h"

namespace tessaly {

class SHSHBlob : public SelectableItem {
public:
    static constexpr char kArchiveClassName[] = "SHSHBlob";

    // The file name: the chip id is what comes before the first "-", the device type the rest without ".shsh".
    explicit SHSHBlob(std::string fileName);
    // Archived blobs are not selected.
    explicit SHSHBlob(fnd::KeyedDecoder& coder);

    static std::shared_ptr<SHSHBlob> decode(fnd::KeyedDecoder& coder);
    void encodeWithCoder(fnd::KeyedEncoder& coder) const override;
    const char* className() const override { return kArchiveClassName; }

    const std::string& chipId() const { return chipId_; }
    const std::string& deviceType() const { return deviceType_; }

private:
    std::string chipId_;
    std::string deviceType_;
};

} // namespace tessaly
