/*
 * Packs an event into a job for the main loop, which calls the page's event function in the listed
 * views.
 */
#include "platform/page_events.hpp"

namespace tolv::desktop {

bool PageEmitter::emit(std::string_view event, std::string payload_json) {
  // The job shares ownership of the list and copies the name, since the emitter and the caller's
  // text may be gone when it runs.
  struct Job {
    std::shared_ptr<const PageViews> views;
    std::string event;
    std::string payload;
  };
  auto* job = new Job{views_, std::string(event), std::move(payload_json)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        const auto* pending = static_cast<Job*>(data);
        // The list is read at delivery, so a view removed since the emit is not called.
        for (WebKitWebView* view : pending->views->all()) {
          // Passed as arguments, never built into the script's text.
          GVariantBuilder builder;
          g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(pending->event.c_str()));
          g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(pending->payload.c_str()));
          // A page without the function ignores the event, and with no callback given the script's
          // result is dropped.
          webkit_web_view_call_async_javascript_function(
              view, "if (typeof window.__TOLV_EVENT__ === 'function') window.__TOLV_EVENT__(name, payload);",
              -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job*>(data); });
  // True says the job was handed over, even if no view was there to receive it.
  return true;
}

}  // namespace tolv::desktop
