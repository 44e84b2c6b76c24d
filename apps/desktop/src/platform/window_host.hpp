// The window host on GTK 3 and WebKitGTK 4.1: start-up, the window and its page, the custom
// scheme serving the embedded front end, the script bridge, events, dialogs and the opener.
#pragma once

namespace tolv::desktop {

// Runs the application until its last window is gone and no job is left to file its receipt;
// returns the exit status.
int run_application(int argc, char** argv);

}  // namespace tolv::desktop
