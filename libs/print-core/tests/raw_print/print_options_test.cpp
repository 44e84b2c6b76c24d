/*
 * Checks which print tickets a device route may carry, and with what message the others are
 * refused. Each table row takes a route, edits a plain ticket and passes both to
 * check_print_options, which weighs the adapter, the URI scheme and the capabilities attached to
 * the route. Several rows break two rules at once or sit on a boundary, which fixes the order of
 * the checks: the general copies limit comes before the password rule, and a printer that takes no
 * jobs is reported before an unsupported paper size. A second test covers parse_sides, which falls
 * back to one-sided instead of failing.
 */
#include <gtest/gtest.h>

#include <functional>

#include "print_core/raw_print/print_options.hpp"

namespace tolv {
namespace {

// The values here all appear in current_caps, so an unedited ticket passes on a route with those
// capabilities and a refusal comes from the field the row changed.
PrintTicket plain_ticket() {
  PrintTicket t;
  t.copies = 1;
  t.sides = "one-sided";
  t.media = "iso_a4_210x297mm";
  t.color_mode = "monochrome";
  t.orientation = 3;
  return t;
}

// Leaves print_caps unset, which stands for a printer whose capabilities are not known; with_caps
// adds them.
DeviceRoute route(ExecutionAdapter adapter, std::string uri) {
  DeviceRoute r;
  r.adapter = adapter;
  r.uri = std::move(uri);
  return r;
}

// Short lists on purpose: a row picks a value just outside one of them, such as quality 5 against
// {4} or finishing 4 against {3}. Adding values here can turn an expected refusal into a pass.
PrintCaps current_caps() {
  PrintCaps caps;
  caps.current = true;
  caps.accepting_jobs = true;
  caps.job_password_supported = true;
  caps.copies_supported = IntRange{1, 99};
  caps.sides_supported = {"one-sided", "two-sided-long-edge"};
  caps.media_supported = {"iso_a4_210x297mm"};
  caps.color_modes_supported = {"monochrome"};
  caps.orientations_supported = {3, 4};
  caps.media_sources_supported = {"tray-1"};
  caps.media_types_supported = {"stationery"};
  caps.print_qualities_supported = {4};
  caps.resolutions_supported = {"600x600dpi"};
  caps.print_scalings_supported = {"auto"};
  caps.output_bins_supported = {"face-down"};
  caps.finishings_supported = {3};
  return caps;
}

struct Case {
  const char* what;
  DeviceRoute route;
  // Runs on a fresh plain ticket and changes only what the row is about.
  std::function<void(PrintTicket&)> edit;
  const char* message;  // nullptr: passes
  // Null leaves the detail text unchecked, so rows may give only the message.
  const char* detail = nullptr;
};

// Takes the route by value, so the shared route the caller passes keeps having no capabilities.
DeviceRoute with_caps(DeviceRoute r, PrintCaps caps) {
  r.print_caps = std::move(caps);
  return r;
}

TEST(PrintOptions, TableOfChecks) {
  const auto ipps = route(ExecutionAdapter::Ipp, "ipps://10.0.0.5/ipp/print");
  const auto ipp = route(ExecutionAdapter::Ipp, "ipp://10.0.0.5/ipp/print");
  // The ipps URI is deliberate: the password is still refused, which shows that the scheme alone
  // is not enough and the adapter must be Ipp too.
  const auto socket = route(ExecutionAdapter::AppSocket, "ipps://10.0.0.5");
  const auto lpd = route(ExecutionAdapter::Lpd, "lpd://10.0.0.5/q");
  const auto ipps_caps = with_caps(ipps, current_caps());
  // Capabilities that are not current count as unknown for a PIN job: the message is the same as
  // with none at all, even though job_password_supported is still true.
  PrintCaps stale = current_caps();
  stale.current = false;
  PrintCaps no_pin = current_caps();
  no_pin.job_password_supported = false;
  PrintCaps closed = current_caps();
  closed.accepting_jobs = false;
  // Also used with ONE-SIDED in capitals, which passes because sides are compared without regard
  // to case.
  PrintCaps one_sided_only = current_caps();
  one_sided_only.sides_supported = {"one-sided"};
  // An empty list means no restriction, so even the value "anything" passes. An empty value
  // against a filled list is different: it is looked up and refused.
  PrintCaps no_sides_list = current_caps();
  no_sides_list.sides_supported = {};
  // Without a range only the general limit of 1 to 9999 holds, so 500 copies pass. With the range
  // 1 to 99, 9999 copies clear the general limit and are then refused by the range.
  PrintCaps no_copies_range = current_caps();
  no_copies_range.copies_supported.reset();

  // Blanks are treated differently by field: a password of two spaces counts as set and is refused
  // over plain ipp, while a PIN of three spaces counts as not set and passes on lpd. An empty
  // media_type is likewise not set, so it doesn't trip the rule against advanced options on lpd.
  // For color, only the exact spelling auto skips the list; Auto is looked up and refused.
  const Case cases[] = {
      {"copies 0", ipps, [](PrintTicket& t) { t.copies = 0; }, "Copies must be between 1 and 9999.",
       "invalid copies=0"},
      {"copies 10000 before the password check", socket,
       [](PrintTicket& t) {
         // Both fields are wrong for this route; the copies message must win.
         t.copies = 10000;
         t.password = "x";
       },
       "Copies must be between 1 and 9999."},
      {"copies 9999 then the range", ipps_caps, [](PrintTicket& t) { t.copies = 9999; },
       "This path supports 1 to 99 copies.", "copies=9999 outside 1..=99"},
      {"password on AppSocket even with ipps uri", socket, [](PrintTicket& t) { t.password = "pw"; },
       "IPP password authentication requires an encrypted IPPS (TLS) connection; skipping plaintext path to "
       "protect your password."},
      {"password of blanks counts", ipp, [](PrintTicket& t) { t.password = "  "; },
       "IPP password authentication requires an encrypted IPPS (TLS) connection; skipping plaintext path to "
       "protect your password."},
      {"password over IPPS in capitals", route(ExecutionAdapter::Ipp, "IPPS://h/ipp"),
       [](PrintTicket& t) { t.password = "pw"; }, nullptr},
      {"password over https", route(ExecutionAdapter::Ipp, "https://h/ipp"),
       [](PrintTicket& t) { t.password = "pw"; }, nullptr},
      {"pin on lpd", lpd, [](PrintTicket& t) { t.job_password = "1234"; },
       "Secure Print PIN requires an encrypted IPPS connection; skipping non-IPP fallback to protect "
       "confidentiality.",
       "secure pin blocked on Lpd"},
      {"pin of blanks on lpd passes the pin checks", lpd, [](PrintTicket& t) { t.job_password = "   "; },
       nullptr},
      {"pin on plaintext ipp", ipp, [](PrintTicket& t) { t.job_password = "1234"; },
       "Secure Print PIN requires an encrypted IPPS (TLS) connection; skipping plaintext IPP to protect your "
       "PIN.",
       "secure pin blocked on plaintext ipp://"},
      {"pin without caps", ipps, [](PrintTicket& t) { t.job_password = "1234"; },
       "Printer capabilities must be verified before sending a Secure Print PIN job; rescan this printer "
       "first."},
      {"pin with stale caps", with_caps(ipps, stale), [](PrintTicket& t) { t.job_password = "1234"; },
       "Printer capabilities must be verified before sending a Secure Print PIN job; rescan this printer "
       "first."},
      {"pin unsupported", with_caps(ipps, no_pin), [](PrintTicket& t) { t.job_password = "1234"; },
       "This printer does not advertise Secure Print PIN (job-password) support; refusing to print "
       "confidential "
       "document without PIN hold."},
      {"pin supported", ipps_caps, [](PrintTicket& t) { t.job_password = "1234"; }, nullptr},
      {"finishing on lpd without caps", lpd, [](PrintTicket& t) { t.finishing = 3; },
       "This connection cannot carry the selected advanced print options; skipping before send.",
       "adapter Lpd cannot carry advanced IPP ticket"},
      {"empty media_type on lpd is not set", lpd, [](PrintTicket& t) { t.media_type = ""; }, nullptr},
      {"no caps: anything else passes", ipps, [](PrintTicket& t) { t.media = "unknown"; }, nullptr},
      {"not accepting comes first", with_caps(ipps, closed), [](PrintTicket& t) { t.media = "unknown"; },
       "This printer path is currently not accepting new jobs.", "printer-is-accepting-jobs=false"},
      {"no copies range", with_caps(ipps, no_copies_range), [](PrintTicket& t) { t.copies = 500; }, nullptr},
      {"sides unsupported", with_caps(ipps, one_sided_only),
       [](PrintTicket& t) { t.sides = "two-sided-long-edge"; },
       "This path does not support the selected duplex/sides setting.",
       "unsupported sides=two-sided-long-edge"},
      {"sides ignoring case", with_caps(ipps, one_sided_only), [](PrintTicket& t) { t.sides = "ONE-SIDED"; },
       nullptr},
      {"empty sides list", with_caps(ipps, no_sides_list), [](PrintTicket& t) { t.sides = "anything"; },
       nullptr},
      {"empty sides value is tested", ipps_caps, [](PrintTicket& t) { t.sides = ""; },
       "This path does not support the selected duplex/sides setting."},
      {"media unsupported", ipps_caps, [](PrintTicket& t) { t.media = "na_letter_8.5x11in"; },
       "This path does not advertise the selected paper size."},
      {"auto colour passes", ipps_caps, [](PrintTicket& t) { t.color_mode = "auto"; }, nullptr},
      {"Auto colour is held against the list", ipps_caps, [](PrintTicket& t) { t.color_mode = "Auto"; },
       "This path does not support the selected color mode."},
      {"orientation unsupported", ipps_caps, [](PrintTicket& t) { t.orientation = 5; },
       "This path does not support the selected page orientation.", "unsupported orientation=5"},
      {"tray", ipps_caps, [](PrintTicket& t) { t.media_source = "tray-9"; },
       "This path does not advertise the selected paper tray."},
      {"media type", ipps_caps, [](PrintTicket& t) { t.media_type = "labels"; },
       "This path does not advertise the selected media type."},
      {"quality", ipps_caps, [](PrintTicket& t) { t.print_quality = 5; },
       "This path does not support the selected print quality."},
      {"resolution", ipps_caps, [](PrintTicket& t) { t.resolution = "1200x1200dpi"; },
       "This path does not support the selected print resolution."},
      {"scaling", ipps_caps, [](PrintTicket& t) { t.print_scaling = "fill"; },
       "This path does not support the selected print scaling."},
      {"bin", ipps_caps, [](PrintTicket& t) { t.output_bin = "face-up"; },
       "This path does not support the selected output bin."},
      {"finishing", ipps_caps, [](PrintTicket& t) { t.finishing = 4; },
       "This path does not support the selected finishing option.", "unsupported finishing=4"},
      {"everything listed", ipps_caps,
       [](PrintTicket& t) {
         // Capitals against the listed tray-1: trays too are matched without regard to case.
         t.media_source = "TRAY-1";
         t.media_type = "stationery";
         t.print_quality = 4;
         t.resolution = "600x600dpi";
         t.print_scaling = "auto";
         t.output_bin = "face-down";
         t.finishing = 3;
         t.color_mode = "monochrome";
         // The second listed orientation, so a check against only the first entry would fail here.
         t.orientation = 4;
       },
       nullptr},
  };
  for (const auto& c : cases) {
    PrintTicket t = plain_ticket();
    c.edit(t);
    const auto result = check_print_options(c.route, t);
    if (c.message == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a result that passed.
      EXPECT_TRUE(result) << c.what << ": " << result.error().message;
      continue;
    }
    // ASSERT leaves the test here, because the lines below read error(), which needs a refusal.
    // Rows after a failing one are then not run.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
    if (c.detail != nullptr) {
      EXPECT_EQ(result.error().detail, c.detail) << c.what;
    }
    // Holds for each refusal in the table, whichever rule caused it: the kind is the same, it is
    // marked as made before any effect, and it carries no HTTP status.
    EXPECT_EQ(result.error().kind, ErrorKind::RefusedInput) << c.what;
    EXPECT_TRUE(result.error().before_effect) << c.what;
    EXPECT_FALSE(result.error().http_status.has_value()) << c.what;
  }
}

TEST(PrintOptions, ParseSides) {
  // Surrounding blanks, the line break included, and letter case are ignored.
  EXPECT_EQ(parse_sides("  Two-Sided-Long-Edge\n"), DuplexMode::TwoSidedLongEdge);
  EXPECT_EQ(parse_sides("two-sided-short-edge"), DuplexMode::TwoSidedShortEdge);
  // A partial name is not matched as a prefix; it gives one-sided, as the empty string does.
  EXPECT_EQ(parse_sides("two-sided-long"), DuplexMode::OneSided);
  EXPECT_EQ(parse_sides(""), DuplexMode::OneSided);
}

}  // namespace
}  // namespace tolv
