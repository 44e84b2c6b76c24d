// The native open and save dialogs (GtkFileChooserNative, so desktop portals serve them).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace tolv::desktop {

// Shows the dialog on the main thread and answers with the JSON of the choice: a path, a list
// of paths (multiple) or null when the user cancelled.
void show_file_dialog(GtkWindow* parent, bool save, const nlohmann::json& options,
                      std::function<void(std::string)> done);

}  // namespace tolv::desktop
