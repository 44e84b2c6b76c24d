/*
 * Builds the SOAP messages for WS-Discovery probes and WS-Transfer requests, and reads the
 * replies. Both readers sit on a shared stack of open elements, which hands each piece of text to
 * the innermost element, and they pick fields by local name wherever these occur. A separate check
 * decides whether an address announced by a device may be contacted.
 */
#include "print_core/wsd/wsd_messages.hpp"

#include <boost/asio/ip/address.hpp>
#include <string>
#include <vector>

#include "print_core/discovery/lan_hosts.hpp"
#include "print_core/escl/xml_walk.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/authority_text.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/uri/url.hpp"

namespace tolv {
namespace {

// The message id goes after this part and the types after the middle one. The types are prefixed
// names, so a prefix used in them must be declared in this envelope.
constexpr std::string_view kProbeHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
    " xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
    " xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\""
    " xmlns:wprt=\"http://schemas.microsoft.com/windows/2006/08/wdp/print\""
    " xmlns:wscn=\"http://schemas.microsoft.com/windows/2006/08/wdp/scan\">"
    "<soap:Header><wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
    "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>"
    "<wsa:MessageID>urn:uuid:";
constexpr std::string_view kProbeMiddle = "</wsa:MessageID></soap:Header><soap:Body><wsd:Probe><wsd:Types>";
constexpr std::string_view kProbeTail = "</wsd:Types></wsd:Probe></soap:Body></soap:Envelope>";

constexpr std::string_view kGetHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">"
    "<soap:Header><wsa:To>";
constexpr std::string_view kGetMiddle =
    "</wsa:To><wsa:Action>http://schemas.xmlsoap.org/ws/2004/09/transfer/Get</wsa:Action>"
    "<wsa:MessageID>urn:uuid:";
constexpr std::string_view kGetTail =
    "</wsa:MessageID><wsa:ReplyTo><wsa:Address>"
    "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:Address></wsa:ReplyTo>"
    "</soap:Header><soap:Body/></soap:Envelope>";

// Device messages are read without the declarations of any DOCTYPE (one that declares nothing
// is ignored), with texts holding unresolvable references or malformed UTF-8 counted as empty.
constexpr escl_detail::XmlWalkOptions kWsdWalk{
    .unresolved = escl_detail::UnresolvedText::Skip,
    .repair_utf8 = true,
    .malformed_utf8_as_unresolved = true,
    .refuse_declarations = true,
};

// The stack of open elements; self-closed elements are never pushed.
class ElementStack : public escl_detail::XmlVisitor {
 public:
  void start_element(std::string_view local_name, bool empty_element) override {
    if (!empty_element) {
      // The name is copied because the stack outlives the view passed in; started() receives a
      // view of that copy.
      open_.emplace_back(local_name);
      started(open_.back());
    }
  }
  // The popped name is not compared with `local_name`, so the stack stays right only if start and
  // end calls come in pairs for elements that were pushed.
  void end_element(std::string_view local_name) override {
    if (!open_.empty()) {
      open_.pop_back();
    }
    ended(local_name);
  }
  void text(std::string_view raw) override {
    // White space between elements is dropped here, so element_text() never sees an empty text.
    const std::string_view text = trim_white_space(raw);
    if (!text.empty() && !open_.empty()) {
      element_text(open_.back(), text);
    }
  }

 protected:
  virtual void started(std::string_view /*name*/) {}
  virtual void ended(std::string_view /*name*/) {}
  virtual void element_text(std::string_view name, std::string_view text) = 0;

 private:
  std::vector<std::string> open_;
};

class ProbeMatchReader final : public ElementStack {
 public:
  std::vector<WsdProbeMatch> matches;

 private:
  void started(std::string_view name) override {
    // Starts from a blank match, so nothing carries over from the one before in the same datagram.
    if (name == "probematch") {
      current_ = WsdProbeMatch{};
      inside_ = true;
    }
  }
  void ended(std::string_view name) override {
    if (name != "probematch" || !inside_) {
      return;
    }
    inside_ = false;
    // Decides at the end tag, when all the types and addresses are known. Lower-casing makes the
    // search independent of case: "wprt:PrintDeviceType" counts as a printer, and the name without
    // a prefix does too.
    const std::string types = ascii_lowercase(current_.types);
    current_.is_printer =
        types.find("printdevicetype") != std::string::npos || types.find(":print") != std::string::npos;
    current_.is_scanner =
        types.find("scandevicetype") != std::string::npos || types.find(":scan") != std::string::npos;
    // A match without a usable address offers nothing to contact.
    if (current_.xaddrs.empty()) {
      return;
    }
    // A plain "wsdp:Device" is still returned, with both flags false, and the caller decides what
    // to do with it.
    if (!current_.is_printer && !current_.is_scanner && types.find("device") == std::string::npos) {
      return;
    }
    matches.push_back(std::move(current_));
  }
  void element_text(std::string_view name, std::string_view text) override {
    if (!inside_) {
      return;
    }
    if (name == "types") {
      // Types may arrive in several pieces; the space keeps the last name of one from running into
      // the first name of the next.
      if (!current_.types.empty()) {
        current_.types.push_back(' ');
      }
      current_.types.append(text);
    } else if (name == "xaddrs") {
      // One element can list several addresses; those with another scheme are dropped and the
      // device's order is kept.
      for (const std::string_view token : split_white_space(text)) {
        if (token.starts_with("http://") || token.starts_with("https://")) {
          current_.xaddrs.emplace_back(token);
        }
      }
    } else if (name == "address" && !current_.endpoint_uuid) {
      // The first address that yields a value wins, and later ones are not looked at.
      current_.endpoint_uuid = normalize_uuid_urn(text);
    }
  }

  WsdProbeMatch current_;
  // Guards against text outside a match, such as an address in the SOAP header, being taken for
  // the device's own.
  bool inside_ = false;
};

class MetadataReader final : public ElementStack {
 public:
  WsdMetadata metadata;

 private:
  void element_text(std::string_view name, std::string_view text) override {
    std::optional<std::string>* field = nullptr;
    if (name == "friendlyname") {
      field = &metadata.friendly_name;
    } else if (name == "manufacturer") {
      field = &metadata.manufacturer;
    } else if (name == "modelname") {
      field = &metadata.model_name;
    } else if (name == "serialnumber") {
      field = &metadata.serial_number;
    }
    // The first non-empty value of a field wins; a repeated element later in the reply changes
    // nothing.
    if (field != nullptr && !field->has_value()) {
      *field = std::string(text);
    }
  }
};

// Uses the overload with an error code, so a host name gives nullopt instead of an exception.
// Nothing is looked up in DNS.
std::optional<boost::asio::ip::address> parse_bare_ip(std::string_view text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(normalize_host(text), ec);
  if (ec) {
    return std::nullopt;
  }
  return address;
}

}  // namespace

// Both arguments go in unescaped, so they must already be fit for XML text.
std::string build_wsd_probe(std::string_view message_id, std::string_view types) {
  std::string out;
  out.reserve(kProbeHead.size() + kProbeMiddle.size() + kProbeTail.size() + message_id.size() + types.size());
  out.append(kProbeHead).append(message_id).append(kProbeMiddle).append(types).append(kProbeTail);
  return out;
}

// The address comes from a device and may hold characters such as '&' in a query, hence the
// escaping; `message_id` is inserted as it is.
std::string build_wsd_transfer_get(std::string_view xaddr, std::string_view message_id) {
  std::string out;
  out.append(kGetHead).append(xml_escape(xaddr)).append(kGetMiddle).append(message_id).append(kGetTail);
  return out;
}

std::vector<WsdProbeMatch> parse_probe_matches(std::span<const std::uint8_t> datagram) {
  // The result of the walk is ignored on purpose: matches completed before a parse failure are
  // still returned.
  ProbeMatchReader reader;
  (void)escl_detail::walk_xml(datagram, reader, kWsdWalk);
  return std::move(reader.matches);
}

// As with probe matches, fields read before a failure are kept, so a damaged reply can give partly
// filled metadata.
WsdMetadata parse_wsd_metadata(std::span<const std::uint8_t> reply) {
  MetadataReader reader;
  (void)escl_detail::walk_xml(reply, reader, kWsdWalk);
  return std::move(reader.metadata);
}

bool is_wsd_transport_url(std::string_view url, std::string_view responder) {
  auto parsed = Url::parse(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
    return false;
  }
  const auto host = parsed->host_text();
  if (!host) {
    return false;
  }
  const auto host_address = parse_bare_ip(*host);
  const auto responder_address = parse_bare_ip(responder);
  if (!host_address || !responder_address || !is_private_lan_address(*host_address)) {
    return false;
  }
  return host_address->is_v4() == responder_address->is_v4() && *host_address == *responder_address;
}

// Escapes for both element text and quoted attributes. Other bytes, including those of multi-byte
// UTF-8, pass unchanged. Text that is already escaped is escaped again: "&amp;" becomes
// "&amp;amp;".
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      case '\'':
        out.append("&apos;");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace tolv
