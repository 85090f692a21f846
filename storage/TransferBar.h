#pragma once
// TransferBar: the discreet bar a backend shows at the bottom of a view while it transfers. Every change runs on
// the main queue; the calls return at once from any thread.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace gui {
class NoticeBar;
class View;
} // namespace gui

namespace tessaly {

class TransferBar {
public:

    // How a rate's number shows: "2.00Mb/s", or in whole units of at least two digits ("02Mb/s").
    enum class RateDigits { Fraction, Whole };

    // The bar's text of a transfer: "UP: 50% @ 512Kb/s", "DL: 50% @ 2.00Mb/s" (above 1024 KiB/s in Mb/s);
    // "UP: 50%" for a negative rate (not known); empty for a fraction of -1 (nothing moves yet).
    static std::string progressText(bool downloading, double fraction, double bytesPerSecond,
                                    RateDigits digits = RateDigits::Fraction);

    // Puts `text` on the bar and shows it; an empty text (nothing moves: before the first byte, between transfers,
    // once a transfer is whole) hides it. Main thread.
    static void showText(gui::NoticeBar& bar, const std::string& text);

    TransferBar();
    // Replaces a bar shown already with a new one, hidden until a transfer moves.
    void showOnView(const std::shared_ptr<gui::View>& view);
    void hide();
    // Runs `work` on the main queue with the bar, when one is shown then.
    void whenShown(std::function<void(gui::NoticeBar& bar)> work);
    // Whether a transfer's fraction moves the main screen's bar: an upload's always (a backup's stages are its
    // uploads), a download's only while the bar is of a whole run (a restore's, where it fills the share of the file
    // fetched). Main thread.
    static bool movesRunBar(bool downloading);
    // Whether a progress fraction is worth a change of the bar: its whole percent differs from the last one's.
    bool isNewStep(double fraction);
    // Puts a transfer's step on the bar: `text`, an upload's fraction as the overall progress, and once the
    // transfer is whole no bar, with the overall progress back at 0. A cancelled run's bar goes.
    void showStep(bool downloading, double fraction, const std::string& text);

private:
    // The bar shown, reached on the main thread only (bar() asserts it).
    class State {
    public:
        std::shared_ptr<gui::NoticeBar>& bar();

    private:
        std::shared_ptr<gui::NoticeBar> bar_;
    };
    std::shared_ptr<State> state_;
    std::atomic<int> lastPercent_{-2};
};

} // namespace tessaly
