#pragma once
// What the address-book helper's two source files share: the comparison of names and the progress line.
#include <optional>
#include <string>

namespace tessaly::addressbook {

// Names compare ignoring case, as the address book's own search does; no name equals nothing.
bool sameName(const std::optional<std::string>& name, const std::string& wanted);
// A status text for the progress display, with no progress value.
void sendProgressText(const std::string& text);

} // namespace tessaly::addressbook
