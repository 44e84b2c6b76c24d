// The window host on GTK 3 and WebKitGTK 4.1: the start-up that builds the configuration and
// puts the host's parts together (the app:// scheme, events, the page bridge, dialogs, drag and
// drop, the close policy, the web layer and the window), then runs the main loop.
#pragma once

namespace tolv::desktop {

// Runs the application until its last window is gone and no job is left to file its receipt;
// returns the exit status.
int run_application(int argc, char** argv);

}  // namespace tolv::desktop
