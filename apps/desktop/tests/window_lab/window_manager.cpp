/*
 * Acts on the windows of an X display from outside the program that owns them: one function asks
 * windows to close, the other reports whether a titled window is shown. Each opens its own
 * connection and walks the direct children of the root window, so no state is kept between calls.
 */
#include "window_manager.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tolv_test {
namespace {

// A window may go between listing and asking about it; Xlib's own handler would end the test.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The match is exact, and a window without a name never matches. Xlib allocates the name, so it is
// released with XFree.
bool has_title(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) == 0 || name == nullptr) return false;
  const bool match = title == name;
  XFree(name);
  return match;
}

}  // namespace

// Returns how many windows were asked, not how many closed; an empty title accepts any.
int close_top_level_windows(const std::string& display_name, const std::string& title) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return 0;
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  int asked = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      // Hidden windows and override-redirect ones, such as menus and tooltips, are left out.
      if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
          attributes.map_state != IsViewable || attributes.override_redirect ||
          (!title.empty() && !has_title(display, children[i], title))) {
        continue;
      }
      XEvent event{};
      // This is the message a window manager sends for the close button; the program itself
      // decides what follows.
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_window);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, children[i], False, NoEventMask, &event);
      ++asked;
    }
    if (children != nullptr) XFree(children);
  }
  XFlush(display);
  XCloseDisplay(display);
  return asked;
}

TopLevelState top_level_window_state(const std::string& display_name, const std::string& title) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return TopLevelState::absent;
  const auto previous = XSetErrorHandler(ignore_x_error);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  TopLevelState state = TopLevelState::absent;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && state == TopLevelState::absent; ++i) {
      XWindowAttributes attributes{};
      if (!has_title(display, children[i], title) ||
          XGetWindowAttributes(display, children[i], &attributes) == 0) {
        continue;
      }
      // The first window with the title settles the answer.
      state = attributes.map_state == IsViewable ? TopLevelState::viewable : TopLevelState::unmapped;
    }
    if (children != nullptr) XFree(children);
  }
  // Errors arrive asynchronously, so pending ones must be drained while the ignoring handler is
  // still installed.
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return state;
}

}  // namespace tolv_test
