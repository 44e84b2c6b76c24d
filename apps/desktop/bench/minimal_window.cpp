// The floor of the window benchmark: the least a WebKitGTK 4.1 program does to show a page, a
// one-line page in a window of the application's size, with WebKit's default settings. With
// --automation it opens its window for WebKitWebDriver, as the application does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

// The application's window size (its compiled window configuration).
constexpr int kWindowWidthPx = 1160;
constexpr int kWindowHeightPx = 780;
constexpr const char* kPage = "<!DOCTYPE html><html><body><p>A one-line page.</p></body></html>";

WebKitWebContext* g_context = nullptr;

WebKitWebView* open_window(bool controlled) {
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_context,
                                   "is-controlled-by-automation", controlled ? TRUE : FALSE, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidthPx, kWindowHeightPx);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (!controlled) g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, kPage, nullptr);
  gtk_widget_show_all(window);
  return view;
}

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return open_window(true); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
  gtk_init(&argc, &argv);
  g_context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(g_context, TRUE);
    g_signal_connect(g_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  } else {
    open_window(false);
  }
  gtk_main();
  return 0;
}
