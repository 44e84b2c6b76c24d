// What a window manager does for the tests: asking the program's windows to close, as its
// close button does. Kept apart: the X headers' macros clash with the test framework's.
#pragma once

#include <string>

namespace tolv_test {

// Sends WM_DELETE_WINDOW to every viewable top-level window of the display; the number asked.
int close_top_level_windows(const std::string& display_name);

}  // namespace tolv_test
