#pragma once
// The selectable-item classes that session archives hold, registered with the keyed archive under their stored
// class names and superclasses.
#include <set>
#include <string>

namespace tessaly {

// Registers SelectableItem, PreferenceFile, WebClip, SHSHBlob, RepositorySource and Application (once; later calls
// do nothing). Every reader and writer of session archives calls it first.
void registerSelectableItemArchiveClasses();

// Their archive names, for the allow-list of an unarchiver.
const std::set<std::string, std::less<>>& selectableItemArchiveClassNames();

} // namespace tessaly
