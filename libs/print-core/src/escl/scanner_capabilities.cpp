/*
 * Reads an eSCL capabilities document into ScanCaps. walk_xml feeds tags and text to CapsVisitor,
 * which keeps a stack of open elements to know what a text belongs to and whether it lies inside a
 * feeder. Values collect in sets and optionals during the walk, and finish turns them into the
 * result only after the whole document was read. Values that do not parse or lie outside their
 * limits are skipped rather than failing the document.
 */
#include "print_core/escl/scanner_capabilities.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "escl/text.hpp"
#include "print_core/escl/xml_walk.hpp"
#include "print_core/uri/device_uri_key.hpp"

namespace tolv {
namespace {

using escl_detail::contains;
using escl_detail::trim_ascii;

constexpr std::uint32_t kMinResolution = 50;
constexpr std::uint32_t kMaxResolution = 2400;
constexpr std::uint32_t kMaxWidthLimit300ths = 50000;
constexpr std::uint32_t kMaxHeightLimit300ths = 100000;
constexpr std::uint32_t kA4Width300ths = 2480;
constexpr std::uint32_t kA4Height300ths = 3508;
constexpr std::uint32_t kLetterWidth300ths = 2550;
constexpr std::uint32_t kLetterHeight300ths = 3300;

// An unsigned 32-bit decimal: an optional leading '+', then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // from_chars reports overflow and stops at the first non-digit. "300" gives 300, while "300dpi",
  // "-5" and "4294967296" give nothing.
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

class CapsVisitor final : public escl_detail::XmlVisitor {
 public:
  // An empty element is not pushed, as it encloses no text, but its name still goes through the
  // source rules, so a bare feeder tag is enough to list the feeder.
  void start_element(std::string_view name, bool empty_element) override {
    if (!empty_element) {
      stack_.emplace_back(name);
      if (is_feeder_name(name)) ++open_feeders_;
    }
    apply_source_rules(name);
  }
  void end_element(std::string_view /*name*/) override {
    // Keeps a stray end tag from popping an empty stack. The feeder count has to change with the
    // stack in both callbacks, or later duplex texts would be judged wrongly.
    if (stack_.empty()) return;
    if (is_feeder_name(stack_.back())) --open_feeders_;
    stack_.pop_back();
  }
  void text(std::string_view raw) override {
    const std::string_view text = trim_ascii(raw);
    if (text.empty() || stack_.empty()) return;
    const std::string& name = stack_.back();
    // A duplex flag counts only within a feeder, because the same wording elsewhere says nothing
    // about paper feeding.
    if ((contains(name, "duplex") || name == "adfoption") && in_feeder(name)) {
      const std::string lower = ascii_lowercase(text);
      if (lower == "true" || lower == "duplex") add_duplex_feeder();
    } else if (contains(name, "makeandmodel") || contains(name, "makemodel")) {
      // The first value found stays; later ones are ignored.
      if (!make_and_model_) make_and_model_ = std::string(text);
    } else if (name == "uuid") {
      if (!uuid_) uuid_ = normalize_uuid_urn(text);
    } else if (contains(name, "documentformat")) {
      formats_.emplace(text);
    } else if (contains(name, "colormode")) {
      color_modes_.emplace(text);
    } else if (contains(name, "resolution")) {
      const auto value = parse_u32(text);
      // The set merges repeats, so an X and a Y resolution of 300 give one entry.
      if (value && *value >= kMinResolution && *value <= kMaxResolution) resolutions_.insert(*value);
    } else if (name == "maxwidth") {
      keep_smallest(max_width_, parse_u32(text), kMaxWidthLimit300ths);
    } else if (name == "maxheight") {
      keep_smallest(max_height_, parse_u32(text), kMaxHeightLimit300ths);
    }
  }

  // Moves the collected values out, so it is to be called once. Colour modes and maximum sizes
  // alone do not make a document count as capabilities.
  Result<ScanCaps> finish() {
    if (!make_and_model_ && !uuid_ && sources_.empty() && formats_.empty() && resolutions_.empty()) {
      return fail(error_record_new(ErrorKind::CapabilityOrPreflight,
                                   "Endpoint did not return scanner capabilities.",
                                   "empty eSCL capabilities"));
    }
    ScanCaps caps;
    caps.make_and_model = std::move(make_and_model_);
    caps.uuid = std::move(uuid_);
    caps.sources.assign(sources_.begin(), sources_.end());
    caps.feeder_duplex_supported = duplex_;
    caps.formats.assign(formats_.begin(), formats_.end());
    caps.color_modes.assign(color_modes_.begin(), color_modes_.end());
    caps.resolutions.assign(resolutions_.begin(), resolutions_.end());
    caps.max_width_300ths = max_width_;
    caps.max_height_300ths = max_height_;
    // Page sizes are offered only when both limits are known. A limit of 2550 by 3508 gives a4 and
    // letter, 2480 by 3508 only a4, and 2550 by 3300 only letter.
    if (max_width_ && max_height_) {
      if (*max_width_ >= kA4Width300ths && *max_height_ >= kA4Height300ths)
        caps.page_sizes.emplace_back("a4");
      if (*max_width_ >= kLetterWidth300ths && *max_height_ >= kLetterHeight300ths) {
        caps.page_sizes.emplace_back("letter");
      }
    }
    caps.current = true;
    return caps;
  }

 private:
  static bool is_feeder_name(std::string_view name) { return name == "feeder" || name.starts_with("adf"); }

  // The element being looked at counts as open, also for an empty-element tag. Counted rather
  // than searched, so that deep nesting cannot make every tag walk the whole stack.
  bool in_feeder(std::string_view current) const { return is_feeder_name(current) || open_feeders_ > 0; }

  void apply_source_rules(std::string_view name) {
    // Comes first so that a duplex element adds the duplex source as well as the feeder. The more
    // general duplexinputcaps name needs an enclosing feeder to count.
    if (name == "adfduplexinputcaps" || (contains(name, "duplexinputcaps") && in_feeder(name))) {
      add_duplex_feeder();
    } else if (contains(name, "platen") || contains(name, "flatbed")) {
      sources_.emplace("Platen");
    } else if (name == "adf" || name == "feeder" || name == "adfinputcaps" || name == "adfsimplexinputcaps") {
      sources_.emplace("Feeder");
    }
  }

  void add_duplex_feeder() {
    // A duplex feeder can also scan one side, so the plain source is listed with it.
    sources_.emplace("Feeder");
    sources_.emplace("ADF Duplex");
    duplex_ = true;
  }

  // Width and height may be given once per source; the smallest is kept so that an offered page
  // fits them all. For widths, 2550 then 2480 leaves 2480, while 0 and 60000 are ignored.
  static void keep_smallest(std::optional<std::uint32_t>& slot, std::optional<std::uint32_t> value,
                            std::uint32_t limit) {
    if (!value || *value < 1 || *value > limit) return;
    if (!slot || *value < *slot) slot = value;
  }

  std::vector<std::string> stack_;
  std::size_t open_feeders_ = 0;  // elements on the stack that are feeders
  std::optional<std::string> make_and_model_;
  std::optional<std::string> uuid_;
  std::set<std::string> sources_;  // std::set orders texts by their bytes
  std::set<std::string> formats_;
  std::set<std::string> color_modes_;
  std::set<std::uint32_t> resolutions_;
  std::optional<std::uint32_t> max_width_;
  std::optional<std::uint32_t> max_height_;
  bool duplex_ = false;
};

}  // namespace

Result<ScanCaps> parse_scanner_capabilities(std::span<const std::uint8_t> document) {
  CapsVisitor visitor;
  // Unresolved text is kept as written and broken UTF-8 is repaired, so such flaws do not cost the
  // whole document. If the walk still fails, what the visitor gathered is dropped.
  auto walked = escl_detail::walk_xml(
      document, visitor, {.unresolved = escl_detail::UnresolvedText::KeepAsWritten, .repair_utf8 = true});
  if (!walked) {
    return fail(error_record_with_detail(ErrorKind::CapabilityOrPreflight,
                                         "Scanner returned unreadable capabilities XML.",
                                         std::move(walked).error()));
  }
  return visitor.finish();
}

}  // namespace tolv
