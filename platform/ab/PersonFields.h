#pragma once
// PersonFields: the texts of one contact that the program reads and writes; none is a field left empty.
#include "ab/AddressBookTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace ab {

struct PersonFields {
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;
    std::optional<std::string> nickname;
    std::optional<std::string> organization;
    std::optional<std::string> note;
    std::vector<LabeledValue> urls;
    bool operator==(const PersonFields&) const = default;
};

} // namespace ab
