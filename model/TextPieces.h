#pragma once
// Small text operations the records share, with the platform's meanings: blanks and line ends are the white-space
// and new-line characters, splitting keeps empty pieces.
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Without leading and trailing blanks and line ends.
std::string trimmedText(std::string_view text);
// Every occurrence of `from` replaced by `to`, left to right.
std::string replacingAll(std::string_view text, std::string_view from, std::string_view to);
// The pieces between separators; "a,,b" gives "a", "", "b" and "" gives one empty piece.
std::vector<std::string> splitText(std::string_view text, std::string_view separator);
std::string joinedText(const std::vector<std::string>& pieces, std::string_view separator);
bool startsWith(std::string_view text, std::string_view head);
bool endsWith(std::string_view text, std::string_view tail);

} // namespace tessaly
