// Files dragged onto a view reach the page as "tolv://drag-drop" events (enter, over, drop
// with the dropped paths, leave); a drop never replaces the page.
#pragma once

#include <webkit2/webkit2.h>

#include "lib/app_handle.hpp"

namespace tolv::desktop {

struct DragDrop {
  EventEmitter& events;
  bool inside = false;  // a drag is over a view

  // Follows the drags over `view` for as long as this lives.
  void attach(WebKitWebView* view);
};

}  // namespace tolv::desktop
