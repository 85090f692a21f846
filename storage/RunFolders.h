#pragma once
// RunFolders: the folders a running backup made or stored into, from its session folder on. A storage that makes a
// missing folder again for what is stored into it (a path-based service, a server that lost its disk) must not do
// so for one of these: it went while the run stored into it (another phone took this phone's folder over, say), and
// a session made of what is stored from then on would lack what the run stored before. The backend empties it when
// a backup starts (its session folder) and when it ends (its history file, its clean-up).
#include <mutex>
#include <set>
#include <string>

namespace tessaly {

class RunFolders {
public:
    // Paths compare with case ignored on services that do so.
    explicit RunFolders(bool caseIgnored) : caseIgnored_(caseIgnored) {}

    bool holds(const std::string& folder) const;
    void note(const std::string& folder);
    void clear();

private:
    std::string key(const std::string& folder) const;

    const bool caseIgnored_;
    mutable std::mutex lock_;
    std::set<std::string> folders_;
};

} // namespace tessaly
