/*
 * Reads an eSCL status document into the scanner's state, its feeder state and the jobs still
 * running, and answers two questions on the result. The visitor keeps a stack of open elements, so
 * each text is matched to the innermost element around it, by the lower-case local names walk_xml
 * delivers.
 */
#include "print_core/escl/scanner_status.hpp"

#include <string_view>

#include "escl/text.hpp"
#include "print_core/escl/xml_walk.hpp"

namespace tolv {
namespace {

using escl_detail::trim_ascii;

bool is_ended_job_state(std::string_view text) {
  const std::string lower = ascii_lowercase(text);
  return lower == "aborted" || lower == "canceled" || lower == "cancelled" || lower == "completed";
}

class StatusVisitor final : public escl_detail::XmlVisitor {
 public:
  void start_element(std::string_view name, bool empty_element) override {
    // The walker sends no end_element for <a/>, so pushing it would leave the stack one level too
    // deep.
    if (empty_element) return;
    stack_.emplace_back(name);
    if (name == "jobinfo") in_job_ = true;
  }
  void end_element(std::string_view name) override {
    if (name == "jobinfo") in_job_ = false;
    if (!stack_.empty()) stack_.pop_back();
  }
  void text(std::string_view raw) override {
    const std::string_view text = trim_ascii(raw);
    if (text.empty() || stack_.empty()) return;
    const std::string& element = stack_.back();
    if (in_job_) {
      // A job state outside the ended list counts as active, even an unfamiliar word.
      if (element == "jobstate" && !is_ended_job_state(text)) status_.active_jobs.emplace_back(text);
      return;
    }
    if (element == "adfstate") {
      status_.adf_state = text;
    } else if (element == "state") {
      status_.state = text;
    }
  }

  EsclScannerStatus status_{"unknown", "unknown", {}};

 private:
  std::vector<std::string> stack_;
  bool in_job_ = false;
};

}  // namespace

Result<EsclScannerStatus> parse_scanner_status(std::span<const std::uint8_t> document) {
  StatusVisitor visitor;
  // Text with an unresolvable reference is dropped, so its field stays "unknown".
  auto walked = escl_detail::walk_xml(document, visitor, {.unresolved = escl_detail::UnresolvedText::Skip});
  if (!walked) {
    return fail(error_record_with_detail(ErrorKind::CapabilityOrPreflight, "Could not read scanner status.",
                                         std::move(walked).error()));
  }
  return std::move(visitor.status_);
}

bool scanner_status_is_busy(const EsclScannerStatus& status) {
  if (!status.active_jobs.empty()) return true;
  const std::string state = ascii_lowercase(trim_ascii(status.state));
  // An idle scanner with a listed job was already reported busy above; here an empty or unknown
  // state counts as not busy.
  return !state.empty() && state != "idle" && state != "unknown";
}

bool is_adf_empty_state(const EsclScannerStatus& status) {
  const std::string adf = ascii_lowercase(status.adf_state);
  return adf.find("empty") != std::string::npos || adf.find("nopaper") != std::string::npos ||
         adf.find("no_paper") != std::string::npos;
}

}  // namespace tolv
