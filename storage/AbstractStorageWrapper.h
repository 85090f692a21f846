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
    // What the final alert of a failed operation shows: the error text, or plain words for it where the client's
    // texts are a server's or a library's (those then go to the log only).
    virtual std::optional<std::string> alertMessage() const { return errorMessage(); }

private:
    mutable std::mutex lock_;
    std::optional<std::string> errorMessage_;
};

} // namespace tessaly
