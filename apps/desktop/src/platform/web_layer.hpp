// What every view of the application shares: the web context serving the app:// scheme (and
// allowing automation when asked), the content manager with the host's injected script and
// the page bridge, and the web settings.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "platform/asset_scheme.hpp"
#include "platform/page_bridge.hpp"

namespace tolv::desktop {

struct WebLayer {
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitSettings* settings = nullptr;
};

// Before the first view: `scheme` and `bridge` serve it for as long as they live.
WebLayer build_web_layer(const AssetScheme& scheme, PageBridge& bridge, std::string_view host_script,
                         bool automation);

}  // namespace tolv::desktop
