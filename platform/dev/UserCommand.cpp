#include "dev/UserCommand.h"

#include <string>

namespace dev {

namespace {
// The ids change for real, saved ids included, and the ambient and inheritable capabilities are cleared; a process
// whose ids leave 0 loses its permitted and effective capabilities with them.
constexpr char kAsUserPrefix[] = "setpriv --reuid=%u --regid=%u --clear-groups --inh-caps=-all -- ";
} // namespace

std::string commandAsUser(uint32_t uid, uint32_t gid, std::string_view command) {
    std::string prefix = kAsUserPrefix;
    const auto fill = [&](uint32_t value) {
        const size_t at = prefix.find("%u");
        prefix.replace(at, 2, std::to_string(value));
    };
    fill(uid);
    fill(gid);
    return prefix + std::string(command);
}

} // namespace dev
