#pragma once
// The local path that a file URL names (the platform's one decoder, also the web view's).
#include "fnd/files/FileURL.h"

namespace tessaly {

using fnd::fileURLPath;

} // namespace tessaly
