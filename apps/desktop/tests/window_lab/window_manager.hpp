// What a window manager does for the tests: asking the program's windows to close, as its
// close button does, and seeing whether a window is shown, hidden or gone. Kept apart: the X
// headers' macros clash with the test framework's.
#pragma once

#include <ostream>
#include <string>

namespace tolv_test {

// Sends WM_DELETE_WINDOW to every viewable top-level window of the display (only to those
// with this title when one is given); the number asked.
int close_top_level_windows(const std::string& display_name, const std::string& title = {});

enum class TopLevelState { absent, unmapped, viewable };

inline void PrintTo(TopLevelState state, std::ostream* out) {
  *out << (state == TopLevelState::absent     ? "absent"
           : state == TopLevelState::unmapped ? "unmapped"
                                              : "viewable");
}

// The state of the display's top-level window with this title (absent when the display cannot
// be opened).
TopLevelState top_level_window_state(const std::string& display_name, const std::string& title);

}  // namespace tolv_test
