/*
 * Builds a window around a web view and connects it to the drag, view-list and close objects that
 * all windows made here share. create works in one pass: the view and its signals, the window,
 * then registration, loading and showing. Under automation the same create runs later, from the
 * session's signal, with the MainWindow passed along as callback data.
 */
#include "platform/main_window.hpp"

#include <cstring>

#include "platform/asset_scheme.hpp"

namespace tolv::desktop {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  // Requests for a new window are refused outright, even for the application's own pages.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The window shows only the application's own pages.
    if (uri == nullptr || (std::strncmp(uri, "app://", 6) != 0 && std::strcmp(uri, "about:blank") != 0)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves permitted navigations and response decisions to WebKit's default handling.
  return FALSE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<MainWindow*>(data)->create(true);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto* window = static_cast<MainWindow*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, window->config.product_name.c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  // The session keeps its own reference to the info, so this one is dropped.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

WebKitWebView* MainWindow::create(bool controlled) {
  // WebKit accepts the context, the content manager and the automation flag only at construction,
  // so setters could not supply them later.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web.context, "user-content-manager", web.content, "settings",
      web.settings, "is-controlled-by-automation", controlled ? TRUE : FALSE, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  drag.attach(view);
  const WindowConfig& window_config = config.window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), window_config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), window_config.width, window_config.height);
  // GDK_HINT_MIN_SIZE is the one hint passed, so the zeroed fields of the structure are not
  // applied.
  GdkGeometry hints{};
  hints.min_width = window_config.min_width;
  hints.min_height = window_config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), window_config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), window_config.decorations);
  // The window takes ownership of the new view, so destroying the window also destroys the view
  // and sets off the close policy's end-of-view step.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The view is listed before its end is followed, since that handler removes it from the list and
  // quits when none is left.
  views.add(view);
  close.attach(window, view);
  webkit_web_view_load_uri(view, kEntryUrl);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return view;
}

// The signal carries a bare `this`, which must outlive the context's sessions. A session started
// before this call gets no views from here.
void MainWindow::serve_automation() {
  g_signal_connect(web.context, "automation-started", G_CALLBACK(on_automation_started), this);
}

}  // namespace tolv::desktop
