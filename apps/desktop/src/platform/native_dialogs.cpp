/*
 * Builds a GTK file chooser from JSON options and reports the choice as JSON text.
 * show_file_dialog sets the chooser up, shows it and returns without waiting; the answer comes
 * later through on_response on the main loop. A heap-allocated DialogJob carries the callback
 * between the two, and on_response releases both the job and the dialog. Options that are missing
 * or of the wrong type fall back to defaults.
 */
#include "platform/native_dialogs.hpp"

#include <filesystem>

namespace tolv::desktop {
namespace {

// `multiple` is kept because it decides the result's shape: a list even for one file, or a plain
// string.
struct DialogJob {
  std::function<void(std::string)> done;
  bool multiple = false;
};

std::string text_option(const nlohmann::json& options, const char* key) {
  const auto found = options.find(key);
  return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool flag_option(const nlohmann::json& options, const char* key) {
  const auto found = options.find(key);
  return found != options.end() && found->is_boolean() && found->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
  const auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const auto& entry : *filters) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_option(entry, "name").c_str());
    if (const auto extensions = entry.find("extensions");
        extensions != entry.end() && extensions->is_array()) {
      for (const auto& extension : *extensions) {
        if (!extension.is_string()) continue;
        // "txt" becomes "*.txt" here and "*.TXT" below; a file ending in ".Txt" matches neither.
        // The wildcard stays a bare "*", since "*.*" would miss names without a dot.
        const std::string pattern =
            extension.get<std::string>() == "*" ? "*" : "*." + extension.get<std::string>();
        // Patterns are case-sensitive: offer both spellings.
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        gchar* upper = g_ascii_strup(pattern.c_str(), -1);
        gtk_file_filter_add_pattern(filter, upper);
        g_free(upper);
      }
    }
    // The chooser takes over the filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<DialogJob*>(data);
  // The result stays null for any response but accept, and also when a single choice yields no
  // path.
  nlohmann::json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (job->multiple) {
      result = nlohmann::json::array();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* item = files; item != nullptr; item = item->next) {
        result.push_back(static_cast<const char*>(item->data));
      }
      // The JSON array holds copies, so the list and its strings can be freed.
      g_slist_free_full(files, g_free);
    } else if (gchar* path = gtk_file_chooser_get_filename(chooser); path != nullptr) {
      result = path;
      g_free(path);
    }
  }
  // A name that is not UTF-8 gets replacement characters; a plain dump would throw inside a GTK
  // callback.
  job->done(result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  delete job;
  g_object_unref(dialog);
}

}  // namespace

void show_file_dialog(GtkWindow* parent, bool save, const nlohmann::json& options,
                      std::function<void(std::string)> done) {
  // A save ignores `directory`, and `multiple` below, whatever the options say.
  const bool directory = !save && flag_option(options, "directory");
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_option(options, "title");
  if (title.empty()) title = save ? "Save File" : (directory ? "Choose Folder" : "Open File");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  auto* job = new DialogJob{std::move(done), !save && flag_option(options, "multiple")};
  gtk_file_chooser_set_select_multiple(chooser, job->multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!directory) add_filters(chooser, options);
  const std::filesystem::path start = text_option(options, "defaultPath");
  if (!start.empty()) {
    // With an error code, a path that is missing or cannot be examined counts as no directory
    // instead of throwing.
    std::error_code code;
    if (std::filesystem::is_directory(start, code)) {
      gtk_file_chooser_set_current_folder(chooser, start.c_str());
    } else {
      // Saving to "/data/out/part.txt", where only "/data/out" is a folder, starts there with
      // "part.txt" as the name. Opening uses just the folder. A bare "part.txt" has no parent, so
      // a save sets the name alone.
      if (start.has_parent_path() && std::filesystem::is_directory(start.parent_path(), code)) {
        gtk_file_chooser_set_current_folder(chooser, start.parent_path().c_str());
      }
      if (save && start.has_filename()) gtk_file_chooser_set_current_name(chooser, start.filename().c_str());
    }
  }
  // The job passes to on_response here; nothing in this function may free it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tolv::desktop
