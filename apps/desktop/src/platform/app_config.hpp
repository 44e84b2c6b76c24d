// The configuration compiled into the application: identity, the one window, the content
// policy of its page and the plugin commands the page may call.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "lib/product.hpp"
#include "platform/embedded_assets.hpp"

namespace tolv::desktop {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' "
    "data:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = std::string(kProductName);
  int width = 1160;
  int height = 780;
  int min_width = 360;
  int min_height = 580;
  bool resizable = true;
  bool decorations = true;
  bool drag_drop_enabled = true;
};

// The plugin commands the window "main" may call from its own pages.
inline constexpr std::array<std::string_view, 4> kWindowCapability = {
    "plugin:dialog|open", "plugin:dialog|save", "plugin:event|listen", "plugin:event|unlisten"};

struct AppConfiguration {
  std::string product_name = std::string(kProductName);
  std::string version = std::string(kAppVersion);
  std::string identifier = std::string(kAppIdentifier);
  WindowConfig window;
  std::string csp;  // the policy with the host's script-src directive added
  const EmbeddedAssetSet* assets = nullptr;
};

AppConfiguration generated_context(const EmbeddedAssetSet& assets);

}  // namespace tolv::desktop
