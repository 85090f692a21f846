#pragma once
// AbstractStorageWrapper: base of the service clients that backends own. It carries the text of the backend's own
// alert (displayError()): the latest failure any call of the client met, a plain field under a lock that decides
// nothing. What a call's caller reads is the failure its answer carries.
#include <mutex>
#include <optional>
#include <string>

namespace tessaly {

class AbstractStorageWrapper {
public:
    virtual ~AbstractStorageWrapper() = default;

    // The latest error text; none when there is no error. Safe from any thread.
    std::optional<std::string> errorMessage() const {
        std::lock_guard guard(lock_);
        return text_;
    }
    void setErrorMessage(std::optional<std::string> message) {
        std::lock_guard guard(lock_);
        plain_.reset();
        text_ = std::move(message);
    }
    // A failure whose error text is a server's or a library's (`raw`, for the log), with what it means in plain
    // words (`plain`, for the person).
    void setFailure(std::string raw, std::string plain) {
        std::lock_guard guard(lock_);
        plain_ = std::move(plain);
        text_ = std::move(raw);
    }
    // An operation starts: the alert's text is empty until it fails.
    void beginCall() { setErrorMessage(std::nullopt); }
    // The alert's text in plain words, for the person: the plain words of setFailure(), else the error text (a
    // client whose texts are all a server's or a library's says what they mean here).
    virtual std::optional<std::string> alertMessage() const {
        std::lock_guard guard(lock_);
        if (plain_ && text_) return plain_;
        return text_;
    }

private:
    mutable std::mutex lock_;
    std::optional<std::string> text_;
    std::optional<std::string> plain_;
};

// Shows a storage's alert (main queue), unless a backup or a restore runs: then no backend shows one of its own, the
// text goes to the log, and the run's one end alert names the cause from the failure answer's text.
void showStorageAlert(const std::string& title, const std::string& message);
// Whether a run holds the storage, so that a backend's alerts are held back.
bool storageAlertsHeld();

} // namespace tessaly
