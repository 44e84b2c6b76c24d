// The page's calls (ui/BRIDGE.md): one script message handler with replies. Each message is
// taken from the engine on the main thread, read on the blocking pool and routed to the
// dispatcher's commands or to the dialogs the window may open.
#pragma once

#include <webkit2/webkit2.h>

#include "lib/bridge_message.hpp"
#include "lib/dispatcher.hpp"
#include "platform/page_dialogs.hpp"
#include "platform/page_reply.hpp"
#include "print_core/net/runtime.hpp"

namespace tolv::desktop {

inline constexpr const char* kBridgeHandlerName = "tolv";

struct PageBridge {
  const Runtime& runtime;
  Dispatcher& dispatcher;
  const PageDialogs& dialogs;

  // Registers the handler in `content`; calls reach this for as long as it lives.
  void attach(WebKitUserContentManager* content);
  // One read message, from any thread.
  void route(PageMessage message, PageReply reply) const;
};

}  // namespace tolv::desktop
