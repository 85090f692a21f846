#include "engine/ArchiveLayout.h"

#include "core/Supervisor.h"
#include "fnd/files/Path.h"

#include <cctype>
#include <cstdio>

namespace tessaly::archive_layout {

namespace {

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

} // namespace

std::string kindLabel(std::string_view directoryName) {
    std::string label;
    label.reserve(directoryName.size());
    bool wordStart = true;
    for (char c : directoryName) {
        if (c == ' ') {
            label += c;
            wordStart = true;
            continue;
        }
        label += wordStart ? upper(c) : lower(c);
        wordStart = false;
    }
    return label;
}

std::string archivePath(std::string_view directoryName) {
    return fnd::joinPath(Supervisor::sharedSupervisor().temporaryDirectory(),
                         kindLabel(directoryName) + "." + kArchiveExtension);
}

std::string archiveBaseName(std::string_view directoryName) {
    // The archive's file name is the label plus the extension; upper-casing it gives the kind's own name back.
    std::string name = kindLabel(directoryName);
    for (char& c : name) c = upper(c);
    return name;
}

std::string indexName(std::string_view directoryName) {
    return archiveBaseName(directoryName) + "." + kIndexExtension;
}

std::string partName(std::string_view directoryName, std::size_t index) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03zu", index);
    return archiveBaseName(directoryName) + "-" + digits;
}

} // namespace tessaly::archive_layout
