#include "core/SizeText.h"

#include "fnd/text/Format.h"
#include "fnd/text/NumberFormatter.h"

#include <array>
#include <cmath>

namespace tessaly {

namespace {

constexpr double kUnitStep = 1024.0;
constexpr std::array<const char*, 4> kUnitFormatKeys = {"SIZE_KILOBYTES_FORMAT", "SIZE_MEGABYTES_FORMAT",
                                                        "SIZE_GIGABYTES_FORMAT", "SIZE_TERABYTES_FORMAT"};
constexpr char kBytesFormatKey[] = "SIZE_BYTES_FORMAT";
// Below this a unit shows one decimal ("2.4 MB"); from it on, whole units ("150 MB").
constexpr double kWholeUnitsFrom = 100.0;

std::string number(double value) {
    return fnd::NumberFormatter::decimal().stringFromNumber(value);
}

} // namespace

std::string sizeTextFromBytes(uint64_t bytes) {
    if (static_cast<double>(bytes) < kUnitStep) {
        return fnd::localizedFormat(kBytesFormatKey, number(static_cast<double>(bytes)));
    }
    double value = static_cast<double>(bytes) / kUnitStep;
    size_t unit = 0;
    // A value that rounds up to the next unit is shown in that unit ("1 MB", not "1,024 KB").
    while (unit + 1 < kUnitFormatKeys.size() && std::round(value * 10) / 10 >= kUnitStep) {
        value /= kUnitStep;
        ++unit;
    }
    const double shown = value < kWholeUnitsFrom ? std::round(value * 10) / 10 : std::round(value);
    return fnd::localizedFormat(kUnitFormatKeys[unit], number(shown));
}

std::string sizeTextFromMiB(double mebibytes) {
    if (!(mebibytes > 0)) return sizeTextFromBytes(0);
    return sizeTextFromBytes(static_cast<uint64_t>(std::llround(mebibytes * kUnitStep * kUnitStep)));
}

} // namespace tessaly
