/*
 * Checks a destination for a diagnostics export, builds the bundle as JSON text and writes it
 * there through a temporary file. Control starts in export_diagnostics_bundle_body:
 * validate_export_path turns the input into a canonical folder and destination,
 * diagnostics_bundle_text serializes the data in memory, and only then is a file created. The
 * rename onto the destination is the last step, so a failure before it leaves an existing export
 * as it was.
 */
#include "lib/diagnostics_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "lib/app_state.hpp"
#include "lib/logging.hpp"
#include "lib/output_sanitation.hpp"
#include "lib/path_refusals.hpp"
#include "lib/receipt_checks.hpp"
#include "print_core/json/devices_json.hpp"
#include "print_core/json/receipts_json.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/store/receipt_log.hpp"
#include "print_core/util/held_folder.hpp"
#include "print_core/util/time.hpp"
#include "print_core/util/uuid.hpp"

namespace fs = std::filesystem;

namespace tolv::desktop {
CommandResult<ExportTarget> validate_export_path(std::string_view input, const fs::path& data_dir) {
  auto converted = file_url_to_path_text(input);
  if (!converted) return fail(std::move(converted).error());
  const std::string_view text = trim_white_space(*converted);
  if (text.empty()) return fail(std::string("Diagnostics export path is empty."));
  const auto path = clean_absolute_path(text);
  if (!path) return fail(std::string("Diagnostics export must use a clean absolute destination path."));
  // Lowercased first, so Report.JSON passes. A file named just .json is refused: its leading dot
  // belongs to the name, and extension() is then empty.
  if (ascii_lowercase(path->extension().native()) != ".json") {
    return fail(std::string("Diagnostics export must save to a .json file."));
  }
  if (!path->has_parent_path() || path->parent_path() == *path)
    return fail(std::string("Invalid export directory."));
  const fs::path parent = path->parent_path();
  // Walks from the parent up to, but not including, the root, whose parent_path() is itself. For
  // /srv/out/a.json it examines /srv/out and then /srv; for /a.json the body does not run. This
  // has to come before canonical() below, which resolves links and would hide them.
  for (fs::path ancestor = parent; ancestor.has_parent_path() && ancestor.parent_path() != ancestor;
       ancestor = ancestor.parent_path()) {
    std::error_code code;
    const auto entry = entry_status(ancestor, code);
    if (code || entry.type() == fs::file_type::not_found) {
      if (!code) code = std::make_error_code(std::errc::no_such_file_or_directory);
      return fail(path_io_ref("Export destination folder could not be verified.", code, ancestor));
    }
    if (is_link_entry(entry))
      return fail(std::string("Refused to export diagnostics through a symbolic link."));
    if (!fs::is_directory(entry)) return fail(std::string("Export destination parent is not a directory."));
  }
  std::error_code code;
  const fs::path folder = fs::canonical(parent, code);
  if (code) return fail(path_io_ref("Export destination folder does not exist.", code, parent));
  // Both folders are resolved before they are compared, so a data_dir reached through a link is
  // still recognized. canonical() needs an existing path, so a missing data directory refuses the
  // export.
  const fs::path data = fs::canonical(data_dir, code);
  if (code) return fail(path_io_ref("Internal app directory could not be resolved.", code, data_dir));
  if (path_is_inside(folder, data)) {
    return fail(std::string("Refused to export diagnostics inside the internal app trust-store directory."));
  }
  if (!path->has_filename()) return fail(std::string("Invalid diagnostics file name."));
  ExportTarget target{folder, folder / path->filename()};
  const auto entry = entry_status(target.destination, code);
  // A missing destination is the normal case for a new export. It may come back as this error code
  // or as the not_found type, and both pass.
  if (code && code != std::errc::no_such_file_or_directory) {
    return fail(path_io_ref("Could not inspect diagnostics export destination.", code, target.destination));
  }
  // Only a plain file is ever replaced.
  if (!code && entry.type() != fs::file_type::not_found && !fs::is_regular_file(entry)) {
    return fail(std::string("Refused to overwrite a symbolic link or non-regular file."));
  }
  return target;
}

// Writes devices, receipts and pins as given, so redaction and sanitizing have to happen before
// the call. nlohmann::json keeps object keys sorted, so the order of the assignments does not
// shape the output.
std::string diagnostics_bundle_text(const std::vector<DeviceSummary>& devices,
                                    const std::vector<JobReceipt>& receipts, const std::vector<TofuPin>& pins,
                                    std::string_view exported_at) {
  nlohmann::json bundle = nlohmann::json::object();
  bundle["app"] = kProductName;
  bundle["apple_bridge_available"] = false;
  bundle["arch"] = "x86_64";
  bundle["brand"] = kBrandName;
  bundle["device_count"] = devices.size();
  nlohmann::json device_list = nlohmann::json::array();
  for (const auto& device : devices) device_list.push_back(nlohmann::json(device));
  bundle["devices"] = std::move(device_list);
  bundle["exported_at"] = exported_at;
  bundle["platform"] = kPlatformName;
  nlohmann::json receipt_list = nlohmann::json::array();
  for (const auto& receipt : receipts) receipt_list.push_back(job_receipt_to_value(receipt));
  bundle["receipts"] = std::move(receipt_list);
  bundle["tagline"] = kTagline;
  nlohmann::json pin_list = nlohmann::json::array();
  for (const auto& pin : pins) pin_list.push_back(tofu_pin_to_json_value(pin));
  bundle["tofu_pins"] = std::move(pin_list);
  bundle["version"] = kAppVersion;
  // Indents by two spaces and leaves non-ASCII characters as UTF-8. The replace handler turns
  // invalid UTF-8 into U+FFFD, where the default handler would throw and lose the whole bundle.
  return bundle.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

CommandResult<Ok> export_diagnostics_bundle_body(std::string_view input, const fs::path& data_dir,
                                                 const fs::path& jobs_path, const TofuStore& store,
                                                 const std::vector<DeviceSummary>& devices) {
  auto target = validate_export_path(input, data_dir);
  if (!target) return fail(std::move(target).error());
  const auto receipts = sanitize_receipts(receipts_or_empty(jobs_path, 100));
  const auto pins = store.list_pins();
  std::string text;
  try {
    text = diagnostics_bundle_text(devices, receipts, pins, now_rfc3339());
  } catch (const std::exception& error) {
    return fail(log_error_with_ref("Could not serialize diagnostics bundle.", error.what()));
  }
  // From here every step is relative to the checked folder, held open: a folder swapped for a
  // link after the check cannot redirect the file.
  const std::string temp = ".marlowtide-diag-" + new_uuid_v4() + ".tmp";
  const std::string name = target->destination.filename().native();
  auto folder = HeldFolder::open(target->folder);
  if (!folder)
    return fail(log_error_with_ref_io("Could not create diagnostics export file.", folder.error()));
  auto file = folder->create_file(temp, 0644);
  if (!file) return fail(log_error_with_ref_io("Could not create diagnostics export file.", file.error()));
  // error keeps the first failure as an errno value, and each step runs only if those before it
  // succeeded. The sync comes before the rename so the final name does not appear ahead of its
  // data on disk, and close() is checked because a write error can surface that late.
  int error = write_all_to_fd(file->get(), text);
  if (error == 0 && ::fsync(file->get()) != 0) error = errno;
  if (error == 0) error = file->close();
  if (error != 0) {
    folder->remove(temp);
    return fail(log_error_with_ref_io("Could not write diagnostics export file.",
                                      io_error_from_errno(error, folder->path_of(temp).native())));
  }
  struct stat entry {};
  // Looks at the name again, since it may have changed after validate_export_path ran. ENOENT just
  // means a new file.
  if (const int examined = folder->entry(name, entry); examined != 0 && examined != ENOENT) {
    folder->remove(temp);
    return fail(log_error_with_ref_io("Could not verify diagnostics export destination.",
                                      io_error_from_errno(examined, target->destination.native())));
  } else if (examined == 0 && !S_ISREG(entry.st_mode)) {
    folder->remove(temp);
    return fail(std::string("Refused to overwrite a symbolic link or non-regular file."));
  }
  // Replaces an old export in one step: a reader opening the name gets the old file or the new
  // one, not a half-written one.
  if (const int renamed = folder->rename(temp, name); renamed != 0) {
    folder->remove(temp);
    return fail(log_error_with_ref_io("Could not finalize diagnostics export file.",
                                      io_error_from_errno(renamed, target->destination.native())));
  }
  return ok;
}

}  // namespace tolv::desktop
