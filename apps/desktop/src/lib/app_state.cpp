/*
 * Turns the host's folder lookup into the state the commands share. Folders are chosen and created
 * first, then resolved to canonical paths, and the trust store is opened from the resolved data
 * folder. A failure to create the data folder or open the store ends setup with an error.
 */
#include "lib/app_state.hpp"

#include <system_error>

#include "print_desktop/files/path_checks.hpp"

namespace fs = std::filesystem;

namespace tolv::desktop {

// Members initialise in declaration order, so `jobs_path` must stay declared ahead of `data_dir`,
// whose initialiser moves `data` away.
AppState::AppState(fs::path data, fs::path scans, TofuStore store,
                   std::shared_ptr<DeviceServices> device_services)
    : jobs_path(data / "jobs.jsonl"),
      tofu_store(std::move(store)),
      data_dir(std::move(data)),
      default_scan_dir(std::move(scans)),
      services(std::move(device_services)) {}

namespace {
// Canonicalising needs an existing path; on any error, such as a scan folder that was not created,
// the input comes back unchanged.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code code;
  fs::path resolved = fs::canonical(path, code);
  if (code) return path;
  return fs::path(strip_verbatim_prefix(resolved.native()));
}
}  // namespace

IoResult<std::shared_ptr<AppState>> setup_application(const FolderLookup& folders,
                                                      std::shared_ptr<DeviceServices> services) {
  fs::path data;
  if (folders.app_local_data) {
    data = *folders.app_local_data;
  } else if (folders.local_data) {
    data = *folders.local_data / "TolvUboQXHalvedorn";
  } else {
    data = fs::path(".") / "TolvUboQXHalvedorn";
  }
  const fs::path scans = folders.documents ? *folders.documents / "Tolv Ubo QX Halvedorn" : data / "Scans";
  std::error_code code;
  fs::create_directories(data, code);
  if (code) return fail(io_error_from(code, data.native()));
  fs::create_directories(scans, code);  // a scan folder that cannot be made is not fatal
  data = canonical_or_same(data);
  const fs::path scan_dir = canonical_or_same(scans);
  auto store = tofu_store_new(data);
  if (!store) return fail(std::move(store).error());
  // Registration comes before the move below, which would leave `*store` moved-from.
  register_tofu_store(*store);
  return std::make_shared<AppState>(data, scan_dir, std::move(*store), std::move(services));
}

}  // namespace tolv::desktop
