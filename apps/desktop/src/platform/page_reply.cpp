#include "platform/page_reply.hpp"

#include <string>
#include <utility>

namespace tolv::desktop {
namespace {

// Results travel as their JSON text; the page parses them.
void reply_json(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json) {
  GBytes* bytes = g_bytes_new(json.data(), json.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// The engine takes a failure text as a C string of UTF-8: a NUL (a page can put one into a
// command name) would end it there, so it becomes U+FFFD, as do bytes that are no UTF-8.
void reply_failure(WebKitScriptMessageReply* reply, const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  webkit_script_message_reply_return_error_message(reply, valid);
  g_free(valid);
}

struct Pending {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  CommandReply answer;
};

}  // namespace

PageReply PageReply::hold(WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return PageReply(reply, context);
}

void PageReply::answer(CommandReply answer) const {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        const auto* p = static_cast<Pending*>(data);
        if (p->answer.ok) {
          reply_json(p->reply, p->context, p->answer.body);
        } else {
          reply_failure(p->reply, p->answer.body);
        }
        return G_SOURCE_REMOVE;
      },
      new Pending{reply_, context_, std::move(answer)},
      [](gpointer data) {
        auto* p = static_cast<Pending*>(data);
        webkit_script_message_reply_unref(p->reply);
        g_object_unref(p->context);
        delete p;
      });
}

}  // namespace tolv::desktop
