/*
 * Moves a dialog request to the main loop and sends the choice back through the reply it carries.
 */
#include "platform/page_dialogs.hpp"

#include <string>
#include <utility>

#include "platform/native_dialogs.hpp"

namespace tolv::desktop {

// Dialogs belong to the main thread.
void PageDialogs::open(bool save, nlohmann::json options, PageReply reply) const {
  // This may run after open has returned, so it owns the options and the reply; the views are only
  // referenced and must outlive it.
  struct Call {
    const PageViews& views;
    bool save;
    nlohmann::json options;
    PageReply reply;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        const auto* call = static_cast<Call*>(data);
        // The callback copies the reply because the Call is deleted once the dialog is shown,
        // before the user chooses.
        show_file_dialog(call->views.first_window(), call->save, call->options,
                         [reply = call->reply](std::string result_json) {
                           reply.answer({true, std::move(result_json)});
                         });
        return G_SOURCE_REMOVE;
      },
      new Call{views, save, std::move(options), reply},
      [](gpointer data) { delete static_cast<Call*>(data); });
}

}  // namespace tolv::desktop
