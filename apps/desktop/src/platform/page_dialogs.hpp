// The native open and save dialogs the page asks for: shown on the main thread over the
// application's window, the choice answering the page's call.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/page_reply.hpp"
#include "platform/page_views.hpp"

namespace tolv::desktop {

struct PageDialogs {
  const PageViews& views;

  // From any thread; `options` are the call's arguments (title, directory, multiple, filters,
  // defaultPath).
  void open(bool save, nlohmann::json options, PageReply reply) const;
};

}  // namespace tolv::desktop
