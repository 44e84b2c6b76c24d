/*
 * Hands a path to the desktop, either to its default program or to a file manager over the session
 * bus. If the bus or the call fails, reveal_path uses launch_default on the parent folder, so its
 * success can also mean that the folder opened without the file being pointed out.
 */
#include "platform/opener.hpp"

#include <gio/gio.h>

#include <filesystem>

namespace tolv::desktop {
namespace {

Status<std::string> launch_default(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!launched) {
    // The message is copied because g_error_free releases its text.
    std::string text = error != nullptr ? error->message : "no program opens this file";
    if (error != nullptr) g_error_free(error);
    return fail(std::move(text));
  }
  return ok;
}

}  // namespace

Status<std::string> DesktopOpener::open_path(const std::string& path) { return launch_default(path); }

Status<std::string> DesktopOpener::reveal_path(const std::string& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  std::string reveal_error;
  if (bus != nullptr) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    // g_variant_new consumes the builder, so it needs no clearing. The call blocks its thread for
    // at most 5000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        &error);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return ok;
    }
  }
  // The error comes from the connection or from the call, not both, because the call needs a
  // connection.
  if (error != nullptr) {
    reveal_error = error->message;
    g_error_free(error);
  }
  // No file manager answered: show the folder that holds the file.
  auto opened = launch_default(std::filesystem::path(path).parent_path().string());
  if (opened) return ok;
  // When both ways fail, both reasons are kept, joined as "first; second".
  return fail(reveal_error.empty() ? opened.error() : reveal_error + "; " + opened.error());
}

}  // namespace tolv::desktop
