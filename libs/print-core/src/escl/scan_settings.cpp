/*
 * Turns a scan ticket into the eSCL ScanSettings document and refuses a format, resolution or page
 * size it cannot express. build_scan_settings_xml gathers the parts through the small mapping
 * functions and then writes them in a fixed order; the profile decides namespace order, intent,
 * region layout and the default format. The source tests are also used by the scan job, so both
 * read a ticket's source the same way.
 */
#include "print_core/escl/scan_settings.hpp"

#include <cstdint>
#include <optional>

#include "escl/text.hpp"
#include "print_core/escl/xml_walk.hpp"

namespace tolv {
namespace {

using escl_detail::contains;
using escl_detail::trim_ascii;

constexpr std::uint32_t kMinDpi = 75;
constexpr std::uint32_t kMaxDpi = 1200;
constexpr std::string_view kPwgNamespace = "http://www.pwg.org/schemas/2010/12/sm";
constexpr std::string_view kScanNamespace = "http://schemas.hp.com/imaging/escl/2011/05/03";

// Sizes in 1/300 inch. A4 is 210 by 297 mm: 210 / 25.4 * 300 is about 2480 and 297 / 25.4 * 300
// about 3508. Letter is 8.5 by 11 inches, so 2550 by 3300.
struct Region {
  std::uint32_t width_300ths;
  std::uint32_t height_300ths;
};
constexpr Region kA4{2480, 3508};
constexpr Region kLetter{2550, 3300};

// Both profiles carry the same values in a different order: Mopria has offsets, size, units;
// AirScan has units, size, offsets and adds the MustHonor attribute.
std::string region_block(EsclProfile profile, Region region) {
  const std::string width = "      <pwg:Width>" + std::to_string(region.width_300ths) + "</pwg:Width>\n";
  const std::string height = "      <pwg:Height>" + std::to_string(region.height_300ths) + "</pwg:Height>\n";
  constexpr std::string_view kOffsets =
      "      <pwg:XOffset>0</pwg:XOffset>\n"
      "      <pwg:YOffset>0</pwg:YOffset>\n";
  constexpr std::string_view kUnits =
      "      <pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches</pwg:ContentRegionUnits>\n";
  std::string out;
  if (profile == EsclProfile::Mopria) {
    out.append("  <pwg:ScanRegions>\n    <pwg:ScanRegion>\n");
    out.append(kOffsets).append(width).append(height).append(kUnits);
  } else {
    out.append("  <pwg:ScanRegions pwg:MustHonor=\"true\">\n    <pwg:ScanRegion>\n");
    out.append(kUnits).append(width).append(height).append(kOffsets);
  }
  out.append("    </pwg:ScanRegion>\n  </pwg:ScanRegions>\n");
  return out;
}

// An empty or unknown mode falls back to colour instead of failing, unlike an unknown format or
// page size.
std::string_view color_mode_value(std::string_view ticket_mode) {
  const std::string mode = ascii_lowercase(trim_ascii(ticket_mode));
  if (mode == "bw" || mode == "lineart" || mode == "blackwhite" || mode == "blackandwhite1") {
    return "BlackAndWhite1";
  }
  if (mode == "gray" || mode == "grey" || mode == "grayscale" || mode == "grayscale8") return "Grayscale8";
  return "RGB24";
}

}  // namespace

// The views returned point to string literals, so they stay valid after the ticket is gone.
Result<std::string_view> escl_document_format(EsclProfile profile, std::string_view format) {
  const std::string lower = ascii_lowercase(trim_ascii(format));
  if (lower == "jpeg" || lower == "jpg") return std::string_view("image/jpeg");
  if (lower == "tiff" || lower == "tif") return std::string_view("image/tiff");
  if (lower == "pdf" || lower.empty()) {
    // PDF is requested only under Mopria. Under AirScan "pdf" or an empty format becomes
    // image/jpeg, so callers must go by the returned type and not by the ticket.
    return std::string_view(profile == EsclProfile::Mopria ? "application/pdf" : "image/jpeg");
  }
  if (lower == "png") {
    return fail(error_record_new(ErrorKind::RefusedInput,
                                 "Direct eSCL scanning does not support PNG. Use PDF, JPEG, or TIFF.",
                                 "escl png unsupported"));
  }
  return fail(error_record_with_detail(ErrorKind::RefusedInput, "Unsupported scan format '" + lower + "'.",
                                       "unsupported scan format " + lower));
}

// A substring test, so "ADF Duplex", a source name reported by the capabilities parser, counts as
// duplex.
bool source_is_duplex(std::string_view source) { return contains(ascii_lowercase(source), "duplex"); }

bool source_is_platen(std::string_view source) {
  const std::string lower = ascii_lowercase(source);
  return contains(lower, "platen") || contains(lower, "flatbed") || contains(lower, "glass");
}

std::string a4_scan_region(EsclProfile profile) { return region_block(profile, kA4); }

Result<std::string> build_scan_settings_xml(const ScanTicket& ticket, EsclProfile profile, bool duplex) {
  if (ticket.resolution < kMinDpi || ticket.resolution > kMaxDpi) {
    return fail(error_record_with_detail(ErrorKind::RefusedInput,
                                         "Scan resolution must be between 75 and 1200 DPI.",
                                         "invalid dpi " + std::to_string(ticket.resolution)));
  }
  auto mime = escl_document_format(profile, ticket.format);
  if (!mime) return fail(std::move(mime).error());
  const std::string_view color = color_mode_value(ticket.color_mode);

  std::string source_line;
  std::string duplex_line;
  const std::string source = ascii_lowercase(trim_ascii(ticket.source));
  // An empty or "auto" source writes neither line and leaves the choice to the scanner, even when
  // duplex is true.
  if (!source.empty() && source != "auto") {
    // A name that is not recognised as the glass is taken as the feeder. "adf duplex" gives Feeder
    // with the Duplex line; "platen" drops the Duplex line whatever the argument says.
    const bool platen = source_is_platen(source);
    source_line =
        std::string("  <pwg:InputSource>") + (platen ? "Platen" : "Feeder") + "</pwg:InputSource>\n";
    if (!platen && duplex) duplex_line = "  <scan:Duplex>true</scan:Duplex>\n";
  }

  // Stays empty for "automatic" or no page size, so the document then has no ScanRegions element.
  std::string region;
  const std::string page_size = ascii_lowercase(trim_ascii(ticket.page_size));
  if (page_size == "a4") {
    region = region_block(profile, kA4);
  } else if (page_size == "letter") {
    region = region_block(profile, kLetter);
  } else if (!page_size.empty() && page_size != "automatic") {
    return fail(error_record_with_detail(ErrorKind::RefusedInput,
                                         "Unsupported scan page size '" + page_size + "'.",
                                         "unsupported page_size " + page_size));
  }

  const std::string pwg_ns = std::string("xmlns:pwg=\"") + std::string(kPwgNamespace) + "\"";
  const std::string scan_ns = std::string("xmlns:scan=\"") + std::string(kScanNamespace) + "\"";
  const bool mopria = profile == EsclProfile::Mopria;
  const std::string dpi = std::to_string(ticket.resolution);

  // The inserted values are fixed strings or decimal numbers, never raw ticket text, which is why
  // nothing is escaped here. A new field taken straight from the ticket would need escaping.
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  doc += "<scan:ScanSettings " + (mopria ? pwg_ns + " " + scan_ns : scan_ns + " " + pwg_ns) + ">\n";
  doc += "  <pwg:Version>2.0</pwg:Version>\n";
  doc += mopria ? "  <scan:Intent>Document</scan:Intent>\n" : "  <scan:Intent>TextAndGraphic</scan:Intent>\n";
  doc += region;
  doc += source_line;
  doc += "  <scan:ColorMode>" + std::string(color) + "</scan:ColorMode>\n";
  doc += "  <scan:XResolution>" + dpi + "</scan:XResolution>\n";
  doc += "  <scan:YResolution>" + dpi + "</scan:YResolution>\n";
  doc += "  <pwg:DocumentFormat>" + std::string(*mime) + "</pwg:DocumentFormat>\n";
  doc += "  <scan:DocumentFormatExt>" + std::string(*mime) + "</scan:DocumentFormatExt>\n";
  doc += duplex_line;
  doc += "</scan:ScanSettings>";
  return doc;
}

}  // namespace tolv
