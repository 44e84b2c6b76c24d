/*
 * Turns multicast DNS responses into complete service descriptions. Registered types are the gate:
 * feed takes a PTR, SRV or TXT record only when it belongs to a type given to browse before, while
 * addresses are kept by host name up to a limit. Records are first filed into shared maps, then
 * each instance the message touched is assembled again and returned if its content differs from
 * what was last returned. questions and known_answers read the same maps to tell what still has to
 * be asked and which answers are already held.
 */
#include "print_core/discovery/mdns_cache.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

namespace tolv {
namespace {

// The type an instance name belongs to: its labels after the first.
std::string parent_key(const dns::Name& name) {
  // For "Office._ipp._tcp.local" the result is the key of "_ipp._tcp.local". A name of one label
  // or none has no parent and gives an empty string.
  if (name.labels.size() < 2) return {};
  dns::Name parent;
  parent.labels.assign(name.labels.begin() + 1, name.labels.end());
  return dns::name_key(parent);
}

}  // namespace

bool MdnsCache::browse(std::string_view service_type) {
  auto name = dns::name_from_text(service_type);
  if (!name || name->labels.empty()) return false;
  // The key serves the lookups, while the caller's own spelling is kept beside the name and
  // becomes the service_type of its instances. Browsing the same type again just replaces the
  // entry.
  types_[dns::name_key(*name)] = {*name, std::string(service_type)};
  return true;
}

// An instance counts as resolved only with SRV, TXT and at least one address for the SRV target;
// until then the result is empty and the parts wait in the cache.
std::optional<ResolvedService> MdnsCache::resolved(const Instance& instance) const {
  if (!instance.srv || !instance.txt) return std::nullopt;
  const auto host = hosts_.find(dns::name_key(instance.srv->target));
  if (host == hosts_.end() || host->second.addresses.empty()) return std::nullopt;
  ResolvedService out;
  out.service_type = instance.service_type;
  out.full_name = instance.name.text();
  out.addresses.assign(host->second.addresses.begin(), host->second.addresses.end());
  out.port = instance.srv->port;
  out.txt = TxtRecord(*instance.txt);
  return out;
}

std::vector<ResolvedService> MdnsCache::feed(const dns::Message& message) {
  if (!message.is_response()) return {};
  // Both sets only collect keys while the records are filed. Assembly waits until the whole
  // message is read, so an address in the additionals can complete an SRV from the answers.
  std::set<std::string> touched_instances;
  std::set<std::string> touched_hosts;
  for (const auto* section : {&message.answers, &message.additionals}) {
    for (const auto& r : *section) {
      if (r.ttl == 0) continue;  // goodbye records add nothing
      const std::string key = dns::name_key(r.name);
      switch (r.type) {
        case dns::kTypePtr: {
          const auto type = types_.find(key);
          // The target must sit directly below the browsed type, so a PTR at a known type cannot
          // bring in an instance of another one.
          if (type == types_.end() || parent_key(r.ptr) != key) break;
          const std::string instance_key = dns::name_key(r.ptr);
          if (!instances_.contains(instance_key)) {
            // The limit stops new instances only; those already held go on taking updates.
            if (instances_.size() >= kMaxInstances) break;
            instances_[instance_key] = Instance{r.ptr, type->second.second, {}, {}, {}};
          }
          touched_instances.insert(instance_key);
          break;
        }
        case dns::kTypeSrv:
        case dns::kTypeTxt: {
          auto it = instances_.find(key);
          if (it == instances_.end()) {
            // Records of an instance whose PTR comes later in the same message or not at all.
            const auto type = types_.find(parent_key(r.name));
            if (type == types_.end() || instances_.size() >= kMaxInstances) break;
            it = instances_.emplace(key, Instance{r.name, type->second.second, {}, {}, {}}).first;
          }
          if (r.type == dns::kTypeSrv) {
            it->second.srv = r.srv;
          } else {
            it->second.txt = r.txt;
          }
          touched_instances.insert(key);
          break;
        }
        case dns::kTypeA:
        case dns::kTypeAaaa: {
          auto it = hosts_.find(key);
          if (it == hosts_.end()) {
            // A host is stored even when no SRV names it yet, because its address may arrive
            // first.
            if (hosts_.size() >= kMaxHosts) break;
            it = hosts_.emplace(key, Host{r.name, {}}).first;
          }
          auto& addresses = it->second.addresses;
          if (addresses.size() >= kMaxAddressesPerHost) break;
          bool added = false;
          if (r.a) {
            added = addresses.insert(boost::asio::ip::address_v4(*r.a)).second;
          } else if (r.aaaa) {
            added = addresses.insert(boost::asio::ip::address_v6(*r.aaaa)).second;
          }
          // Only a host whose addresses changed sends its instances to be looked at again.
          if (added) touched_hosts.insert(key);
          break;
        }
        default:
          break;
      }
    }
  }
  if (!touched_hosts.empty()) {
    // Hosts hold no link back to their instances, so those whose SRV points at a changed host are
    // searched for here.
    for (const auto& [key, instance] : instances_) {
      if (instance.srv && touched_hosts.contains(dns::name_key(instance.srv->target))) {
        touched_instances.insert(key);
      }
    }
  }
  std::vector<ResolvedService> out;
  for (const auto& key : touched_instances) {
    auto& instance = instances_[key];
    auto service = resolved(instance);
    if (!service) continue;
    std::string signature = std::to_string(service->port);
    for (const auto& a : service->addresses) signature += "|" + a.to_string();
    for (const auto& s : *instance.txt) signature += "|" + std::to_string(s.size()) + ":" + s;
    // Repeated announcements with the same content end here, so callers see an instance again only
    // after a change.
    if (signature == instance.emitted) continue;
    instance.emitted = std::move(signature);
    out.push_back(std::move(*service));
  }
  return out;
}

std::vector<dns::Question> MdnsCache::questions() const {
  std::vector<dns::Question> out;
  for (const auto& [key, type] : types_) {
    out.push_back(dns::Question{type.first, dns::kTypePtr, dns::kClassIn, false});
  }
  // Several instances can share one host, such as a printer offering both IPP and eSCL; the set
  // keeps its address questions to one pair.
  std::set<std::string> asked_hosts;
  for (const auto& [key, instance] : instances_) {
    if (!instance.srv) out.push_back(dns::Question{instance.name, dns::kTypeSrv, dns::kClassIn, false});
    if (!instance.txt) out.push_back(dns::Question{instance.name, dns::kTypeTxt, dns::kClassIn, false});
    if (instance.srv) {
      const std::string host_key = dns::name_key(instance.srv->target);
      const auto host = hosts_.find(host_key);
      if ((host == hosts_.end() || host->second.addresses.empty()) && asked_hosts.insert(host_key).second) {
        out.push_back(dns::Question{instance.srv->target, dns::kTypeA, dns::kClassIn, false});
        out.push_back(dns::Question{instance.srv->target, dns::kTypeAaaa, dns::kClassIn, false});
      }
    }
  }
  return out;
}

std::vector<dns::Record> MdnsCache::known_answers() const {
  std::vector<dns::Record> out;
  for (const auto& [key, instance] : instances_) {
    // Only resolved instances are suppressed, so that a responder still sends what is missing.
    if (!instance.emitted.empty()) {
      const auto type = types_.find(parent_key(instance.name));
      if (type == types_.end()) continue;
      dns::Record r;
      r.name = type->second.first;
      r.type = dns::kTypePtr;
      r.ttl = 4500;
      r.ptr = instance.name;
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace tolv
