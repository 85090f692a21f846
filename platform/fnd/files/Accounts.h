#pragma once
// The user and group names of the system's account files, as file ownership needs them.
#include <cstdint>
#include <optional>
#include <string>

namespace fnd {

// The user id the process acts as (the owner of the files it creates).
uint32_t effectiveUserId();

std::optional<std::string> userNameOf(uint32_t userId);
std::optional<std::string> groupNameOf(uint32_t groupId);
std::optional<uint32_t> userIdNamed(const std::string& name);
std::optional<uint32_t> groupIdNamed(const std::string& name);

} // namespace fnd
