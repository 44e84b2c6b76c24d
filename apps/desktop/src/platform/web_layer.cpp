#include "platform/web_layer.hpp"

#include <string>

namespace tolv::desktop {
namespace {

// Measured under software GL (virtual machines, older GPUs: most desktops this runs on):
// Skia's GPU painting cost most of the start-up's CPU time and of the web process's memory.
// Painting on the CPU keeps the compositor, which automation's screenshots need. A value the
// user set wins.
void choose_renderer() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

// Measured: the optimising script compiler (and the one above it, which needs it) held 14 MiB of
// the web process after start-up and kept a compiler thread busy meanwhile. The front end runs
// little script between the user's actions; the interpreter and the baseline compiler run it
// well. A value the user set wins.
void choose_script_compilers() { g_setenv("JSC_useDFGJIT", "false", FALSE); }

}  // namespace

WebLayer build_web_layer(const AssetScheme& scheme, PageBridge& bridge, std::string_view host_script,
                         bool automation) {
  choose_renderer();
  choose_script_compilers();
  WebLayer web;
  web.context = webkit_web_context_new();
  scheme.register_on(web.context);
  if (automation) webkit_web_context_set_automation_allowed(web.context, TRUE);
  web.content = webkit_user_content_manager_new();
  const std::string script(host_script);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(web.content, user_script);
  webkit_user_script_unref(user_script);
  bridge.attach(web.content);
  web.settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web.settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web.settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(web.settings, automation);
  return web;
}

}  // namespace tolv::desktop
