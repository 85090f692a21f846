#pragma once
// The interface language, fixed at process start before anything reads it.
#include "fnd/values/Value.h"

namespace tessaly {

// The system's language list with "en" first: "en" changes places with the first entry; a list without "en"
// becomes "en" alone.
fnd::Array englishFirst(fnd::Array systemLanguages);

// Removes the program's own "AppleLanguages", so that the system-wide list shows through, then stores that list
// with English first unless "EnableLocalization" is on (then the system's order stays). Logs the outcome.
void fixInterfaceLanguage();

} // namespace tessaly
