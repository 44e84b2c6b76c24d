#include "print_core/tofu/trust_store.hpp"

#include <nlohmann/json.hpp>

namespace tolv {

namespace detail {
struct PinCache {};
}  // namespace detail

namespace {
IoError pending() { return IoError{IoErrorKind::Other, "TOFU trust store not built yet"}; }
}  // namespace

IoResult<TofuPinCheck> TofuStore::record_first_use_pin(std::string_view, std::string_view) const {
  return fail(pending());
}
IoResult<TofuPin> TofuStore::set_trusted_pin(std::string_view, std::string_view) const {
  return fail(pending());
}
IoResult<TofuPinCheck> TofuStore::check_pin(std::string_view, std::string_view) const {
  return fail(pending());
}
bool TofuStore::find_pin(std::string_view) const { return true; }
std::vector<TofuPin> TofuStore::list_pins() const { return {}; }

IoResult<TofuStore> tofu_store_new(const std::filesystem::path& dir) {
  TofuStore store;
  store.dir_ = dir;
  store.path_ = dir / "known_devices.json";
  store.lock_path_ = dir / "known_devices.lock";
  store.cache_ = std::make_shared<detail::PinCache>();
  return store;
}

void register_tofu_store(TofuStore) {}
std::optional<TofuStore> registered_tofu_store() { return std::nullopt; }

IoResult<PinMap> pin_map_from_json(std::string_view) { return fail(pending()); }
IoResult<std::string> pin_map_to_pretty_json(const PinMap&) { return fail(pending()); }
std::string serialize_tofu_pin(const TofuPin&) { return {}; }
std::string serialize_tofu_pin_check(const TofuPinCheck&) { return {}; }
std::string serialize_tofu_pin_status(TofuPinStatus) { return {}; }
std::string_view tofu_pin_status_name(TofuPinStatus) { return {}; }
nlohmann::json tofu_pin_to_json_value(const TofuPin&) { return {}; }

}  // namespace tolv
