#pragma once
// JPEG data of an image file, as a mail attachment carries a picture: a JPEG file as it stands, a PNG file decoded
// and encoded at the quality asked for (0 to 1), its transparent parts over white. Any thread.
#include "fnd/Result.h"

#include <string>

namespace pdf {

fnd::Result<std::string> jpegDataFromImageFile(const std::string& path, double quality);

} // namespace pdf
