/*
 * Completes the page's content policy with the script hash of the assets, which must outlive the
 * returned configuration.
 */
#include "platform/app_config.hpp"

namespace tolv::desktop {

AppConfiguration generated_context(const EmbeddedAssetSet& assets) {
  AppConfiguration config;
  config.csp = std::string(kContentSecurityPolicy) + "; script-src 'self' " + std::string(assets.script_hash);
  config.assets = &assets;
  return config;
}

}  // namespace tolv::desktop
