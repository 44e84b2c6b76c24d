// Events to the page: sent from any thread, delivered to every view on the main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/app_handle.hpp"
#include "platform/page_views.hpp"

namespace tolv::desktop {

class PageEmitter final : public EventEmitter {
 public:
  explicit PageEmitter(std::shared_ptr<const PageViews> views) : views_(std::move(views)) {}
  bool emit(std::string_view event, std::string payload_json) override;

 private:
  std::shared_ptr<const PageViews> views_;
};

}  // namespace tolv::desktop
