#pragma once
// SessionDecodeContext: what decoding a backup session depends on besides the archive: whether the reader's
// storage is the address book, the reader's device model, and the user's restore defaults of the ten stock-app
// kinds. The caller (the data manager) builds it from the control centre and the settings; the record itself never
// asks a shared service.
#include "contracts/StockAppDataReceiver.h"

#include <array>
#include <optional>
#include <string>

namespace tessaly {

struct SessionDecodeContext {
    // A storage other than the address book: only then are kind flags, sizes, albums, applications, web clips,
    // SHSH blobs and folders of the archive taken.
    bool cloudStorage = true;
    // The reader's hardware model identifier ("iPhone7,2", "iPad4,1", ...).
    std::string devicePlatform;
    // Each kind's restore default where its setting exists: the boolean for most kinds, whether the album list is
    // non-empty for Photos and Videos. A kind without a setting is chosen.
    std::array<std::optional<bool>, kStockAppKindCount> restoreDefaults{};
};

} // namespace tessaly
