/*
 * Brings close requests from the window's button and from the view to close_window, which destroys
 * the window or hides it and polls the job gate. Destroying the window destroys its view, and that
 * signal reaches view_destroyed, which ends the main loop. Both waits are timers, so the main loop
 * keeps running meanwhile.
 */
#include "platform/close_policy.hpp"

namespace tolv::desktop {
namespace {

constexpr const char* kClosingKey = "tolv-closing";

struct Closing {
  const ClosePolicy* policy;
  GtkWidget* window;  // holds a reference
};

// The close button.
gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer data) {
  static_cast<ClosePolicy*>(data)->close_window(window);
  // TRUE keeps GTK from destroying the window itself; close_window has already decided.
  return TRUE;
}

// The page or the automation session closes the view.
void on_view_close(WebKitWebView* view, gpointer data) {
  static_cast<ClosePolicy*>(data)->close_window(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

void on_view_destroyed(GtkWidget* widget, gpointer data) {
  static_cast<ClosePolicy*>(data)->view_destroyed(WEBKIT_WEB_VIEW(widget));
}

}  // namespace

void ClosePolicy::attach(GtkWidget* window, WebKitWebView* view) {
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), this);
}

bool ClosePolicy::job_running() const {
  const auto state = dispatcher.state();
  // Without a state no job counts as running, so closing is immediate.
  return state && state->job_gate.busy();
}

void ClosePolicy::close_window(GtkWidget* window) {
  // The mark makes a repeated close do nothing; it would otherwise start a second timer for the
  // same window.
  if (g_object_get_data(G_OBJECT(window), kClosingKey) != nullptr) return;
  if (!job_running()) {
    gtk_widget_destroy(window);
    return;
  }
  g_object_set_data(G_OBJECT(window), kClosingKey, GINT_TO_POINTER(1));
  gtk_widget_hide(window);
  // The timer owns a reference to the window, released by the destroy notify below, so the pointer
  // stays valid between polls.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(job_gate_poll.count()),
      [](gpointer data) -> gboolean {
        const auto* closing = static_cast<Closing*>(data);
        if (closing->policy->job_running()) return G_SOURCE_CONTINUE;
        gtk_widget_destroy(closing->window);
        return G_SOURCE_REMOVE;
      },
      new Closing{this, GTK_WIDGET(g_object_ref(window))},
      [](gpointer data) {
        auto* closing = static_cast<Closing*>(data);
        g_object_unref(closing->window);
        delete closing;
      });
}

void ClosePolicy::view_destroyed(WebKitWebView* view) {
  // Removal comes first: with two views, the first destruction leaves one and returns, and the
  // second goes on to quit.
  views.remove(view);
  if (!views.empty()) return;
  if (!job_running()) {
    gtk_main_quit();
    return;
  }
  // This timer keeps a bare pointer, so the policy must outlive the main loop.
  g_timeout_add(
      static_cast<guint>(job_gate_poll.count()),
      [](gpointer data) -> gboolean {
        if (static_cast<const ClosePolicy*>(data)->job_running()) return G_SOURCE_CONTINUE;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace tolv::desktop
