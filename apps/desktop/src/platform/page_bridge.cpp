#include "platform/page_bridge.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/app_config.hpp"

namespace tolv::desktop {
namespace {

using BytesPtr = std::unique_ptr<GBytes, decltype(&g_bytes_unref)>;

std::string_view bytes_view(GBytes* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return data == nullptr ? std::string_view() : std::string_view(data, size);
}

// A string value's text with its length: it may hold NULs.
std::string string_text(JSCValue* value) {
  const BytesPtr bytes(jsc_value_to_string_as_bytes(value), g_bytes_unref);
  return std::string(bytes_view(bytes.get()));
}

// The command of a call whose arguments are raw bytes ({"cmd", "args": typed array}); none for
// every other message, which travels as JSON text.
std::optional<std::string> bytes_call_command(JSCValue* message) {
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) return std::nullopt;
  JSCValue* args = jsc_value_object_get_property(message, "args");
  const bool bytes = args != nullptr && (jsc_value_is_typed_array(args) || jsc_value_is_array_buffer(args));
  if (args != nullptr) g_object_unref(args);
  if (!bytes) return std::nullopt;
  std::string command;
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  if (cmd != nullptr && jsc_value_is_string(cmd)) command = string_text(cmd);
  if (cmd != nullptr) g_object_unref(cmd);
  return command;
}

// The message as JSON text with its length (a NUL in it is the page's, and counts): the page
// sends text; any other value is written out by the engine (JSON text holds no NUL).
BytesPtr message_text(JSCValue* message) {
  if (jsc_value_is_string(message)) return {jsc_value_to_string_as_bytes(message), g_bytes_unref};
  char* text = jsc_value_is_undefined(message) ? nullptr : jsc_value_to_json(message, 0);
  if (text == nullptr) return {g_bytes_new_static("null", 4), g_bytes_unref};
  return {g_bytes_new_take(text, std::strlen(text)), g_bytes_unref};
}

// The main thread only takes the message's text from the engine, as one block it does not
// copy again, whatever its size; reading it (the size limit included) is page-controlled work
// and runs on the blocking pool.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* engine_reply, gpointer data) {
  const auto* bridge = static_cast<const PageBridge*>(data);
  const PageReply reply = PageReply::hold(engine_reply, jsc_value_get_context(message));
  if (auto command = bytes_call_command(message)) {
    PageMessage call;
    call.command = std::move(*command);
    call.args.bytes = true;
    bridge->route(std::move(call), reply);
    return TRUE;
  }
  boost::asio::post(bridge->runtime.blocking_executor(), [bridge, text = message_text(message), reply]() {
    bridge->route(read_page_message(bytes_view(text.get())), reply);
  });
  return TRUE;
}

}  // namespace

void PageBridge::attach(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName,
                                                                         nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
}

// Every path answers the call exactly once.
void PageBridge::route(PageMessage message, PageReply reply) const {
  const std::string name = message.command;
  if (name.starts_with("plugin:")) {
    if (std::find(kWindowCapability.begin(), kWindowCapability.end(), name) == kWindowCapability.end()) {
      reply.answer({false, name + " not allowed"});
      return;
    }
    // The host sends every event to the page, which keeps its own listeners; the page does not
    // call these, but a call the window is allowed to make still succeeds.
    if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
      reply.answer({true, "null"});
      return;
    }
    nlohmann::json options = nlohmann::json::object();
    if (!message.args.refusal && message.args.value.is_object()) options = nlohmann::json(message.args.value);
    dialogs.open(name == "plugin:dialog|save", std::move(options), reply);
    return;
  }
  CommandCall command{name, std::move(message.args),
                      [reply](CommandReply answer) { reply.answer(std::move(answer)); }};
  if (!dispatcher.invoke_handler(std::move(command))) reply.answer({false, command_not_found_text(name)});
}

}  // namespace tolv::desktop
