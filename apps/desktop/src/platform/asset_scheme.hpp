// The app:// scheme: the embedded front end answered from memory, the entry page under the
// content policy.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/embedded_assets.hpp"

namespace tolv::desktop {

inline constexpr const char* kAppOrigin = "app://localhost";
inline constexpr const char* kEntryUrl = "app://localhost/index.html";

struct AssetScheme {
  const EmbeddedAssetSet& assets;
  std::string csp;  // the policy of the entry page

  // Serves the scheme in `context` for as long as this lives.
  void register_on(WebKitWebContext* context) const;
  void serve(WebKitURISchemeRequest* request) const;
};

}  // namespace tolv::desktop
