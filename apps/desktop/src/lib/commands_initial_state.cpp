// The start screen's state: the catalogue, the newest receipts, the trust pins and the
// Dode Voruri pages, read out whole when the window opens.
#include <nlohmann/json.hpp>

#include "lib/commands_shared.hpp"
#include "lib/output_sanitation.hpp"
#include "lib/product.hpp"
#include "lib/receipt_checks.hpp"
#include "print_core/json/compact_writer.hpp"
#include "print_core/json/devices_json.hpp"
#include "print_core/json/receipts_json.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/store/receipt_log.hpp"
#include "print_desktop/apple_bridge/apple_bridge.hpp"

namespace tolv::desktop {

using OJson = nlohmann::ordered_json;

namespace {

// The newest receipts the start screen shows.
constexpr std::size_t kStartReceiptLimit = 40;

// The start screen's receipts: none when the log cannot be read.
std::vector<JobReceipt> load_start_receipts(const std::filesystem::path& path) {
  return sanitize_receipts(receipts_or_empty(path, kStartReceiptLimit));
}

}  // namespace

JsonAnswer get_initial_state(StatePtr state) {
  std::vector<DeviceSummary> devices;
  {
    const auto guard = co_await state->devices.read();
    devices = redact_device_summaries(*guard);
  }
  std::vector<JobReceipt> receipts;
  try {
    receipts = co_await run_blocking(load_start_receipts, state->jobs_path);
  } catch (...) {
    receipts.clear();
  }
  std::vector<TofuPin> pins;
  try {
    pins = co_await run_blocking(&TofuStore::list_pins, state->tofu_store);
  } catch (...) {
    pins.clear();
  }
  std::vector<StudioPageView> pages;
  {
    const auto guard = co_await state->studio_pages.read();
    pages = studio_page_views(*guard, 0);
  }
  OJson value = OJson::object();
  value["platform"] = kPlatformName;
  value["version"] = kAppVersion;
  value["default_scan_dir"] = lossy_utf8_string(state->default_scan_dir);
  value["apple_bridge_available"] = apple_bridge_is_available();
  value["devices"] = devices;
  value["receipts"] = receipts;
  value["tofu_pins"] = OJson(pins);
  value["studio_pages"] = page_views_value(pages);
  co_return json::to_compact_string(value);
}

}  // namespace tolv::desktop
