/*
 * Decides which saved outputs may be opened, which print jobs may be cancelled and where a
 * diagnostics bundle may be written, and writes that bundle. The open and cancel bodies perform
 * neither action: they return the path or URI to act on, or a refusal text. Both treat the receipt
 * log at jobs_path as the proof of ownership, read afresh on each call. The export runs in a fixed
 * order: check the destination, build the text in memory, write a temporary file, then rename it
 * into place.
 */
#include "lib/file_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "lib/app_state.hpp"
#include "lib/logging.hpp"
#include "lib/output_sanitation.hpp"
#include "lib/path_checks.hpp"
#include "print_core/ipp_client/ipp_request.hpp"
#include "print_core/json/devices_json.hpp"
#include "print_core/json/receipts_json.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/store/receipt_log.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/util/held_folder.hpp"
#include "print_core/util/uuid.hpp"

namespace fs = std::filesystem;

namespace tolv::desktop {
namespace {

std::string io_ref(std::string_view message, const std::error_code& code, const fs::path& path) {
  return path_io_ref(message, code, path);
}

// A log that cannot be loaded counts as an empty one. The ownership checks then refuse, since no
// receipt vouches for the file or job, while a diagnostics export still goes ahead with an empty
// receipt list.
std::vector<JobReceipt> receipts_or_empty(const fs::path& jobs_path, std::size_t limit) {
  auto loaded = load_receipts(jobs_path, limit);
  if (!loaded) return {};
  return std::move(*loaded);
}

}  // namespace

// Zero selects the default of 200, 1 to 499 pass unchanged, and larger values are cut to 500, so
// 750 gives 500. The bound is applied before the cast, so the 64-bit value fits in size_t.
std::size_t clamp_receipt_limit(std::uint64_t limit) {
  if (limit == 0) return 200;
  if (limit >= 500) return 500;
  return static_cast<std::size_t>(limit);
}

// Compares the first bytes of the file with a short list of signatures. A file that is empty,
// unreadable or cannot be opened gives false. The file name plays no part here; the caller checks
// the extension itself.
bool has_document_or_image_header(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging if the path has become a FIFO with no writer, and
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<unsigned char, 8> head{};
  const ssize_t got = ::read(fd, head.data(), head.size());
  ::close(fd);
  if (got <= 0) return false;
  const auto n = static_cast<std::size_t>(got);
  const auto starts = [&](std::initializer_list<unsigned char> sig) {
    // head is zero-filled, so the length has to be checked first. A three-byte file 49 49 2A would
    // otherwise match the signature 49 49 2A 00 through a zero that was never read.
    if (n < sig.size()) return false;
    std::size_t i = 0;
    for (unsigned char b : sig) {
      if (head[i++] != b) return false;
    }
    return true;
  };
  return starts({0x25, 0x50, 0x44, 0x46, 0x2D}) || starts({0xFF, 0xD8, 0xFF}) ||
         starts({0x89, 0x50, 0x4E, 0x47}) || starts({0x49, 0x49, 0x2A, 0x00}) ||
         starts({0x4D, 0x4D, 0x00, 0x2A});
}

// Expects canonical to be resolved already, and resolves each recorded path the same way before
// comparing, so two spellings of one file still match. A path that fails a step is skipped and the
// next one is tried.
bool receipt_output_matches(const fs::path& canonical, const JobReceipt& receipt) {
  for (const auto& output : receipt.output_paths) {
    // System calls stop at the first NUL, so such a path would be looked up under a shortened
    // name.
    if (output.find('\0') != std::string::npos) continue;
    std::error_code code;
    const auto entry = fs::symlink_status(output, code);
    // symlink_status does not follow the last component, so a recorded output that has since been
    // replaced by a link no longer vouches for the link's target.
    if (code || entry.type() == fs::file_type::not_found || is_link_entry(entry)) continue;
    const fs::path resolved = fs::canonical(output, code);
    if (code) continue;
    if (resolved == canonical) return true;
  }
  return false;
}

bool find_receipt_output(const fs::path& canonical, std::vector<JobReceipt> receipts) {
  for (const auto& receipt : receipts) {
    if (receipt_output_matches(canonical, receipt)) return true;
  }
  return false;
}

// Checks one requested path step by step and returns its canonical form. The file must exist, not
// be a link itself, be a regular file, have an accepted extension and signature, and appear in a
// receipt. The regular-file test comes before the header check because that check opens and reads
// the file.
TextResult open_receipt_output_body(std::string_view requested_text, const fs::path& jobs_path) {
  if (requested_text.find('\0') != std::string_view::npos) {
    return fail(log_error_with_ref_io("Saved output file could not be found.",
                                      IoError{IoErrorKind::InvalidInput, "path holds a NUL character"}));
  }
  const fs::path requested{std::string(requested_text)};
  std::error_code code;
  const auto entry = fs::symlink_status(requested, code);
  if (code || entry.type() == fs::file_type::not_found) {
    // The lookup can report not_found without an error code; this gives the log entry a concrete
    // reason.
    if (!code) code = std::make_error_code(std::errc::no_such_file_or_directory);
    return fail(io_ref("Saved output file could not be found.", code, requested));
  }
  if (is_link_entry(entry)) return fail(std::string("Refused to open a symbolic link."));
  const fs::path canonical = fs::canonical(requested, code);
  if (code) return fail(io_ref("Saved output file could not be found.", code, requested));
  const auto target = fs::status(canonical, code);
  if (code) return fail(io_ref("Saved output file could not be inspected.", code, canonical));
  if (!fs::is_regular_file(target)) return fail(std::string("Saved output path is not a regular file."));
  std::string extension = canonical.extension().native();
  // extension() includes the dot, so scan.PDF yields .PDF, then PDF, then pdf. A name without an
  // extension leaves an empty string, which is not in the list.
  if (!extension.empty()) extension.erase(0, 1);
  extension = ascii_lowercase(extension);
  static constexpr std::array<std::string_view, 6> kAccepted = {"pdf", "jpg", "jpeg", "png", "tif", "tiff"};
  if (!is_valid_utf8(extension) ||
      std::find(kAccepted.begin(), kAccepted.end(), extension) == kAccepted.end()) {
    return fail(std::string("Only saved document and image outputs can be opened."));
  }
  if (!has_document_or_image_header(canonical)) {
    return fail(std::string("Saved output file header does not match a valid document or image."));
  }
  if (!find_receipt_output(canonical, receipts_or_empty(jobs_path, 0))) {
    return fail(std::string("Refused to open a file not created by Tolv Ubo QX Halvedorn."));
  }
  // Returns the resolved path and not the requested text, so the caller acts on the path that was
  // checked.
  return strip_verbatim_prefix(to_valid_utf8(canonical.native()));
}

// Finds the printer address that a receipt records for an IPP job. Job numbers can repeat from one
// printer to another, so the number alone is not enough: the same receipt must also hold a
// winner_uri that normalizes to route_key. route_key must therefore be normalized by the caller. A
// receipt that fails one test does not end the search, and the first full match wins.
std::optional<std::string> receipt_winner_uri(const std::vector<JobReceipt>& receipts,
                                              std::string_view job_number, std::string_view route_key) {
  for (const auto& receipt : receipts) {
    if (receipt.kind != DeviceKind::Printer) continue;
    const auto attempt =
        std::find_if(receipt.attempts.begin(), receipt.attempts.end(), [&](const AttemptRecord& a) {
          return a.adapter == ExecutionAdapter::Ipp && a.job_id && *a.job_id == job_number;
        });
    if (attempt == receipt.attempts.end()) continue;
    const auto winner = receipt.metadata.find("winner_uri");
    if (winner == receipt.metadata.end() || winner->second.empty()) continue;
    const std::string lower = ascii_lowercase(winner->second);
    if (!lower.starts_with("ipp://") && !lower.starts_with("ipps://")) continue;
    if (normalize_device_uri(winner->second) != route_key) continue;
    return winner->second;
  }
  return std::nullopt;
}

// Accepts ASCII letters, digits, dot, hyphen and underscore, whatever the locale. Thus queue-12
// passes, while -12, a..b, a/b and an empty ID do not.
bool valid_local_job_id(std::string_view id) {
  if (id.empty() || id.front() == '-' || id.find("..") != std::string_view::npos) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

// Checks that a receipt shows the job was sent from here and returns the URI the cancel should go
// to. Local jobs get route_uri back unchanged; IPP jobs get the address from the receipt. Any
// other adapter is refused.
TextResult cancel_job_body(ExecutionAdapter adapter, std::string_view route_uri, std::string_view job_id_in,
                           const fs::path& jobs_path) {
  const std::string_view job_id = trim_white_space(job_id_in);
  if (job_id.empty()) return fail(std::string("Missing print job ID."));
  if (adapter == ExecutionAdapter::SystemPrint) {
    const auto receipts = receipts_or_empty(jobs_path, 0);
    // The adapter and the ID have to match within one attempt of a printer receipt. The ID is
    // compared as exact text after trimming.
    const bool owned = std::any_of(receipts.begin(), receipts.end(), [&](const JobReceipt& receipt) {
      return receipt.kind == DeviceKind::Printer &&
             std::any_of(receipt.attempts.begin(), receipt.attempts.end(), [&](const AttemptRecord& a) {
               return a.adapter == ExecutionAdapter::SystemPrint && a.job_id && *a.job_id == job_id;
             });
    });
    if (!owned)
      return fail(std::string("Refused to cancel a local print job not created by Tolv Ubo QX Halvedorn."));
    return std::string(route_uri);
  }
  if (adapter == ExecutionAdapter::Ipp) {
    const auto number = parse_ipp_job_id(job_id);
    if (!number || *number < 1) return fail(std::string("IPP job ID must be a positive integer."));
    const std::string key = normalize_device_uri(route_uri);
    // The parsed number is turned back into plain decimal text, so the comparison with stored IDs
    // does not depend on how the caller wrote it.
    auto winner = receipt_winner_uri(receipts_or_empty(jobs_path, 0), std::to_string(*number), key);
    if (!winner) {
      return fail(std::string(
          "Refused to cancel an IPP print job not created by Tolv Ubo QX Halvedorn on that printer."));
    }
    return std::move(*winner);
  }
  return fail(std::string("Remote cancel is supported for IPP and local OS CUPS jobs."));
}

// Requires a clean absolute .json path whose folder exists, is reached through no link and lies
// outside the data directory. The result pairs the canonical folder with the destination in it. It
// describes the disk at the time of the check, so the export body examines the destination name
// again before replacing it.
Result<ExportTarget, std::string> validate_export_path(std::string_view input, const fs::path& data_dir) {
  auto converted = file_url_to_path_text(input);
  if (!converted) return fail(std::move(converted).error());
  const std::string_view text = trim_white_space(*converted);
  if (text.empty()) return fail(std::string("Diagnostics export path is empty."));
  const auto path = clean_absolute_path(text);
  if (!path) return fail(std::string("Diagnostics export must use a clean absolute destination path."));
  if (ascii_lowercase(path->extension().native()) != ".json") {
    return fail(std::string("Diagnostics export must save to a .json file."));
  }
  if (!path->has_parent_path() || path->parent_path() == *path)
    return fail(std::string("Invalid export directory."));
  const fs::path parent = path->parent_path();
  // Stops before the root, which is its own parent: /srv/out/a.json leads to checks of /srv/out
  // and /srv. Links must be looked for here, since canonical() below resolves them away.
  for (fs::path ancestor = parent; ancestor.has_parent_path() && ancestor.parent_path() != ancestor;
       ancestor = ancestor.parent_path()) {
    std::error_code code;
    const auto entry = entry_status(ancestor, code);
    if (code || entry.type() == fs::file_type::not_found) {
      if (!code) code = std::make_error_code(std::errc::no_such_file_or_directory);
      return fail(io_ref("Export destination folder could not be verified.", code, ancestor));
    }
    if (is_link_entry(entry))
      return fail(std::string("Refused to export diagnostics through a symbolic link."));
    if (!fs::is_directory(entry)) return fail(std::string("Export destination parent is not a directory."));
  }
  std::error_code code;
  const fs::path folder = fs::canonical(parent, code);
  if (code) return fail(io_ref("Export destination folder does not exist.", code, parent));
  // The containment test compares two canonical paths, so a link in data_dir cannot make the same
  // folder look different.
  const fs::path data = fs::canonical(data_dir, code);
  if (code) return fail(io_ref("Internal app directory could not be resolved.", code, data_dir));
  if (path_is_inside(folder, data)) {
    return fail(std::string("Refused to export diagnostics inside the internal app trust-store directory."));
  }
  if (!path->has_filename()) return fail(std::string("Invalid diagnostics file name."));
  ExportTarget target{folder, folder / path->filename()};
  const auto entry = entry_status(target.destination, code);
  if (code && code != std::errc::no_such_file_or_directory) {
    return fail(io_ref("Could not inspect diagnostics export destination.", code, target.destination));
  }
  // Only a plain file is ever replaced.
  if (!code && entry.type() != fs::file_type::not_found && !fs::is_regular_file(entry)) {
    return fail(std::string("Refused to overwrite a symbolic link or non-regular file."));
  }
  return target;
}

// Formats the current UTC time with as few fraction digits as keep its value, in groups of three:
// none, 3, 6 or 9.
std::string export_time_now() {
  const auto now = std::chrono::system_clock::now();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
  long fraction = static_cast<long>(ns % 1'000'000'000);
  std::tm tm{};
  // gmtime_r fills the local tm and not a shared buffer, so calls on several threads do not
  // disturb each other.
  gmtime_r(&seconds, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  if (fraction != 0) {
    char digits[16];
    // Padding to nine digits keeps leading zeros. A fraction of 5000000 ns becomes 005000000,
    // whose last six digits are zero, so .005 is written; 5000 ns becomes 000005000 and gives
    // .000005.
    std::snprintf(digits, sizeof digits, "%09ld", fraction);
    std::string text = digits;
    std::size_t keep = 9;
    if (text.substr(3) == "000000") {
      keep = 3;
    } else if (text.substr(6) == "000") {
      keep = 6;
    }
    out += '.';
    out += text.substr(0, keep);
  }
  out += "+00:00";
  return out;
}

// Does no redaction of its own; what the caller passes is what the file shows. Keys come out
// sorted because nlohmann::json stores objects in an ordered map.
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
  // With the replace handler, a stray invalid byte in a device name or receipt becomes U+FFFD and
  // does not make dump() throw.
  return bundle.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Builds the whole text before creating anything, so a refused path or failed serialization leaves
// no file behind. Once the temporary file exists, each failure path removes it before returning.
Result<Ok, std::string> export_diagnostics_bundle_body(std::string_view input, const fs::path& data_dir,
                                                       const fs::path& jobs_path, const TofuStore& store,
                                                       const std::vector<DeviceSummary>& devices) {
  auto target = validate_export_path(input, data_dir);
  if (!target) return fail(std::move(target).error());
  const auto receipts = sanitize_receipts(receipts_or_empty(jobs_path, 100));
  const auto pins = store.list_pins();
  std::string text;
  try {
    text = diagnostics_bundle_text(devices, receipts, pins, export_time_now());
  } catch (const std::exception& error) {
    return fail(log_error_with_ref_json("Could not serialize diagnostics bundle.", error.what()));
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
  int error = write_all_to_fd(file->get(), text);
  // errno is saved straight after fsync, before another call can change it. Data is synced before
  // the rename so that the final name does not refer to content still missing from disk.
  if (error == 0 && ::fsync(file->get()) != 0) error = errno;
  if (error == 0) error = file->close();
  if (error != 0) {
    folder->remove(temp);
    return fail(log_error_with_ref_io("Could not write diagnostics export file.",
                                      io_error_from_errno(error, folder->path_of(temp).native())));
  }
  struct stat entry {};
  // The destination may have appeared or changed type since the first check. ENOENT is fine, as
  // the rename then simply creates the name.
  if (const int examined = folder->entry(name, entry); examined != 0 && examined != ENOENT) {
    folder->remove(temp);
    return fail(log_error_with_ref_io("Could not verify diagnostics export destination.",
                                      io_error_from_errno(examined, target->destination.native())));
  } else if (examined == 0 && !S_ISREG(entry.st_mode)) {
    folder->remove(temp);
    return fail(std::string("Refused to overwrite a symbolic link or non-regular file."));
  }
  // Both names lie in the held folder, so the rename swaps in the finished file in one step and a
  // reader does not see partial content.
  if (const int renamed = folder->rename(temp, name); renamed != 0) {
    folder->remove(temp);
    return fail(log_error_with_ref_io("Could not finalize diagnostics export file.",
                                      io_error_from_errno(renamed, target->destination.native())));
  }
  return ok;
}

}  // namespace tolv::desktop
