// One call of the page waiting for its answer. It holds the engine's reply and script context
// from the moment the call arrives; answering, from any thread, hands both to the main thread,
// answers there and lets them go. Every call is answered exactly once.
#pragma once

#include <webkit2/webkit2.h>

#include "lib/dispatcher.hpp"

namespace tolv::desktop {

class PageReply {
 public:
  // Takes a reference on both; on the main thread, while the engine's signal runs.
  static PageReply hold(WebKitScriptMessageReply* reply, JSCContext* context);

  // Success: the page's promise resolves with the JSON text. Failure: it rejects with the text.
  void answer(CommandReply answer) const;

 private:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context) : reply_(reply), context_(context) {}
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace tolv::desktop
