#pragma once
// FtpTransferBar: the FTP client's transfer bar ("UP: 50% @ 512Kb/s") and its progress calls. A transfer reports
// every 5 ms step; the bar and the progress value are handed to the main queue coalesced (one update pending at a
// time, about 15 a second, the latest value winning), so the main queue never falls behind a fast transfer.
#include "storage/ftp/protocol/FtpTypes.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace gui {
class NoticeBar;
class View;
} // namespace gui

namespace tessaly {

class FtpTransferBar : public std::enable_shared_from_this<FtpTransferBar> {
public:
    // The progress value of a finished (or empty) transfer.
    static constexpr double kAlmostDone = 0.99999;

    // The bar text of a step of a transfer of `totalBytes` (see update()): the shared transfer text while bytes
    // move; empty (no bar) before the first, after the last, and for an empty file or one of unknown size.
    static std::string stepText(const ftp::TransferCounters& counters, int64_t totalBytes, bool downloading,
                                bool final);

    // A new bar on `view`, replacing one shown before (main queue).
    void showOnView(const std::shared_ptr<gui::View>& view);
    void hide();
    // Between transfers: no bar, and the progress 0.
    void clear();
    // A step of a transfer of `totalBytes` (the known size; 0 or less when unknown or empty). `final` is the last
    // step, which is never dropped.
    void update(const ftp::TransferCounters& counters, int64_t totalBytes, bool downloading, bool final);
    // A request that hears nothing from the server: nothing moves, so no bar (the status box says what it waits for).
    void showWaiting();

    // For tests: whether a bar is shown, and its text.
    std::optional<std::string> shownTextForTesting() const;

private:
    struct Pending {
        std::optional<std::string> text;
        std::optional<double> progress;
    };
    static double fractionOf(const ftp::TransferCounters& counters, int64_t totalBytes);
    void publish(Pending pending, bool force);
    void deliver();

    mutable std::mutex lock_;
    std::shared_ptr<gui::NoticeBar> bar_;
    std::optional<Pending> pending_;
    bool deliveryQueued_ = false;
    double lastDelivery_ = -1e9;
};

} // namespace tessaly
