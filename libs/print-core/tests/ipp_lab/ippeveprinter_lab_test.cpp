// Against a real IPP Everywhere printer (ippeveprinter) over IPPS inside the private lab.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lab_support.hpp"
#include "print_core/ipp_client/candidates.hpp"
#include "print_core/ipp_client/job_watch.hpp"
#include "print_core/ipp_client/printer_attributes.hpp"
#include "print_core/ipp_client/submission.hpp"
#include "print_core/tofu/tls_errors.hpp"
#include "tolv_test/print_peers.hpp"

namespace tolv {
namespace {

using ipp_lab::run;
using ::testing::Contains;
using namespace std::chrono_literals;

// Each test has a port of its own: the trust store is one per process and must not carry
// one test's pin into another's certificate.
constexpr int kRotationPort = 8631;
constexpr int kPinPort = 8633;
constexpr int kPlainPort = 8634;
constexpr int kCandidatesPort = 8635;

class IppEvePrinterLab : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLV_ENTER_LAB();
    if (tolv_test::find_program("ippeveprinter").empty()) GTEST_SKIP() << "ippeveprinter is not installed";
    store_ = &ipp_lab::lab_trust_store();
  }

  void start_printer(int port) {
    tolv_test::IppEvePrinterOptions options;
    options.port = port;
    options.duplex = true;
    // Each job completes at once; the command keeps the ticket the printer saw.
    const auto script = dir_.write("job.sh", "#!/bin/sh\nenv | grep '^IPP_' > \"$0.env\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    options.command = script.string();
    std::string error;
    printer_ = tolv_test::IppEvePrinter::start(dir_.path(), options, error);
    ASSERT_TRUE(printer_) << error;
  }

  Result<std::optional<std::string>> submit(const std::string& uri) {
    return run(submit_ipp_job(ipp_lab::kLabPdf, 30s, uri, "application/pdf", "lab.pdf", ipp_lab::lab_ticket(),
                              true));
  }

  tolv_test::TempDir dir_{"ipp-lab-printer"};
  std::unique_ptr<tolv_test::IppEvePrinter> printer_;
  TofuStore* store_ = nullptr;
};

TEST_F(IppEvePrinterLab, ProbeSubmitWatchThenCertificateRotationStops) {
  start_printer(kRotationPort);
  const std::string authority = "localhost:" + std::to_string(kRotationPort);
  const std::string uri = printer_->uri("ipps");

  auto probe = run(probe_ipp_capabilities(uri, 5s));
  ASSERT_TRUE(probe.has_value()) << probe.error().message << " / " << probe.error().detail;
  EXPECT_EQ(probe->uri, uri);
  EXPECT_THAT(probe->caps.document_formats_supported, Contains("application/pdf"));
  EXPECT_EQ(probe->caps.state, "idle");
  EXPECT_TRUE(probe->caps.accepting_jobs);
  EXPECT_TRUE(probe->uuid.has_value());
  EXPECT_FALSE(store_->find_pin(authority)) << "the probe must not pin";

  auto job = submit(uri);
  ASSERT_TRUE(job.has_value()) << job.error().message << " / " << job.error().detail << "\n"
                               << printer_->log();
  ASSERT_TRUE(job->has_value());
  EXPECT_TRUE(store_->find_pin(authority)) << "the submission pins the certificate";

  const auto job_id = std::stoi(**job);
  const std::string state = run(watch_ipp_job(uri, job_id));
  EXPECT_THAT((std::vector<std::string>{"completed", "processing", "pending"}), Contains(state));

  // A second job on the same pin goes through.
  EXPECT_TRUE(submit(uri).has_value());

  std::string error;
  ASSERT_TRUE(printer_->restart_with_new_certificate(error)) << error;
  auto refused = submit(uri);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, kTrustStopMessage);
  EXPECT_FALSE(refused.error().before_effect);
  EXPECT_EQ(refused.error().kind, ErrorKind::ConnectOrTls);
  EXPECT_THAT(refused.error().detail, ::testing::HasSubstr("TLS certificate mismatch"));

  auto probe_after = run(probe_ipp_capabilities(uri, 5s));
  ASSERT_FALSE(probe_after.has_value());
  EXPECT_EQ(probe_after.error().message, kTrustStopMessage);
  EXPECT_FALSE(probe_after.error().before_effect);
}

TEST_F(IppEvePrinterLab, SecurePrintJobOverIppsCarriesTheTicket) {
  start_printer(kPinPort);
  PrintTicket ticket = ipp_lab::lab_ticket();
  ticket.job_password = " 4711 ";
  ticket.copies = 2;
  ticket.sides = "two-sided-long-edge";
  auto job = run(submit_ipp_job(ipp_lab::kLabPdf, 30s, printer_->uri("ipps"), "application/pdf", "pin.pdf",
                                ticket, true));
  ASSERT_TRUE(job.has_value()) << job.error().message << " / " << job.error().detail;
  (void)run(watch_ipp_job(printer_->uri("ipps"), std::stoi(**job)));
  const std::string seen = tolv_test::read_file(dir_ / "job.sh.env");
  // (ippeveprinter takes the PIN without a word and does not pass it on to the command.)
  EXPECT_THAT(seen, ::testing::HasSubstr("IPP_COPIES=2"));
  EXPECT_THAT(seen, ::testing::HasSubstr("IPP_SIDES=two-sided-long-edge"));

  // Over plain IPP the PIN never leaves the machine.
  auto refused = run(submit_ipp_job(ipp_lab::kLabPdf, 30s, printer_->uri("ipp"), "application/pdf", "pin.pdf",
                                    ticket, true));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::RefusedInput);
}

TEST_F(IppEvePrinterLab, CandidatesNeverFallBackToPlainIppOnAPinnedPrinter) {
  start_printer(kCandidatesPort);
  auto before = run(probe_ipp_candidates("localhost", kCandidatesPort, 3s, false));
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->uri,
            printer_->uri("ipp"));  // plain first when TLS is not preferred and nothing is pinned

  ASSERT_TRUE(submit(printer_->uri("ipps")).has_value());  // pins the certificate
  auto pinned = run(probe_ipp_candidates("localhost", kCandidatesPort, 3s, false));
  ASSERT_TRUE(pinned.has_value());
  EXPECT_EQ(pinned->uri, printer_->uri("ipps"));

  std::string error;
  ASSERT_TRUE(printer_->restart_with_new_certificate(error)) << error;
  EXPECT_FALSE(run(probe_ipp_candidates("localhost", kCandidatesPort, 3s, false)).has_value());
  // The printer still answers plain IPP: the search stopped on purpose.
  EXPECT_TRUE(run(probe_ipp_capabilities(printer_->uri("ipp"), 3s)).has_value());
}

TEST_F(IppEvePrinterLab, PlainIppAndCancel) {
  start_printer(kPlainPort);
  const std::string uri = printer_->uri("ipp");
  auto job = submit(uri);
  ASSERT_TRUE(job.has_value()) << job.error().message << " / " << job.error().detail;
  ASSERT_TRUE(job->has_value());

  // The job is done once watched: the printer refuses to cancel it, and says why.
  (void)run(watch_ipp_job(uri, std::stoi(**job)));
  auto client = new_ipp_http_client(uri, 10s);
  ASSERT_TRUE(client.has_value());
  auto cancelled = run(cancel_ipp_job(*client, uri, std::nullopt, std::nullopt, std::stoi(**job)));
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_THAT(cancelled.error().message,
              ::testing::StartsWith("Printer could not cancel job #" + **job + " ("));
  EXPECT_TRUE(cancelled.error().before_effect);

  auto unknown = run(cancel_ipp_job_command(uri, 9999));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "Printer could not cancel job #9999 (ClientErrorNotFound).");
}

}  // namespace
}  // namespace tolv
