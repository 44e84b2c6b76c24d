// The views that show the application's page, which events, dialogs and the close policy
// share. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <algorithm>
#include <vector>

namespace tolv::desktop {

class PageViews {
 public:
  void add(WebKitWebView* view) { views_.push_back(view); }
  void remove(WebKitWebView* view) {
    views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
  }
  bool empty() const { return views_.empty(); }
  const std::vector<WebKitWebView*>& all() const { return views_; }
  // The top-level window of the first view, as the parent of a dialog; null with none.
  GtkWindow* first_window() const {
    return views_.empty() ? nullptr : GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(views_.front())));
  }

 private:
  std::vector<WebKitWebView*> views_;
};

}  // namespace tolv::desktop
