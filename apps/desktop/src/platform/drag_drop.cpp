/*
 * Translates GTK's drag signals on a view into JSON events for the page. The shared `inside` flag
 * turns a stream of motions into one enter followed by overs. A leave or a file drop clears it, so
 * the next drag starts with enter again.
 */
#include "platform/drag_drop.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace tolv::desktop {
namespace {

constexpr const char* kDragEvent = "tolv://drag-drop";

std::string drag_position(gint x, gint y) {
  return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
  auto* drag = static_cast<DragDrop*>(data);
  if (!drag->inside) {
    drag->inside = true;
    drag->events.emit(kDragEvent,
                      "{\"type\":\"enter\",\"paths\":[],\"position\":" + drag_position(x, y) + "}");
  } else {
    drag->events.emit(kDragEvent, "{\"type\":\"over\",\"position\":" + drag_position(x, y) + "}");
  }
  // FALSE leaves the motion to the view's own handler as well.
  return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* drag = static_cast<DragDrop*>(data);
  // A leave that follows a drop finds the flag cleared and sends nothing.
  if (!drag->inside) return;
  drag->inside = false;
  drag->events.emit(kDragEvent, "{\"type\":\"leave\"}");
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* drag = static_cast<DragDrop*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (uris == nullptr) return;  // not files: the page handles it
  nlohmann::json paths = nlohmann::json::array();
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    // An address that names no local file gives null and is skipped; a drop of such addresses
    // alone reports an empty list.
    if (path != nullptr) {
      paths.push_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  drag->inside = false;
  // File names may hold bytes that are not UTF-8. By default dump would throw on them, so they are
  // replaced, and the page then sees a changed path.
  drag->events.emit(kDragEvent, "{\"type\":\"drop\",\"paths\":" +
                                    paths.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                                    ",\"position\":" + drag_position(x, y) + "}");
  // The drag is finished here because stopping the emission keeps the view's own handler from
  // running. The FALSE tells the source not to delete its data.
  gtk_drag_finish(context, TRUE, FALSE, time);
  // A dropped file never replaces the application's page.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

void DragDrop::attach(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

}  // namespace tolv::desktop
