// The print side of the job ladder: per route the ticket check, the document preparation and
// the send over IPP (with rasterisation and the job watch), AppSocket, LPD or the OS queue.
#include <fmt/format.h>

#include <chrono>
#include <variant>

#include "job_frame.hpp"
#include "print_core/document/prepare.hpp"
#include "print_core/ipp_client/job_watch.hpp"
#include "print_core/ipp_client/submission.hpp"
#include "print_core/model/print_ticket.hpp"
#include "print_core/raw_print/pjl.hpp"
#include "print_core/raw_print/print_options.hpp"
#include "print_core/raw_print/raw_send.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/util/shared_bytes.hpp"
#include "print_desktop/cups/print_queue.hpp"
#include "print_desktop/files/temp_guards.hpp"
#include "print_desktop/orchestrator/jobs.hpp"
#include "print_desktop/orchestrator/route_selection.hpp"
#include "print_steps.hpp"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using jobs::JobFrame;
using jobs::PrintOutcome;

constexpr auto kIppSubmitTimeout = 60s;
// A print job asks the printer to validate the ticket before it sends the document.
constexpr bool kValidateBeforeSubmit = true;
constexpr auto kRawSendLimit = 60s;
constexpr std::uint32_t kRasterDpi = 300;

// How one route's work ended, before the settle rules.
struct Skip {
  std::string text;
};
struct OwnEnd {  // failed_before_effect by the step's own rule; the job goes on
  std::string message;
  bool also_summary = false;
};
struct Reviewed {  // the printer holds the job but did not finish it well
  ErrorRecord error;
  std::optional<std::string> job_id;
  std::uint64_t bytes = 0;
};
using StepEnd = std::variant<Skip, OwnEnd, ErrorRecord, Reviewed, PrintOutcome>;

ErrorRecord watch_ended_badly(const std::string& state) {
  return error_record_with_detail_stop(
      ErrorKind::Submission,
      fmt::format("The printer accepted the job, then reported it {}; check the printer before retrying.",
                  state),
      "job watch final state " + state);
}

Awaitable<StepEnd> ipp_step(JobFrame& frame, std::size_t index, DeviceRoute route, PrintTicket ticket,
                            PreparedDocument prepared, std::vector<std::string> accepted,
                            AppleBridge bridge) {
  std::string document = std::move(prepared.bytes);
  std::string format = prepared.mime;
  std::string note;
  const jobs::RasterChoice choice = jobs::raster_choice(prepared.mime, accepted);
  if (choice == jobs::RasterChoice::Unsupported) {
    co_return Skip{"Printer does not advertise PDF, Apple URF, or PWG Raster; trying next route."};
  }
  if (choice != jobs::RasterChoice::None) {
    const std::string raster_format(jobs::raster_mime(choice));
    frame.update_detail(index, fmt::format("Rasterizing PDF to {}\u2026", raster_format));
    const bool gray = ascii_lowercase(ticket.color_mode) == "monochrome";
    const DuplexMode duplex = parse_sides(ticket.sides);
    auto rasterize = [&document, &raster_format, &bridge, gray,
                      duplex]() -> std::optional<Result<std::vector<std::uint8_t>>> {
      const std::filesystem::path staged = jobs::temp_staging_path("marlowtide-pdf-", "pdf");
      if (!jobs::stage_private_file(staged, document)) {
        return std::nullopt;
      }
      const TempFileGuard staged_guard(staged);
      return rasterize_pdf_with_helper(bridge, staged, raster_format, kRasterDpi, duplex, gray);
    };
    auto raster = co_await run_blocking(std::move(rasterize));
    if (!raster) {
      co_return OwnEnd{"Could not stage PDF for rasterization; trying next route."};
    }
    if (!*raster) {
      co_return OwnEnd{raster->error().message};
    }
    document.assign(raster->value().begin(), raster->value().end());
    format = raster_format;
    note = fmt::format(" [auto-rasterized to {}]", raster_format);
  }

  // The submission keeps its own share of the bytes for as long as it runs.
  const SharedBytes shared(std::move(document));
  auto submitted = co_await submit_ipp_job(shared, kIppSubmitTimeout, route.uri, format, prepared.file_name,
                                           ticket, kValidateBeforeSubmit);
  if (!submitted) {
    co_return std::move(submitted).error();
  }
  const std::optional<std::string> job_id = *submitted;
  std::string state_text;
  if (const auto watched = jobs::watchable_job_id(job_id)) {
    const std::string state = co_await watch_ipp_job(route.uri, *watched);
    // A job the printer itself ended without completing may have printed in part: never
    // send it again elsewhere, and do not call it sent.
    if (state == "aborted" || state == "canceled") {
      co_return Reviewed{watch_ended_badly(state), job_id, shared.size()};
    }
    state_text = fmt::format(" (printer state: {})", state);
  }
  co_return PrintOutcome{
      job_id, shared.size(),
      fmt::format("The printer accepted the job{}{}. Check the printer for paper output.", note, state_text)};
}

// The bytes a raw route sends: the document as it is, or inside a PJL job when the ticket
// asks for more than a raw port carries.
Result<std::string> raw_data(const PreparedDocument& prepared, const PrintTicket& ticket) {
  if (!print_ticket_needs_ipp_options(ticket)) {
    return prepared.bytes;
  }
  auto refused = reject_pjl_uel(prepared.bytes);
  if (!refused) {
    return fail(std::move(refused).error());
  }
  return wrap_pjl_job(prepared.bytes, prepared.file_name, ticket, "PDF");
}

Awaitable<StepEnd> raw_step(DeviceRoute route, PrintTicket ticket, PreparedDocument prepared) {
  auto data = raw_data(prepared, ticket);
  if (!data) {
    co_return OwnEnd{data.error().message, true};
  }
  const SharedBytes bytes(std::move(*data));
  // Chosen first: GCC 12 destroys an awaitable picked by ?: inside a co_await twice.
  auto sending = route.adapter == ExecutionAdapter::AppSocket
                     ? send_raw_job(route.uri, bytes, kRawSendLimit)
                     : send_lpd_job(route.uri, bytes, prepared.file_name, kRawSendLimit);
  auto sent = co_await std::move(sending);
  if (!sent) {
    co_return std::move(sent).error();
  }
  co_return PrintOutcome{std::nullopt, sent->bytes_sent, sent->message};
}

Awaitable<StepEnd> system_queue_step(DeviceRoute route, PrintTicket ticket, PreparedDocument prepared) {
  const std::string queue = route.backend_token.value_or("");
  const std::uint64_t length = prepared.bytes.size();
  auto hand_over = [&prepared, &ticket, &queue]() -> std::optional<Result<std::optional<std::string>>> {
    const std::filesystem::path staged =
        jobs::temp_staging_path("marlowtide-cups-", jobs::staging_extension(prepared.mime));
    if (!jobs::stage_private_file(staged, prepared.bytes)) {
      return std::nullopt;
    }
    const TempFileGuard staged_guard(staged);
    return submit_lp_job(queue, staged.string(), ticket);
  };
  auto handed = co_await run_blocking(std::move(hand_over));
  if (!handed) {
    co_return OwnEnd{"Could not stage document for local OS print queue."};
  }
  if (!*handed) {
    co_return std::move(*handed).error();
  }
  co_return PrintOutcome{std::move(handed->value()), length,
                         "Handed to system print spooler. Check the printer for paper output."};
}

// One route from trying to its end; true when the next route may be tried.
Awaitable<bool> print_on_route(JobFrame& frame, std::size_t index, PrintTicket ticket, AppleBridge bridge) {
  const DeviceRoute route = frame.routes()[index];
  frame.start(index, "Validating and sending\u2026");

  if (auto checked = check_print_options(route, ticket); !checked) {
    frame.skip(index, checked.error().message);
    co_return true;
  }
  const std::vector<std::string> accepted = jobs::accepted_formats(route);
  auto prepare = [&ticket, &accepted] {
    return prepare_print_document(ticket.file_path, accepted, ticket.media);
  };
  auto prepared = co_await run_blocking(std::move(prepare));
  if (!prepared) {
    const ErrorRecord& error = prepared.error();
    frame.fail_before_effect(index, error.message, true);
    if (!error.before_effect) {
      frame.stop_for_review();
    }
    co_return error.before_effect;
  }

  StepEnd end = Skip{"Connection type does not support direct printing."};
  if (route.adapter == ExecutionAdapter::Ipp) {
    end = co_await ipp_step(frame, index, route, ticket, std::move(*prepared), accepted, bridge);
  } else if (route.adapter == ExecutionAdapter::AppSocket || route.adapter == ExecutionAdapter::Lpd) {
    end = co_await raw_step(route, ticket, std::move(*prepared));
  } else if (route.adapter == ExecutionAdapter::SystemPrint) {
    end = co_await system_queue_step(route, ticket, std::move(*prepared));
  }

  if (auto* skip = std::get_if<Skip>(&end)) {
    frame.skip(index, std::move(skip->text));
    co_return true;
  }
  if (auto* own = std::get_if<OwnEnd>(&end)) {
    frame.fail_before_effect(index, std::move(own->message), own->also_summary);
    co_return true;
  }
  if (auto* error = std::get_if<ErrorRecord>(&end)) {
    co_return frame.settle_error(index, *error);
  }
  if (auto* reviewed = std::get_if<Reviewed>(&end)) {
    frame.settle_reviewed(index, reviewed->error, std::move(reviewed->job_id), reviewed->bytes);
    co_return false;
  }
  frame.settle_print_success(index, std::get<PrintOutcome>(std::move(end)));
  co_return false;
}

}  // namespace

Awaitable<JobReceipt> print_job(std::shared_ptr<JobProgressSink> sink, std::string device_id,
                                DeviceSummary device, std::optional<std::string> route_id,
                                std::optional<std::string> remembered_winner_uri, PrintTicket ticket,
                                std::optional<std::filesystem::path> receipt_log, JobOptions options) {
  // The trust store is read for the downgrade guard: file work, off the I/O threads.
  auto choose = [&device, &route_id, &remembered_winner_uri] {
    return choose_routes(device.routes, DeviceKind::Printer, route_id, remembered_winner_uri);
  };
  std::vector<DeviceRoute> routes = co_await run_blocking(std::move(choose));
  JobFrame frame(DeviceKind::Printer, std::move(sink), std::move(device_id), device, std::move(routes));
  frame.emit();
  for (std::size_t index = 0; index < frame.routes().size(); ++index) {
    if (!co_await print_on_route(frame, index, ticket, options.bridge)) {
      break;
    }
  }
  auto file = [&frame, &receipt_log] { return frame.finish(receipt_log); };
  co_return co_await run_blocking(std::move(file));
}

}  // namespace tolv
