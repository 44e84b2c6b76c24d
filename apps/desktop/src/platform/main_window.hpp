// The application's window: a top-level window from `WindowConfig` around one view of the
// entry page that shows only the application's own pages. Under automation the driver's
// session asks for the views instead.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/app_config.hpp"
#include "platform/close_policy.hpp"
#include "platform/drag_drop.hpp"
#include "platform/page_views.hpp"
#include "platform/web_layer.hpp"

namespace tolv::desktop {

struct MainWindow {
  const AppConfiguration& config;
  const WebLayer& web;
  PageViews& views;
  DragDrop& drag;
  ClosePolicy& close;

  // Shows a new window with its view; `controlled`: for an automation session.
  WebKitWebView* create(bool controlled);
  // Answers every automation session of the web context with new windows.
  void serve_automation();
};

}  // namespace tolv::desktop
