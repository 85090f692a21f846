/*
 * Holds the one shared pasteboard, built when general() is first called.
 */
#include "gui/Pasteboard.h"

namespace gui {

Pasteboard& Pasteboard::general() {
    static Pasteboard board;
    return board;
}

} // namespace gui
