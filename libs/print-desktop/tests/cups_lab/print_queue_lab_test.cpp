// The print queue adapter against a real CUPS server whose queue forwards to an ippeveprinter,
// all inside the test's private namespaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <thread>

#include "print_desktop/cups/print_queue.hpp"
#include "tolv_test/print_peers.hpp"

namespace tolv {
namespace {

// Both servers run at the same time in one network namespace, so their ports must differ.
constexpr int kPrinterPort = 8631;
constexpr int kCupsPort = 8632;
// The underscore matters: the listing test expects "Lab Queue" as the display name. The tests also
// spell out this name in uri and job id strings, which have to change along with it.
constexpr const char* kQueue = "Lab_Queue";

// Every test gets a fresh printer and a fresh CUPS server, so queues and job numbers start from
// nothing.
class CupsLab : public ::testing::Test {
 protected:
  void SetUp() override {
    // The namespaces have to be entered before either server starts, or the servers would run
    // outside them.
    TOLV_ENTER_LAB();
    std::string error;
    tolv_test::IppEvePrinterOptions options;
    options.port = kPrinterPort;
    // The printer comes first because the queue is created with its URI.
    printer = tolv_test::IppEvePrinter::start(dir.path() / "printer", options, error);
    ASSERT_TRUE(printer) << error;
    cups = tolv_test::CupsServer::start(kCupsPort, error);
    ASSERT_TRUE(cups) << error;
    // add_queue returns an error text, and an empty one means success.
    ASSERT_EQ(cups->add_queue(kQueue, printer->uri()), "");
    // From here on the lp, lpstat and cancel commands run by the adapter reach this server; the
    // adapter functions take no server address themselves.
    cups->use_for_clients();
    document = dir.write("page.txt", "Hello from the lab.\n");
  }

  // Under load the scheduler was seen to report a queue still accepting right after cupsreject
  // had succeeded; the change is repeated until the queue shows it.
  bool until_state(const std::vector<std::string>& change, const std::vector<std::string>& query,
                   const std::string& expected) {
    // Twenty attempts with a 250 ms pause give about five seconds of waiting, plus the time of the
    // commands. The change runs again on each attempt, so it must be harmless to repeat. A test
    // that only needs to wait passes the command "true" as its change.
    for (int attempt = 0; attempt < 20; ++attempt) {
      // The query runs only after the change has succeeded, so an old state cannot be mistaken for
      // the result of a failed change.
      if (cups->client(change).exit_code == 0 &&
          cups->client(query).output.find(expected) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // The server's logs are printed before giving up, since the caller's assertion shows only that
    // the state was not reached.
    std::cerr << tolv_test::read_file(cups->dir() / "log" / "access_log") << cups->error_log();
    return false;
  }

  // The job's attributes as the scheduler holds them, "name (type) = value" lines.
  std::string job_attributes(const std::string& job_id) {
    // The number follows the last dash, because a queue name may contain dashes of its own:
    // "office:2nd-1" gives "1".
    const std::string number = job_id.substr(job_id.rfind('-') + 1);
    // ipptool replaces $uri with the address on its command line, so the request names the same
    // queue that it is sent to.
    const auto test = dir.write("get-job.test",
                                "{\nOPERATION Get-Job-Attributes\nGROUP operation-attributes-tag\n"
                                "ATTR charset attributes-charset utf-8\n"
                                "ATTR naturalLanguage attributes-natural-language en\n"
                                "ATTR uri printer-uri $uri\nATTR integer job-id " +
                                    number + "\nSTATUS successful-ok\n}\n");
    // The verbose flag makes ipptool print the attributes it received; without it there would be
    // no values to search.
    return cups
        ->client({"ipptool", "-tv", "ipp://127.0.0.1:" + std::to_string(kCupsPort) + "/printers/" + kQueue,
                  test.string()})
        .output;
  }

  // Members are destroyed in reverse order: the CUPS server goes before the printer it forwards
  // to, and the directory that holds their files goes last.
  tolv_test::TempDir dir;
  std::unique_ptr<tolv_test::IppEvePrinter> printer;
  std::unique_ptr<tolv_test::CupsServer> cups;
  std::filesystem::path document;
};

TEST_F(CupsLab, SavedQueueIsListed) {
  const auto status = cups->client({"lpstat", "-p", "-d"});
  EXPECT_NE(status.output.find("printer Lab_Queue is idle"), std::string::npos) << status.output;

  const RouteInventory inventory = list_cups_queues();
  EXPECT_TRUE(inventory.issues.empty());
  ASSERT_EQ(inventory.routes.size(), 1u);
  const DeviceRoute& route = inventory.routes[0];
  EXPECT_EQ(route.uri, "system://print/Lab_Queue");
  EXPECT_EQ(route.backend_token, "Lab_Queue");
  EXPECT_EQ(route.display_name, "Lab Queue");
  // The route keeps the address of the device behind the queue, not that of the CUPS server, which
  // listens on the other port.
  EXPECT_EQ(route.source_uri, printer->uri());
  EXPECT_EQ(route.host, "localhost");
  EXPECT_EQ(route.adapter, ExecutionAdapter::SystemPrint);
}

TEST_F(CupsLab, SubmittedJobCarriesTheTicketAndItsIdComesBack) {
  // keeps the job for inspection
  ASSERT_TRUE(until_state({"cupsdisable", kQueue}, {"lpstat", "-p", kQueue}, "disabled"));
  PrintTicket ticket;
  ticket.copies = 2;
  ticket.sides = "two-sided-long-edge";
  ticket.media = "iso_a4_210x297mm";
  ticket.color_mode = "monochrome";
  ticket.orientation = 4;
  const auto job = submit_lp_job(kQueue, document.string(), ticket);
  ASSERT_TRUE(job.has_value()) << job.error().message << " " << job.error().detail;
  // The first check covers the submission and this one the id inside it; both are needed before
  // the double dereference below.
  ASSERT_TRUE(job->has_value());
  // The server is new and this is its first job, hence the number 1.
  EXPECT_EQ(**job, "Lab_Queue-1");

  const std::string attributes = job_attributes(**job);
  // The values are read back from the scheduler, which shows that it understood the options and
  // not merely that lp accepted them. Orientation 4 is reported by name, as landscape.
  EXPECT_NE(attributes.find("copies (integer) = 2"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("sides (keyword) = two-sided-long-edge"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("media (keyword) = iso_a4_210x297mm"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("print-color-mode (keyword) = monochrome"), std::string::npos) << attributes;
  EXPECT_NE(attributes.find("orientation-requested (enum) = landscape"), std::string::npos) << attributes;
}

TEST_F(CupsLab, HeldJobIsCancelled) {
  // A disabled queue still takes jobs but does not print them. Without this the job could finish
  // before the test gets to cancel it.
  ASSERT_TRUE(until_state({"cupsdisable", kQueue}, {"lpstat", "-p", kQueue}, "disabled"));
  const auto job = submit_lp_job(kQueue, document.string(), PrintTicket{});
  ASSERT_TRUE(job.has_value() && job->has_value());
  // The job has to be visible here first, otherwise its absence after the cancel would prove
  // nothing.
  EXPECT_NE(cups->client({"lpstat", "-o", kQueue}).output.find(**job), std::string::npos);

  EXPECT_TRUE(cancel_os_queue_job(**job).has_value());
  EXPECT_EQ(cups->client({"lpstat", "-o", kQueue}).output.find(**job), std::string::npos);
  EXPECT_EQ(cancel_os_queue_job("Lab_Queue-999").error(),
            "System print queue could not cancel job Lab_Queue-999.");
}

TEST_F(CupsLab, SpoolerRefusalsAreUnconfirmedSubmissions) {
  // Rejecting differs from disabling: the queue turns new jobs away, so lp itself fails.
  ASSERT_TRUE(until_state({"cupsreject", kQueue}, {"lpstat", "-a", kQueue}, "not accepting"));
  for (const char* queue : {kQueue, "No_Such_Queue"}) {
    const auto job = submit_lp_job(queue, document.string(), PrintTicket{});
    ASSERT_FALSE(job.has_value()) << queue;
    EXPECT_EQ(job.error().detail, "lp exit=Some(1) timed_out=false") << queue;
    // To the adapter both refusals are just a non-zero exit of lp, so it cannot claim that nothing
    // was queued.
    EXPECT_FALSE(job.error().before_effect) << queue;
  }
}

TEST_F(CupsLab, QueueWhoseNameHoldsAColonGetsTheJob) {
  // "office" beside "office:2nd": a reader that cut the name at the first ":" would print there.
  for (const char* queue : {"office", "office:2nd"}) {
    ASSERT_EQ(cups->add_queue(queue, printer->uri()), "") << queue;
    ASSERT_TRUE(until_state({"cupsdisable", queue}, {"lpstat", "-p", queue}, "disabled")) << queue;
  }
  const RouteInventory inventory = list_cups_queues();
  // The route is looked up by uri because the fixture's own queue and "office" are in the list as
  // well.
  const auto route = std::find_if(inventory.routes.begin(), inventory.routes.end(),
                                  [](const DeviceRoute& r) { return r.uri == "system://print/office:2nd"; });
  ASSERT_NE(route, inventory.routes.end());
  EXPECT_EQ(route->backend_token, "office:2nd");
  EXPECT_EQ(route->source_uri, printer->uri());

  // The token goes from the listing into the submission unchanged, the same path a real print
  // takes.
  const auto job = submit_lp_job(route->backend_token.value_or(""), document.string(), PrintTicket{});
  ASSERT_TRUE(job.has_value() && job->has_value());
  EXPECT_EQ(**job, "office:2nd-1");
  // A busy scheduler may list a job it has just taken a moment later.
  EXPECT_TRUE(until_state({"true"}, {"lpstat", "-o", "office:2nd"}, "office:2nd-1"));
  // This check comes after the wait above: once the job shows up under "office:2nd", an empty list
  // for "office" means that it did not go there.
  EXPECT_EQ(cups->client({"lpstat", "-o", "office"}).output, "");
}

TEST(CupsLabNoServer, StoppedSchedulerGivesNoRoutes) {
  TOLV_ENTER_LAB();
  tolv_test::TempDir dir;
  ::setenv("CUPS_SERVER", (dir.path() / "no-such.sock").c_str(), 1);
  // CUPS_SERVER names a socket path inside a new empty directory, so lpstat starts but finds no
  // scheduler. The outcome equals that of a computer without lpstat: no routes and nothing
  // reported.
  const RouteInventory inventory = list_cups_queues();
  EXPECT_TRUE(inventory.routes.empty());
  EXPECT_TRUE(inventory.issues.empty());  // lpstat ran and exited; its exit code is not judged
}

}  // namespace
}  // namespace tolv
