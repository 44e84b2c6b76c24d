/*
 * Runs one scan: checks the ticket, lets the scanner settle, posts the settings to create a job,
 * fetches the pages one at a time and deletes the job. run_escl_scan_with drives these steps in
 * that order. The job URL from create_job, once check_job_location has held it to the scanner's
 * own host, serves both the page requests and the deletion. Failures after the scanner may have
 * started use the stop form of the error record. Pages already stored survive a later failure,
 * which then only marks the outcome partial.
 */
#include "print_core/escl/scan_job.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "escl/text.hpp"
#include "print_core/escl/address.hpp"
#include "print_core/escl/idle_wait.hpp"
#include "print_core/escl/scan_settings.hpp"
#include "print_core/escl/scanner_status.hpp"
#include "print_core/sanitize/redact.hpp"
#include "print_core/tofu/tls_errors.hpp"
#include "print_core/uri/url.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using escl_detail::trim_ascii;

constexpr auto kMinClientTimeout = 30s;
constexpr auto kMaxClientTimeout = 120s;
constexpr auto kMinPagePhase = 15s;
constexpr auto kMaxPagePhase = 1800s;
constexpr auto kMaxNextDocumentTimeout = 120s;
constexpr auto kMinNextDocumentTimeout = 1s;
constexpr auto kCleanupTimeout = 10s;
constexpr int kMaxCreateAttempts = 2;
constexpr std::uint8_t kMaxTransportErrorsInARow = 10;
constexpr std::uint8_t kMaxEmptyBodiesInARow = 5;
constexpr std::uint8_t kMissingLimitBeforeFirstPage = 3;
constexpr std::uint8_t kMissingLimitBelow600Dpi = 8;
constexpr std::uint8_t kMissingLimitFrom600Dpi = 12;
constexpr std::size_t kLostConnectionDetailChars = 160;
constexpr std::size_t kCleanupDetailChars = 120;

// Clamps while still unsigned, so a huge count from the ticket cannot turn negative in the cast. A
// timeout_secs of 10 gives a 30 s client timeout and a 15 s page phase; 300 gives 120 s and 300 s.
std::chrono::seconds clamp_seconds(std::uint64_t secs, std::chrono::seconds low, std::chrono::seconds high) {
  const auto lo = static_cast<std::uint64_t>(low.count());
  const auto hi = static_cast<std::uint64_t>(high.count());
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::clamp(secs, lo, hi)));
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Visible ASCII and tabs only, as a header value that can be taken as text.
bool is_visible_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7E);
  });
}

// before_effect is true when the scanner turned the request down, so no job exists. When false a
// job may have been started, and the stop form is used because a blind repeat could scan twice.
ErrorRecord creation_error(bool before_effect, std::string message, std::string detail,
                           std::optional<std::uint16_t> status) {
  ErrorRecord record =
      before_effect ? error_record_with_detail(ErrorKind::JobCreation, message, std::move(detail))
                    : error_record_with_detail_stop(ErrorKind::JobCreation, message, std::move(detail));
  record.http_status = status;
  return record;
}

// Takes the stop form without a choice, as the scanner has accepted a job by the time pages are
// fetched.
ErrorRecord transfer_error(std::string_view message, std::string detail) {
  return error_record_with_detail_stop(ErrorKind::ScanTransfer, message, std::move(detail));
}

// The job URL's path without trailing slashes, plus "/NextDocument"; query and fragment stay.
Result<std::string, std::string> next_document_url(const std::string& job_url) {
  auto url = Url::parse(job_url);
  if (!url) return fail(std::string(url_error_text(url.error())));
  std::string path = url->path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string text = url->scheme() + "://" + url->host_text().value_or("");
  if (url->port()) text += ":" + std::to_string(*url->port());
  text += path + "/NextDocument";
  if (url->query()) text += "?" + *url->query();
  if (url->fragment()) text += "#" + *url->fragment();
  // Parsed again so that the assembled text is checked and normalised before it is requested.
  auto next = Url::parse(text);
  if (!next) return fail(std::string(url_error_text(next.error())));
  return next->href();
}

// Posts the settings and returns the checked job URL. A second POST is made only after a 409
// followed by an idle status; any other failure returns at once, since the first POST may have
// taken effect.
boost::asio::awaitable<Result<std::string>> create_job(EsclHttp& http, EsclClock& clock,
                                                       const std::string& base, const std::string& jobs_url,
                                                       const std::string& settings, const ScanTicket& ticket,
                                                       const EsclTimings& timings, EsclProfile profile) {
  for (int attempt = 1;; ++attempt) {
    // Built anew on each attempt because send takes the request by move.
    EsclHttpRequest request;
    request.method = "POST";
    request.url = jobs_url;
    apply_airscan_headers(request, profile);
    request.headers.emplace_back("Content-Type", "text/xml");
    request.body = settings;
    auto reply = co_await http.send(std::move(request));
    if (!reply) {
      EsclTransportError& error = reply.error();
      if (error.trust_failure) {
        co_return fail(
            error_record_with_detail_stop(ErrorKind::ConnectOrTls, kTrustStopMessage, std::move(error.text)));
      }
      // No connection was made, so the POST cannot have reached the scanner and the error is left
      // without the stop form.
      if (error.plain_connect_failure) {
        co_return fail(error_record_with_detail(ErrorKind::ConnectOrTls, "Could not connect to scanner.",
                                                std::move(error.text)));
      }
      // The connection broke at an unknown point, so the scanner may have accepted the job
      // although no reply came back.
      co_return fail(creation_error(false, "Connection interrupted while starting scan job.",
                                    std::move(error.text), std::nullopt));
    }
    const std::uint16_t status = reply->status;
    const std::string code = std::to_string(status);
    if (is_success(status)) {
      const std::optional<std::string>& location = reply->location;
      // Without a usable Location there is nothing to fetch from or delete, yet a job may be
      // running, hence the stop form.
      if (!location || !is_visible_header_text(*location) || trim_ascii(*location).empty()) {
        co_return fail(creation_error(false, "Scanner accepted the request without returning a job URL.",
                                      "2xx missing Location header", std::nullopt));
      }
      co_return check_job_location(jobs_url, trim_ascii(*location));
    }
    if (status == 409) {
      // This wait serves two ends: its last status tells an empty feeder from a busy scanner, and
      // its idle flag decides whether to try again.
      const EsclIdleWait wait = co_await wait_for_scanner_idle(http, clock, base, profile, timings);
      const std::string source = ascii_lowercase(trim_ascii(ticket.source));
      // An empty feeder explains the 409 only if the ticket names a source other than auto or the
      // glass. For "adf" the user is told to load paper; for "platen" the check is skipped and the
      // busy handling applies.
      if (!source.empty() && source != "auto" && !source_is_platen(source) && is_adf_empty_state(wait.last)) {
        co_return fail(creation_error(true,
                                      "Document feeder is empty. Load paper into the feeder and try again.",
                                      "HTTP 409 with empty ADF (" + wait.last.adf_state + ")", 409));
      }
      // With a limit of 2, a 409 on the first attempt leads to one retry if the scanner went idle;
      // a 409 on the second is reported as busy.
      if (attempt < kMaxCreateAttempts && wait.idle) continue;
      co_return fail(creation_error(true, "Scanner is busy (HTTP 409). Wait a moment and try again.",
                                    "HTTP 409 busy (state=" + wait.last.state + ")", 409));
    }
    // These codes turn down the request itself, so no job was started and the error needs no stop
    // form. Other codes, such as 500, leave that open and are handled below.
    if (status == 400 || status == 404 || status == 405 || status == 415 || status == 422 || status == 501) {
      co_return fail(creation_error(true, "Scanner declined scan settings (HTTP " + code + ").",
                                    "CreateJob HTTP " + code, status));
    }
    co_return fail(creation_error(
        false, "Scanner returned HTTP " + code + " starting scan; check device before retrying.",
        "CreateJob HTTP " + code, status));
  }
}

// What the page loop leaves behind. pages and content_types grow together, so an index means the
// same page in both.
struct PagePhase {
  std::vector<std::vector<std::uint8_t>> pages;
  std::vector<std::string> content_types;
  bool partial = false;
  std::optional<ErrorRecord> failure;  // only when no page was stored
};

// Requests NextDocument until the scanner reports no more pages, a limit is hit or a failure ends
// the phase. It returns a PagePhase rather than an error so that the caller can delete the job
// first in either case.
boost::asio::awaitable<PagePhase> fetch_pages(EsclHttp& http, EsclClock& clock, const std::string& job_url,
                                              const ScanTicket& ticket, const EsclTimings& timings,
                                              EsclProfile profile, std::string_view requested_format) {
  PagePhase phase;
  // Taken before the first-page delay, so that delay counts against the page phase.
  const auto deadline = clock.now() + escl_page_phase_length(ticket);
  if (timings.first_page_delay > 0ms) co_await clock.sleep(timings.first_page_delay);

  auto next_url = next_document_url(job_url);
  if (!next_url) {
    phase.failure = transfer_error("Invalid scan job URL.", std::move(next_url).error());
    co_return phase;
  }
  // A failure ends the phase; with pages stored it only marks the result partial.
  const auto end_with = [&phase](ErrorRecord failure) {
    if (phase.pages.empty()) {
      phase.failure = std::move(failure);
    } else {
      phase.partial = true;
    }
  };

  std::uint64_t total_bytes = 0;
  // These three counters tell apart reasons for a fruitless request, each with its own limit, so
  // that a slow scanner is given time but a dead one is given up.
  std::uint8_t missing = 0;
  std::uint8_t empty = 0;
  std::uint8_t errors = 0;
  for (;;) {
    const auto now = clock.now();
    if (now >= deadline) {
      end_with(transfer_error("Timed out waiting for scanner pages.", "overall scan deadline elapsed"));
      co_return phase;
    }
    // Marked partial without asking whether another page exists, so a job of exactly this many
    // pages is also reported as partial.
    if (phase.pages.size() >= kEsclPageCountCap) {
      phase.partial = true;
      co_return phase;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    EsclHttpRequest request;
    request.method = "GET";
    request.url = *next_url;
    apply_airscan_headers(request, profile);
    // With 400 ms left the request still gets 1 s, so it may end slightly after the deadline; with
    // 300 s left it gets 120 s, so one stuck request cannot use up the whole phase.
    request.timeout = left < kMinNextDocumentTimeout
                          ? std::chrono::milliseconds(kMinNextDocumentTimeout)
                          : std::min<std::chrono::milliseconds>(left, kMaxNextDocumentTimeout);
    // The guard keeps the unsigned subtraction from wrapping. At the cap the request is still sent
    // without this limit, because only the reply shows whether the job was finished or has more
    // pages.
    if (total_bytes < kEsclScanByteCap)
      request.body_limit = std::min(kEsclPageByteCap, kEsclScanByteCap - total_bytes);
    auto reply = co_await http.send(std::move(request));

    if (!reply) {
      // A lost connection breaks the run of 404 or 410 replies, so those counted before it no
      // longer point to the end of the job.
      missing = 0;
      // Nine failures in a row are each followed by a pause and a new try; the tenth ends the
      // phase. The error text is redacted and shortened before it goes into the record.
      if (++errors >= kMaxTransportErrorsInARow) {
        end_with(transfer_error("Lost network connection while fetching scanned pages.",
                                redact_secrets(reply.error().text, kLostConnectionDetailChars)));
        co_return phase;
      }
      co_await clock.sleep(timings.busy_delay);
      continue;
    }
    // Any reply proves that the connection works, even one with an error status.
    errors = 0;
    const std::uint16_t status = reply->status;
    if (is_success(status)) {
      // Another page beyond the byte cap: it is dropped and the result is partial. Had the scanner
      // answered 404 until the limit below, the same pages would count as complete.
      if (total_bytes >= kEsclScanByteCap) {
        phase.partial = true;
        co_return phase;
      }
      // The status arrived but the body did not. This is not retried, unlike a request that got no
      // reply; stored pages are kept.
      if (!reply->body) {
        end_with(
            transfer_error("Interrupted while downloading scanned page.", std::move(reply->body).error()));
        co_return phase;
      }
      std::vector<std::uint8_t>& body = *reply->body;
      if (!body.empty()) {
        // The size is read before the body is moved into pages further down.
        total_bytes += body.size();
        const auto& type = reply->content_type;
        // A missing type, or one with control or non-ASCII bytes, is replaced by the format that
        // was asked for, so the page still gets an entry.
        phase.content_types.push_back(type && is_visible_header_text(*type) ? *type
                                                                            : std::string(requested_format));
        phase.pages.push_back(std::move(body));
        missing = 0;
        empty = 0;
        continue;
      }
      // Four empty bodies are each met with a pause; the fifth ends the phase. Storing a page
      // starts the count again.
      if (++empty >= kMaxEmptyBodiesInARow) {
        end_with(transfer_error("Scanner returned repeated empty page bodies.",
                                "5 consecutive 0-byte 200 responses"));
        co_return phase;
      }
      co_await clock.sleep(timings.empty_page_delay);
      continue;
    }
    if (status == 404 || status == 410) {
      // Before the first page three misses are enough. Afterwards the limit is 8, or 12 from 600
      // dpi, where a page takes longer to scan. At 300 dpi with two pages stored, seven misses
      // each cause a pause and the eighth ends the job normally, with partial still false.
      const std::uint8_t limit = phase.pages.empty()       ? kMissingLimitBeforeFirstPage
                                 : ticket.resolution < 600 ? kMissingLimitBelow600Dpi
                                                           : kMissingLimitFrom600Dpi;
      if (++missing < limit) {
        co_await clock.sleep(timings.missing_page_delay);
        continue;
      }
      // The scanner's end-of-job signal once pages have come.
      if (phase.pages.empty()) {
        phase.failure = transfer_error(
            "Scanner returned no pages (empty feeder or scan did not start).",
            "HTTP " + std::to_string(status) + " x" + std::to_string(missing) + " before first page");
      }
      co_return phase;
    }
    // The scanner is alive but not ready. No counter limits these replies, so only the deadline
    // stops the waiting.
    if (status == 409 || status == 425 || status == 503) {
      missing = 0;
      co_await clock.sleep(timings.busy_delay);
      continue;
    }
    end_with(transfer_error("Scanner returned HTTP " + std::to_string(status) + " while fetching pages.",
                            "NextDocument HTTP " + std::to_string(status)));
    co_return phase;
  }
}

// Returns a note instead of an error, because a failed cleanup must not cost the user the scanned
// pages.
boost::asio::awaitable<std::optional<std::string>> delete_job(EsclHttp& http, const std::string& job_url,
                                                              EsclProfile profile) {
  EsclHttpRequest request;
  request.method = "DELETE";
  request.url = job_url;
  apply_airscan_headers(request, profile);
  request.timeout = kCleanupTimeout;
  auto reply = co_await http.send(std::move(request));
  if (!reply) {
    co_return "Non-fatal cleanup error: " + redact_secrets(reply.error().text, kCleanupDetailChars);
  }
  // 404 and 410 mean that the job is already gone, which is what the deletion was for.
  if (!is_success(reply->status) && reply->status != 404 && reply->status != 410) {
    co_return "Non-fatal cleanup HTTP " + std::to_string(reply->status);
  }
  co_return std::nullopt;
}

}  // namespace

std::chrono::seconds escl_client_timeout(const ScanTicket& ticket) {
  return clamp_seconds(ticket.timeout_secs, kMinClientTimeout, kMaxClientTimeout);
}

std::chrono::seconds escl_page_phase_length(const ScanTicket& ticket) {
  return clamp_seconds(ticket.timeout_secs, kMinPagePhase, kMaxPagePhase);
}

// Resolves a relative Location against the ScanJobs URL, so "/eSCL/ScanJobs/7" works as well as a
// full address. The errors use the stop form because create_job calls this after the scanner
// accepted the job.
Result<std::string> check_job_location(std::string_view scan_jobs_url, std::string_view location) {
  auto base = Url::parse(scan_jobs_url);
  if (!base) {
    return fail(creation_error(false, "Invalid scanner endpoint.", std::string(url_error_text(base.error())),
                               std::nullopt));
  }
  auto resolved = Url::parse(trim_ascii(location), &*base);
  if (!resolved) {
    return fail(creation_error(false, "Scanner returned an invalid job URL.",
                               std::string(url_error_text(resolved.error())), std::nullopt));
  }
  if (resolved->has_credentials()) {
    return fail(creation_error(false,
                               "Scanner returned a job URL containing credentials; blocked for safety.",
                               "Location header contained userinfo", std::nullopt));
  }
  if (resolved->scheme() != base->scheme() || resolved->host_text() != base->host_text() ||
      resolved->port_or_default() != base->port_or_default()) {
    return fail(creation_error(false,
                               "Scanner attempted to redirect job to a different host; blocked for safety.",
                               "cross-authority location " + resolved->href(), std::nullopt));
  }
  return resolved->href();
}

boost::asio::awaitable<Result<EsclScanOutcome>> run_escl_scan_with(EsclHttp& http, EsclClock& clock,
                                                                   std::string base_address,
                                                                   ScanTicket ticket, EsclTimings timings,
                                                                   EsclProfile profile) {
  // The format and the settings are settled before the first request, so a ticket that cannot be
  // expressed is refused without disturbing the scanner.
  auto requested = escl_document_format(profile, ticket.format);
  if (!requested) co_return fail(std::move(requested).error());
  const bool duplex = source_is_duplex(ticket.source);
  auto settings = build_scan_settings_xml(ticket, profile, duplex);
  if (!settings) co_return fail(std::move(settings).error());
  // Gives a scanner finishing other work a moment to settle; the outcome does not matter.
  (void)co_await wait_for_scanner_idle(http, clock, base_address, profile, timings);
  auto jobs_url = escl_endpoint_url(base_address, "ScanJobs");
  if (!jobs_url) co_return fail(std::move(jobs_url).error());

  auto job_url =
      co_await create_job(http, clock, base_address, *jobs_url, *settings, ticket, timings, profile);
  if (!job_url) co_return fail(std::move(job_url).error());

  PagePhase phase = co_await fetch_pages(http, clock, *job_url, ticket, timings, profile, *requested);
  // Comes before the check for pages, so that a job which delivered nothing is deleted too.
  std::optional<std::string> note = co_await delete_job(http, *job_url, profile);
  if (phase.pages.empty()) {
    co_return fail(phase.failure.value_or(
        transfer_error("Timed out waiting for scanner pages.", "overall scan deadline elapsed")));
  }

  EsclScanOutcome outcome;
  outcome.job_url = std::move(*job_url);
  outcome.pages = std::move(phase.pages);
  outcome.content_types = std::move(phase.content_types);
  outcome.requested_format = std::string(*requested);
  outcome.cleanup_note = std::move(note);
  outcome.profile = profile;
  outcome.partial = phase.partial;
  co_return outcome;
}

}  // namespace tolv
