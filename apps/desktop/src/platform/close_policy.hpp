// When a window closes and when the program ends. A job that may have reached a device must
// file its receipt before the process ends, so a window closed during one is hidden at once
// and destroyed only when no command holds the job gate; the job's own time-outs bound that
// wait. The program ends when its last view is gone and no job is left, with or without
// automation.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>

#include "lib/dispatcher.hpp"
#include "platform/page_views.hpp"

namespace tolv::desktop {

struct ClosePolicy {
  const Dispatcher& dispatcher;
  PageViews& views;
  std::chrono::milliseconds job_gate_poll{50};

  // Follows the close button of `window` and the closing and end of `view` (one of `views`)
  // for as long as this lives.
  void attach(GtkWidget* window, WebKitWebView* view);

  bool job_running() const;
  void close_window(GtkWidget* window);
  void view_destroyed(WebKitWebView* view);
};

}  // namespace tolv::desktop
