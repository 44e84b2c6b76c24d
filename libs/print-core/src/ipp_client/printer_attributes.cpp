/*
 * Turns a printer's attribute reply into an IppPrinterProbe with its name, identity and
 * capabilities. parse_printer_attributes first indexes the printer groups by name, then fills the
 * fields through small helpers. Text helpers accept any value with a text form, while numeric ones
 * also check syntax or range. A missing or unusable attribute leaves a field empty or at a
 * default, and parsing itself reports no error. The index points into the reply, which must stay
 * alive and unchanged until parsing is done.
 */
#include "print_core/ipp_client/printer_attributes.hpp"

#include <map>

#include "print_core/ipp_client/ipp_values.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/device_uri_key.hpp"

namespace tolv {

// An attribute that parse_printer_attributes is to read belongs in this list as well, and the
// array length has to be raised with it.
const std::array<std::string_view, 36> requested_printer_attributes = {
    "printer-make-and-model",
    "printer-uuid",
    "printer-device-id",
    "printer-dns-sd-name",
    "printer-name",
    "printer-info",
    "printer-state",
    "printer-state-reasons",
    "printer-is-accepting-jobs",
    "document-format-supported",
    "document-format-default",
    "sides-supported",
    "sides-default",
    "media-supported",
    "media-default",
    "media-ready",
    "print-color-mode-supported",
    "print-color-mode-default",
    "copies-supported",
    "copies-default",
    "orientation-requested-supported",
    "orientation-requested-default",
    "media-source-supported",
    "media-type-supported",
    "print-quality-supported",
    "printer-resolution-supported",
    "print-scaling-supported",
    "output-bin-supported",
    "finishings-supported",
    "marker-names",
    "marker-levels",
    "marker-colors",
    "urf-supported",
    "pwg-raster-document-resolution-supported",
    "job-password-supported",
    "job-password-encryption-supported",
};

namespace {

using AttributeMap = std::map<std::string, const IppAttribute*, std::less<>>;

// Later attributes with the same name replace earlier ones, also across groups.
AttributeMap printer_attribute_map(const IppReply& reply) {
  AttributeMap map;
  for (const IppReplyGroup& group : reply.groups) {
    if (group.tag != IPP_TAG_PRINTER) continue;
    // Keys are lower case, so a printer's own spelling does not matter, but lookups must use
    // lower-case names.
    for (const IppAttribute& attribute : group.attributes) map[ascii_lowercase(attribute.name)] = &attribute;
  }
  return map;
}

const IppAttribute* lookup(const AttributeMap& map, std::string_view name) {
  // The transparent comparator of AttributeMap lets a string_view be searched for without building
  // a std::string.
  const auto it = map.find(name);
  return it == map.end() ? nullptr : it->second;
}

// The attribute's only value, when it has exactly one and of syntax `tag`.
const IppValue* single_value(const IppAttribute* attribute, ipp_tag_t tag) {
  if (attribute == nullptr || attribute->values.size() != 1 || attribute->values[0].tag != tag)
    return nullptr;
  return &attribute->values[0];
}

std::optional<std::string> text_of(const AttributeMap& map, std::string_view name) {
  return ipp_value_to_string(lookup(map, name));
}

std::vector<std::string> texts_of(const AttributeMap& map, std::string_view name) {
  return ipp_values_to_strings(lookup(map, name));
}

// Drops values that do not fit 16 bits instead of cutting them off: 3, -1 and 70000 leave only 3.
std::vector<std::uint16_t> u16_list(const AttributeMap& map, std::string_view name) {
  std::vector<std::uint16_t> out;
  for (std::int32_t value : ipp_integer_values(lookup(map, name))) {
    if (value >= 0 && value <= 0xFFFF) out.push_back(static_cast<std::uint16_t>(value));
  }
  return out;
}

// Numbers are translated only for a single value, using the printer-state enum of RFC 8011. Other
// shapes read as the text of their first value, and a missing attribute is "unknown".
std::string printer_state(const IppAttribute* attribute) {
  if (attribute == nullptr || attribute->values.empty()) return "unknown";
  if (is_single_number(attribute)) {
    switch (attribute->values[0].integer) {
      case 3:
        return "idle";
      case 4:
        return "processing";
      case 5:
        return "stopped";
      default:
        return "unknown";
    }
  }
  return ipp_value_to_string(attribute).value_or("unknown");
}

// Accepts a range or a single integer, which becomes a range of one: 1 to 99 stays as it is, and a
// lone 5 gives 5 to 5.
std::optional<IntRange> copies_range(const IppAttribute* attribute) {
  if (const IppValue* range = single_value(attribute, IPP_TAG_RANGE)) {
    // Refuses a range that starts below 1 or runs backwards. The check also keeps the casts to
    // unsigned from wrapping.
    if (range->integer >= 1 && range->upper >= range->integer) {
      return IntRange{static_cast<std::uint32_t>(range->integer), static_cast<std::uint32_t>(range->upper)};
    }
    return std::nullopt;
  }
  if (const IppValue* single = single_value(attribute, IPP_TAG_INTEGER); single && single->integer >= 1) {
    return IntRange{static_cast<std::uint32_t>(single->integer), static_cast<std::uint32_t>(single->integer)};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> copies_default(const IppAttribute* attribute) {
  const IppValue* single = single_value(attribute, IPP_TAG_INTEGER);
  // Zero is let through here, unlike in copies_range; only negative numbers are refused, as they
  // would wrap in the cast.
  if (single == nullptr || single->integer < 0) return std::nullopt;
  return static_cast<std::uint32_t>(single->integer);
}

// A single integer or enum gives one level, a 1setOf its integer and enum members.
std::vector<std::int32_t> marker_levels(const IppAttribute* attribute) {
  if (attribute == nullptr) return {};
  if (attribute->values.size() == 1 && !is_single_number(attribute)) return {};
  return ipp_integer_values(attribute);
}

}  // namespace

// Joins the three marker lists by position, with the names deciding how many supplies there are.
// Names Black and Cyan with levels 80 and -2 and one colour give Black with its colour and 80
// percent, and Cyan with neither set. Extra levels or colours are ignored.
std::vector<SupplyLevel> build_supply_levels(const std::vector<std::string>& names,
                                             const std::vector<std::int32_t>& levels,
                                             const std::vector<std::string>& colors) {
  std::vector<SupplyLevel> supplies;
  supplies.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SupplyLevel supply;
    supply.name = names[i];
    if (i < colors.size()) supply.color = colors[i];
    // Levels outside 0 to 100 are not percentages; IPP uses negative ones for special cases such
    // as an unknown level. The check also makes the cast to 8 bits lossless.
    if (i < levels.size() && levels[i] >= 0 && levels[i] <= 100) {
      supply.percent = static_cast<std::uint8_t>(levels[i]);
    }
    supplies.push_back(std::move(supply));
  }
  return supplies;
}

// The reply is only read, and the probe gets its own copies of the texts, so it can outlive the
// reply.
IppPrinterProbe parse_printer_attributes(std::string_view uri, const IppReply& reply) {
  const AttributeMap map = printer_attribute_map(reply);
  IppPrinterProbe probe;
  probe.uri = std::string(uri);

  probe.display_name = "Network IPP Printer";
  // Tried in this order, and the first attribute with a text form wins. The fixed name above stays
  // when none of them has one.
  for (std::string_view name :
       {"printer-make-and-model", "printer-dns-sd-name", "printer-name", "printer-info"}) {
    if (auto text = text_of(map, name)) {
      probe.display_name = std::move(*text);
      break;
    }
  }
  probe.make_and_model = text_of(map, "printer-make-and-model");
  if (auto uuid = text_of(map, "printer-uuid")) probe.uuid = normalize_uuid_urn(*uuid);

  PrintCaps& caps = probe.caps;
  caps.make_and_model = probe.make_and_model;
  caps.state = printer_state(lookup(map, "printer-state"));
  caps.state_reasons = texts_of(map, "printer-state-reasons");
  const IppValue* accepting = single_value(lookup(map, "printer-is-accepting-jobs"), IPP_TAG_BOOLEAN);
  // A printer counts as accepting jobs unless it sends a single boolean false, so a missing
  // attribute does not rule it out.
  caps.accepting_jobs = accepting == nullptr || accepting->integer != 0;
  caps.document_formats_supported = texts_of(map, "document-format-supported");
  caps.sides_supported = texts_of(map, "sides-supported");
  caps.sides_default = text_of(map, "sides-default");
  caps.media_supported = texts_of(map, "media-supported");
  caps.media_default = text_of(map, "media-default");
  caps.media_ready = texts_of(map, "media-ready");
  caps.color_modes_supported = texts_of(map, "print-color-mode-supported");
  caps.color_mode_default = text_of(map, "print-color-mode-default");
  caps.copies_supported = copies_range(lookup(map, "copies-supported"));
  caps.copies_default = copies_default(lookup(map, "copies-default"));
  caps.orientations_supported = u16_list(map, "orientation-requested-supported");
  caps.media_sources_supported = texts_of(map, "media-source-supported");
  caps.media_types_supported = texts_of(map, "media-type-supported");
  caps.print_qualities_supported = u16_list(map, "print-quality-supported");
  caps.resolutions_supported = texts_of(map, "printer-resolution-supported");
  caps.print_scalings_supported = texts_of(map, "print-scaling-supported");
  caps.output_bins_supported = texts_of(map, "output-bin-supported");
  caps.finishings_supported = u16_list(map, "finishings-supported");
  const IppValue* pin = single_value(lookup(map, "job-password-supported"), IPP_TAG_INTEGER);
  // The attribute gives the longest password the printer takes, so zero means no support, as does
  // a missing value.
  caps.job_password_supported = pin != nullptr && pin->integer > 0;
  caps.job_password_encryption_supported = texts_of(map, "job-password-encryption-supported");
  // The lists are matched by index, so each must keep the order in which the printer sent it.
  caps.supplies =
      build_supply_levels(texts_of(map, "marker-names"), marker_levels(lookup(map, "marker-levels")),
                          texts_of(map, "marker-colors"));
  caps.current = true;
  return probe;
}

}  // namespace tolv
