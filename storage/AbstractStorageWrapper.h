#pragma once
// AbstractStorageWrapper: base of the service clients that backends own. It carries the client's error text, from
// which its backend answers hasError() and fills the failure answer of an operation. The text is the calling
// thread's (see CallErrorText): a client's request on one thread never changes what another thread's call reads.
#include "storage/CallErrorText.h"

#include <optional>
#include <string>

namespace tessaly {

class AbstractStorageWrapper {
public:
    virtual ~AbstractStorageWrapper() = default;

    // The calling thread's error text; none when there is no error. Safe from any thread.
    std::optional<std::string> errorMessage() const { return text_.get(); }
    void setErrorMessage(std::optional<std::string> message) {
        plain_.set(std::nullopt);
        text_.set(std::move(message));
    }
    // A failure whose error text is a server's or a library's (`raw`, for the log and the checks that read it),
    // with what it means in plain words (`plain`, for the person).
    void setFailure(std::string raw, std::string plain) {
        plain_.set(std::move(plain));
        text_.set(std::move(raw));
    }
    // An operation starts on the calling thread (see CallErrorText::beginCall()).
    void beginCall() {
        plain_.beginCall();
        text_.beginCall();
    }
    // The calling thread's error text in plain words, for the person: the plain words of setFailure(), else the
    // error text (a client whose texts are all a server's or a library's says what they mean here).
    virtual std::optional<std::string> alertMessage() const {
        if (auto plain = plain_.get(); plain && errorMessage()) return plain;
        return errorMessage();
    }
    // The calling thread's last failure was the storage refusing a file for want of room, as its server said. A
    // storage whose refusals cannot say so answers false: its free space tells instead.
    virtual bool tellsStorageFull() const { return false; }

private:
    CallErrorText text_;
    CallErrorText plain_;
};

// Shows a storage's alert (main queue), unless a backup or a restore runs: then no backend shows one of its own, the
// text goes to the log, and the run's one end alert names the cause from the failure answer's text.
void showStorageAlert(const std::string& title, const std::string& message);
// Whether a run holds the storage, so that a backend's alerts are held back.
bool storageAlertsHeld();

} // namespace tessaly
