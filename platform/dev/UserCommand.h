#pragma once
// Commands run with the rights of one ordinary user rather than root's: what a command writes into a folder that user
// controls then reaches only what the user could write anyway, whatever links the user puts on its way.
#include <cstdint>
#include <string>
#include <string_view>

namespace dev {

// The mobile user and group, the owner of the phone's user data.
inline constexpr uint32_t kMobileUserId = 501;
inline constexpr uint32_t kMobileGroupId = 501;

// `command` (one simple command: a program and its arguments, as the shell reads them) started with the user and
// group `uid`:`gid` alone, no supplementary group and no capability. Redirections and the working folder are set up
// by the shell around it, with root's rights, before the command runs.
std::string commandAsUser(uint32_t uid, uint32_t gid, std::string_view command);

} // namespace dev
