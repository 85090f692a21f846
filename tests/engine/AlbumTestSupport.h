#pragma once
// Shared by the album tests: albums made from library groups as the photo manager makes them, and the
// independent archive reader.
#include "engine/PhotoVideoAlbum.h"
#include "platform/photos/PhotoTestSupport.h"

#include <cstdio>
#include <memory>
#include <string>

namespace tessaly::testing {

// An album of a group: its name, editability and group, with its photos and videos listed.
inline std::shared_ptr<PhotoVideoAlbum> albumOf(const std::shared_ptr<photos::AssetsGroup>& group) {
    auto album = std::make_shared<PhotoVideoAlbum>(group->name());
    album->setEditable(group->isEditable());
    album->setAssetsGroup(group);
    for (const auto filter : {photos::AssetsFilter::AllPhotos, photos::AssetsFilter::AllVideos}) {
        group->setAssetsFilter(filter);
        PhotoVideoAlbum::Entries entries;
        for (const auto& asset : photos::testing::assetsOf(*group)) entries.emplace_back(asset);
        if (filter == photos::AssetsFilter::AllPhotos) {
            album->setPhotos(std::move(entries));
        } else {
            album->setVideos(std::move(entries));
        }
    }
    return album;
}

// Runs tests/engine/album_archive.py with a mode and a file; its standard output.
inline std::string runAlbumArchiveScript(const std::string& mode, const std::string& path) {
    const std::string command = std::string("python3 '") + TESSALY_SOURCE_DIR + "/tests/engine/album_archive.py' " +
                                mode + " '" + path + "'";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

} // namespace tessaly::testing
