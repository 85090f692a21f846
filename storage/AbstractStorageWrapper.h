#pragma once
// AbstractStorageWrapper: base of the service clients that backends own. It carries the client's last error text,
// from which its backend answers hasError() and shows the final alert of a failed operation.
#include <mutex>
#include <optional>
#include <string>

namespace tessaly {

class AbstractStorageWrapper {
public:
    virtual ~AbstractStorageWrapper() = default;

    // The last error text; none when there is no error. Safe from any thread.
    std::optional<std::string> errorMessage() const;
    void setErrorMessage(std::optional<std::string> message);

private:
    mutable std::mutex lock_;
    std::optional<std::string> errorMessage_;
};

} // namespace tessaly
