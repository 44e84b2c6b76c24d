// The IPP reply reader and what the probe, submission and job watch read from a reply.
#include "fuzz_input.hpp"
#include "print_core/ipp_client/ipp_reply.hpp"
#include "print_core/ipp_client/job_watch.hpp"
#include "print_core/ipp_client/printer_attributes.hpp"
#include "print_core/ipp_client/submission.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tolv_fuzz::text(data, size);
  if (auto reply = tolv::read_ipp_reply(input)) {
    (void)tolv::parse_printer_attributes("ipp://printer.test/ipp/print", *reply);
    (void)tolv::reply_ignores_job_password(*reply);
    for (const tolv::IppReplyGroup& group : reply->groups) {
      (void)tolv::job_state_text(tolv::find_in_group(group, "job-state"));
    }
  }
  return 0;
}
