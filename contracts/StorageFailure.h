#pragma once
// StorageFailure: why one storage operation failed, as its answer carries it. The cause decides what happens next
// (whether the operation is repeated, what the run's end alert says); the plain text is what a person reads; the
// raw text (a server's reply, a library's words) goes to the log only. Nothing decides by matching either text.
#include <string>
#include <string_view>

namespace tessaly {

enum class StorageFailureCause {
    // The storage refused the account: a wrong password, a token it no longer takes (401, FTP 530).
    SignInRefused,
    // The storage has no room for what was sent (507, FTP 552/452, a quota).
    StorageFull,
    // What the operation names is not on the storage (404, FTP 550 on a missing path).
    NotFound,
    // The storage did not answer or said it is busy: a time-out, a lost or refused connection, 5xx, 429. The one
    // cause that may pass when the operation is sent again later.
    NotAnswering,
    // The person cancelled the run.
    Canceled,
    // The storage understood and refused the request (403, an invalid name, a permission).
    Refused,
    // Anything else.
    Other,
};

// The cause's name for log lines ("sign-in refused", "storage full", …).
std::string_view storageFailureCauseName(StorageFailureCause cause);

struct StorageFailure {
    StorageFailureCause cause = StorageFailureCause::Other;
    // Plain words for the person.
    std::string text;
    // The raw text for the log; the plain text when there is no other.
    std::string logText;
    // The storage did not answer for the whole of a wait that another try would wait out again (a stalled transfer):
    // told at once, not repeated.
    bool waitedOut = false;

    // Whether sending the operation again later may pass.
    bool mayPassLater() const { return cause == StorageFailureCause::NotAnswering && !waitedOut; }

    static StorageFailure of(StorageFailureCause cause, std::string text, std::string logText = {}) {
        StorageFailure failure{cause, std::move(text), std::move(logText), false};
        if (failure.logText.empty()) failure.logText = failure.text;
        return failure;
    }
};

inline std::string_view storageFailureCauseName(StorageFailureCause cause) {
    switch (cause) {
    case StorageFailureCause::SignInRefused: return "sign-in refused";
    case StorageFailureCause::StorageFull: return "storage full";
    case StorageFailureCause::NotFound: return "not found";
    case StorageFailureCause::NotAnswering: return "not answering";
    case StorageFailureCause::Canceled: return "cancelled";
    case StorageFailureCause::Refused: return "refused";
    case StorageFailureCause::Other: break;
    }
    return "other";
}

} // namespace tessaly
