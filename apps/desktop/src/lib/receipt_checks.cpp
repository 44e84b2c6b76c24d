/*
 * Decides from the receipt log whether a file may be opened or a job cancelled. Opening resolves
 * the requested path, checks its type, extension and first bytes, and only then compares it with
 * the output paths of the logged receipts. Cancelling looks for a printer receipt with the same
 * adapter and job number and, for IPP, the same printer address. The log is loaded anew for each
 * decision, and one that cannot be read counts as empty, so the request is then refused.
 */
#include "lib/receipt_checks.hpp"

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
#include "lib/path_refusals.hpp"
#include "print_core/document/document_kind.hpp"
#include "print_core/ipp_client/ipp_request.hpp"
#include "print_core/json/receipts_json.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/store/receipt_log.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/util/unique_fd.hpp"

namespace fs = std::filesystem;

namespace tolv::desktop {
std::vector<JobReceipt> receipts_or_empty(const fs::path& jobs_path, std::size_t limit) {
  auto loaded = load_receipts(jobs_path, limit);
  if (!loaded) return {};
  return std::move(*loaded);
}

// Zero asks for the default of 200, and 500 is the ceiling: 0 gives 200, 50 gives 50, 9000 gives
// 500. Comparing before the cast keeps a huge 64-bit value from being cut short on a narrower
// size_t.
std::size_t clamp_receipt_limit(std::uint64_t limit) {
  if (limit == 0) return 200;
  if (limit >= 500) return 500;
  return static_cast<std::size_t>(limit);
}

bool has_document_or_image_header(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting when the path names a FIFO without a writer; O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  std::array<char, 8> head{};
  // A file shorter than eight bytes gives a short count, so only the bytes read are examined; an
  // empty file or a failed read is refused.
  const ssize_t got = ::read(fd.get(), head.data(), head.size());
  if (got <= 0) return false;
  return has_image_signature(std::string_view(head.data(), static_cast<std::size_t>(got)));
}

bool receipt_output_matches(const fs::path& canonical, const JobReceipt& receipt) {
  for (const auto& output : receipt.output_paths) {
    // The system calls would stop at the NUL and look up a shorter path than the one logged.
    if (output.find('\0') != std::string::npos) continue;
    std::error_code code;
    const auto entry = fs::symlink_status(output, code);
    // An output that is gone, or is now a link, proves nothing and is passed over; a later one in
    // the same receipt may still match.
    if (code || entry.type() == fs::file_type::not_found || is_link_entry(entry)) continue;
    // The argument is already canonical, so the logged path must be resolved too: /a/../b/x.pdf
    // then equals /b/x.pdf if both name one file.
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

CommandResult<std::string> open_receipt_output_body(std::string_view requested_text,
                                                    const fs::path& jobs_path) {
  if (requested_text.find('\0') != std::string_view::npos) {
    return fail(log_error_with_ref_io("Saved output file could not be found.",
                                      IoError{IoErrorKind::InvalidInput, "path holds a NUL character"}));
  }
  const fs::path requested{std::string(requested_text)};
  std::error_code code;
  const auto entry = fs::symlink_status(requested, code);
  if (code || entry.type() == fs::file_type::not_found) {
    // A missing file is recognised by its type and may leave the code clear, so one is set here
    // for path_io_ref to report.
    if (!code) code = std::make_error_code(std::errc::no_such_file_or_directory);
    return fail(path_io_ref("Saved output file could not be found.", code, requested));
  }
  // This has to test the entry as requested: canonical follows links, and its result no longer
  // shows that the last component was one.
  if (is_link_entry(entry)) return fail(std::string("Refused to open a symbolic link."));
  const fs::path canonical = fs::canonical(requested, code);
  if (code) return fail(path_io_ref("Saved output file could not be found.", code, requested));
  const auto target = fs::status(canonical, code);
  if (code) return fail(path_io_ref("Saved output file could not be inspected.", code, canonical));
  if (!fs::is_regular_file(target)) return fail(std::string("Saved output path is not a regular file."));
  std::string extension = canonical.extension().native();
  // The extension comes with its dot: scan.PDF gives .PDF, then PDF, then pdf. A name without an
  // extension stays empty and is refused below.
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
  // The verified file's own bytes: a name rewritten as UTF-8 could be another file's.
  return strip_verbatim_prefix(canonical.native());
}

std::optional<std::string> receipt_winner_uri(const std::vector<JobReceipt>& receipts,
                                              std::string_view job_number, std::string_view route_key) {
  for (const auto& receipt : receipts) {
    if (receipt.kind != DeviceKind::Printer) continue;
    const auto attempt =
        std::find_if(receipt.attempts.begin(), receipt.attempts.end(), [&](const AttemptRecord& a) {
          return a.adapter == ExecutionAdapter::Ipp && a.job_id && *a.job_id == job_number;
        });
    if (attempt == receipt.attempts.end()) continue;
    // A matching job number is not enough, since two printers can give out the same one. The
    // winner's normalised address must equal route_key as well; otherwise the search goes on to
    // the next receipt.
    auto winner = winner_of(receipt);
    if (!winner || winner->empty()) continue;
    const std::string lower = ascii_lowercase(*winner);
    if (!lower.starts_with("ipp://") && !lower.starts_with("ipps://")) continue;
    if (normalize_device_uri(*winner) != route_key) continue;
    return winner;
  }
  return std::nullopt;
}

CommandResult<CancelTarget> cancel_job_body(ExecutionAdapter adapter, std::string_view route_uri,
                                            std::string_view job_id_in, const fs::path& jobs_path) {
  const std::string_view job_id = trim_white_space(job_id_in);
  if (job_id.empty()) return fail(std::string("Missing print job ID."));
  if (adapter == ExecutionAdapter::SystemPrint) {
    const auto receipts = receipts_or_empty(jobs_path, 0);
    // The trimmed ID must equal a logged one character for character. The target then carries
    // route_uri as the request gave it and leaves ipp_job_id at 0.
    const bool owned = std::any_of(receipts.begin(), receipts.end(), [&](const JobReceipt& receipt) {
      return receipt.kind == DeviceKind::Printer &&
             std::any_of(receipt.attempts.begin(), receipt.attempts.end(), [&](const AttemptRecord& a) {
               return a.adapter == ExecutionAdapter::SystemPrint && a.job_id && *a.job_id == job_id;
             });
    });
    if (!owned)
      return fail(std::string("Refused to cancel a local print job not created by Tolv Ubo QX Halvedorn."));
    return CancelTarget{std::string(route_uri)};
  }
  if (adapter == ExecutionAdapter::Ipp) {
    const auto number = positive_ipp_job_id(job_id);
    if (!number) return fail(std::string("IPP job ID must be a positive integer."));
    const std::string key = normalize_device_uri(route_uri);
    // Receipts hold job IDs as text, so the parsed number is written back in plain decimal before
    // the comparison.
    auto winner = receipt_winner_uri(receipts_or_empty(jobs_path, 0), std::to_string(*number), key);
    if (!winner) {
      return fail(std::string(
          "Refused to cancel an IPP print job not created by Tolv Ubo QX Halvedorn on that printer."));
    }
    // The cancel goes to the stored winner, not to route_uri: the two agree after normalising but
    // may be spelled differently.
    return CancelTarget{std::move(*winner), *number};
  }
  return fail(std::string("Remote cancel is supported for IPP and local OS CUPS jobs."));
}

}  // namespace tolv::desktop
